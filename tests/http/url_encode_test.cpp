/*
 * Checks url_encode on hand-picked texts and then on every single byte: a byte in the safe set
 * passes through unchanged, a space becomes '+', and any other byte becomes '%' and two lowercase
 * hex digits. is_url_safe is checked against the same set, so the predicate and the encoder must
 * agree byte for byte.
 */
#include "http/url_encode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace quorvel {
namespace {

// Each row pairs a text with its exact encoding. Hex digits are lowercase, and a '+' in the text
// is kept as it is.
TEST(url_encode, examples) {
    const struct {
        std::string text;
        std::string encoded;
    } cases[] = {
        {"", ""},
        {"a b", "a+b"},
        {"a+b", "a+b"}, // indistinguishable from an encoded space
        {"50%", "50%25"},
        {"\"", "%22"},
        {"<>", "%3c%3e"}, // lowercase hex digits
        {"\t\n", "%09%0a"},
        {std::string("a\0b", 3), "a%00b"},
        {"\xC3\xA4", "%c3%a4"},
        {"\xFF\x7F", "%ff%7f"},
        {"/?&=:@", "/?&=:@"},
        {"127.0.0.1", "127.0.0.1"},
        {"www-1.Example.org", "www-1.Example.org"},
        {"k=v w&x=[1]", "k=v+w&x=%5b1%5d"},
    };
    // The text is printed in quotes, so an empty text or a trailing blank still shows in a
    // failure.
    for (const auto& c : cases)
        EXPECT_EQ(url_encode(c.text), c.encoded) << '"' << c.text << '"';
}

// Every byte alone, against the safe set built from its definition: ASCII letters and digits and
// the twenty punctuation bytes, listed by value.
TEST(url_encode, every_byte) {
    // The punctuation part of the safe set, given by byte value. Letters and digits are added by
    // the loops below.
    std::set<int> safe{0x21, 0x23, 0x24, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C,
                       0x2D, 0x2E, 0x2F, 0x3A, 0x3B, 0x3D, 0x3F, 0x40, 0x5F, 0x7E};
    for (int b = '0'; b <= '9'; ++b)
        safe.insert(b);
    for (int b = 'A'; b <= 'Z'; ++b) {
        safe.insert(b);
        safe.insert(b - 'A' + 'a');
    }
    // 10 digits, 26 upper- and 26 lowercase letters and 20 punctuation bytes make 82. A wrong
    // entry or a duplicate in the list changes the count.
    ASSERT_EQ(safe.size(), 82u);

    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string byte(1, static_cast<char>(b));
        const bool is_safe = safe.count(b) == 1;
        EXPECT_EQ(is_url_safe(byte[0]), is_safe);
        char escaped[4];
        // "%%%02x" writes '%' and two lowercase hex digits, so byte 10 gives "%0a". Four chars
        // hold those three and the NUL.
        std::snprintf(escaped, sizeof escaped, "%%%02x", static_cast<unsigned>(b));
        // Space is tested first: it is not in the safe set, yet it encodes as '+' and not as
        // "%20".
        const std::string expected = b == ' ' ? std::string("+") : is_safe ? byte : escaped;
        EXPECT_EQ(url_encode(byte), expected);
    }
}

} // namespace
} // namespace quorvel
