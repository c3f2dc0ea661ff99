// What the POSIX side of the platform layer adds to the promises every platform keeps
// (platform_test.cpp): non-blocking sockets, descriptors above 1024, no SIGPIPE, calls that carry
// on through signals, waits that never end before their limit, close-on-exec, and a close that
// keeps the last error.
#ifndef _WIN32
#include "socket/platform.h"
#include "support/loopback_server.h"

#include "raw_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace quorvel::test {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Every wait is poll's, so a socket is non-blocking from the start and no call switches it.
TEST(PlatformPosix, SocketsAreCloseOnExecAndNonBlockingForGood) {
    loopback_server server([](peer_connection& peer) {
        peer.receive_request("ping");
        peer.send("pong");
        peer.close();
    });
    raw_client client;
    ASSERT_GE(client.fd, 0);
    EXPECT_NE(fcntl(client.fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(client.fd, F_GETFL) & O_NONBLOCK, 0);
    ASSERT_EQ(client.connect(server.port()), 0);
    EXPECT_NE(fcntl(client.fd, F_GETFL) & O_NONBLOCK, 0);
    ASSERT_EQ(platform::send_bytes(client.fd, "ping", 4), 4);
    EXPECT_EQ(client.receive_all(), "pong");
    EXPECT_NE(fcntl(client.fd, F_GETFL) & O_NONBLOCK, 0);
}

// select could not watch a descriptor of 1024 or more; the wait must still see the answer.
TEST(PlatformPosix, WaitAndReceiveWorkAboveDescriptor1024) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1100)
        GTEST_SKIP() << "the hard limit on open files is " << saved.rlim_max;
    rlimit raised = saved;
    raised.rlim_cur = saved.rlim_max == RLIM_INFINITY ? 4096 : saved.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> fillers;
    struct cleanup {
        std::vector<int>& fds;
        rlimit limit;
        ~cleanup() {
            for (int fd : fds)
                close(fd);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    } restore{fillers, saved};
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    fillers.push_back(null_fd);
    while (fillers.back() < 1100) {
        const int fd = dup(null_fd);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        fillers.push_back(fd);
    }

    loopback_server server([](peer_connection& peer) {
        peer.pause(50); // the wait has to wait
        peer.send("answer");
        peer.close();
    });
    raw_client client;
    ASSERT_GT(client.fd, 1024);
    ASSERT_EQ(client.connect(server.port()), 0);
    EXPECT_GT(platform::wait_readable(client.fd, platform::io_bound{seconds(10)}), 0);
    EXPECT_EQ(client.receive_all(), "answer");
}

// Sending to a peer that has gone fails with -1 instead of killing the process with SIGPIPE.
TEST(PlatformPosix, SendingToAClosedPeerFailsWithoutSigpipe) {
    struct sigaction saved {};
    struct sigaction deadly {};
    deadly.sa_handler = SIG_DFL; // whatever the test runner set, SIGPIPE would now kill us
    ASSERT_EQ(sigaction(SIGPIPE, &deadly, &saved), 0);

    loopback_server server([](peer_connection&) {}); // closes as soon as it accepts
    raw_client client(server.port());
    char byte;
    ASSERT_EQ(platform::receive_bytes(client.fd, &byte, 1), 0); // the peer's close arrived
    int result = 0;
    for (int attempt = 0; attempt < 100 && result >= 0; ++attempt) {
        result = platform::send_bytes(client.fd, "GET / HTTP/1.0\r\n\r\n", 18);
        if (result >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // let the reset come
    }
    const int error = platform::last_error();
    sigaction(SIGPIPE, &saved, nullptr);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
}

// Lock-free, so safe to count in a handler on whichever thread takes the signal.
std::atomic<int> signals_seen{0};
extern "C" void count_signal(int) {
    const int saved = errno;
    signals_seen.fetch_add(1, std::memory_order_relaxed);
    errno = saved;
}

// A timer signal every 2 ms, delivered without SA_RESTART, for the life of the object.
class signal_storm {
public:
    signal_storm() {
        signals_seen = 0;
        struct sigaction action {};
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // interrupted calls fail with EINTR instead of restarting
        sigaction(SIGALRM, &action, &saved_action_);
        itimerval every{{0, 2000}, {0, 2000}};
        setitimer(ITIMER_REAL, &every, &saved_timer_);
    }
    ~signal_storm() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved_action_, nullptr);
        setitimer(ITIMER_REAL, &saved_timer_, nullptr);
    }
    signal_storm(const signal_storm&) = delete;
    signal_storm& operator=(const signal_storm&) = delete;

private:
    struct sigaction saved_action_ {};
    itimerval saved_timer_{};
};

TEST(PlatformPosix, SignalsDoNotCutAnExchangeShort) {
    const std::string answer(300000, 'a');
    loopback_server server([&answer](peer_connection& peer) {
        peer.receive_request("\n\n");
        peer.pause(100);
        for (std::size_t at = 0; at < answer.size(); at += 100000) {
            peer.send(answer.substr(at, 100000));
            peer.pause(30);
        }
        peer.close();
    });
    std::string got;
    int wait = 0;
    int last = -2;
    {
        signal_storm storm;
        raw_client client(server.port());
        platform::send_bytes(client.fd, "GET /\n\n", 7);
        wait = platform::wait_readable(client.fd, platform::io_bound{seconds(10)});
        got = client.receive_all(&last);
    }
    EXPECT_GT(signals_seen, 10);
    EXPECT_GT(wait, 0);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(got.size(), answer.size());
    EXPECT_TRUE(got == answer); // (not EXPECT_EQ: no 300 kB dump on failure)
}

// A blocking send that a signal interrupts after part of the data went out still sends the rest:
// the request goes out in one call whose count nobody looks at.
TEST(PlatformPosix, SignalsDoNotCutALargeSendShort) {
    const std::string data(16 << 20, 'd');
    loopback_server server([](peer_connection& peer) {
        peer.pause(300); // let the socket buffers fill, so the send blocks in the signal storm
        peer.receive_request("", 0, std::chrono::seconds(20));
    });
    int sent = 0;
    {
        signal_storm storm;
        raw_client client(server.port());
        sent = platform::send_bytes(client.fd, data.data(), static_cast<int>(data.size()));
        ::shutdown(client.fd, SHUT_WR);
        client.receive_all();
    }
    EXPECT_GT(signals_seen, 10);
    EXPECT_EQ(sent, static_cast<int>(data.size()));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].size(), data.size());
}

// An interrupted wait goes on with the time that is left: it neither ends early nor starts over.
TEST(PlatformPosix, InterruptedWaitKeepsItsLimit) {
    loopback_server server([](peer_connection& peer) { peer.receive_request(""); });
    raw_client client(server.port());
    signal_storm storm;
    const auto start = steady_clock::now();
    EXPECT_EQ(platform::wait_readable(client.fd, platform::io_bound{milliseconds(300)}), 0);
    const auto waited = steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(5)); // restarting from scratch would never end
    EXPECT_GT(signals_seen, 10);
}

TEST(PlatformPosix, WaitsNeverEndBeforeTheirLimit) {
    loopback_server server([](peer_connection& peer) { peer.receive_request(""); });
    raw_client client(server.port());
    // Nothing to read: every limit runs out, and none ends before its time (a sub-millisecond
    // remainder waits a whole millisecond more rather than less).
    // The deadline bounds the wait as the idle limit does.
    const auto soon = [](microseconds from_now) { return steady_clock::now() + from_now; };
    const struct {
        milliseconds idle;
        microseconds deadline_in;
        microseconds at_least;
    } limits[] = {
        {milliseconds(0), hours(1), microseconds(0)},
        {milliseconds(1), hours(1), microseconds(1000)},
        {milliseconds(250), hours(1), microseconds(250000)},
        {hours(1), microseconds(1), microseconds(1)},
        {hours(1), microseconds(1500), microseconds(1500)},
        {hours(1), microseconds(250000), microseconds(250000)},
    };
    for (const auto& limit : limits) {
        const auto start = steady_clock::now();
        EXPECT_EQ(platform::wait_readable(client.fd,
                                          platform::io_bound{limit.idle, soon(limit.deadline_in)}),
                  0);
        EXPECT_GE(steady_clock::now() - start, limit.at_least);
    }
    // A descriptor far above any open one fails like -1 does.
    errno = 0;
    EXPECT_LT(platform::wait_readable(1 << 20, platform::io_bound{milliseconds(0)}), 0);
    EXPECT_EQ(platform::last_error(), EBADF);
}

TEST(PlatformPosix, ClosingKeepsTheLastErrorNumber) {
    errno = ECONNREFUSED;
    platform::close_socket(-1);
    EXPECT_EQ(platform::last_error(), ECONNREFUSED);
}

} // namespace
} // namespace quorvel::test
#endif
