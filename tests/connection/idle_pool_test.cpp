// The rules of the idle store, over connections that only note how they were ended, with the
// time and the process passed in.
#include "connection/idle_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using clock = std::chrono::steady_clock;
using std::chrono::seconds;

// How each fake connection ended, by its number: "closed" or "abandoned".
std::vector<std::string> endings;

struct fake_connection {
    explicit fake_connection(int id)
        : id(id) {}
    void close() noexcept { endings.at(static_cast<std::size_t>(id)) = "closed"; }
    void abandon() noexcept { endings.at(static_cast<std::size_t>(id)) = "abandoned"; }
    int id;
};

class IdlePool : public ::testing::Test {
protected:
    void SetUp() override { endings.assign(64, ""); }

    // Gives connection `id` back for `server`, kept for `life`, at `now`.
    void give(const std::string& server, int id, clock::duration life = seconds(30),
              std::uint64_t process = 1) {
        pool.give_back(server, std::make_unique<fake_connection>(id), now + life, now, process);
    }
    int take(const std::string& server, std::uint64_t process = 1) {
        const std::unique_ptr<fake_connection> link = pool.take(server, now, process);
        return link ? link->id : -1;
    }

    idle_pool<fake_connection> pool;
    clock::time_point now = clock::now();
};

TEST_F(IdlePool, HandsOutTheNewestConnectionOfTheSameServerOnly) {
    give("http://a:80", 1);
    give("http://a:80", 2);
    give("https://a:80", 3);
    EXPECT_EQ(take("http://b:80"), -1);
    EXPECT_EQ(take("http://a:80"), 2);
    EXPECT_EQ(take("http://a:80"), 1);
    EXPECT_EQ(take("http://a:80"), -1);
    EXPECT_EQ(take("https://a:80"), 3);
    EXPECT_EQ(endings[1], "") << "a connection handed out is the caller's to end";
}

TEST_F(IdlePool, KeepsFourPerServerAndThirtyTwoInAllClosingTheOldest) {
    for (int id = 1; id <= 5; ++id)
        give("http://a:80", id);
    EXPECT_EQ(endings[1], "closed");
    EXPECT_EQ(pool.size(), idle_bounds::per_server);

    for (int id = 6; id < 6 + 40; ++id)
        give("http://s" + std::to_string(id) + ":80", id);
    EXPECT_EQ(pool.size(), idle_bounds::in_all);
    // The four of "a" were the oldest, then the first of the others.
    for (int id = 2; id <= 5; ++id)
        EXPECT_EQ(endings[static_cast<std::size_t>(id)], "closed") << id;
    for (int id = 6; id < 6 + 40 - 32; ++id)
        EXPECT_EQ(endings[static_cast<std::size_t>(id)], "closed") << id;
    EXPECT_EQ(endings[6 + 40 - 32], "");
}

TEST_F(IdlePool, ClosesWhatOutlivedItsLifetimeInsteadOfHandingItOut) {
    give("http://a:80", 1, seconds(2));
    give("http://a:80", 2, seconds(1));
    give("http://a:80", 3, seconds(0)); // no lifetime: closed at once
    EXPECT_EQ(endings[3], "closed");
    now += std::chrono::milliseconds(1500);
    EXPECT_EQ(take("http://a:80"), 1);
    EXPECT_EQ(endings[2], "closed");
}

TEST_F(IdlePool, AChildProcessAbandonsItsParentsConnectionsAndNeverUsesThem) {
    give("http://a:80", 1, seconds(30), 100);
    give("http://b:80", 2, seconds(30), 100);
    EXPECT_EQ(take("http://a:80", 200), -1);
    EXPECT_EQ(endings[1], "abandoned");
    EXPECT_EQ(endings[2], "abandoned");
    EXPECT_EQ(pool.size(), 0u);
    // The child's own connections are its own; a give_back from yet another process abandons
    // them in turn.
    give("http://a:80", 3, seconds(30), 200);
    give("http://a:80", 4, seconds(30), 300);
    EXPECT_EQ(endings[3], "abandoned");
    EXPECT_EQ(take("http://a:80", 300), 4);
}

TEST_F(IdlePool, LeavingSaysGoodbyeOnlyInTheProcessThatFilledIt) {
    give("http://a:80", 1);
    pool.leave(1);
    EXPECT_EQ(endings[1], "closed");
    give("http://a:80", 2);
    pool.leave(2);
    EXPECT_EQ(endings[2], "abandoned");
    auto kept = std::make_unique<fake_connection>(3);
    fake_connection* const forgotten = kept.get();
    pool.give_back("http://a:80", std::move(kept), now + seconds(30), now, 1);
    pool.forget();
    EXPECT_EQ(endings[3], "") << "forgotten: not touched at all";
    EXPECT_EQ(pool.size(), 0u);
    delete forgotten; // what the system reclaims when the process ends
}

} // namespace
} // namespace quorvel
