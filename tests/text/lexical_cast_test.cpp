#include "text/lexical_cast.h"

#include <gtest/gtest.h>

#include <climits>
#include <exception>
#include <string>
#include <typeinfo>

namespace quorvel {
namespace {

// Expected texts: unsigned decimal digits, no sign, grouping or prefix.
TEST(lexical_cast, unsigned_to_text) {
    const struct {
        unsigned int value;
        const char* text;
    } cases[] = {
        {0u, "0"},
        {1234u, "1234"},
        {1234567u, "1234567"},
        {4294967295u, "4294967295"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lexical_cast<std::string>(c.value), c.text) << c.value;
}

// Formatted int extraction with a decimal base field: leading white space skipped, optional sign,
// reading stops at the first character that cannot continue the number.
TEST(lexical_cast, text_to_int) {
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"200", 200},
        {"200 ", 200},
        {" 200", 200},
        {" \t\n\v\f\r200", 200}, // all six white-space bytes
        {"200abc", 200},
        {"200\r", 200},
        {"+7", 7},
        {"-7", -7},
        {"010", 10}, // no octal
        {"0x1A", 0}, // no hexadecimal: stops at the x
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lexical_cast<int>(std::string(c.text)), c.value) << '"' << c.text << '"';
}

TEST(lexical_cast, text_to_int_failures) {
    const char* const cases[] = {
        "",
        "   ",
        "abc",
        "-",
        "+",
        "2147483648",  // one above INT_MAX
        "-2147483649", // one below INT_MIN
        ("\xA0"
         "5"), // 0xA0 is no white space
    };
    for (const char* text : cases) {
        SCOPED_TRACE(std::string("\"") + text + '"');
        try {
            lexical_cast<int>(std::string(text));
            ADD_FAILURE() << "no exception";
        } catch (const bad_lexical_cast& e) {
            EXPECT_STREQ(e.what(), "bad lexical cast");
            EXPECT_EQ(e.source_type, typeid(std::string));
            EXPECT_EQ(e.target_type, typeid(int));
        }
    }
}

TEST(lexical_cast, exception_is_a_bad_cast_and_copies_its_types) {
    EXPECT_THROW(lexical_cast<int>(std::string("x")), std::bad_cast);
    EXPECT_THROW(lexical_cast<int>(std::string("x")), std::exception);

    const bad_lexical_cast original(typeid(unsigned int), typeid(std::string));
    const bad_lexical_cast copy(original);
    EXPECT_EQ(copy.source_type, typeid(unsigned int));
    EXPECT_EQ(copy.target_type, typeid(std::string));
    const std::exception& base = copy;
    EXPECT_STREQ(base.what(), "bad lexical cast");
}

// Same type: a copy, never a trip through a stream that would trim or stop at a zero byte.
TEST(lexical_cast, text_to_text_is_unchanged) {
    const std::string cases[] = {"", "  a: b  ", std::string("a\0b \r\n", 6), "\xC3\xA4 \xFF"};
    for (const auto& text : cases)
        EXPECT_EQ(lexical_cast<std::string>(text), text);
}

} // namespace
} // namespace quorvel
