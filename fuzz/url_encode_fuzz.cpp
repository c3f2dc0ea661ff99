// url_encode on arbitrary bytes. Its output must be canonical and reversible: every byte is a
// safe byte, '+' or part of a "%xx" escape with two lowercase hex digits; an escape stands only
// for a byte that is neither safe nor a space; the length grows by two per escape; and decoding
// ('+' as a space, "%xx" as its byte) gives back the input with every '+' read as a space.
#include "fuzz_check.h"
#include "http/url_encode.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The bytes that pass unchanged, written out from the form encoding's table.
bool safe(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("!#$&'()*+,-./:;=?@_~", c) != nullptr);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1; // upper case is not what the encoder writes
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string encoded = quorvel::url_encode(input);

    std::string decoded;
    std::size_t escapes = 0;
    for (std::size_t at = 0; at < encoded.size(); ++at) {
        const char c = encoded[at];
        if (c == '%') {
            FUZZ_CHECK(at + 2 < encoded.size());
            const int high = hex_digit(encoded[at + 1]);
            const int low = hex_digit(encoded[at + 2]);
            FUZZ_CHECK(high >= 0 && low >= 0);
            const auto byte = static_cast<unsigned char>(high * 16 + low);
            FUZZ_CHECK(!safe(byte) && byte != ' ');
            decoded += static_cast<char>(byte);
            at += 2;
            ++escapes;
        } else if (c == '+') {
            decoded += ' ';
        } else {
            FUZZ_CHECK(safe(static_cast<unsigned char>(c)));
            decoded += c;
        }
    }
    FUZZ_CHECK(encoded.size() == input.size() + 2 * escapes);

    std::string plus_as_space = input;
    for (char& c : plus_as_space)
        if (c == '+')
            c = ' ';
    FUZZ_CHECK(decoded == plus_as_space);

    for (unsigned char c : input)
        FUZZ_CHECK(quorvel::is_url_safe(static_cast<char>(c)) == safe(c));
    return 0;
}
