// The time limits as the request exports meet them: a host that never answers the SYN, a peer
// that stops reading a POST, silence before and after an answer's first byte. The limit is
// shortened through the test seam, so no case waits the real 20 seconds (answer_wait_test does,
// once). Each call ends within a few limits, with the result the issue of its stall gives, and
// with every descriptor of the call closed again (counted where the system can list them).
#include "export_call.h"
#include "socket/io_limits.h"
#include "support/loopback_server.h"
#include "support/open_descriptors.h"
#include "support/silent_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace quorvel::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds short_limit{300};
constexpr milliseconds well_before_standard{10000};

// A peer that sends `bytes` once the request's head is in, then neither reads nor closes.
loopback_server::handler send_and_stall(std::string bytes) {
    return [bytes](peer_connection& peer) {
        peer.receive_request(get_request_end);
        if (!bytes.empty())
            peer.send(bytes);
        peer.pause(30000); // cut short when the server stops
    };
}

struct stall_case {
    const char* name;
    std::function<export_call(std::uint16_t port)> call;
    loopback_server::handler peer; // none: the call goes to a port that drops SYNs
    int result;
    std::string headers;
    std::string body;
};

export_call get(std::uint16_t port) {
    return call_get("127.0.0.1", port, "/");
}

TEST(IoLimits, EveryStalledPeerEndsTheCallWithinTheLimit) {
    const stall_case cases[] = {
        {"a host that never answers the SYN", get, nullptr, -1, "", ""},
        {"a peer that answers and stops reading a 32 MiB POST",
         [](std::uint16_t port) {
             return call_post("127.0.0.1", port, "/upload", std::string(32 * mib, 'd'));
         },
         send_and_stall("HTTP/1.0 200 OK\r\n\r\ntoo early\r\n"), -1, "", ""},
        // The first wait has the same limit: no answer at all is 0.
        {"no answer", get, send_and_stall(""), 0, "", ""},
        // Silence after the first byte ends the answer as a close would.
        {"an unframed answer, then silence", get,
         send_and_stall("HTTP/1.1 200 OK\r\nServer: stalling\r\n\r\npart"), 200,
         "Server: stalling\n", "part\n"},
        {"a framed body cut by silence", get,
         send_and_stall("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\npart"), -1, "", ""},
        {"half a status line, then silence", get, send_and_stall("HTTP/1.1 2"), 0, "", ""},
    };
    for (const stall_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int descriptors_before = open_descriptors();
        export_call call;
        milliseconds took{};
        {
            io_limits::shortened_for_tests shorter(short_limit);
            if (c.peer) {
                loopback_server server(c.peer);
                const auto start = steady_clock::now();
                call = c.call(server.port());
                took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
            } else {
                silent_listener silent;
                ASSERT_TRUE(silent.drops_syns());
                const auto start = steady_clock::now();
                call = c.call(silent.port());
                took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
            }
        }
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(call.headers, c.headers);
        EXPECT_EQ(call.body, c.body);
        EXPECT_GE(took, short_limit);
        EXPECT_LT(took, well_before_standard);
        if (descriptors_before >= 0) {
            EXPECT_EQ(open_descriptors(), descriptors_before);
        }
    }
}

} // namespace
} // namespace quorvel::test
