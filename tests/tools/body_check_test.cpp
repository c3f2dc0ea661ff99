// The warning that a body was cut at a zero byte, from its Content-Length and the text that came.
#include "body_check.h"

#include <gtest/gtest.h>

namespace {

struct cut_case {
    const char* what;
    std::string headers;
    std::string body;
    bool cut;
};

TEST(BodyProbablyCut, ComparesContentLengthWithWhatTheTextCanStandFor) {
    const cut_case cases[] = {
        {"no Content-Length", "Server: x\n", "ab", false},
        {"exact", "Content-Length: 3\n", "abc", false},
        {"every LF may have been CR LF", "Content-Length: 8\n", "ab\ncd\n", false},
        {"one more than CR LF can explain", "Content-Length: 9\n", "ab\ncd\n", true},
        {"shorter, as after a lying server", "Content-Length: 2\n", "abcdef", false},
        {"an added final LF", "Content-Length: 3\n", "abc\n", false},
        {"name in any case", "content-LENGTH: 100\n", "abc\n", true},
        {"among other fields", "A: 1\nContent-Length: 100\nZ: 2\n", "abc\n", true},
        {"spaces around the number", "Content-Length:   10  \n", "abc", true},
        {"not a number", "Content-Length: ten\n", "", false},
        {"beyond any integer", "Content-Length: 99999999999999999999999\n", "", false},
        {"a field that only ends in the name", "X-Content-Length: 100\n", "", false},
        {"empty body cut at its first byte", "Content-Length: 1\n", "", true},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(body_probably_cut(c.headers, c.body), c.cut);
    }
}

} // namespace
