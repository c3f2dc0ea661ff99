// The shared loopback fixture: other suites trust its record and its bounded shutdown.
#include "support/loopback_server.h"
#include "support/platform_codes.h"

#include "raw_client.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvel::test {
namespace {

TEST(LoopbackServer, AnswersAndRecordsEachConnectionInOrder) {
    loopback_server server(loopback_server::reply("HTTP/1.0 200 OK\r\n\r\nhi", "\n\n"), 2);
    raw_client first(server.port());
    raw_client second(server.port());
    for (auto* client : {&first, &second}) {
        const char* request = client == &first ? "GET /a HTTP/1.1\n\n" : "GET /b HTTP/1.1\n\n";
        ASSERT_EQ(platform::send_bytes(client->fd, request, 17), 17);
        int last = -2;
        EXPECT_EQ(client->receive_all(&last), "HTTP/1.0 200 OK\r\n\r\nhi");
        EXPECT_EQ(last, 0); // a graceful close, not a reset
    }
    // Both clients are still open: the record is there once the server has closed its side.
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"GET /a HTTP/1.1\n\n", "GET /b HTTP/1.1\n\n"}));
}

TEST(LoopbackServer, SplitsRequestsByTerminatorAndBodyLength) {
    std::vector<std::string> seen;
    loopback_server server([&seen](peer_connection& peer) {
        seen.push_back(peer.receive_request("\r\n\r\n", 3));
        seen.push_back(peer.receive_request("\n\n"));
        seen.push_back(peer.receive_request("")); // up to the client's shutdown
    });
    {
        raw_client client(server.port());
        const std::string bytes = "P\r\n\r\nabcG\n\ntail";
        ASSERT_EQ(platform::send_bytes(client.fd, bytes.data(), int(bytes.size())),
                  int(bytes.size()));
    }
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"P\r\n\r\nabcG\n\ntail"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"P\r\n\r\nabc", "G\n\n", "tail"}));
}

TEST(LoopbackServer, ResetMakesTheClientSeeAReset) {
    loopback_server server([](peer_connection& peer) {
        peer.receive_request("\n");
        peer.reset();
    });
    raw_client client(server.port());
    ASSERT_EQ(platform::send_bytes(client.fd, "x\n", 2), 2);
    int last = 0;
    EXPECT_EQ(client.receive_all(&last), "");
    EXPECT_EQ(last, -1);
    EXPECT_EQ(platform::last_error(), expected_reset_code());
}

// A handler that would wait a minute, and an accept loop that no client ever reaches, both end
// when the server is destroyed.
TEST(LoopbackServer, DestructionCutsWaitsShort) {
    auto started = std::chrono::steady_clock::now();
    {
        loopback_server idle([](peer_connection&) {});
        loopback_server waiting([](peer_connection& peer) {
            peer.receive_request("never", 0, std::chrono::minutes(1));
            peer.pause(60000);
        });
        raw_client client(waiting.port());
        EXPECT_EQ(client.fd >= 0, true);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

} // namespace
} // namespace quorvel::test
