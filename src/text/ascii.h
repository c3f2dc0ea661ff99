// ASCII classification and number helpers for protocol text.
//
// Protocol elements (field names, tokens, chunk sizes, lengths) are ASCII whatever the locale, so
// these never consult one: bytes from 0x80 up are never letters, digits or blanks. Every rule of
// this kind stands here once; parsers elsewhere point here.
#ifndef QUORVEL_TEXT_ASCII_H
#define QUORVEL_TEXT_ASCII_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::ascii {

// SP or HTAB: the optional white space around field values and list elements (RFC 9110 §5.6.3).
constexpr bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t';
}

constexpr bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

constexpr bool is_alpha(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A control character: 0x00-0x1F and DEL.
constexpr bool is_control(char c) noexcept {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// VCHAR of RFC 5234: visible ASCII, 0x21-0x7E (no space, no control, nothing from 0x80 up).
constexpr bool is_visible(char c) noexcept {
    return c > ' ' && c < 0x7F;
}

// tchar of RFC 9110 §5.6.2: the bytes a token (a method, a field name) is made of.
constexpr bool is_token_char(char c) noexcept {
    if (is_digit(c) || is_alpha(c))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

// A byte of a URI scheme after its first letter (RFC 3986 §3.1: ALPHA, DIGIT, '+', '-', '.').
constexpr bool is_scheme_char(char c) noexcept {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

// A non-empty run of tchar.
constexpr bool is_token(std::string_view text) noexcept {
    if (text.empty())
        return false;
    for (const char c : text) {
        if (!is_token_char(c))
            return false;
    }
    return true;
}

constexpr char to_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when both texts are equal once ASCII letters are folded to lower case.
constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_lower(a[i]) != to_lower(b[i]))
            return false;
    }
    return true;
}

// True when `text` begins with `prefix`, letters compared without regard to case.
constexpr bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() &&
           equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// The value of a hexadecimal digit (either case), or -1.
constexpr int hex_value(char c) noexcept {
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Lower-case hexadecimal digits, indexed by value.
inline constexpr char hex_digits[] = "0123456789abcdef";

// `text` with every control character written as "\xHH" (lower-case hexadecimal), so that text
// from outside (a file name) cannot break a one-line message or end it early.
inline std::string controls_escaped(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        if (is_control(c)) {
            const auto byte = static_cast<unsigned char>(c);
            shown.append("\\x").append(1, hex_digits[byte >> 4]).append(1, hex_digits[byte & 0x0F]);
        } else {
            shown += c;
        }
    }
    return shown;
}

// Parses `text` as one or more decimal digits (no sign, no blanks) into `value`; false, with
// `value` untouched, when it is anything else or exceeds `largest`.
constexpr bool
parse_decimal(std::string_view text, std::uint64_t& value,
              std::uint64_t largest = std::numeric_limits<std::uint64_t>::max()) noexcept {
    if (text.empty())
        return false;
    std::uint64_t number = 0;
    for (const char c : text) {
        if (!is_digit(c))
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (number > (largest - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    value = number;
    return true;
}

// The one dotted-quad text that inet_addr answers with the same all-ones value it uses for
// failure; callers tell it apart from a failure by comparing with this text.
inline constexpr std::string_view all_ones_address = "255.255.255.255";

// The value of a canonical dotted-decimal IPv4 address, the one form of an address that every
// reader of a host text (the URL, the connect, the certificate check) reads alike: four decimal
// parts 0-255, no leading zeros ("010" is octal to a system resolver and decimal to a URL
// reader), no signs, blanks, hexadecimal or short forms. The first part is the value's highest
// byte (host byte order). Nothing for any other text.
constexpr std::optional<std::uint32_t> parse_ipv4(std::string_view text) noexcept {
    std::uint32_t address = 0;
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::uint64_t value = 0;
        if (part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
            !parse_decimal(part, value, 255) || ++parts > 4)
            return std::nullopt;
        address = (address << 8) | static_cast<std::uint32_t>(value);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (parts != 4)
        return std::nullopt;
    return address;
}

// An address as parse_ipv4 gives it, as its four bytes on the wire (first part first).
constexpr std::array<unsigned char, 4> ipv4_bytes(std::uint32_t address) noexcept {
    return {static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
            static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address)};
}

// True when `text` is a canonical dotted-decimal IPv4 address (parse_ipv4).
constexpr bool is_dotted_ipv4(std::string_view text) noexcept {
    return parse_ipv4(text).has_value();
}

// True when a system resolver would read `text` as an IPv4 address in one of the C library's
// number forms: every dot-separated part a number, in decimal, octal (a leading 0) or
// hexadecimal ("0x7f"), one to four parts ("127.1", "0x7f000001"). Such a text is an address to
// the resolver whatever any other reader makes of it.
constexpr bool reads_as_number(std::string_view text) noexcept {
    if (text.empty())
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        const bool hex = part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X');
        if (hex)
            part.remove_prefix(2);
        else if (part.empty())
            return false;
        for (const char c : part) {
            if (hex ? hex_value(c) < 0 : !is_digit(c))
                return false;
        }
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

} // namespace quorvel::ascii

#endif // QUORVEL_TEXT_ASCII_H
