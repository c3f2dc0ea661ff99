// The time limits as the request exports meet them: a host that never answers the SYN, a peer
// that stops reading a POST, silence before and after an answer's first byte. The limit is
// shortened through the test seam, so no case waits the real 20 seconds (answer_wait_test does,
// once). Each call ends with the result its stall gives and with every descriptor of the call
// closed again (counted where the system can list them), and it ends within a few limits of the
// moment the peer stalled. That moment, not the call's start, is what the bound counts from: what
// the call does before it (a 32 MiB body made and handed over, slow under a sanitizer on a busy
// machine) is work, not waiting, and takes as long as the machine makes it.
#include "export_call.h"
#include "socket/io_limits.h"
#include "support/loopback_server.h"
#include "support/open_descriptors.h"
#include "support/silent_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace quorvel::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds short_limit{300};
// Far beyond the few short limits a stalled call waits, yet well before the standard limit: a call
// that waited by the standard limit, or for ever, fails.
constexpr milliseconds well_before_standard{10000};
static_assert(well_before_standard < io_limits::standard_limit);

// When the latest case's peer stalled (steady_clock ticks; 0: not yet).
std::atomic<steady_clock::rep> stalled_at{0};

// A peer that sends `bytes` once the request's head is in, then neither reads nor closes.
loopback_server::handler send_and_stall(std::string bytes) {
    return [bytes](peer_connection& peer) {
        peer.receive_request(get_request_end);
        if (!bytes.empty())
            peer.send(bytes);
        stalled_at = steady_clock::now().time_since_epoch().count();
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
        steady_clock::time_point start;
        steady_clock::time_point end;
        stalled_at = 0;
        {
            io_limits::shortened_for_tests shorter(short_limit);
            if (c.peer) {
                loopback_server server(c.peer);
                start = steady_clock::now();
                call = c.call(server.port());
                end = steady_clock::now();
            } else {
                // Dropped SYNs: the stall starts with the call.
                silent_listener silent;
                ASSERT_TRUE(silent.drops_syns());
                start = steady_clock::now();
                call = c.call(silent.port());
                end = steady_clock::now();
            }
        }
        const steady_clock::time_point stalled =
            c.peer ? steady_clock::time_point(steady_clock::duration(stalled_at.load())) : start;
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(call.headers, c.headers);
        EXPECT_EQ(call.body, c.body);
        ASSERT_GE(stalled, start) << "the peer never stalled";
        // The client starts waiting a moment before the peer notes its stall.
        EXPECT_GE(end - start, short_limit);
        EXPECT_LT(end - stalled, well_before_standard)
            << std::chrono::duration_cast<milliseconds>(end - stalled).count() << " ms after the "
            << "stall, " << std::chrono::duration_cast<milliseconds>(end - start).count()
            << " ms after the call began";
        if (descriptors_before >= 0) {
            EXPECT_EQ(open_descriptors(), descriptors_before);
        }
    }
}

} // namespace
} // namespace quorvel::test
