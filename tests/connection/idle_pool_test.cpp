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
    void SetUp() override { endings.assign(256, ""); }

    // Gives connection `id` back for `server`, kept for `life`, at `now`.
    void give(const std::string& server, int id, clock::duration life = seconds(30),
              std::uint64_t process = 1) {
        pool.give_back(server, std::make_unique<fake_connection>(id), now + life, now, process);
    }
    int take(const std::string& server, std::uint64_t process = 1) {
        const std::unique_ptr<fake_connection> link = pool.take(server, now, process);
        return link ? link->id : -1;
    }
    // `calls` calls to `server` at once: each takes a connection (or opens one, numbered from
    // `next_id` on), then all end in turn: the first `closing` of them close theirs, the others
    // give theirs back.
    void burst(const std::string& server, std::size_t calls, int& next_id,
               std::size_t closing = 0) {
        std::vector<std::unique_ptr<fake_connection>> in_use;
        for (std::size_t call = 0; call < calls; ++call) {
            std::unique_ptr<fake_connection> link = pool.take(server, now, 1);
            in_use.push_back(link ? std::move(link) : std::make_unique<fake_connection>(next_id++));
        }
        for (std::size_t call = 0; call < calls; ++call) {
            if (call < closing) {
                in_use[call]->close();
                pool.end_use(server, now);
            } else {
                pool.give_back(server, std::move(in_use[call]), now + seconds(30), now, 1);
            }
        }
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

// A server's bound follows its demand: the connections in use at once, remembered for one to
// two periods of idle_bounds::demand_memory (10 s), up to the store's bound.
struct demand_row {
    const char* why;
    std::size_t first_burst;  // calls in use at once, then all ended
    std::size_t first_closed; // of them, how many closed their connection instead of giving it back
    seconds pause;            // before the second burst
    std::size_t second_burst; // 0: none
    std::size_t kept;         // idle for the server after both
};

const demand_row demand_rows[] = {
    {"one call at a time keeps one", 1, 0, seconds(0), 0, 1},
    {"a burst of 8 keeps 8", 8, 0, seconds(0), 0, 8},
    {"a burst of 32 keeps 32", 32, 0, seconds(0), 0, 32},
    {"a burst past the store's bound keeps the bound", 80, 0, seconds(0), 0, idle_bounds::in_all},
    {"a smaller burst in the same period keeps the larger", 8, 0, seconds(5), 2, 8},
    {"a smaller burst in the next period still keeps the larger", 8, 0, seconds(15), 2, 8},
    {"a smaller burst two periods on keeps only its own", 8, 0, seconds(25), 2, 2},
    {"calls that closed their connection are no longer in use", 8, 6, seconds(25), 1, 1},
    {"a larger burst raises the bound at once", 4, 0, seconds(5), 12, 12},
};

TEST_F(IdlePool, KeepsAsManyAsWereInUseAtOnceLately) {
    for (const demand_row& row : demand_rows) {
        SCOPED_TRACE(row.why);
        pool.leave(1);
        endings.assign(256, "");
        now += seconds(100); // the rows before are forgotten
        int next_id = 0;
        burst("http://a:80", row.first_burst, next_id, row.first_closed);
        if (row.second_burst > 0) {
            now += row.pause;
            burst("http://a:80", row.second_burst, next_id);
        }
        EXPECT_EQ(pool.size(), row.kept);
        // What left the store was closed; nothing was handed to two calls.
        std::size_t closed = 0;
        for (const std::string& ending : endings)
            closed += ending == "closed" ? 1 : 0;
        EXPECT_EQ(closed + pool.size(), static_cast<std::size_t>(next_id));
    }
}

TEST_F(IdlePool, TheStoresBoundClosesTheOldestOfAnyServer) {
    int next_id = 0;
    burst("http://a:80", 40, next_id);
    burst("http://b:80", 40, next_id);
    EXPECT_EQ(pool.size(), idle_bounds::in_all);
    // a's connections came back first: its oldest 16 went, b kept all 40.
    for (int id = 0; id < 16; ++id)
        EXPECT_EQ(endings[static_cast<std::size_t>(id)], "closed") << id;
    for (int id = 16; id < 80; ++id)
        EXPECT_EQ(endings[static_cast<std::size_t>(id)], "") << id;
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
