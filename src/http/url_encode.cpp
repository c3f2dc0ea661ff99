/*
 * Form-encodes a byte string one byte at a time: is_url_safe picks the bytes that pass unchanged,
 * and url_encode writes a space as '+' and any other byte as a percent escape.
 */
#include "http/url_encode.h"

#include "text/ascii.h"

#include <string_view>

namespace quorvel {

bool is_url_safe(char c) {
    // Classified by value rather than through <cctype>, which follows the C locale.
    constexpr std::string_view punctuation = "!#$&'()*+,-./:;=?@_~";
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
           punctuation.find(c) != std::string_view::npos;
}

std::string url_encode(const std::string& text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        if (c == ' ') {
            encoded += '+';
        } else if (is_url_safe(c)) {
            encoded += c;
        } else {
            // Unsigned, so the shift takes the high four bits without sign extension: byte 0xE9
            // indexes hex_digits at 14 and then 9.
            const unsigned char u = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += ascii::hex_digits[u >> 4];
            encoded += ascii::hex_digits[u & 0x0F];
        }
    }
    return encoded;
}

} // namespace quorvel
