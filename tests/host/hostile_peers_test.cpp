// The request exports against peers that misbehave: huge or endless lines, floods of header
// lines, zero bytes, answers that trickle in, resets, early closes and connections held open.
// Each peer must end in the result and texts that the reading rules give, without a crash, and
// with every descriptor of the call closed again (counted where the system can list them).
#include "export_call.h"
#include "support/loopback_server.h"
#include "support/open_descriptors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvel::test {
namespace {

using namespace std::string_literals;

// Compares texts that may run to megabytes without printing them whole.
testing::AssertionResult same_text(const std::string& got, const std::string& want) {
    if (got == want)
        return testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    return testing::AssertionFailure()
           << "got " << got.size() << " bytes, want " << want.size() << "; first difference at "
           << at << ": got '" << got.substr(at, 40) << "', want '" << want.substr(at, 40) << "'";
}

// Header lines with zero-padded names, so that their byte order is their number order: 10,000 of
// them (about 230 KiB) fit the header section's 256 KiB, 100,000 do not.
constexpr int flood_lines = 10000;
constexpr int endless_flood_lines = 100000;

std::string flood_name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "X-Field-%06d", i);
    return name;
}

std::string flood_answer(int lines = flood_lines) {
    std::string answer = "HTTP/1.1 200 OK\r\n";
    for (int i = lines - 1; i >= 0; --i) // arrival order is the reverse of byte order
        answer += flood_name(i) + ": v" + std::to_string(i) + "\r\n";
    return answer + "\r\nafter the flood\r\n";
}

std::string flood_headers() {
    std::string text;
    for (int i = 0; i < flood_lines; ++i)
        text += flood_name(i) + ": v" + std::to_string(i) + "\n";
    return text;
}

const std::string full_answer = "HTTP/1.1 200 OK\r\nServer: hostile\r\n\r\nfirst\r\nsecond\r\n";

enum class method { get, post };

struct hostile_case {
    const char* name;
    loopback_server::handler peer;
    method call;
    int result;
    std::string headers;
    std::string body;
    double lasts_at_least = 0; // seconds the call must wait for the peer's close
};

TEST(HostilePeers, EveryPeerEndsInTheResultTheReadingRulesGive) {
    // Set by the 64 MiB peer when every byte went out, which a client that stops at the header
    // section's limit never lets happen. The server's threads are joined before this is read.
    bool whole_line_taken = false;
    const hostile_case cases[] = {
        // One line of 64 MiB and no line feed: the header section's limit (256 KiB) ends the
        // call long before the line does.
        {"status line of 64 MiB without a line feed",
         [&whole_line_taken](peer_connection& peer) {
             peer.receive_request(get_request_end);
             whole_line_taken = peer.send(std::string(64 * mib, 'A'));
             peer.close();
         },
         method::get, -1, "", ""},
        {"10,000 header lines",
         [](peer_connection& peer) {
             peer.receive_request(get_request_end);
             peer.send(flood_answer());
             peer.close();
         },
         method::get, 200, flood_headers(), "after the flood\n"},
        {"100,000 header lines",
         [](peer_connection& peer) {
             peer.receive_request(get_request_end);
             peer.send(flood_answer(endless_flood_lines));
             peer.close();
         },
         method::get, -1, "", ""},
        // The code ends at the zero byte ("200\0xyz" reads as 200); the header text and the body
        // reach the host only up to their first zero byte.
        {"zero bytes in the status line, a header and the body",
         [](peer_connection& peer) {
             peer.receive_request(get_request_end);
             peer.send("HTTP/1.1 200\0xyz OK\r\nContent-Type: text/plain\r\nX-N\0ul: v\0w\r\n\r\n"
                       "ab\0cd\r\n"s);
             peer.close();
         },
         method::get, 200, "Content-Type: text/plain\nX-N", "ab"},
        // A Content-Length beyond what comes reserves no more than what came, and the close
        // before its end makes the call fail; a short one ends the body where it says, the rest
        // being no part of the answer.
        {"a Content-Length far beyond the body",
         [](peer_connection& peer) {
             peer.receive_request(get_request_end);
             peer.send("HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\nshort\r\n");
             peer.close();
         },
         method::get, -1, "", ""},
        {"a Content-Length short of the body",
         [](peer_connection& peer) {
             peer.receive_request(get_request_end);
             peer.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nlonger than two\r\n");
             peer.close();
         },
         method::get, 200, "Content-Length: 2\n", "lo\n"},
        {"an answer one byte at a time with pauses",
         [](peer_connection& peer) {
             peer.receive_request(get_request_end);
             for (char c : full_answer) {
                 peer.send(std::string(1, c));
                 peer.pause(3);
             }
             peer.close();
         },
         method::get, 200, "Server: hostile\n", "first\nsecond\n"},
        // A reset ends an unframed answer like a close: what came before it stays. It cuts a
        // framed one short, which fails.
        {"a reset in the middle of the body",
         [](peer_connection& peer) {
             peer.receive_request(get_request_end);
             peer.send("HTTP/1.1 200 OK\r\nServer: hostile\r\n\r\nfirst\r\nsec");
             peer.pause(300);
             peer.reset();
         },
         method::get, 200, "Server: hostile\n", "first\nsec\n"},
        {"a reset in the middle of a chunked body",
         [](peer_connection& peer) {
             peer.receive_request(get_request_end);
             peer.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nfirst\r\nsec");
             peer.pause(300);
             peer.reset();
         },
         method::get, -1, "", ""},
        {"a close right after accepting", [](peer_connection&) {}, method::get, 0, "", ""},
        {"a close right after the status line",
         [](peer_connection& peer) {
             peer.receive_request(get_request_end);
             peer.send("HTTP/1.1 503 Unavailable\r\n");
             peer.close();
         },
         method::get, 503, "", ""},
        // HTTP/1.1 without a Connection field or framing: the answer is over only when the peer
        // closes.
        {"an unframed answer followed by a connection held open",
         [](peer_connection& peer) {
             peer.receive_request(get_request_end);
             peer.send(full_answer);
             peer.pause(2500);
             peer.close();
         },
         method::get, 200, "Server: hostile\n", "first\nsecond\n", 2.4},
        // The send of the request fails halfway; the reader then finds the connection ended.
        {"a peer that resets before reading a 16 MiB POST body",
         [](peer_connection& peer) {
             peer.receive_request(post_header_end);
             peer.reset();
         },
         method::post, 0, "", ""},
    };

    // Keep-alive peers whose answers are framed: each holds the connection until the client has
    // closed it (10 s at most) and notes whether the client closed first, which it must, since
    // the call does not wait for the peer.
    bool client_closed_first[2] = {false, false};
    const auto keep_alive = [](const std::string& answer, bool& closed_first) {
        return [answer, &closed_first](peer_connection& peer) {
            peer.receive_request(get_request_end);
            peer.send(answer);
            const auto start = std::chrono::steady_clock::now();
            peer.receive_request("", 0, std::chrono::seconds(10));
            closed_first = std::chrono::steady_clock::now() - start < std::chrono::seconds(8);
        };
    };
    const hostile_case held_open[] = {
        {"a Content-Length answer on a connection held open",
         keep_alive("HTTP/1.1 200 OK\r\nContent-Length: 13\r\nServer: hostile\r\n\r\n"
                    "first\r\nsecond",
                    client_closed_first[0]),
         method::get, 200, "Content-Length: 13\nServer: hostile\n", "first\nsecond\n"},
        {"a chunked answer on a connection held open",
         keep_alive("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\nfirst\r\n\r\n"
                    "0\r\n\r\n",
                    client_closed_first[1]),
         method::get, 200, "Transfer-Encoding: chunked\n", "7\nfirst\n\n0\n\n"},
    };

    std::vector<const hostile_case*> all;
    for (const hostile_case& c : cases)
        all.push_back(&c);
    for (const hostile_case& c : held_open)
        all.push_back(&c);
    for (const hostile_case* each : all) {
        const hostile_case& c = *each;
        SCOPED_TRACE(c.name);
        const int descriptors_before = open_descriptors();
        export_call call;
        std::chrono::duration<double> took{};
        {
            loopback_server server(c.peer);
            const auto start = std::chrono::steady_clock::now();
            call = c.call == method::get ? call_get("127.0.0.1", server.port(), "/")
                                         : call_post("127.0.0.1", server.port(), "/upload",
                                                     std::string(16 * mib, 'd'));
            took = std::chrono::steady_clock::now() - start;
        }
        EXPECT_EQ(call.result, c.result);
        EXPECT_TRUE(same_text(call.headers, c.headers));
        EXPECT_TRUE(same_text(call.body, c.body));
        EXPECT_EQ(call.log, c.call == method::get ? get_calls : post_calls);
        EXPECT_GE(took.count(), c.lasts_at_least);
        if (descriptors_before >= 0) {
            EXPECT_EQ(open_descriptors(), descriptors_before);
        }
    }
    EXPECT_FALSE(whole_line_taken) << "the call read on past its header section's limit";
    EXPECT_TRUE(client_closed_first[0]) << "the Content-Length answer waited for the peer";
    EXPECT_TRUE(client_closed_first[1]) << "the chunked answer waited for the peer";
}

} // namespace
} // namespace quorvel::test
