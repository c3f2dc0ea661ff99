/*
 * Checks split, which cuts a string at the bytes a class predicate accepts and appends each piece,
 * converted to the container's element type, to the caller's container. With keep_empty false,
 * runs of separators collapse and no empty word appears. With true, each separator ends a word, so
 * empty words come before and between separators but none after the last. is_space and
 * class_predicate are then checked under the classic locale across all 256 byte values.
 */
#include "text/split.h"

#include <gtest/gtest.h>

#include <cctype>
#include <locale>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using words = std::vector<std::string>;

// The classic locale's is_space keeps the expected words independent of the process's global
// locale.
words split_text(const std::string& text, bool keep_empty) {
    words out;
    split(text, out, keep_empty, is_space(std::locale::classic()));
    return out;
}

TEST(split, words_at_white_space) {
    const struct {
        std::string text;
        bool keep_empty;
        words expected;
    } cases[] = {
        {"HTTP/1.1 200 OK\r", false, {"HTTP/1.1", "200", "OK"}},
        {"HTTP/1.0 404 Not Found", false, {"HTTP/1.0", "404", "Not", "Found"}},
        {"  a \t b  ", false, {"a", "b"}},
        {"a\nb\vc\fd\re", false, {"a", "b", "c", "d", "e"}},
        {"", false, {}},
        {"   ", false, {}},
        {"word", false, {"word"}},
        {"a\xA0"
         "b\x85"
         "c",
         false,
         {"a\xA0"
          "b\x85"
          "c"}}, // bytes from 0x80 up are no white space
        {std::string("a\0b c", 5), false, {std::string("a\0b", 3), "c"}},
        {" a  b ", true, {"", "a", "", "b"}},
        {"a b", true, {"a", "b"}},
        {"", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE('"' + c.text + "\" keep_empty=" + (c.keep_empty ? "true" : "false"));
        EXPECT_EQ(split_text(c.text, c.keep_empty), c.expected);
    }
}

// split returns the very container it was given and appends after the words already in it instead
// of clearing them.
TEST(split, appends_after_existing_words) {
    words out{"first"};
    EXPECT_EQ(&split(std::string("a b"), out, false, is_space(std::locale::classic())), &out);
    EXPECT_EQ(out, (words{"first", "a", "b"}));
}

// Each word goes through the element type's conversion, so a word that is no number throws
// bad_lexical_cast.
TEST(split, converts_words_to_the_element_type) {
    std::vector<int> codes;
    split(std::string(" 200  404 "), codes, false, is_space(std::locale::classic()));
    EXPECT_EQ(codes, (std::vector<int>{200, 404}));
    EXPECT_THROW(split(std::string("1 x"), codes, false, is_space(std::locale::classic())),
                 bad_lexical_cast);
}

// Expected classes come from the ASCII table, not from <cctype>.
TEST(class_predicate, classic_classes_over_every_byte) {
    const is_space space(std::locale::classic());
    const class_predicate alnum(std::ctype_base::alpha | std::ctype_base::digit,
                                std::locale::classic());
    // The copy is checked byte for byte against the same expected classes as the original.
    const class_predicate copy = alnum;
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const char c = static_cast<char>(b);
        // Classic white space is the blank and 0x09 to 0x0D: tab, newline, vertical tab, form
        // feed, carriage return. No byte from 0x80 up counts.
        const bool is_white = b == ' ' || (b >= 0x09 && b <= 0x0D);
        const bool is_alnum =
            (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        EXPECT_EQ(space(c), is_white);
        EXPECT_EQ(alnum(c), is_alnum);
        EXPECT_EQ(copy(c), is_alnum);
    }
}

} // namespace
} // namespace quorvel
