// Where an answer ends. Every answer of the table is fed whole, split in two at every offset and
// one byte at a time, once by a peer that keeps the connection open afterwards and once by one
// that closes. A framed answer must end without the close: no receive is made once its last byte
// has come, and bytes after it (the start of another answer) are not taken in. An answer without
// usable framing reads to the close, as it always did.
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
using test::outcome;
using test::result;
using test::script_end;
using test::scripted_http;

enum class ends { by_framing, at_close };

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
const std::string ok = "HTTP/1.1 200 OK\r\n";
const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";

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

    // Without usable framing the answer takes everything up to the close.
    {"no framing",
     ok + "Server: x\r\n\r\nab\r\ncd",
     "",
     ends::at_close,
     200,
     {{"Server", "x"}},
     "ab\ncd\n"},
    {"length longer than what is sent",
     ok + "Content-Length: 100\r\n\r\nshort",
     "",
     ends::at_close,
     200,
     {{"Content-Length", "100"}},
     "short\n"},
    {"length fields differing in case",
     ok + "Content-Length: 2\r\ncontent-length: 2\r\n\r\nabcd",
     "",
     ends::at_close,
     200,
     {{"Content-Length", "2"}, {"content-length", "2"}},
     "abcd\n"},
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
    {"final coding not chunked, over a length",
     ok + "Transfer-Encoding: chunked, gzip\r\nContent-Length: 1\r\n\r\nabcd",
     "",
     ends::at_close,
     200,
     {{"Content-Length", "1"}, {"Transfer-Encoding", "chunked, gzip"}},
     "abcd\n"},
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
    {"close before the last chunk",
     chunked + "5\r\nhel",
     "",
     ends::at_close,
     200,
     {{"Transfer-Encoding", "chunked"}},
     "5\nhel\n"},
    {"interim 1xx reads to the close",
     "HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n" + ok + "\r\nx",
     "",
     ends::at_close,
     100,
     {{"Content-Length", "0"}},
     "HTTP/1.1 200 OK\n\nx\n"},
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
    const outcome expected{result::yes, c.status, "", c.headers, c.body};
    const std::string sent = c.answer + c.after;
    std::vector<std::vector<std::size_t>> splits{{}, {1}};
    for (std::size_t cut = 1; cut < sent.size(); ++cut)
        splits.push_back({cut, sent.size()});

    for (const script_end end : {script_end::hold_open, script_end::close}) {
        for (const auto& pieces : splits) {
            reading r = read(c, pieces, end);
            r.got.reason.clear(); // the reason is the status line's business, not this table's
            const auto where = testing::Message()
                               << (end == script_end::close ? "closed" : "held open") << ", "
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

TEST(message_framing, status_and_fields_choose_the_framing) {
    using kind = body_framer::kind;
    const struct {
        int status;
        header_map headers;
        kind framing;
    } cases[] = {
        {200, {}, kind::until_close},
        {200, {{"Content-Length", "7"}}, kind::length},
        {404, {{"content-LENGTH", "7"}}, kind::length},
        {200, {{"Content-Length", "7"}, {"Content-length", "7"}}, kind::until_close},
        {200, {{"Transfer-Encoding", "chunked"}, {"Content-Length", "7"}}, kind::chunked},
        {200, {{"Transfer-Encoding", "gzip"}, {"Content-Length", "7"}}, kind::until_close},
        {200, {{"Transfer-Encoding", "chunked;x=1"}}, kind::until_close},
        {200,
         {{"Transfer-Encoding", "chunked"}, {"transfer-encoding", "chunked"}},
         kind::until_close},
        {204, {{"Transfer-Encoding", "chunked"}}, kind::empty},
        {304, {{"Content-Length", "7"}}, kind::empty},
        {101, {{"Content-Length", "7"}}, kind::until_close},
        {199, {{"Transfer-Encoding", "chunked"}}, kind::until_close},
        {205, {{"Content-Length", "0"}}, kind::length},
    };
    for (const auto& c : cases) {
        const body_framer framer = frame_body(c.status, c.headers);
        EXPECT_EQ(framer.framing(), c.framing) << c.status << " " << c.headers.size();
    }
}

} // namespace
} // namespace quorvel
