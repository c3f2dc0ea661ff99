// Where an answer ends. Every answer of the table is fed whole, split in two at every offset and
// one byte at a time, by a peer that keeps the connection open afterwards, by one that closes
// and by one whose connection fails. A framed answer must end without the close: no receive is
// made once its last byte has come, and bytes after it (the start of another answer) are not
// taken in. Interim 1xx answers are passed over. An answer without usable framing reads to the
// close; a framed body that the close cuts short is a failure.
#include "answer_outcome.h"
#include "http/message_framing.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::string_literals;
using test::chunked;
using test::ok;
using test::outcome;
using test::result;
using test::script_end;
using test::scripted_http;

// How the reading ends: at the answer's framed end; at the close, with the answer; at the close
// without an answer (result 0); at the close, cut short (a failure).
enum class ends { by_framing, at_close, no_answer, cut };

struct framed_case {
    const char* what;
    std::string answer; // the whole answer as the peer sends it
    std::string after;  // what the peer sends after it on the same connection
    ends how;
    int status;
    test::header_list headers;
    std::string body;
};

void PrintTo(const framed_case& c, std::ostream* out) {
    *out << c.what;
}

const std::string next_answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext";

const framed_case framed_cases[] = {
    // Content-Length counts raw bytes, CRs included, before the line ends are normalised.
    {"length exact",
     ok + "Content-Length: 8\r\n\r\nab\r\ncd\r\n",
     next_answer,
     ends::by_framing,
     200,
     {{"Content-Length", "8"}},
     "ab\ncd\n"},
    {"length ends mid-line, which gets an LF",
     ok + "Content-Length: 5\r\n\r\nhello",
     "",
     ends::by_framing,
     200,
     {{"Content-Length", "5"}},
     "hello\n"},
    {"length ends between CR and LF",
     ok + "Content-Length: 3\r\n\r\nab\r",
     "\nmore\r\n",
     ends::by_framing,
     200,
     {{"Content-Length", "3"}},
     "ab\n"},
    {"length shorter than what is sent",
     ok + "content-length: 2\r\n\r\nab",
     "cdef",
     ends::by_framing,
     200,
     {{"content-length", "2"}},
     "ab\n"},
    {"length zero",
     ok + "Content-Length: 0\r\n\r\n",
     next_answer,
     ends::by_framing,
     200,
     {{"Content-Length", "0"}},
     ""},
    {"length as a list of equal numbers",
     ok + "CONTENT-LENGTH: 4 , 4\r\n\r\nabcd",
     "ef",
     ends::by_framing,
     200,
     {{"CONTENT-LENGTH", "4 , 4"}},
     "abcd\n"},
    {"length with bare LF lines",
     "HTTP/1.1 200 OK\nContent-Length: 6\n\nab\ncd\n",
     "x",
     ends::by_framing,
     200,
     {{"Content-Length", "6"}},
     "ab\ncd\n"},
    {"chunked",
     chunked + "5\r\nhello\r\n0\r\n\r\n",
     next_answer,
     ends::by_framing,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "5\nhello\n0\n\n"},
    // Data that looks like a last chunk is skipped by count, not read as framing.
    {"chunk data holding a last chunk and CR LF",
     chunked + "c\r\n0\r\n\r\nabcdefg\r\n0\r\n\r\n",
     "",
     ends::by_framing,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "c\n0\n\nabcdefg\n0\n\n"},
    {"chunk sizes in both cases, extensions, leading zeros",
     chunked + "A;name=value\r\n0123456789\r\n00b ; x=\"y\"\r\nhello world\r\n1a\r\n" +
         std::string(26, 'z') + "\r\n0;last\r\n\r\n",
     next_answer,
     ends::by_framing,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "A;name=value\n0123456789\n00b ; x=\"y\"\nhello world\n1a\n" + std::string(26, 'z') +
         "\n0;last\n\n"},
    {"chunked with trailers",
     chunked + "3\r\nabc\r\n0\r\nX-Sum: 1\r\n\rY: 2\r\n\r\n",
     next_answer,
     ends::by_framing,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "3\nabc\n0\nX-Sum: 1\n\rY: 2\n\n"},
    {"chunked with bare LF lines",
     "HTTP/1.1 200 OK\ntransfer-encoding: gzip, Chunked\n\n2\nab\n0\n\n",
     "x",
     ends::by_framing,
     200,
     {{"transfer-encoding", "gzip, Chunked"}},
     "2\nab\n0\n\n"},
    // RFC 9112 §6.3 rule 3: Transfer-Encoding overrides Content-Length (the connection is not
    // kept after it: tests/http/keep_alive_test.cpp).
    {"chunked wins over Content-Length",
     ok + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
     next_answer,
     ends::by_framing,
     200,
     {{"Content-Length", "1"}, {"Transfer-Encoding", "chunked"}},
     "2\nab\n0\n\n"},
    {"204 has no body",
     "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n",
     next_answer,
     ends::by_framing,
     204,
     {{"Content-Length", "5"}},
     ""},
    {"304 has no body",
     "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n",
     next_answer,
     ends::by_framing,
     304,
     {{"Transfer-Encoding", "chunked"}},
     ""},
    {"length fields of equal values in two spellings",
     ok + "Content-Length: 2\r\ncontent-length: 2\r\n\r\nab",
     "cd",
     ends::by_framing,
     200,
     {{"Content-Length", "2"}, {"content-length", "2"}},
     "ab\n"},
    // The blank after the colon is optional for framing; the header map still passes over
    // such lines.
    {"length without a blank after the colon",
     ok + "Content-Length:3\r\n\r\nabc",
     "def",
     ends::by_framing,
     200,
     {},
     "abc\n"},
    {"length after a tab",
     ok + "Content-Length:\t3\r\n\r\nabc",
     "def",
     ends::by_framing,
     200,
     {},
     "abc\n"},
    {"chunked without a blank after the colon",
     ok + "Transfer-Encoding:chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     next_answer,
     ends::by_framing,
     200,
     {},
     "3\nabc\n0\n\n"},
    {"codings of two fields end in chunked",
     ok + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
     next_answer,
     ends::by_framing,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "2\nab\n0\n\n"},
    {"a folded line continues the codings",
     ok + "Transfer-Encoding: gzip,\r\n chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
     next_answer,
     ends::by_framing,
     200,
     {{"Transfer-Encoding", "gzip,"}},
     "2\nab\n0\n\n"},
    {"quoted chunk extensions",
     chunked + "5;a=\"x; y\"\r\nhello\r\n3 ; q = \"\\\"\\\\\" ; t=tok ;n\r\nabc\r\n0\r\n\r\n",
     next_answer,
     ends::by_framing,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "5;a=\"x; y\"\nhello\n3 ; q = \"\\\"\\\\\" ; t=tok ;n\nabc\n0\n\n"},
    // Interim answers end at their empty line and are not handed back.
    {"interim answer before the answer",
     "HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nab",
     next_answer,
     ends::by_framing,
     200,
     {{"Content-Length", "2"}},
     "ab\n"},
    {"interim answers with empty lines between",
     "HTTP/1.1 100 Continue\r\n\r\n\r\n\nHTTP/1.1 102 Processing\nContent-Length: 9\n\n" + chunked +
         "1\r\nx\r\n0\r\n\r\n",
     next_answer,
     ends::by_framing,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "1\nx\n0\n\n"},
    {"101 ends at its empty line",
     "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nContent-Length: 5\r\n\r\n",
     "\x01\x02 not HTTP",
     ends::by_framing,
     101,
     {{"Content-Length", "5"}, {"Upgrade", "x"}},
     ""},

    // Without usable framing the answer takes everything up to the close.
    {"no framing",
     ok + "Server: x\r\n\r\nab\r\ncd",
     "",
     ends::at_close,
     200,
     {{"Server", "x"}},
     "ab\ncd\n"},
    {"length fields of differing values",
     ok + "Content-Length: 5\r\nContent-Length: 12\r\n\r\n0123456789abcdef",
     "",
     ends::at_close,
     200,
     {{"Content-Length", "12"}},
     "0123456789abcdef\n"},
    {"length list of differing numbers",
     ok + "Content-Length: 2, 3\r\n\r\nabcd",
     "",
     ends::at_close,
     200,
     {{"Content-Length", "2, 3"}},
     "abcd\n"},
    {"length not a number",
     ok + "Content-Length: +2\r\n\r\nabcd",
     "",
     ends::at_close,
     200,
     {{"Content-Length", "+2"}},
     "abcd\n"},
    {"a folded line breaks a length",
     ok + "Content-Length: 3\r\n\t4\r\n\r\nabcdefg",
     "",
     ends::at_close,
     200,
     {{"Content-Length", "3"}},
     "abcdefg\n"},
    {"final coding not chunked, over a length",
     ok + "Transfer-Encoding: chunked, gzip\r\nContent-Length: 1\r\n\r\nabcd",
     "",
     ends::at_close,
     200,
     {{"Content-Length", "1"}, {"Transfer-Encoding", "chunked, gzip"}},
     "abcd\n"},
    {"a folded line turns chunked into another coding",
     ok + "Transfer-Encoding: chunked\r\n abc\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
     "",
     ends::at_close,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "3\nabc\n0\n\n"},
    // RFC 9112 §6.1: a Transfer-Encoding in an HTTP/1.0 answer is faulty framing, read to the
    // close, even beside a Content-Length; the chunk lines stay in the body as they came.
    {"HTTP/1.0 with chunked",
     "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
     "HTTP/1.0 200 OK\r\n\r\n",
     ends::at_close,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "2\nab\n0\n\nHTTP/1.0 200 OK\n\n"},
    {"HTTP/1.0 with chunked and a length",
     "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: "
     "chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
     "",
     ends::at_close,
     200,
     {{"Content-Length", "2"}, {"Transfer-Encoding", "chunked"}},
     "2\nab\n0\n\n"},
    {"malformed chunk size",
     chunked + "5\r\nhello\r\nzz\r\n0\r\n\r\n",
     "",
     ends::at_close,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "5\nhello\nzz\n0\n\n"},
    {"chunk size beyond 64 bits",
     chunked + "10000000000000000\r\nab\r\n0\r\n\r\n",
     "",
     ends::at_close,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "10000000000000000\nab\n0\n\n"},
    {"chunk data without its line end",
     chunked + "2\r\nabc\r\n0\r\n\r\n",
     "",
     ends::at_close,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "2\nabc\n0\n\n"},
    {"unterminated quote in a chunk extension",
     chunked + "5;a=\"x\r\nhello\r\n0\r\n\r\n",
     "",
     ends::at_close,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "5;a=\"x\nhello\n0\n\n"},
    {"chunk extension without a name",
     chunked + "5;=x\r\nhello\r\n0\r\n\r\n",
     "",
     ends::at_close,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "5;=x\nhello\n0\n\n"},
    // A header section cut short is taken as far as it came, interim or not.
    {"interim answer cut in its header section",
     "HTTP/1.1 103 Early Hints\r\nLink: </s.css>",
     "",
     ends::at_close,
     103,
     {{"Link", "</s.css>"}},
     ""},
    {"interim answer and then the close",
     "HTTP/1.1 100 Continue\r\n\r\n\r\n",
     "",
     ends::no_answer,
     0,
     {},
     ""},

    // The close before the framed end: a failure, nothing of it handed back.
    {"length longer than what is sent",
     ok + "Content-Length: 100\r\n\r\nshort",
     "",
     ends::cut,
     0,
     {},
     ""},
    {"close inside chunk data", chunked + "5\r\nhel", "", ends::cut, 0, {}, ""},
    {"close between chunks", chunked + "3\r\nabc\r\n", "", ends::cut, 0, {}, ""},
    {"close inside the trailers",
     chunked + "3\r\nabc\r\n0\r\nX-Sum: 1\r\n",
     "",
     ends::cut,
     0,
     {},
     ""},
    {"interim answer and a cut answer",
     "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 4\r\n\r\nab",
     "",
     ends::cut,
     0,
     {},
     ""},
};

struct reading {
    outcome got;
    std::size_t receives;
    int past_held_end;
};

reading read(const framed_case& c, std::vector<std::size_t> pieces, script_end end) {
    scripted_http client("peer.test", 80);
    client.script(c.answer + c.after, std::move(pieces), end);
    const outcome got = test::take(client);
    return {got, client.recv_sizes.size(), client.recv_past_held_end};
}

class framing_table : public testing::TestWithParam<framed_case> {};

TEST_P(framing_table, ends_alike_whole_split_and_bytewise) {
    const framed_case& c = GetParam();
    const result returned = c.how == ends::cut         ? result::cut
                            : c.how == ends::no_answer ? result::no
                                                       : result::yes;
    const outcome expected{returned, c.status, "", c.headers, c.body};
    const std::string sent = c.answer + c.after;
    std::vector<std::vector<std::size_t>> splits{{}, {1}};
    for (std::size_t cut = 1; cut < sent.size(); ++cut)
        splits.push_back({cut, sent.size()});

    for (const script_end end : {script_end::hold_open, script_end::close, script_end::fail}) {
        for (const auto& pieces : splits) {
            reading r = read(c, pieces, end);
            r.got.reason.clear(); // the reason is the status line's business, not this table's
            const auto where = testing::Message()
                               << (end == script_end::close  ? "closed"
                                   : end == script_end::fail ? "failed"
                                                             : "held open")
                               << ", "
                               << (pieces.empty()       ? "whole"
                                   : pieces.size() == 1 ? "one byte at a time"
                                                        : "cut at " + std::to_string(pieces[0]));
            ASSERT_EQ(r.got, expected) << where;
            // One byte per receive: a framed answer takes exactly as many receives as it has
            // bytes, so nothing is received after its last byte.
            if (c.how == ends::by_framing && pieces.size() == 1) {
                ASSERT_EQ(r.receives, c.answer.size()) << where;
            }
            if (c.how == ends::by_framing) {
                ASSERT_EQ(r.past_held_end, 0) << where << ": waited past the end";
            } else if (end == script_end::hold_open) {
                ASSERT_GT(r.past_held_end, 0) << where << ": ended before the close";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(answers, framing_table, testing::ValuesIn(framed_cases),
                         [](const testing::TestParamInfo<framed_case>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.what))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return std::to_string(info.index) + "_" + name;
                         });

TEST(message_framing, content_length_values) {
    const struct {
        std::string value;
        bool valid;
        std::uint64_t length;
    } cases[] = {
        {"0", true, 0},
        {"0012", true, 12},
        {"18446744073709551615", true, 18446744073709551615u}, // the largest that fits
        {"18446744073709551616", false, 0},
        {"99999999999999999999999", false, 0},
        {"5, 5", true, 5},
        {" 5\t,5 ", true, 5},
        {"5, 6", false, 0},
        {"5,", false, 0},
        {",5", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"1 2", false, 0},
        {"1.5", false, 0},
        {"0x10", false, 0},
        {"5\r", false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t length = 12345;
        EXPECT_EQ(parse_content_length(c.value, length), c.valid) << "'" << c.value << "'";
        if (c.valid) {
            EXPECT_EQ(length, c.length) << "'" << c.value << "'";
        }
    }
}

TEST(message_framing, status_and_field_lines_choose_the_framing) {
    using kind = body_framer::kind;
    const struct {
        int status;
        std::vector<std::string> lines;
        kind framing;
        std::uint64_t announced;
    } cases[] = {
        {200, {}, kind::until_close, 0},
        {200, {"Content-Length: 7"}, kind::length, 7},
        {404, {"content-LENGTH:7"}, kind::length, 7},
        {200, {"Content-Length: 7", "X: y", "Content-length: 7, 7"}, kind::length, 7},
        {200, {"Content-Length: 7", "Content-length: 8"}, kind::until_close, 0},
        {200, {"Content-Length: 7", "Content-length: x"}, kind::until_close, 0},
        {200, {"Content-Length: 7", " 0"}, kind::until_close, 0},
        {200, {"Content-Length:", " 7"}, kind::length, 7},
        {200, {"X: y", " Content-Length: 7"}, kind::until_close, 0},
        {200, {" Content-Length: 7"}, kind::until_close, 0},
        {200, {"Content-Length : 7"}, kind::until_close, 0},
        {200, {"Transfer-Encoding: chunked", "Content-Length: 7"}, kind::chunked, 0},
        {200, {"Transfer-Encoding: gzip", "Content-Length: 7"}, kind::until_close, 0},
        {200, {"Transfer-Encoding: chunked;x=1"}, kind::until_close, 0},
        {200, {"Transfer-Encoding: chunked", "transfer-encoding: chunked"}, kind::chunked, 0},
        {200, {"Transfer-Encoding: chunked", "Transfer-Encoding: gzip"}, kind::until_close, 0},
        {200, {"Transfer-Encoding: gzip, chunked , ,"}, kind::chunked, 0},
        {200, {"Transfer-Encoding: chunked", "Transfer-Encoding:"}, kind::chunked, 0},
        {200, {"Transfer-Encoding:"}, kind::until_close, 0},
        {204, {"Transfer-Encoding: chunked"}, kind::empty, 0},
        {304, {"Content-Length: 7"}, kind::empty, 0},
        {101, {"Content-Length: 7"}, kind::empty, 0},
        {199, {"Transfer-Encoding: chunked"}, kind::empty, 0},
        {205, {"Content-Length: 0"}, kind::length, 0},
    };
    for (const auto& c : cases) {
        framing_fields fields;
        std::string shown;
        for (const std::string& line : c.lines) {
            fields.add_line(line);
            shown += "[" + line + "]";
        }
        body_framer framer = fields.framer(c.status, true);
        EXPECT_EQ(framer.framing(), c.framing) << c.status << " " << shown;
        EXPECT_EQ(framer.announced(), c.announced) << c.status << " " << shown;
    }
}

} // namespace
} // namespace quorvel
