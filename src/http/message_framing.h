// Where an answer's body ends.
//
// HTTP/1.1 lets a server keep the connection open after an answer, so the end of the body must
// come from the answer itself, decided in this order:
//   1. a 204 (No Content) or 304 (Not Modified) answer has no body at all;
//   2. a Transfer-Encoding whose final coding is "chunked" ends with the last chunk and the
//      trailer section's empty line, whatever Content-Length says;
//   3. another Transfer-Encoding leaves only the close to end the body;
//   4. otherwise a valid Content-Length gives the body's size in bytes as they come on the wire;
//   5. otherwise (no framing, an invalid length, an interim 1xx answer) the body runs until the
//      peer closes the connection.
// Field names are matched without regard to letter case. A Content-Length is valid when it is
// one decimal number, or a list of equal ones ("5, 5"); two fields whose names differ only in
// case, or a list of differing numbers, leave the length unknown.
#ifndef QUORVEL_HTTP_MESSAGE_FRAMING_H
#define QUORVEL_HTTP_MESSAGE_FRAMING_H

#include "http/chunk_scanner.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace quorvel {

namespace framing_detail {

inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `text` equals `lower`, an all-lower-case ASCII word, in any letter case.
inline bool equals_ignoring_case(const std::string& text, const char* lower, std::size_t length) {
    if (text.size() != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (ascii_lower(text[i]) != lower[i])
            return false;
    }
    return true;
}

template <std::size_t N>
bool equals_ignoring_case(const std::string& text, const char (&lower)[N]) {
    return equals_ignoring_case(text, lower, N - 1);
}

inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The elements of a comma-separated field value, each without the blanks around it; calls
// `each(element)` for every element and stops early when it returns false.
template <class Each>
bool for_each_element(const std::string& value, Each each) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::size_t end = comma == std::string::npos ? value.size() : comma;
        std::size_t first = start;
        std::size_t last = end;
        while (first < last && is_blank(value[first]))
            ++first;
        while (last > first && is_blank(value[last - 1]))
            --last;
        if (!each(value.substr(first, last - first)))
            return false;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

} // namespace framing_detail

// The byte count of a Content-Length value: one or more decimal digits that fit in 64 bits, or a
// list of such numbers that are all equal. False for anything else (signs, blanks inside a
// number, empty elements, differing numbers).
inline bool parse_content_length(const std::string& value, std::uint64_t& length) {
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    bool first = true;
    std::uint64_t agreed = 0;
    const bool valid = framing_detail::for_each_element(value, [&](const std::string& element) {
        if (element.empty())
            return false;
        std::uint64_t number = 0;
        for (const char ch : element) {
            if (ch < '0' || ch > '9')
                return false;
            const auto digit = static_cast<std::uint64_t>(ch - '0');
            if (number > (largest - digit) / 10)
                return false;
            number = number * 10 + digit;
        }
        if (!first && number != agreed)
            return false;
        agreed = number;
        first = false;
        return true;
    });
    if (valid)
        length = agreed;
    return valid;
}

// True when the last coding of a Transfer-Encoding value is "chunked" (any letter case).
inline bool final_coding_is_chunked(const std::string& value) {
    std::string last;
    framing_detail::for_each_element(value, [&last](const std::string& element) {
        last = element;
        return true;
    });
    return framing_detail::equals_ignoring_case(last, "chunked");
}

// Follows one answer's body to its end, as the status and header fields frame it.
class body_framer {
public:
    enum class kind { empty, length, chunked, until_close };

    static body_framer empty() { return body_framer(kind::empty, 0); }
    static body_framer until_close() { return body_framer(kind::until_close, 0); }
    static body_framer length(std::uint64_t bytes) { return body_framer(kind::length, bytes); }
    static body_framer chunked() { return body_framer(kind::chunked, 0); }

    kind framing() const { return kind_; }

    // The body's announced size in bytes for a Content-Length framing, else 0.
    std::uint64_t announced() const { return kind_ == kind::length ? announced_ : 0; }

    // True once the body has ended without waiting for the close; nothing more is read then.
    bool complete() const {
        switch (kind_) {
        case kind::empty:
            return true;
        case kind::length:
            return remaining_ == 0;
        case kind::chunked:
            return chunks_.complete();
        case kind::until_close:
            break;
        }
        return false;
    }

    // Of `size` bytes that have arrived, how many still belong to the body (the rest come after
    // its end and are not part of this answer).
    std::size_t take(const char* data, std::size_t size) {
        switch (kind_) {
        case kind::empty:
            return 0;
        case kind::length: {
            const std::size_t taken =
                remaining_ < size ? static_cast<std::size_t>(remaining_) : size;
            remaining_ -= taken;
            return taken;
        }
        case kind::chunked:
            return chunks_.scan(data, size);
        case kind::until_close:
            break;
        }
        return size;
    }

private:
    body_framer(kind k, std::uint64_t bytes)
        : kind_(k)
        , announced_(bytes)
        , remaining_(bytes) {}

    kind kind_;
    std::uint64_t announced_;
    std::uint64_t remaining_;
    chunk_scanner chunks_;
};

// How the body of an answer with `status` and `headers` (a map of field names to values) ends.
template <class HeaderMap>
body_framer frame_body(int status, const HeaderMap& headers) {
    constexpr int no_content = 204;
    constexpr int not_modified = 304;
    constexpr int first_final_status = 200;
    constexpr int first_interim_status = 100;
    if (status == no_content || status == not_modified)
        return body_framer::empty();
    if (status >= first_interim_status && status < first_final_status)
        return body_framer::until_close();

    const std::string* transfer_encoding = nullptr;
    const std::string* content_length = nullptr;
    int transfer_encodings = 0;
    int content_lengths = 0;
    for (const auto& field : headers) {
        if (framing_detail::equals_ignoring_case(field.first, "transfer-encoding")) {
            transfer_encoding = &field.second;
            ++transfer_encodings;
        } else if (framing_detail::equals_ignoring_case(field.first, "content-length")) {
            content_length = &field.second;
            ++content_lengths;
        }
    }

    if (transfer_encodings > 0) {
        // With several fields the order of their codings is lost, so the final one is unknown.
        if (transfer_encodings == 1 && final_coding_is_chunked(*transfer_encoding))
            return body_framer::chunked();
        return body_framer::until_close();
    }
    std::uint64_t length = 0;
    if (content_lengths == 1 && parse_content_length(*content_length, length))
        return body_framer::length(length);
    return body_framer::until_close();
}

} // namespace quorvel

#endif // QUORVEL_HTTP_MESSAGE_FRAMING_H
