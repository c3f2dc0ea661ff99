// The one time limit of a request: 20 seconds for the answer to begin. This test really waits.
#include "export_call.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel::test {
namespace {

TEST(HttpGetRequest, GivesUpAfterTwentySecondsWithoutAnAnswer) {
    // The peer takes the request and then stays silent with the connection open, well past the
    // limit; stopping the server at the end of the test cuts its pause short.
    loopback_server server([](peer_connection& peer) {
        peer.receive_request(get_request_end);
        peer.pause(60000);
    });
    const auto start = std::chrono::steady_clock::now();
    const export_call call = call_get("127.0.0.1", server.port(), "/");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.headers, "");
    EXPECT_EQ(call.body, "");
    EXPECT_EQ(call.log, get_calls);
    EXPECT_GE(took.count(), 19.5);
    EXPECT_LT(took.count(), 40.0);
}

} // namespace
} // namespace quorvel::test
