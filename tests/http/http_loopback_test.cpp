// The client object over a real TCP socket, against a scripted server on 127.0.0.1: connecting,
// closing, the reader's wait for the answer to begin and where the answer ends.
#include "http/http.h"
#include "socket/sockaddress_error.h"
#include "socket/tcp_socket.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

namespace quorvel {
namespace {

using namespace std::string_literals;
using loopback_http = basic_http<tcp::basic_socket<2>>;
using test::loopback_server;
using test::peer_connection;

const std::string request = "GET / HTTP/1.1\nHost: 127.0.0.1\n\n";
const std::string answer = "HTTP/1.1 200 OK\r\nA: 1\r\n\r\nhello\r\n";

TEST(http_loopback, construction_connects_with_empty_answer_fields) {
    loopback_server server(loopback_server::reply(answer, "\n\n"));
    {
        loopback_http client("127.0.0.1", server.port());

        EXPECT_TRUE(client.is_open);
        EXPECT_GE(client.descriptor(), 0);
        EXPECT_EQ(client.host, "127.0.0.1");
        EXPECT_EQ(client.port, server.port());
        EXPECT_EQ(client.version, 1.1);
        EXPECT_EQ(client.status, 0);
        EXPECT_EQ(client.reason, "");
        EXPECT_TRUE(client.headers.empty());
        EXPECT_EQ(client.body, "");

        // And the connection carries a whole exchange.
        EXPECT_EQ(client.send(request), static_cast<int>(request.size()));
        ASSERT_TRUE(client.read_response(20.0));
        EXPECT_EQ(client.status, 200);
        EXPECT_EQ(client.body, "hello\n");
    }
    EXPECT_EQ(server.requests().at(0), request);
}

TEST(http_loopback, refused_port_throws_connect_error) {
    try {
        loopback_http client("127.0.0.1", test::closed_port());
        FAIL() << "connected to a closed port";
    } catch (const socket_error& e) {
        EXPECT_STREQ(e.what(), "connect");
    }
}

TEST(http_loopback, unresolvable_host_throws_address_error) {
    // The C library rejects this name itself, so no query leaves the machine.
    EXPECT_THROW(loopback_http("no..such.host", 80), sockaddress_error);
}

TEST(http_loopback, assign_and_connect_again_keep_the_connection) {
    loopback_server server(loopback_server::reply(answer, "\n\n"), 2);
    {
        loopback_http client("127.0.0.1", server.port());
        const auto descriptor = client.descriptor();

        client.addr.assign(client.host.c_str(), client.port);
        client.connect();
        EXPECT_EQ(client.descriptor(), descriptor);

        client.send(request);
        ASSERT_TRUE(client.read_response(20.0));
        EXPECT_EQ(client.status, 200);
    }
    server.stop();
    EXPECT_EQ(server.requests().size(), 1u) << "a second connection was made";
}

TEST(http_loopback, destruction_closes_the_connection_unread) {
    std::atomic<bool> saw_end{false};
    loopback_server server([&](peer_connection& peer) {
        peer.receive_request("\n\n");
        peer.send(answer);
        // Returns early only when the client's side ends; the limit is far beyond any close.
        const auto start = std::chrono::steady_clock::now();
        peer.receive_request("", 0, std::chrono::seconds(10));
        saw_end = std::chrono::steady_clock::now() - start < std::chrono::seconds(8);
    });
    {
        loopback_http client("127.0.0.1", server.port());
        client.send(request);
    }
    server.requests(); // waits for the handler to finish
    EXPECT_TRUE(saw_end);
}

// A peer that takes its time: the reader gives up after its own limit without consuming
// anything, and a later read without a limit still takes the whole answer.
TEST(http_loopback, limit_runs_out_before_a_late_answer) {
    for (const double limit : {0.0, 0.2}) {
        loopback_server server([](peer_connection& peer) {
            peer.receive_request("\n\n");
            peer.pause(1000);
            peer.send(answer);
            peer.close();
        });
        loopback_http client("127.0.0.1", server.port());
        client.send(request);

        EXPECT_FALSE(client.read_response(limit)) << limit;
        EXPECT_EQ(client.status, 0) << limit;

        ASSERT_TRUE(client.read_response(-1)) << limit;
        EXPECT_EQ(client.status, 200);
        EXPECT_EQ(client.reason, "OK");
        EXPECT_EQ(client.headers, (header_map{{"A", "1"}}));
        EXPECT_EQ(client.body, "hello\n");
    }
}

// Framed answers end on their own: the peer holds the connection open until the client closes
// it (at most 10 s), and the reader returns while it still does.
TEST(http_loopback, framed_answer_ends_while_the_peer_holds_the_connection) {
    for (const std::string& framed :
         {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nfirst\n"s,
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst\n\r\n0\r\n\r\n"s}) {
        std::atomic<bool> peer_done{false};
        loopback_server server([&](peer_connection& peer) {
            peer.receive_request("\n\n");
            peer.send(framed);
            peer.receive_request("", 0, std::chrono::seconds(10));
            peer_done = true;
        });
        {
            loopback_http client("127.0.0.1", server.port());
            client.send(request);
            ASSERT_TRUE(client.read_response(20.0));
            EXPECT_FALSE(peer_done) << "the reader waited for the peer";
            EXPECT_EQ(client.status, 200);
            EXPECT_NE(client.body.find("first\n"), std::string::npos);
        }
        server.requests();
        EXPECT_TRUE(peer_done);
    }
}

TEST(http_loopback, unframed_answer_ends_only_when_the_peer_closes) {
    loopback_server server([](peer_connection& peer) {
        peer.receive_request("\n\n");
        peer.send("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nfirst\n");
        peer.pause(1000);
        peer.send("second");
        peer.close();
    });
    loopback_http client("127.0.0.1", server.port());
    client.send(request);

    ASSERT_TRUE(client.read_response(20.0));
    EXPECT_EQ(client.status, 200);
    EXPECT_EQ(client.body, "first\nsecond\n");
}

TEST(http_loopback, peer_closing_without_answer_reads_nothing) {
    loopback_server server([](peer_connection& peer) {
        peer.receive_request("\n\n");
        peer.close();
    });
    loopback_http client("127.0.0.1", server.port());
    client.send(request);
    EXPECT_FALSE(client.read_response(20.0));
    EXPECT_EQ(client.status, 0);
    EXPECT_EQ(client.body, "");
}

TEST(http_loopback, wait_on_a_closed_socket_throws_select_error) {
    loopback_server server(loopback_server::reply(answer, "\n\n"));
    loopback_http client("127.0.0.1", server.port());
    client.close();
    try {
        client.read_response(0.0);
        FAIL() << "waited on a closed socket";
    } catch (const socket_error& e) {
        EXPECT_STREQ(e.what(), "select");
    }
    EXPECT_EQ(client.status, 0);
}

} // namespace
} // namespace quorvel
