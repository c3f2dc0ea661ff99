// The reader scans the stream buffer's get area itself instead of reading lines through an input
// stream. These tests hold it to what the stream reading gives, on answers whose awkward bytes
// (a CR of a CR LF, a NUL, the end of a header line) fall on the boundary between two full
// receives, and on lines longer than the buffer: same fields, same bytes, same receive calls.
// They also hold the room a body reserves ahead to what has actually arrived.
#include "http/answer_cut.h"
#include "http/body_reserve.h"
#include "http/http.h"
#include "socket/sockbuf.h"
#include "support/scripted_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using namespace std::string_literals;
using test::scripted_socket;
using http = basic_http<scripted_socket>;

// One receive fills the buffer with this many bytes.
constexpr std::size_t full = basic_sockbuf<scripted_socket>::receive_size;

// The answer as the stream reading takes it: status line, header lines (one CR dropped) up to
// the empty one, and the body as lines with one CR dropped and an LF after each; the number of
// receives it needed.
struct stream_reading {
    std::vector<std::string> lines;
    std::string body;
    std::size_t receives;
};

stream_reading read_by_stream(const std::string& answer, const std::vector<std::size_t>& pieces) {
    scripted_socket socket;
    socket.script(answer, pieces);
    stream_reading out;
    {
        basic_sockbuf<scripted_socket> buffer(socket);
        std::istream in(&buffer);
        std::string line;
        if (std::getline(in, line)) {
            out.lines.push_back(line);
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.empty())
                    break;
                out.lines.push_back(line);
            }
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                out.body += line + '\n';
            }
        }
    }
    out.receives = socket.recv_sizes.size();
    return out;
}

// A status line and the header `field`, ending the header section.
std::string ok_head(const std::string& field) {
    return "HTTP/1.1 200 OK\r\n" + field + "\r\n\r\n";
}

// A status line and one header whose line is `header_bytes` long in all (CR LF included).
std::string head(std::size_t header_bytes) {
    const std::string status = "HTTP/1.1 200 OK\r\n";
    return status + "X: " + std::string(header_bytes - 5, 'h') + "\r\n\r\n";
}

// `body` placed so that its byte `at` is the last byte of the first full receive.
std::string with_body_byte_last_in_refill(const std::string& body, std::size_t at) {
    const std::size_t head_size = full - at - 1;
    return head(head_size - ("HTTP/1.1 200 OK\r\n"s.size() + 2)) + body;
}

struct edge_case {
    const char* what;
    std::string answer;
};

void PrintTo(const edge_case& c, std::ostream* out) {
    *out << c.what;
}

std::vector<edge_case> edge_cases() {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string long_line(3 * full + 5, 'L');
    return {
        {"CR LF split between refills", with_body_byte_last_in_refill("ab\r\ncd\r\n", 2)},
        {"CR then another byte across refills", with_body_byte_last_in_refill("ab\rcd\r\n", 2)},
        {"CR then CR LF across refills", with_body_byte_last_in_refill("ab\r\r\ncd", 2)},
        {"CR as the very last byte", with_body_byte_last_in_refill("ab\r", 2)},
        {"NUL last in a refill", with_body_byte_last_in_refill("a\0\0b\n"s, 1)},
        {"NUL first in a refill", with_body_byte_last_in_refill("a\0b\n"s, 0)},
        {"LF last in a refill", with_body_byte_last_in_refill("ab\ncd", 2)},
        {"body line longer than the buffer", ok + "\r\n" + long_line + "\r\nend"},
        {"body without LF longer than the buffer", ok + "\r\n" + long_line},
        {"body of CR LF lines over several refills", ok + "\r\n" +
                                                         [] {
                                                             std::string lines;
                                                             while (lines.size() < 2 * full)
                                                                 lines += "0123456789abcdef\r\n";
                                                             return lines;
                                                         }()},
        {"header line longer than the buffer", ok + "Long: " + long_line + "\r\nB: 2\r\n\r\nx"},
        {"header CR LF split between refills", head(full - ok.size() + 1) + "body"},
        {"empty line's CR LF split between refills", head(full - ok.size() - 1) + "body"},
        {"headers end exactly with the first refill", head(full - ok.size() - 2)},
        {"connection ends inside a long header", ok + "A: 1\r\nLong: " + long_line},
    };
}

class fast_reader_edges : public testing::TestWithParam<edge_case> {};

// Full receives, a cut just past the first, and small ones that move every boundary.
TEST_P(fast_reader_edges, reads_what_the_stream_reads_with_the_same_receives) {
    const std::string& answer = GetParam().answer;
    for (const std::vector<std::size_t>& pieces :
         std::vector<std::vector<std::size_t>>{{}, {full, 7}, {4093}, {full - 1, 2, full}}) {
        const stream_reading expected = read_by_stream(answer, pieces);
        http client("peer.test", 80);
        client.script(answer, pieces);
        ASSERT_TRUE(client.read_response(-1));

        ASSERT_GE(expected.lines.size(), 1u);
        std::size_t stored = 0;
        for (std::size_t i = 1; i < expected.lines.size(); ++i) {
            const std::string& line = expected.lines[i];
            const std::size_t colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos);
            EXPECT_EQ(client.headers.at(line.substr(0, colon)), line.substr(colon + 2));
            ++stored;
        }
        EXPECT_EQ(client.headers.size(), stored);
        EXPECT_TRUE(client.body == expected.body) << "bodies differ, pieces " << pieces.size();
        EXPECT_EQ(client.recv_sizes.size(), expected.receives);
        for (const int size : client.recv_sizes)
            ASSERT_EQ(size, static_cast<int>(full));
    }
}

INSTANTIATE_TEST_SUITE_P(edges, fast_reader_edges, testing::ValuesIn(edge_cases()),
                         [](const testing::TestParamInfo<edge_case>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.what))
                                 name += ch == ' ' || ch == '\'' ? '_' : ch;
                             return name;
                         });

// The stream ends once: after the receive that reported the close, nothing asks again, neither
// the header phase nor the body phase.
TEST(fast_reader, asks_no_more_after_the_close) {
    for (const std::string& answer : {"HTTP/1.1 200 OK\r\nA: 1"s, "HTTP/1.1 200 OK\r\nA: 1\r\n"s,
                                      "HTTP/1.1 200 OK\r\n\r\nbody"s}) {
        http client("peer.test", 80);
        client.script(answer);
        ASSERT_TRUE(client.read_response(-1)) << answer;
        EXPECT_EQ(client.recv_sizes.size(), 2u) << answer; // the answer, then the close
    }
}

// The room a body reserves ahead follows the bytes that came, not the peer's word: a peer that
// announces a gigabyte and sends one byte gets no more than the allowance for one byte (and the
// answer fails, cut short; the body keeps what came).
TEST(fast_reader, a_lying_length_claims_only_the_allowance) {
    for (const std::string length : {"1073741823", "18446744073709551615"}) {
        http client("peer.test", 80);
        client.script(ok_head("Content-Length: " + length) + "x");
        EXPECT_THROW(client.read_response(-1), answer_cut);
        EXPECT_EQ(client.body, "x\n");
        EXPECT_LE(client.body.capacity(), body_reserve_allowance(1)) << length;
    }
}

// An honest large answer reserves its announced size in a few steps, each far larger than the
// string's own doubling would take, and never beyond the allowance for what has come.
TEST(fast_reader, an_honest_length_grows_in_few_steps) {
    constexpr std::size_t announced = std::size_t(64) << 20;
    std::string body;
    std::uint64_t received = 0;
    std::vector<std::size_t> capacities{body.capacity()};
    while (received < announced) {
        const std::size_t adding = std::min<std::uint64_t>(full, announced - received);
        received += adding;
        reserve_body(body, adding, received, announced);
        EXPECT_LE(body.capacity(), body_reserve_allowance(received));
        body.append(adding, 'b');
        if (body.capacity() != capacities.back())
            capacities.push_back(body.capacity());
    }
    EXPECT_LE(capacities.size(), 5u) << "regrown " << capacities.size() - 1 << " times";
    EXPECT_EQ(capacities.back(), announced + 1);
}

// A body read whole over many refills: the framed body reserves exactly its length and the LF a
// last line may get, and a body without Content-Length reserves nothing ahead.
TEST(fast_reader, framed_body_reserves_its_length_once_it_has_come) {
    const std::string body(5 * full + 17, 'q');
    http client("peer.test", 80);
    client.script(ok_head("Content-Length: " + std::to_string(body.size())) + body);
    ASSERT_TRUE(client.read_response(-1));
    EXPECT_TRUE(client.body == body + "\n");
    EXPECT_EQ(client.body.capacity(), body.size() + 1);
}

TEST(fast_reader, reservation_needs_an_announced_size) {
    std::string none;
    const std::size_t before = none.capacity();
    reserve_body(none, 100, 100, 0);
    EXPECT_EQ(none.capacity(), before);

    std::string huge;
    reserve_body(huge, 1, 1, std::numeric_limits<std::uint64_t>::max());
    EXPECT_GE(huge.capacity(), 3u);
    EXPECT_LE(huge.capacity(), body_reserve_allowance(1));
}

} // namespace
} // namespace quorvel
