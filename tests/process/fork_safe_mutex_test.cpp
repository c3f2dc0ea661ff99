// A fork while another thread holds a fork_safe_mutex: the fork waits for the holder, so the
// child finds the lock free and what it guards whole. POSIX only (Windows has no fork).
#include "process/process.h"
#include "support/posix/child_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace quorvel::process {
namespace {

using std::chrono::milliseconds;

// Generous for a loaded machine: the child's work takes microseconds, a hung child forever.
constexpr std::chrono::seconds child_bound{20};

TEST(ForkSafeMutex, AChildForkedWhileAnotherThreadHoldsTheLockCanTakeIt) {
    fork_safe_mutex lock;
    int guarded = 0; // odd only inside the holder's critical section
    std::atomic<bool> holding{false};
    std::atomic<bool> forked{false};
    std::thread holder([&] {
        {
            const std::lock_guard<fork_safe_mutex> hold(lock);
            ++guarded;
            holding = true;
            // Long enough that the fork below starts while the lock is held.
            std::this_thread::sleep_for(milliseconds(300));
            ++guarded;
        }
        // The thread runs on until the fork is over, as a host's threads do (ThreadSanitizer
        // reports a thread that had ended unjoined when the child forked as leaked there).
        for (int round = 0; round < 20000 && !forked; ++round)
            std::this_thread::sleep_for(milliseconds(1));
    });
    for (int round = 0; round < 10000 && !holding; ++round)
        std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(holding.load());

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const std::lock_guard<fork_safe_mutex> hold(lock);
        ::_exit(guarded % 2 == 0 ? 0 : 1);
    }
    forked = true;
    holder.join();
    EXPECT_EQ(test::child_outcome(child, child_bound), "")
        << "(status 1: the child saw the guarded state half changed)";
    // The parent's lock works on as before.
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST(ForkSafeMutex, TheGenerationMovesInTheChildAlone) {
    const std::uint64_t before = generation();
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            ::_exit(generation() == before + 2 ? 0 : 1);
        const bool grandchild_fine = test::child_outcome(grandchild, child_bound).empty();
        ::_exit(generation() == before + 1 && grandchild_fine ? 0 : 1);
    }
    EXPECT_EQ(test::child_outcome(child, child_bound), "");
    EXPECT_EQ(generation(), before);
}

} // namespace
} // namespace quorvel::process
