// The system's lookup, through the one name every machine's own files answer (no query leaves
// the machine), and the deadline: a lookup left behind never holds the call.
#include "resolve/name_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace quorvel::resolve {
namespace {

using steady = std::chrono::steady_clock;

TEST(NameLookup, LocalhostResolvesToALoopbackAddress) {
    const lookup_result found =
        system_lookup("localhost", steady::now() + std::chrono::seconds(20));
    ASSERT_EQ(found.end, lookup_end::found);
    const bool loopback =
        std::any_of(found.addresses.begin(), found.addresses.end(), [](const ip_address& address) {
            return address.is_v6() ? address == *parse_ip_address("::1") : address.bytes[0] == 127;
        });
    EXPECT_TRUE(loopback);
}

TEST(NameLookup, ALookupPastItsDeadlineEndsAtOnceAndLaterLookupsStillWork) {
    for (int round = 0; round < 3; ++round) {
        const steady::time_point start = steady::now();
        const lookup_result late = system_lookup("localhost", start);
        // The system may have answered from its files before the first look; it never waits.
        EXPECT_NE(late.end, lookup_end::no_such);
        EXPECT_LT(steady::now() - start, std::chrono::seconds(5));
    }
    EXPECT_EQ(system_lookup("localhost", steady::now() + std::chrono::seconds(20)).end,
              lookup_end::found);
}

} // namespace
} // namespace quorvel::resolve
