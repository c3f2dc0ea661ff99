// The time limits of a TCP socket: a connect, a send and a receive that get no progress give up
// after the limit, and a deadline ends every wait, the first wait for an answer included. The
// limit is shortened through the test seam, so each stalled peer costs a fraction of a second.
#include "socket/io_limits.h"
#include "socket/tcp_socket.h"
#include "support/loopback_server.h"
#include "support/silent_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace quorvel {
namespace {

using socket_type = tcp::basic_socket<2>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::size_t mib = 1024 * 1024;
// The limit the tests shorten to, and the bound within which a shortened wait must have ended:
// half the standard 20 s, far above any delay a busy machine adds to a stalled peer.
constexpr milliseconds short_limit{300};
constexpr milliseconds well_before_standard{10000};

// How a case bounds the socket: by the shortened limit, or by a deadline of short_limit from the
// start of the call with the standard limit left in force.
enum class bound_by { limit, deadline };

struct bounded_call {
    const char* name;
    bound_by bound;
};
const bounded_call both_bounds[] = {{"the time limit", bound_by::limit},
                                    {"the deadline", bound_by::deadline}};

// Applies a case's bound to the socket; the returned object keeps the shortened limit in force.
std::unique_ptr<io_limits::shortened_for_tests> apply(bound_by bound, socket_type& socket) {
    if (bound == bound_by::deadline) {
        socket.set_deadline(steady_clock::now() + short_limit);
        return nullptr;
    }
    return std::make_unique<io_limits::shortened_for_tests>(short_limit);
}

milliseconds since(steady_clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

TEST(IoLimits, TheLimitIsTwentySecondsUnlessATestShortensIt) {
    EXPECT_EQ(io_limits::standard_limit, std::chrono::seconds(20));
    EXPECT_EQ(io_limits::current(), io_limits::standard_limit);
    {
        io_limits::shortened_for_tests shorter(milliseconds(250));
        EXPECT_EQ(io_limits::current(), milliseconds(250));
        EXPECT_DOUBLE_EQ(io_limits::current_seconds(), 0.25);
    }
    EXPECT_EQ(io_limits::current(), io_limits::standard_limit);
    EXPECT_DOUBLE_EQ(io_limits::current_seconds(), 20.0);
}

// A host that never answers the SYN: without a limit the system would retry for about two
// minutes.
TEST(IoLimits, ConnectToAHostThatNeverAnswersGivesUp) {
    test::silent_listener silent;
    ASSERT_TRUE(silent.drops_syns()) << "the full backlog answered a SYN";
    for (const bounded_call& c : both_bounds) {
        SCOPED_TRACE(c.name);
        socket_type socket;
        socket.addr.assign("127.0.0.1", silent.port());
        const auto start = steady_clock::now();
        const auto shortened = apply(c.bound, socket);
        try {
            socket.connect();
            FAIL() << "connected to a port that drops SYNs";
        } catch (const socket_error& e) {
            EXPECT_STREQ(e.what(), "connect");
            EXPECT_EQ(e.code, platform::timed_out_error());
        }
        const milliseconds took = since(start);
        EXPECT_GE(took, short_limit);
        EXPECT_LT(took, well_before_standard);
        EXPECT_TRUE(socket.timed_out());
        EXPECT_FALSE(socket.is_open);
#ifndef _WIN32
        // The socket keeps the mode it was made with, and a later connect on it starts afresh.
        EXPECT_NE(fcntl(socket.descriptor(), F_GETFL) & O_NONBLOCK, 0);
        test::loopback_server live([](test::peer_connection&) {});
        socket.addr.assign("127.0.0.1", live.port());
        socket.set_deadline(steady_clock::time_point::max());
        EXPECT_NO_THROW(socket.connect());
        EXPECT_TRUE(socket.is_open);
        EXPECT_NE(fcntl(socket.descriptor(), F_GETFL) & O_NONBLOCK, 0);
#endif
    }
}

// A peer that answers and then stops reading while the request is still going out. The socket
// buffers take several MiB before the send has to wait; then nothing more is taken.
TEST(IoLimits, SendToAPeerThatStopsReadingFails) {
    const std::string request = "POST / HTTP/1.0\r\n\r\n" + std::string(32 * mib, 'd');
    for (const bounded_call& c : both_bounds) {
        SCOPED_TRACE(c.name);
        test::loopback_server server([](test::peer_connection& peer) {
            peer.receive_request("\r\n\r\n");
            peer.send("HTTP/1.0 200 OK\r\n\r\nread no more");
            peer.pause(30000); // cut short when the server stops
        });
        socket_type socket;
        socket.addr.assign("127.0.0.1", server.port());
        socket.connect();
        const auto start = steady_clock::now();
        const auto shortened = apply(c.bound, socket);
        EXPECT_EQ(socket.send(request), -1);
        EXPECT_EQ(platform::last_error(), platform::timed_out_error());
        const milliseconds took = since(start);
        EXPECT_GE(took, short_limit);
        EXPECT_LT(took, well_before_standard);
        EXPECT_TRUE(socket.timed_out());
    }
}

// The limit counts from the latest progress, not from the start of the send. The peer stops
// reading three times, each time for less than the limit, and reads a little in between; the
// send, stalled for longer than the limit in all, still goes through.
TEST(IoLimits, SendThatKeepsProgressingOutlastsTheLimit) {
    // Each stall leaves the peer 1.5 s of the limit to be scheduled again on a busy machine.
    constexpr milliseconds limit{2500};
    constexpr int stalls = 3;
    constexpr int stall_ms = 1000;
    std::string data;
    for (int i = 0; i < 10; ++i)
        data += std::string(mib - 1, 'd') + "\n";
    test::loopback_server server([](test::peer_connection& peer) {
        for (int i = 0; i < stalls; ++i) {
            peer.pause(stall_ms);
            peer.receive_request("\n", 0, std::chrono::seconds(10)); // about 1 MiB
        }
        peer.receive_request("", 0, std::chrono::seconds(60)); // the rest, until the close
    });
    io_limits::shortened_for_tests shorter(limit);
    socket_type socket;
    socket.addr.assign("127.0.0.1", server.port());
    socket.connect();
    const auto start = steady_clock::now();
    EXPECT_EQ(socket.send(data), static_cast<int>(data.size()));
    EXPECT_GE(since(start), milliseconds(stalls * stall_ms));
    EXPECT_FALSE(socket.timed_out());
}

// Bytes that keep coming keep the receives going; silence after them ends the next receive after
// the limit, with -1 as a failed receive. A deadline ends receives even while bytes keep coming.
TEST(IoLimits, ReceiveGivesUpAfterTheLimitWithoutAByte) {
    struct receive_case {
        const char* name;
        bound_by bound;
        int trickled;          // bytes sent one at a time, 100 ms apart, after the first line
        milliseconds at_least; // when the receive may give up at the earliest
    } const cases[] = {
        // Each trickled byte comes well within the limit, so all of them must be taken.
        {"silence after the first bytes", bound_by::limit, 6, short_limit},
        {"a deadline while bytes keep coming", bound_by::deadline, 200, short_limit},
    };
    for (const receive_case& c : cases) {
        SCOPED_TRACE(c.name);
        test::loopback_server server([&c](test::peer_connection& peer) {
            peer.send("HTTP/1.1 200 OK\r\n");
            for (int i = 0; i < c.trickled; ++i) {
                peer.pause(100);
                peer.send("a");
            }
            peer.pause(30000);
        });
        socket_type socket;
        socket.addr.assign("127.0.0.1", server.port());
        socket.connect();
        // The first line is taken under the standard limit, so that the bound below counts from
        // a moment the peer has surely reached, however a loaded machine schedules it.
        std::string got;
        char buffer[64];
        int last = 0;
        for (int calls = 0; calls < 100 && got.size() < 17 &&
                            (last = socket.recv(buffer, static_cast<int>(17 - got.size()))) > 0;
             ++calls)
            got.append(buffer, static_cast<std::size_t>(last));
        ASSERT_EQ(got, "HTTP/1.1 200 OK\r\n");
        const auto start = steady_clock::now();
        const auto shortened = apply(c.bound, socket);
        for (int calls = 0; calls < 1000 && (last = socket.recv(buffer, sizeof buffer)) > 0;
             ++calls)
            got.append(buffer, static_cast<std::size_t>(last));
        const int error = platform::last_error();
        const milliseconds took = since(start);
        EXPECT_EQ(last, -1);
        EXPECT_EQ(error, platform::timed_out_error());
        EXPECT_TRUE(socket.timed_out());
        EXPECT_EQ(got.substr(0, 17), "HTTP/1.1 200 OK\r\n");
        if (c.bound == bound_by::limit) {
            EXPECT_EQ(got.substr(17), std::string(static_cast<std::size_t>(c.trickled), 'a'));
        }
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, well_before_standard);
    }
}

// The wait for an answer to begin ends at the deadline whatever limit it was given, and reports
// that by its result (0), not as a timed-out call.
TEST(IoLimits, DeadlineShortensTheWaitForAnAnswer) {
    test::loopback_server server([](test::peer_connection& peer) { peer.pause(30000); });
    socket_type socket;
    socket.addr.assign("127.0.0.1", server.port());
    socket.connect();
    const auto start = steady_clock::now();
    socket.set_deadline(start + short_limit);
    EXPECT_EQ(socket.wait_readable(20000), 0);
    const milliseconds took = since(start);
    EXPECT_GE(took, short_limit);
    EXPECT_LT(took, well_before_standard);
    EXPECT_EQ(socket.wait_readable(20000), 0); // past the deadline: a poll
    EXPECT_FALSE(socket.timed_out());
}

} // namespace
} // namespace quorvel
