#include "text/format_separator.h"
#include "text/lexical_cast.h"
#include "text/tokenizer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using tokens = std::vector<std::string>;
using tokenizer = basic_tokenizer<format_separator<char>, std::string, std::vector<std::string>>;

tokens tokenize(const std::string& format, const std::string& line) {
    tokenizer tok(format_separator<char>{format});
    return tok.assign(line);
}

// The header-line format. One tokenizer serves every line, as in the response reader, so a
// separator that is not reset between lines shows up here too.
TEST(tokenizer, header_lines) {
    const struct {
        const char* line;
        tokens expected;
    } cases[] = {
        {"Name: value", {"Name", "value"}},
        {"Name: value: more", {"Name", "value: more"}},
        {"Name:   value  ", {"Name", "  value  "}}, // only the literal's one blank is consumed
        {"  Name: value", {"Name", "value"}},       // failed match attempts pass over the blanks
        {"Na me : value", {"Name", "value"}},       // blanks ahead of the literal passed over
        {"a:b: c", {"ab", "c"}},                    // the ':' of the failed attempt is consumed
        {": value", {"", "value"}},
        {"Name:value", {"Namevalue"}},
        {"Name:", {"Name"}},  // input ends inside the literal
        {"Name: ", {"Name"}}, // nothing after the literal
        {"nocolon", {"nocolon"}},
        {"Content-Type: text/html; charset=utf-8", {"Content-Type", "text/html; charset=utf-8"}},
    };
    tokenizer tok(format_separator<char>("%s: %s"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        tok.assign(c.line);
        ASSERT_EQ(tok.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(tok.at(i), c.expected[i]) << i;
        tok.reset();
    }
}

// The rest of the format language. Between fields the tokenizer steps over the one character the
// separator stopped on, which after a width-limited field is the first character not taken.
TEST(tokenizer, format_language) {
    const struct {
        const char* format;
        const char* line;
        tokens expected;
    } cases[] = {
        {"%s%%%s", "a%b", {"a", "b"}},                // "%%" is a literal '%'
        {"%s", "  a: b  ", {"  a: b  "}},             // a last directive takes the whole rest
        {"%3s%s", "abcdef", {"abc", "ef"}},           // width; 'd' is stepped over
        {"%2s: %s", "abcd: x", {"ab", "d: x"}},       // width ends the field before the literal
        {"%10s: %s", "ab: c", {"ab", "c"}},           // literal ends the field before the width
        {"%2xs%s", "abcd", {"ab", "d"}},              // spec "2x": digits after are ignored
        {"%0s%s", "abc", {"", "bc"}},                 // width 0: an empty field
        {"%-5s: %s", "abcdefg: h", {"abcdefg", "h"}}, // no leading digit, no width
        {"%d: %s", "a: b", {"a: b"}},                 // only 's' ends a directive: spec "d: %"
        {"%5", "abc", {}},                            // directive without conversion character
        {"%s: %5", "a: b", {"a"}},
        {"%s: %", "a: b", {"a"}}, // a trailing '%' is literal text
        {"%s, %s, %s", "1, 2, 3", {"1", "2", "3"}},
        {"<%s>", "<abc>", {"abc"}}, // a leading literal is consumed whole
        {"<%s>", "  <abc>", {"abc"}},
        {"<%s>", "abc>", {}}, // leading literal not found
        {"<%s>", "<", {}},
        {"[%s] %s", "[a] b", {"a", "b"}},
        {"%%%s", "%abc", {"abc"}},
        {"abc", "abc", {}}, // no directive, no field
        {"", "abc", {}},
        {"%s: %s", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("format \"") + c.format + "\", line \"" + c.line + '"');
        EXPECT_EQ(tokenize(c.format, c.line), c.expected);
    }
}

TEST(tokenizer, width_out_of_range_throws) {
    EXPECT_THROW(tokenize("%99999999999s", "abc"), bad_lexical_cast);
}

TEST(tokenizer, assign_empty_text_keeps_previous_tokens) {
    tokenizer tok(format_separator<char>("%s: %s"));
    tok.assign(std::string("Name: value"));
    EXPECT_EQ(tok.assign(std::string()), (tokens{"Name", "value"}));
    EXPECT_EQ(tok.assign(std::string("other")), tokens{"other"}); // no reset needed in between
    tok.reset();
    EXPECT_EQ(tok.size(), 0u);
}

TEST(tokenizer, at_beyond_size_throws) {
    tokenizer tok(format_separator<char>("%s: %s"));
    EXPECT_THROW(tok.at(0), std::out_of_range);
    tok.assign(std::string("a: b"));
    EXPECT_EQ(tok.at(1), "b");
    EXPECT_THROW(tok.at(2), std::out_of_range);
}

// Fields are converted to the token type; tokens of a range need not come from a string.
TEST(tokenizer, numeric_tokens_from_a_range) {
    basic_tokenizer<format_separator<char>, int> tok(format_separator<char>("%s-%s"));
    const char line[] = "10-0x20";
    EXPECT_EQ(tok.assign(line, line + sizeof line - 1), (std::vector<int>{10, 0}));
    EXPECT_THROW(tok.assign(std::string("x-1")), bad_lexical_cast);
}

} // namespace
} // namespace quorvel
