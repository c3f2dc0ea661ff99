// lexical_cast between text and numbers on arbitrary bytes, against strtol's classic rules:
// leading white space skipped, an optional sign, decimal digits up to the first other byte, and
// a failure when there is no digit or the value does not fit in 32 bits. Also: an unsigned
// number's text is its plain decimal digits, and text to text is a copy.
#include "fuzz_check.h"
#include "text/lexical_cast.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The expected int, computed with strtol in base 10 on the text up to its first zero byte (a
// zero byte ends the digits in both readings). False when the conversion must fail.
bool reference_int(const std::string& text, int& value) {
    const std::string cut = text.substr(0, text.find('\0'));
    const char* begin = cut.c_str();
    // strtol's white space depends on the C locale, which stays "C" here; its leading "0x" is
    // not decimal, which base 10 takes care of.
    const char* at = begin;
    while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\v' || *at == '\f' || *at == '\r')
        ++at;
    const char* digits = at + ((*at == '+' || *at == '-') ? 1 : 0);
    if (*digits < '0' || *digits > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(at, &end, 10);
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    int expected = 0;
    const bool convertible = reference_int(text, expected);
    try {
        const int got = quorvel::lexical_cast<int>(text);
        FUZZ_CHECK(convertible);
        FUZZ_CHECK(got == expected);
    } catch (const quorvel::bad_lexical_cast& error) {
        FUZZ_CHECK(!convertible);
        FUZZ_CHECK(std::strcmp(error.what(), "bad lexical cast") == 0);
        FUZZ_CHECK(error.source_type == typeid(std::string));
        FUZZ_CHECK(error.target_type == typeid(int));
    }

    FUZZ_CHECK(quorvel::lexical_cast<std::string>(text) == text);

    if (size >= 4) {
        std::uint32_t number = 0;
        std::memcpy(&number, data, 4);
        const unsigned int count = number;
        FUZZ_CHECK(quorvel::lexical_cast<std::string>(count) == std::to_string(count));
    }
    return 0;
}
