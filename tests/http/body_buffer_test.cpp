// The body buffer at its boundaries: growth up to and across the announced size, a lying
// announcement, reservations the system refuses, and the bounds of a small (32-bit) address
// space. A page source of the test's own stands in for the system's where a case needs a system
// that behaves otherwise: one that cannot move pages, has little address space or refuses.
#include "http/body_buffer.h"
#include "http/body_reserve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace quorvel::test {
namespace {

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = 1024 * kib;

// Pages from the C heap that act like a system of the test's choosing and keep a ledger of what
// was asked of them. Where pages do not move, extend() refuses anything past the reservation, so
// the buffer must open a new run and copy; where they move, a reservation means nothing. The
// memory behind a run is only ever as large as its usable part.
class test_pages final : public page_source {
public:
    bool roomy = true;
    bool moves = false;
    bool reserves_ahead = true;            // false: no address space beyond what is committed
    std::size_t largest_usable = SIZE_MAX; // larger commitments are refused
    std::size_t huge = 4096;               // the huge page; the page itself for none

    int opens = 0;
    int extends = 0;
    std::size_t most_reserved = 0;
    std::size_t most_usable = 0;
    int open_runs = 0;

    std::size_t page_size() const noexcept override { return 4096; }
    std::size_t huge_page_size() const noexcept override { return huge; }
    bool roomy_address_space() const noexcept override { return roomy; }
    bool moves_pages() const noexcept override { return moves; }

    bool open(page_run& run, std::size_t usable, std::size_t reserve) noexcept override {
        EXPECT_EQ(run.base, nullptr);
        EXPECT_LE(usable, reserve);
        expect_whole_pages(usable);
        expect_whole_pages(reserve);
        if ((!reserves_ahead && reserve > usable) || usable > largest_usable)
            return false;
        void* base = std::malloc(usable);
        if (base == nullptr)
            return false;
        ++opens;
        ++open_runs;
        run = {static_cast<char*>(base), usable, moves ? usable : reserve};
        note(run);
        return true;
    }

    bool extend(page_run& run, std::size_t usable) noexcept override {
        EXPECT_GT(usable, run.usable);
        expect_whole_pages(usable);
        if ((!moves && usable > run.reserved) || usable > largest_usable)
            return false;
        ++extends;
        void* base = std::realloc(run.base, usable);
        if (base == nullptr)
            return false;
        run.base = static_cast<char*>(base);
        run.usable = usable;
        if (moves)
            run.reserved = usable;
        note(run);
        return true;
    }

    void close(page_run& run) noexcept override {
        if (run.base != nullptr) {
            std::free(run.base);
            --open_runs;
        }
        run = page_run{};
    }

private:
    void expect_whole_pages(std::size_t size) const {
        EXPECT_EQ(size % (size >= huge ? huge : page_size()), 0u) << size;
    }

    void note(const page_run& run) {
        most_reserved = std::max(most_reserved, run.reserved);
        most_usable = std::max(most_usable, run.usable);
    }
};

// Bytes that tell their position, so a piece lost, doubled or moved shows.
std::string pattern(std::size_t size, std::size_t from = 0) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (from + i) % 23);
    return text;
}

// Appends `size` bytes of the pattern in pieces of `piece` and checks, after each, that the
// memory committed stays within twice the bytes held (or the first step) and the rounding of
// sizes to whole pages of `unit` bytes.
void fill(body_buffer& body, std::size_t size, std::size_t piece, std::size_t unit = 4096) {
    for (std::size_t done = 0; done < size; done += piece) {
        const std::string next = pattern(std::min(piece, size - done), body.size());
        body.append(next.data(), next.size());
        ASSERT_LE(body.capacity(), std::max(2 * body.size() + 2 * unit, body_buffer::first_step))
            << "after " << body.size() << " bytes";
    }
}

void expect_holds(const body_buffer& body, const std::string& expected) {
    ASSERT_EQ(body.size(), expected.size());
    EXPECT_TRUE(body.view() == expected) << "the bytes differ";
    EXPECT_EQ(body.c_str()[body.size()], '\0');
}

struct system_kind {
    const char* name;
    bool roomy;
    bool moves;
};

const system_kind kinds[] = {
    {"moves pages (Linux)", true, true},
    {"reserves and commits, 64-bit (Windows x64)", true, false},
    {"reserves and commits, 32-bit (Windows x86)", false, false},
};

TEST(BodyBuffer, AnHonestAnnouncedBodyGrowsWithoutACopyWhereAddressSpaceAllows) {
    for (const system_kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        test_pages pages;
        pages.roomy = kind.roomy;
        pages.moves = kind.moves;
        body_buffer body(pages);
        const std::size_t announced = 12 * mib + 5;
        body.expect(announced);
        ASSERT_NO_FATAL_FAILURE(fill(body, announced, 65527));
        // The LF a last line is given fits in the room the announcement made.
        body += '\n';
        expect_holds(body, pattern(announced) + "\n");
        EXPECT_LE(pages.most_usable, announced + 2 + 4096);
        if (kind.roomy || kind.moves)
            EXPECT_EQ(pages.opens, 1) << "a body copied to grow";
        else
            EXPECT_LE(pages.opens, 3) << "more copies than the allowance's steps";
    }
}

TEST(BodyBuffer, RunsOfAHugePageOrMoreAreWholeHugePagesAndTheLastLineFeedFits) {
    // A body of no whole number of huge pages: its last huge page is asked for whole, and the LF
    // a last line is given goes in without another step.
    constexpr std::size_t huge = 2 * mib;
    const std::size_t announced = 6 * mib + 3;
    for (const system_kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        test_pages pages;
        pages.roomy = kind.roomy;
        pages.moves = kind.moves;
        pages.huge = huge;
        body_buffer body(pages);
        body.expect(announced);
        ASSERT_NO_FATAL_FAILURE(fill(body, announced, 65527, huge));
        const int opens = pages.opens;
        const int extends = pages.extends;
        body += '\n';
        EXPECT_EQ(pages.opens, opens);
        EXPECT_EQ(pages.extends, extends);
        expect_holds(body, pattern(announced) + "\n");
        EXPECT_EQ((body.capacity() + 1) % huge, 0u);
        EXPECT_LE(pages.most_usable, 4 * huge);
    }
}

TEST(BodyBuffer, BytesPastTheAnnouncedSizeAreKept) {
    // The announcement is the peer's word: a body that runs on past it loses nothing.
    for (const system_kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        test_pages pages;
        pages.roomy = kind.roomy;
        pages.moves = kind.moves;
        body_buffer body(pages);
        body.expect(100 * kib);
        ASSERT_NO_FATAL_FAILURE(fill(body, 3 * mib, 4000));
        expect_holds(body, pattern(3 * mib));
        EXPECT_EQ(pages.open_runs, 1);
    }
}

TEST(BodyBuffer, ALyingAnnouncementCommitsOnlyForTheBytesThatCame) {
    // A terabyte announced, 100 KiB sent.
    for (const system_kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        test_pages pages;
        pages.roomy = kind.roomy;
        pages.moves = kind.moves;
        body_buffer body(pages);
        body.expect(std::uint64_t(1) << 40);
        ASSERT_NO_FATAL_FAILURE(fill(body, 100 * kib, 65527));
        expect_holds(body, pattern(100 * kib));
        EXPECT_LE(pages.most_usable, 2 * body_buffer::first_step);
        // Address space only: all of the claim where it is roomy (up to the limit), the
        // allowance for the bytes held where it is not.
        EXPECT_LE(pages.most_reserved,
                  kind.roomy ? body_buffer::roomy_reserve : body_reserve_allowance(65527));
    }
}

TEST(BodyBuffer, ASmallOrUnannouncedBodyStartsOnTheHeap) {
    struct start {
        const char* name;
        std::uint64_t announced;
        std::size_t size;
        int opens; // runs of pages opened on the way
    };
    const start cases[] = {
        {"announced small", 3, 3, 0},
        {"announced exactly the small size", body_buffer::small_body - 2,
         body_buffer::small_body - 1, 0},
        {"not announced, small", 0, 100, 0},
        {"not announced, grows past the heap block: moves to pages once", 0, 3 * mib, 1},
        {"announced large: pages from the start", 3 * mib, 3 * mib, 1},
        {"announced small, but more came", 10, 200 * kib, 1},
    };
    for (const start& c : cases) {
        SCOPED_TRACE(c.name);
        test_pages pages;
        pages.moves = true;
        body_buffer body(pages);
        body.expect(c.announced);
        ASSERT_NO_FATAL_FAILURE(fill(body, c.size, 1000));
        expect_holds(body, pattern(c.size));
        EXPECT_EQ(pages.opens, c.opens);
    }
}

TEST(BodyBuffer, ASmallAddressSpaceReservesNoMoreThanTheAllowance) {
    // 32-bit: a gigabyte announced and 40 MiB sent. Every reservation stays within the allowance
    // for the bytes held when it was made, and the bytes move only a few times.
    test_pages pages;
    pages.roomy = false;
    body_buffer body(pages);
    body.expect(std::uint64_t(1) << 30);
    std::size_t largest_seen = 0;
    for (std::size_t done = 0; done < 40 * mib; done += 65527) {
        const std::string next = pattern(std::min<std::size_t>(65527, 40 * mib - done), done);
        const std::size_t held = body.size();
        body.append(next.data(), next.size());
        if (body.reserved() > largest_seen) {
            largest_seen = body.reserved();
            EXPECT_LE(body.reserved(), body_reserve_allowance(held) + 4096) << held;
        }
    }
    expect_holds(body, pattern(40 * mib));
    EXPECT_LE(pages.opens, 4);
}

TEST(BodyBuffer, ARefusedReservationFallsBackToCommittedPagesOnly) {
    // A system with little address space left: no reservation beyond what is committed.
    for (const system_kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        test_pages pages;
        pages.roomy = kind.roomy;
        pages.moves = kind.moves;
        pages.reserves_ahead = false;
        body_buffer body(pages);
        body.expect(64 * mib);
        ASSERT_NO_FATAL_FAILURE(fill(body, 2 * mib, 30000));
        expect_holds(body, pattern(2 * mib));
    }
}

TEST(BodyBuffer, MemoryThatCannotBeHadThrowsAndKeepsTheBytesHeld) {
    struct refusal {
        const char* name;
        bool moves;
        std::size_t largest_usable;
        std::size_t held_before; // bytes appended while memory was still to be had
    };
    const refusal cases[] = {
        {"no pages at all", false, 0, 0},
        {"no pages past the heap block", true, 0, 1000},
        {"no more, pages that move", true, 1 * mib, 1 * mib - 1},
        {"no more, pages that do not move", false, 1 * mib, 1 * mib - 1},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        test_pages pages;
        pages.moves = c.moves;
        pages.largest_usable = c.largest_usable;
        body_buffer body(pages);
        const std::string before = pattern(c.held_before);
        body.append(before.data(), before.size());
        const std::string more = pattern(body_buffer::small_body);
        EXPECT_THROW(body.append(more.data(), more.size()), std::bad_alloc);
        expect_holds(body, before);
    }
}

TEST(BodyBuffer, SystemPagesHoldAGrowingBodyAndGiveItBack) {
    // This system's own pages, with and without an announced size; moved and cleared bodies.
    for (const std::uint64_t announced : {std::uint64_t(0), std::uint64_t(6 * mib + 1)}) {
        SCOPED_TRACE(announced);
        body_buffer body;
        EXPECT_STREQ(body.c_str(), "");
        body.expect(announced);
        const std::size_t huge = system_pages().huge_page_size();
        ASSERT_NO_FATAL_FAILURE(fill(body, 6 * mib + 1, 65527, huge));
        expect_holds(body, pattern(6 * mib + 1));
        // Every huge page of the run can be backed by one: the base is aligned to one, and the
        // run is whole huge pages.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(body.data()) % huge, 0u);
        EXPECT_EQ((body.capacity() + 1) % huge, 0u);

        body_buffer moved(std::move(body));
        EXPECT_TRUE(body.empty());
        EXPECT_STREQ(body.c_str(), "");
        expect_holds(moved, pattern(6 * mib + 1));
        moved.clear();
        EXPECT_EQ(moved.capacity(), 0u);
        moved.append("again", 5);
        expect_holds(moved, "again");
    }
}

} // namespace
} // namespace quorvel::test
