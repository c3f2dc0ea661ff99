// A child made by fork never uses, nor ends for the peer, a connection its parent kept, and never
// hangs on a lock that another of its parent's threads held at the fork.
#include "connection/idle_connections.h"
#include "export_call.h"
#include "support/posix/child_process.h"
#include "tls/tls_peer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {
namespace {

// AddressSanitizer's allocator (the runtimes of GCC 12 and clang 14) holds a lock of its own that
// it does not take around a fork: a child forked while another thread allocates can hang in its
// first allocation, before the library is reached. Forks amid calls are therefore run where the
// allocator is fork-safe: the C library's, and ThreadSanitizer's (which takes its locks around a
// fork).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool allocator_fork_safe = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool allocator_fork_safe = false;
#else
constexpr bool allocator_fork_safe = true;
#endif
#else
constexpr bool allocator_fork_safe = true;
#endif

TEST(ReuseAfterFork, TheChildConnectsAfreshAndTheParentKeepsItsConnection) {
    idle_connections::leave(idle_connections::departure::goodbye);
    peer_events("KEEP");
    const std::string url = "https://localhost:" + std::to_string(peer_port("KEEP")) + "/keep";
    ASSERT_EQ(call_request("GET", url, "", "").body, "kept 1");
    ASSERT_EQ(idle_connections::count(), 1u);
    peer_events("KEEP");

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // On its own connection, the first request there; then the child's exit says goodbye
        // on the child's connection alone.
        const export_call made = call_request("GET", url, "", "");
        ::_exit(made.result == 200 && made.body == "kept 1" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child's call was not the first on a connection of its own";

    // The parent's TLS stream is intact: nothing was written on it by the child.
    const export_call again = call_request("GET", url, "", "");
    EXPECT_EQ(again.result, 200) << last_reason().message;
    EXPECT_EQ(again.body, "kept 2");
    idle_connections::leave(idle_connections::departure::goodbye);
    // One connection more in all: the child's.
    std::size_t connections = 0;
    const std::vector<std::string> events = peer_events("KEEP");
    for (const std::string& event : events)
        connections += event.rfind("connection ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(connections, 1u) << joined(events);
}

// Other threads make kept calls all along, so the forks land at every moment of a call: while the
// store (or another of the library's locks) is held, while a connection is between the store and
// the wire. Every child must finish one call of its own, on a fresh connection.
TEST(ReuseAfterFork, EveryChildForkedWhileOtherThreadsCallFinishesItsOwnCall) {
    if (!allocator_fork_safe)
        GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe: a child may hang in it";
    constexpr int callers = 6;
    constexpr int children = 200;
    // Generous for a loaded machine: a child's call takes milliseconds, a hung one forever.
    constexpr std::chrono::seconds child_bound{20};
    idle_connections::leave(idle_connections::departure::goodbye);
    peer_events("KEEP_PLAIN");
    const std::string url = "http://127.0.0.1:" + std::to_string(peer_port("KEEP_PLAIN")) + "/keep";

    std::atomic<bool> stop{false};
    std::vector<std::string> faults(callers);
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
        threads.emplace_back([&, t] {
            while (!stop.load() && faults[t].empty()) {
                const export_call made = call_request("GET", url, "", "");
                if (made.result != 200 || made.body.rfind("kept ", 0) != 0)
                    faults[t] = std::to_string(made.result) + " " + made.body + ": " +
                                last_reason().message;
            }
        });
    }
    std::string hung;
    for (int forked = 0; forked < children && hung.empty(); ++forked) {
        const pid_t child = ::fork();
        if (child == -1) {
            hung = "fork failed";
            break;
        }
        if (child == 0) {
            const export_call made = call_request("GET", url, "", "");
            ::_exit(made.result == 200 && made.body == "kept 1" ? 0 : 1);
        }
        const std::string outcome = child_outcome(child, child_bound);
        if (!outcome.empty())
            hung = "child " + std::to_string(forked) + " " + outcome;
    }
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(hung, "") << "(status 1: the child's call failed or was not its connection's first)";
    for (int t = 0; t < callers; ++t)
        EXPECT_EQ(faults[t], "") << "thread " << t;
    idle_connections::leave(idle_connections::departure::goodbye);
    peer_events("KEEP_PLAIN");
}

} // namespace
} // namespace quorvel::test
