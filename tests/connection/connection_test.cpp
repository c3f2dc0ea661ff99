// A kept connection taken by a new call: nothing of the call before it is left to name.
#include "connection/connection.h"

#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace quorvel {
namespace {

using test::loopback_server;
using test::peer_connection;

using test::loopback_ipv4;

// A send on a connection the server has reset fails with an error number; the next call that
// takes the connection must not find it, or its own message would name the earlier failure.
TEST(Connection, ANewCallForgetsTheErrorOfTheCallBefore) {
    loopback_server server([](peer_connection& peer) { peer.reset(); });
    const auto start = std::chrono::steady_clock::now();
    connection link(start, std::chrono::steady_clock::time_point::max());
    link.connect("127.0.0.1", server.port(), ip_address::v4(loopback_ipv4));
    // The reset makes the connection readable; five seconds at most.
    ASSERT_GT(link.wait_readable(5000), 0);
    EXPECT_FALSE(link.send_all("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_NE(link.failure_error(), 0);
    link.begin_call(std::chrono::steady_clock::now(), std::chrono::steady_clock::time_point::max());
    EXPECT_EQ(link.failure_error(), 0);
    EXPECT_FALSE(link.timed_out());
}

} // namespace
} // namespace quorvel
