// Room for an answer's body, reserved ahead from the size its Content-Length field announces.
//
// The field is only a hint: the body still ends when the connection does, whatever the field
// says. A true hint spares the body string its regrowth (each one a copy into fresh memory); a
// false one costs at most the capped reservation; and a reservation that cannot be had is simply
// not made.
#ifndef QUORVEL_HTTP_BODY_RESERVE_H
#define QUORVEL_HTTP_BODY_RESERVE_H

#include <cstddef>
#include <limits>
#include <new>
#include <string>

namespace quorvel {

// The most reserved ahead for one body; larger bodies grow past it as they arrive.
inline constexpr std::size_t max_body_reserve =
    sizeof(void*) >= 8 ? std::size_t(1) << 30 : std::size_t(1) << 28;

// The value of a Content-Length field as a byte count: 0 unless it is one or more decimal digits
// and nothing else, and fits in a size_t.
inline std::size_t parse_length_hint(const std::string& value) noexcept {
    constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
    std::size_t length = 0;
    for (const char ch : value) {
        if (ch < '0' || ch > '9')
            return 0;
        const auto digit = static_cast<std::size_t>(ch - '0');
        if (length > (largest - digit) / 10)
            return 0;
        length = length * 10 + digit;
    }
    return length;
}

// True when `name` is "Content-Length" in any letter case (ASCII letters only).
inline bool is_content_length(const std::string& name) noexcept {
    static constexpr char wanted[] = "content-length";
    if (name.size() != sizeof wanted - 1)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char ch = name[i];
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != wanted[i])
            return false;
    }
    return true;
}

// The body size announced by the header map's Content-Length field, 0 when none is usable.
template <class HeaderMap>
std::size_t content_length_hint(const HeaderMap& headers) noexcept {
    for (const auto& field : headers) {
        if (is_content_length(field.first))
            return parse_length_hint(field.second);
    }
    return 0;
}

// Reserves room in `body` for `announced` bytes and the LF a last line may be given, at most
// max_body_reserve; when the memory cannot be had, reserves nothing.
inline void reserve_body(std::string& body, std::size_t announced) noexcept {
    if (announced == 0)
        return;
    const std::size_t room = announced < max_body_reserve ? announced + 1 : max_body_reserve;
    try {
        body.reserve(room);
    } catch (const std::bad_alloc&) {
        // Read without it: the string grows as the bytes come.
    }
}

} // namespace quorvel

#endif // QUORVEL_HTTP_BODY_RESERVE_H
