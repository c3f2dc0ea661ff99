// StrToMD5 through the host boundary: what it reads, what it writes, and in which order.
#include "quorvel/quorvel.h"
#include "support/recording_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quorvel::test::call_log;
using quorvel::test::recording_string;

// Input bytes paired with the expected lowercase hex digest; a std::string input can carry bytes
// above 0x7F.
struct digest_case {
    std::string input;
    const char* digest;
};

// Expected digests: RFC 1321 appendix A.5, and for the high bytes `printf ... | md5sum`.
const digest_case digest_cases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"\xC3\xA4\xC3\xB6\xC3\xBC", "0a09d7ee1e23c509e5e6846c86823081"},
    {"\x80\xFF", "e224580aa65579130b9ea72fe66bbb34"},
};

// The output starts as "stale", so a skipped Set shows up; the log must hold exactly one Get of
// the input and then one Set of the output.
TEST(StrToMD5, DigestsTheInputBytesAsTheHostHoldsThem) {
    for (const digest_case& c : digest_cases) {
        call_log log;
        recording_string input("input", log, c.input);
        recording_string output("output", log, "stale");
        StrToMD5(&input, &output);
        EXPECT_EQ(output.text(), c.digest) << "input of " << c.input.size() << " bytes";
        EXPECT_EQ(log, (call_log{"input.Get", "output.Set"}));
    }
}

TEST(StrToMD5, ReadsTheInputOnlyUpToItsZeroByte) {
    call_log log;
    // Seven bytes with a zero at index 3; the expected digest is that of "abc", so the bytes after
    // the zero never count.
    recording_string input("input", log, std::string("abc\0def", 7));
    recording_string output("output", log);
    StrToMD5(&input, &output);
    EXPECT_EQ(output.text(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(StrToMD5, OneObjectAsInputAndOutputEndsWithTheDigestOfItsFormerText) {
    call_log log;
    recording_string both("both", log, "abc");
    // The Get comes before the Set, so the digest is taken from "abc" before the object's text is
    // replaced.
    StrToMD5(&both, &both);
    EXPECT_EQ(both.text(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(log, (call_log{"both.Get", "both.Set"}));
}

TEST(StrToMD5, AlwaysWritesThirtyTwoLowercaseHexDigits) {
    std::string text;
    for (int length = 0; length < 200; ++length) {
        quorvel::test::host_string input(text);
        quorvel::test::host_string output;
        StrToMD5(&input, &output);
        ASSERT_EQ(output.text().size(), 32u);
        EXPECT_EQ(output.text().find_first_not_of("0123456789abcdef"), std::string::npos);
        // Each byte is length * 7 + 1 cut to a char; at length 73 that is 512, a zero byte, so
        // later inputs reach the export only up to it.
        text.push_back(static_cast<char>(length * 7 + 1));
    }
}

} // namespace
