#include "client/request_fields.h"

#include "text/ascii.h"

namespace quorvel {

namespace {

constexpr std::string_view framing_fields[] = {"Host", "Content-Length", "Transfer-Encoding",
                                               "Connection"};

// Checks one line (its line end already off) and adds it to `fields`; false when it is refused.
bool take_line(std::string_view line, request_fields& fields) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view name = line.substr(0, colon);
    if (!ascii::is_token(name) || is_framing_field(name))
        return false;
    // A value holds blanks, visible ASCII and bytes above 0x7F (RFC 9110 §5.5); any other control
    // byte (CR, LF and NUL among them) could end or split the line for some reader.
    for (const char c : line.substr(colon + 1)) {
        if (!ascii::is_blank(c) && !ascii::is_visible(c) && static_cast<unsigned char>(c) < 0x80)
            return false;
    }
    if (ascii::equals_ignoring_case(name, "User-Agent"))
        fields.has_user_agent = true;
    if (ascii::equals_ignoring_case(name, "Idempotency-Key"))
        fields.has_idempotency_key = true;
    fields.lines.emplace_back(line);
    return true;
}

} // namespace

bool is_request_method(std::string_view method) noexcept {
    return method.size() <= longest_method && ascii::is_token(method);
}

bool is_idempotent_method(std::string_view method) noexcept {
    // Methods are case-sensitive: "get" is not GET.
    constexpr std::string_view idempotent[] = {"GET", "HEAD", "OPTIONS", "TRACE", "PUT", "DELETE"};
    for (const std::string_view known : idempotent) {
        if (method == known)
            return true;
    }
    return false;
}

bool is_framing_field(std::string_view name) noexcept {
    for (const std::string_view field : framing_fields) {
        if (ascii::equals_ignoring_case(name, field))
            return true;
    }
    return false;
}

std::optional<request_fields> parse_request_fields(std::string_view text) {
    request_fields fields;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (!take_line(line, fields))
            return std::nullopt;
    }
    return fields;
}

} // namespace quorvel
