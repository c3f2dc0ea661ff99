// The wait for an answer to begin: read_response asks the socket's own wait_readable, with its
// limit in whole milliseconds that never fall short of the seconds it was given.
#include "answer_outcome.h"
#include "http/http.h"
#include "support/scripted_socket.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quorvel {
namespace {

using http = test::scripted_http;

TEST(first_wait, goes_through_the_socket_with_the_limit_in_milliseconds) {
    constexpr long longest = 2147483647L; // what a 32-bit long holds: about 24 days
    struct {
        double seconds;
        std::vector<long> waits;
    } const cases[] = {
        {20.0, {20000}},     {0.25, {250}},
        {0.0, {0}},          // a poll
        {1e-7, {0}},         // below a microsecond: nothing left after the split
        {0.0000015, {1}},    // a part of a millisecond waits a whole one
        {1.9999999, {2000}}, // 1 s and 999999 µs, rounded up
        {3e9, {longest}},    {std::numeric_limits<double>::infinity(), {longest}},
        {-1.0, {}}, // no wait at all
    };
    for (const auto& c : cases) {
        http client("peer.test", 80);
        client.script("HTTP/1.1 200 OK\r\n\r\nbody");
        EXPECT_TRUE(client.read_response(c.seconds)) << c.seconds;
        EXPECT_EQ(client.waits, c.waits) << c.seconds;
        EXPECT_EQ(client.body, "body\n") << c.seconds;
    }
}

TEST(first_wait, running_out_reads_nothing) {
    http client("peer.test", 80);
    client.script("", {}, test::script_end::hold_open);
    EXPECT_FALSE(client.read_response(0.5));
    EXPECT_EQ(client.waits, std::vector<long>{500});
    EXPECT_TRUE(client.recv_sizes.empty());
    EXPECT_EQ(client.status, 0);
}

} // namespace
} // namespace quorvel
