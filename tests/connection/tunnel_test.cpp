// The CONNECT step against a scripted proxy on loopback: what goes out, the answers that open a
// tunnel and those that fail it with the proxy's reason, never taken for the server's answer.
#include "connection/tunnel.h"

#include "socket/io_limits.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvel {
namespace {

using test::loopback_server;
using test::peer_connection;

using test::loopback_ipv4;

const tunnel_proxy proxy_with_credentials{"127.0.0.1", 0, "Basic dTpw"};

// Opens a tunnel to origin.test:8443 through a proxy that answers `answer` (after the CONNECT),
// then keeps the connection until the client ends it. The reason of the failure, or none.
failure tunnel_through(const std::string& answer, std::string* request = nullptr) {
    loopback_server proxy([&answer](peer_connection& peer) {
        peer.receive_request();
        peer.send(answer);
        peer.close();
    });
    connection link(std::chrono::steady_clock::now(), std::chrono::steady_clock::time_point::max());
    link.connect("127.0.0.1", proxy.port(), ip_address::v4(loopback_ipv4));
    failure why;
    try {
        open_tunnel(link, "origin.test", 8443, proxy_with_credentials);
    } catch (const failed& step) {
        why = step.reason();
    }
    link.close();
    if (request != nullptr)
        *request = proxy.requests().at(0);
    return why;
}

TEST(Tunnel, RequestText) {
    EXPECT_EQ(connect_request("origin.test", 443, ""),
              "CONNECT origin.test:443 HTTP/1.1\r\nHost: origin.test:443\r\n\r\n");
    std::string sent;
    EXPECT_FALSE(tunnel_through("HTTP/1.1 200 Connection established\r\n\r\n", &sent).failed());
    EXPECT_EQ(sent, "CONNECT origin.test:8443 HTTP/1.1\r\nHost: origin.test:8443\r\n"
                    "Proxy-Authorization: Basic dTpw\r\n\r\n");
}

struct answer_case {
    const char* why;
    std::string answer;
    failure_code code;
    std::string message;
};

TEST(Tunnel, Answers) {
    const answer_case cases[] = {
        {"RFC 9110 §9.3.6: any 2xx opens the tunnel", "HTTP/1.0 200 Connection established\r\n\r\n",
         failure_code::none, ""},
        {"a 2xx's length fields are ignored: no body follows",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", failure_code::none, ""},
        {"an interim 100 is passed over", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
         failure_code::none, ""},
        {"curl: 407 fails with the proxy's status",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
         "Content-Length: 3\r\n\r\nno!",
         failure_code::receive_failed, "CONNECT tunnel failed, response 407"},
        {"403", "HTTP/1.1 403 Forbidden\r\n\r\n", failure_code::receive_failed,
         "CONNECT tunnel failed, response 403"},
        {"502", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n",
         failure_code::receive_failed, "CONNECT tunnel failed, response 502"},
        {"a redirect is a refusal too", "HTTP/1.1 301 Moved\r\nLocation: http://x/\r\n\r\n",
         failure_code::receive_failed, "CONNECT tunnel failed, response 301"},
        {"curl: the proxy closes before answering", "", failure_code::receive_failed,
         "Proxy CONNECT aborted"},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", failure_code::not_http,
         "Weird server reply from 127.0.0.1 port 0: no status line in answer to CONNECT"},
        {"bytes after a 2xx would be read as the server's",
         "HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", failure_code::not_http,
         "Weird server reply from 127.0.0.1 port 0: bytes after the answer to CONNECT"},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.why);
        const failure why = tunnel_through(c.answer);
        EXPECT_EQ(why.code, c.code);
        EXPECT_EQ(why.message, c.message);
    }
}

// Through the opened tunnel the bytes reach the server's side unchanged.
TEST(Tunnel, CarriesBytesAfterwards) {
    loopback_server proxy([](peer_connection& peer) {
        peer.receive_request();
        peer.send("HTTP/1.1 200 Connection established\r\n\r\n");
        peer.receive_request("hello");
        peer.send("world");
        peer.close();
    });
    connection link(std::chrono::steady_clock::now(), std::chrono::steady_clock::time_point::max());
    link.connect("127.0.0.1", proxy.port(), ip_address::v4(loopback_ipv4));
    open_tunnel(link, "origin.test", 443, tunnel_proxy{"127.0.0.1", proxy.port(), ""});
    ASSERT_TRUE(link.send_all("hello"));
    char buffer[8] = {};
    int got = 0;
    for (int round = 0; round < 5 && got < 5; ++round) {
        const int n = link.recv(buffer + got, 5 - got);
        if (n <= 0)
            break;
        got += n;
    }
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), "world");
    link.close();
}

// Resumable TLS handshakes are filed by name and session_peer(): through one proxy, two servers
// on one host with different ports get different keys (what one server issued is never offered
// to the other), and the same server gets the same key each time.
TEST(Tunnel, SessionPeerNamesTheServerBehindTheProxy) {
    loopback_server proxy(
        [](peer_connection& peer) {
            peer.receive_request();
            peer.send("HTTP/1.1 200 Connection established\r\n\r\n");
            peer.close();
        },
        3);
    const auto peer_through = [&proxy](int origin_port) {
        connection link(std::chrono::steady_clock::now(),
                        std::chrono::steady_clock::time_point::max());
        link.connect("127.0.0.1", proxy.port(), ip_address::v4(loopback_ipv4));
        open_tunnel(link, "origin.test", origin_port, tunnel_proxy{"127.0.0.1", proxy.port(), ""});
        return link.session_peer();
    };
    const std::string first = peer_through(8443);
    EXPECT_NE(first, peer_through(9443));
    EXPECT_EQ(first, peer_through(8443));
}

TEST(Tunnel, SilentProxyRunsOutOfTime) {
    const io_limits::shortened_for_tests short_limit(std::chrono::milliseconds(300));
    loopback_server proxy([](peer_connection& peer) {
        peer.receive_request();
        peer.pause(3000);
    });
    connection link(std::chrono::steady_clock::now(), std::chrono::steady_clock::time_point::max());
    link.connect("127.0.0.1", proxy.port(), ip_address::v4(loopback_ipv4));
    try {
        open_tunnel(link, "origin.test", 443, tunnel_proxy{"127.0.0.1", proxy.port(), ""});
        ADD_FAILURE() << "a proxy that never answers opened a tunnel";
    } catch (const failed& step) {
        EXPECT_EQ(step.code(), failure_code::timed_out);
    }
    link.close();
    proxy.stop();
}

} // namespace
} // namespace quorvel
