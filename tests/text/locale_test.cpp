// The host process may replace the global C++ locale or the C locale; the text tools must go on
// converting and classifying as under the classic locale.
#include "http/url_encode.h"
#include "text/lexical_cast.h"
#include "text/split.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Groups digits in threes with ','.
class grouping_numpunct : public std::numpunct<char> {
protected:
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

// The classic classes, plus white space and letters for every byte from 0x80 up.
class wide_ctype : public std::ctype<char> {
public:
    wide_ctype()
        : std::ctype<char>(make_table()) {}

private:
    static const mask* make_table() {
        static mask table[table_size];
        const mask* classic = classic_table();
        for (std::size_t i = 0; i < table_size; ++i)
            table[i] = i >= 0x80 ? mask(space | alpha) : classic[i];
        return table;
    }
};

// A C locale other than "C" that the platform has: the Windows C runtime knows no "C.UTF-8".
#ifdef _WIN32
constexpr const char* foreign_c_locale = ".1252";
#else
constexpr const char* foreign_c_locale = "C.UTF-8";
#endif

class foreign_locale : public ::testing::Test {
protected:
    void SetUp() override {
        saved_c_locale_ = std::setlocale(LC_ALL, nullptr);
        saved_locale_ = std::locale::global(std::locale(
            std::locale(std::locale::classic(), new grouping_numpunct), new wide_ctype));
        ASSERT_NE(std::setlocale(LC_ALL, foreign_c_locale), nullptr);
    }
    void TearDown() override {
        std::locale::global(saved_locale_);
        std::setlocale(LC_ALL, saved_c_locale_.c_str());
    }

private:
    std::string saved_c_locale_;
    std::locale saved_locale_;
};

TEST_F(foreign_locale, changes_what_an_ordinary_stream_does) {
    // Shows that the fixture bites: a stream left with the global locale groups and skips 0xA0.
    std::ostringstream out;
    out << 1234567u;
    EXPECT_EQ(out.str(), "1,234,567");
    std::istringstream in("\xA0"
                          "5");
    int value = 0;
    EXPECT_TRUE(in >> value);
    EXPECT_TRUE(is_space(std::locale())('\xA0'));
}

TEST_F(foreign_locale, conversions_stay_classic) {
    EXPECT_EQ(lexical_cast<std::string>(1234567u), "1234567");
    EXPECT_EQ(lexical_cast<int>(std::string("1234567")), 1234567);
    EXPECT_THROW(lexical_cast<int>(std::string("\xA0"
                                               "5")),
                 bad_lexical_cast);
}

TEST_F(foreign_locale, high_bytes_stay_unclassified) {
    const is_space space(std::locale::classic());
    for (int b = 0x80; b < 0x100; ++b) {
        SCOPED_TRACE(b);
        const std::string byte(1, static_cast<char>(b));
        EXPECT_FALSE(space(byte[0]));
        EXPECT_FALSE(is_url_safe(byte[0]));
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02x", static_cast<unsigned>(b));
        EXPECT_EQ(url_encode(byte), escaped);
        std::vector<std::string> words;
        split("a" + byte + "b", words, false, space);
        EXPECT_EQ(words, std::vector<std::string>{"a" + byte + "b"});
    }
}

} // namespace
} // namespace quorvel
