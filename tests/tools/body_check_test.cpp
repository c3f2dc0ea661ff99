// The warning that a body was cut at a zero byte, from its Content-Length and the text that came.
#include "body_check.h"

#include <gtest/gtest.h>

namespace {

// One row: the status and LF-separated field lines of an answer, the body text that came, and
// whether body_probably_cut must call it cut.
struct cut_case {
    const char* what;
    int status;
    std::string headers;
    std::string body;
    bool cut;
};

// The body counts as cut only when Content-Length asks for more bytes than the text could have
// stood for; a missing, unreadable or overflowing length, or a bodiless status, never warns.
TEST(BodyProbablyCut, ComparesContentLengthWithWhatTheTextCanStandFor) {
    // For example, "ab\ncd\n" is 6 bytes with 2 LFs, at most 8 if each LF was CR LF: a length of 8
    // passes, 9 is cut.
    const cut_case cases[] = {
        {"no Content-Length", 200, "Server: x\n", "ab", false},
        {"exact", 200, "Content-Length: 3\n", "abc", false},
        {"every LF may have been CR LF", 200, "Content-Length: 8\n", "ab\ncd\n", false},
        {"one more than CR LF can explain", 200, "Content-Length: 9\n", "ab\ncd\n", true},
        {"shorter, as after a lying server", 200, "Content-Length: 2\n", "abcdef", false},
        {"an added final LF", 200, "Content-Length: 3\n", "abc\n", false},
        {"name in any case", 200, "content-LENGTH: 100\n", "abc\n", true},
        {"among other fields", 200, "A: 1\nContent-Length: 100\nZ: 2\n", "abc\n", true},
        {"spaces around the number", 200, "Content-Length:   10  \n", "abc", true},
        {"not a number", 200, "Content-Length: ten\n", "", false},
        {"beyond any integer", 200, "Content-Length: 99999999999999999999999\n", "", false},
        {"a field that only ends in the name", 200, "X-Content-Length: 100\n", "", false},
        {"empty body cut at its first byte", 200, "Content-Length: 1\n", "", true},
        // Answers that have no body, whatever their Content-Length says.
        {"204", 204, "Content-Length: 100\n", "", false},
        {"304", 304, "Content-Length: 100\n", "", false},
        {"101", 101, "Content-Length: 100\n", "", false},
    };
    for (const cut_case& c : cases) {
        // Labels any failure with the row's description, since every row runs under the same test.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(body_probably_cut(c.status, c.headers, c.body), c.cut);
    }
}

} // namespace
