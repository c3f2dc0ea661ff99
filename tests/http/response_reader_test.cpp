// The response reader on scripted answers: every answer of the table is fed whole, split in two
// at every offset and one byte at a time, and must read the same way each time, since a line or
// a CR LF may straddle any two receives.
#include "answer_outcome.h"
#include "http/http.h"
#include "support/scripted_socket.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using namespace std::string_literals;
using test::scripted_socket;
using http = test::scripted_http;
using test::header_list;
using test::ok;
using test::outcome;
using test::result;
using test::take;

// Reads one answer on a fresh client, so nothing is left from an earlier read. pieces sets the
// receive sizes: as the tests below use it, an empty list feeds the answer whole, {1} one byte per
// receive, and {cut, size} two receives split at cut. fail_at_end makes the end of the script a
// failed receive rather than the peer's close.
outcome read_answer(const std::string& answer, std::vector<std::size_t> pieces,
                    bool fail_at_end = false) {
    http client("peer.test", 80);
    client.script(answer, std::move(pieces), fail_at_end);
    return take(client);
}

// One row of the table: a label for messages and test names, the raw bytes the peer sends, and the
// outcome that every way of feeding them must give.
struct answer_case {
    const char* what;
    std::string answer;
    outcome expected;
};

// GoogleTest calls this to print a parameter. Printing only the label keeps failure messages
// short, because many answers hold CR, NUL or bytes from 0x80 up.
void PrintTo(const answer_case& c, std::ostream* out) {
    *out << c.what;
}

// Status line: words split at the classic locale's white space, third word is the reason.
// Headers: "Name: value" split at the first ": ", one trailing CR dropped, empty line ends them.
// Body: lines up to the framed end or the peer's close, each stored with one CR dropped and an
// LF appended.
const answer_case answer_cases[] = {
    {"crlf",
     ok + "Content-Type: text/html\r\n\r\nabc",
     {result::yes, 200, "OK", {{"Content-Type", "text/html"}}, "abc\n"}},
    {"bare lf",
     "HTTP/1.1 200 OK\nContent-Type: text/html\n\nabc",
     {result::yes, 200, "OK", {{"Content-Type", "text/html"}}, "abc\n"}},
    {"names in unsigned byte order, case kept",
     ok + "b: 2\r\na: 3\r\nA: 1\r\n\x80x: 4\r\n\r\n",
     {result::yes, 200, "OK", {{"A", "1"}, {"a", "3"}, {"b", "2"}, {"\x80x", "4"}}, ""}},
    {"later value wins",
     ok + "X: 1\r\nY: y\r\nX: 2\r\n\r\n",
     {result::yes, 200, "OK", {{"X", "2"}, {"Y", "y"}}, ""}},
    {"value holds ': '",
     ok + "Location: http://h:80/a: b\r\n\r\n",
     {result::yes, 200, "OK", {{"Location", "http://h:80/a: b"}}, ""}},
    {"lines without name and value passed over",
     ok + "Name:value\r\nNoColon\r\nEmpty: \r\nCut:\r\nKept: yes\r\n\r\n",
     {result::yes, 200, "OK", {{"Kept", "yes"}}, ""}},
    {"empty name", ok + ": value\r\n\r\n", {result::yes, 200, "OK", {{"", "value"}}, ""}},
    {"only one blank taken off",
     ok + "Name:   value  \r\n\r\n",
     {result::yes, 200, "OK", {{"Name", "  value  "}}, ""}},
    {"one CR dropped from a header line",
     ok + "A: v\r\r\n\r\r\nB: w\r\n\r\nx",
     {result::yes, 200, "OK", {{"A", "v\r"}, {"B", "w"}}, "x\n"}},
    {"body CR LF to LF, empty line kept",
     ok + "\r\nline1\r\n\r\nline2\r\n",
     {result::yes, 200, "OK", {}, "line1\n\nline2\n"}},
    {"body keeps inner CR and one of two",
     ok + "\r\na\r\r\nb\rc\nd\r",
     {result::yes, 200, "OK", {}, "a\r\nb\rc\nd\n"}},
    {"body of NUL bytes", ok + "\r\na\0b\r\n\0"s, {result::yes, 200, "OK", {}, "a\0b\n\0\n"s}},
    {"body of empty lines only", ok + "\r\n\n\r\n", {result::yes, 200, "OK", {}, "\n\n"}},
    {"ends after the empty line", ok + "A: 1\r\n\r\n", {result::yes, 200, "OK", {{"A", "1"}}, ""}},
    {"chunked kept raw",
     ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
     {result::yes, 200, "OK", {{"Transfer-Encoding", "chunked"}}, "5\nhello\n0\n\n"}},
    {"Content-Length ends the body",
     ok + "Content-Length: 2\r\n\r\nabcdef",
     {result::yes, 200, "OK", {{"Content-Length", "2"}}, "ab\n"}},
    {"ends before the empty line",
     ok + "A: 1\r\nB: 2",
     {result::yes, 200, "OK", {{"A", "1"}, {"B", "2"}}, ""}},
    {"status line alone without LF", "HTTP/1.0 204 No", {result::yes, 204, "No", {}, ""}},
    {"reason is the third word",
     "HTTP/1.1 404 Not Found\r\n\r\n",
     {result::yes, 404, "Not", {}, ""}},
    {"any white space between words",
     " HTTP/1.1\t301 \v Moved\fPermanently \r\n\r\n",
     {result::yes, 301, "Moved", {}, ""}},
    {"byte 0x80 and up is no white space",
     "HTTP/1.1 200 \xa0OK\x85x\r\n\r\n",
     {result::yes, 200, "\xa0OK\x85x", {}, ""}},
    {"digits then other bytes", "HTTP/1.1 200abc OK\r\n\r\n", {result::yes, 200, "OK", {}, ""}},
    {"signed status", "HTTP/1.1 -5 Odd\r\n\r\n", {result::yes, -5, "Odd", {}, ""}},
    {"two words", "HTTP/1.1 200\r\nX: y\r\n\r\nbody", {result::no, 0, "", {}, ""}},
    {"empty first line", "\r\nHTTP/1.1 200 OK\r\n\r\nbody", {result::no, 0, "", {}, ""}},
    {"bare LF first line", "\nHTTP/1.1 200 OK\n\nbody", {result::no, 0, "", {}, ""}},
    {"nothing at all", "", {result::no, 0, "", {}, ""}},
    {"status not a number",
     "HTTP/1.1 OK 200\r\nX: y\r\n\r\nbody",
     {result::bad_cast, 0, "", {}, ""}},
    {"status out of range", "HTTP/1.1 2147483648 OK\r\n\r\n", {result::bad_cast, 0, "", {}, ""}},
};

// The fixture only carries the parameter; each TEST_P below runs once for every row of
// answer_cases.
class answer_table : public testing::TestWithParam<answer_case> {};

// The cut loop runs from 1 to size - 1, so both receives are non-empty, and the second piece
// covers the rest. With "nothing at all" the loop does not run. ASSERT stops at the first failing
// cut rather than reporting every offset after it.
TEST_P(answer_table, reads_alike_whole_split_and_bytewise) {
    const answer_case& c = GetParam();
    EXPECT_EQ(read_answer(c.answer, {}), c.expected) << "whole";
    EXPECT_EQ(read_answer(c.answer, {1}), c.expected) << "one byte at a time";
    for (std::size_t cut = 1; cut < c.answer.size(); ++cut)
        ASSERT_EQ(read_answer(c.answer, {cut, c.answer.size()}), c.expected) << "cut at " << cut;
}

// A failed receive must end the answer the same way a close does. It is tried whole and at three
// bytes per receive, so the failure comes in the middle of a line for most rows.
TEST_P(answer_table, failed_receive_ends_the_answer_like_a_close) {
    const answer_case& c = GetParam();
    EXPECT_EQ(read_answer(c.answer, {}, true), c.expected);
    EXPECT_EQ(read_answer(c.answer, {3}, true), c.expected);
}

// Test names may hold only letters, digits and '_', so every other byte of the label becomes '_'.
// The cast to unsigned char keeps std::isalnum defined for bytes from 0x80 up. The index prefix
// keeps names unique, and "crlf" becomes "0_crlf".
INSTANTIATE_TEST_SUITE_P(answers, answer_table, testing::ValuesIn(answer_cases),
                         [](const testing::TestParamInfo<answer_case>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.what))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return std::to_string(info.index) + "_" + name;
                         });

// One client reads four scripts in turn. Headers from one answer must not survive into the next.
// An answer that returns no or bad_cast must also leave status 0 and an empty reason, header map
// and body, even right after a good read.
TEST(response_reader, a_second_answer_replaces_every_field) {
    http client("peer.test", 80);
    client.script(ok + "A: 1\r\nB: 2\r\n\r\nfirst");
    ASSERT_EQ(take(client).returned, result::yes);

    client.script("HTTP/1.1 301 Moved\r\nB: 3\r\n\r\nsecond");
    EXPECT_EQ(take(client), (outcome{result::yes, 301, "Moved", {{"B", "3"}}, "second\n"}));

    client.script("HTTP/1.1 200\r\nC: 4\r\n\r\nthird");
    EXPECT_EQ(take(client), (outcome{result::no, 0, "", {}, ""}));

    client.script(ok + "D: 5\r\n\r\nfourth");
    ASSERT_EQ(take(client).returned, result::yes);
    client.script("HTTP/1.1 x OK\r\n\r\n");
    EXPECT_EQ(take(client), (outcome{result::bad_cast, 0, "", {}, ""}));
}

// recv_sizes records one entry per receive. At one byte each, its count equals the bytes taken: 14
// for this line, which shows the reader stopped at the status line's LF.
TEST(response_reader, short_status_line_reads_no_further) {
    // One byte per receive, so any read past the status line's LF would show as another call.
    const std::string status_line = "HTTP/1.1 200\r\n";
    http client("peer.test", 80);
    client.script(status_line + "X: y\r\n\r\nbody", {1});
    EXPECT_FALSE(client.read_response(-1));
    EXPECT_EQ(client.recv_sizes.size(), status_line.size());
}

// -0.0001, minus infinity and NaN must all act like -1 and read at once. A wait on this socket
// could never see the answer as readable.
TEST(response_reader, negative_or_nan_limit_reads_without_waiting) {
    // The scripted socket has no descriptor: a wait on it could not report the answer readable.
    for (const double seconds : {-1.0, -0.0001, -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()}) {
        // A fresh client for each limit, so one limit's read cannot feed the next.
        http client("peer.test", 80);
        client.script(ok + "\r\nabc");
        EXPECT_TRUE(client.read_response(seconds)) << seconds;
        // The body's last line comes back with an LF appended, even though the answer ends without
        // one.
        EXPECT_EQ(client.body, "abc\n") << seconds;
    }
}

} // namespace
} // namespace quorvel
