// The host program over https, against the scripted TLS peer of scripts/tls (started around this
// program by scripts/tls/with-peer.sh): answers as over http, and one line on standard error that
// gives the library's reason why a server was refused, from the one connection the call made.
#include "host_string.h"
#include "run_capture.h"

#include "quorvel/quorvel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using quorvel::test::run_captured;

// The peer's port of listener `name` (as in QUORVEL_TLS_PORT_GOOD).
std::string port_of(const std::string& name) {
    const std::string variable = "QUORVEL_TLS_PORT_" + name;
    const char* port = std::getenv(variable.c_str());
    if (port == nullptr) {
        ADD_FAILURE() << variable << " is not set: run this program through "
                      << "scripts/tls/with-peer.sh";
        return "0";
    }
    return port;
}

// "https://HOST:PORT/PATH" for the peer's listener `name`.
std::string url_of(const std::string& host, const std::string& name, const std::string& path) {
    return "https://" + host + ":" + port_of(name) + path;
}

// HttpLastError's code, for the call the program made last on this thread.
int last_code() {
    host_string message;
    return HttpLastError(&message);
}

// What listener `name` saw since the last look, one event a line: the control listener answers
// once the listener has no connection in progress.
std::vector<std::string> events_of(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    host_string host("127.0.0.1");
    host_string path("/events/" + lower);
    host_string headers;
    host_string body;
    const int status =
        HttpGetRequest(&host, std::atoi(port_of("CONTROL").c_str()), &path, &headers, &body);
    EXPECT_EQ(status, 200) << name;
    std::vector<std::string> events;
    const std::string& text = body.text();
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        events.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return events;
}

TEST(HttpsCommands, GetAndPostThenLast) {
    const auto get = run_captured({"get", url_of("localhost", "GOOD", "/hello")});
    EXPECT_EQ(get.code, exit_ok);
    EXPECT_EQ(get.err, "");
    EXPECT_EQ(get.out, "status: 200\nConnection: close\nContent-Length: 15\n"
                       "Content-Type: text/plain\n\nhello over tls\n");
    const auto post =
        run_captured({"post", "-b", url_of("127.0.0.1", "GOOD", "/echo"), "a=1", "--then", "last"});
    EXPECT_EQ(post.code, exit_ok);
    EXPECT_EQ(post.out, "got: a=1\ngot: a=1\n");
}

struct refusal_case {
    const char* host;
    const char* listener;
    int code; // HttpLastError's reason
    const char* message;
};

// Each refusal is named from the handshake of the call itself: the listener sees exactly one
// connection per run, so a server that would serve only one still gets its reason named.
TEST(HttpsCommands, ARefusedServerIsNamedWithTheReasonOfItsOneHandshake) {
    const refusal_case cases[] = {
        {"localhost", "WRONG_NAME", QUORVEL_E_NOT_VERIFIED,
         "SSL: no alternative certificate subject name matches target host name 'localhost'"},
        {"127.0.0.1", "NO_IP", QUORVEL_E_NOT_VERIFIED,
         "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
        {"localhost", "CN_ONLY", QUORVEL_E_NOT_VERIFIED,
         "SSL: no alternative certificate subject name matches target host name 'localhost'"},
        {"localhost", "UNTRUSTED", QUORVEL_E_NOT_VERIFIED,
         "SSL certificate problem: unable to get local issuer certificate"},
        {"localhost", "EXPIRED", QUORVEL_E_NOT_VERIFIED,
         "SSL certificate problem: certificate has expired"},
        {"localhost", "TLS11", QUORVEL_E_TLS_HANDSHAKE,
         "SSL connect error: the server offers no protocol newer than TLS 1.1"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.listener);
        events_of(c.listener); // forget what came before
        const auto run = run_captured({"get", "-s", url_of(c.host, c.listener, "/hello")});
        EXPECT_EQ(last_code(), c.code);
        EXPECT_EQ(run.code, exit_request_failed);
        EXPECT_EQ(run.out, "-1\n");
        EXPECT_EQ(run.err, std::string("quorvel: ") + c.message + "\n");
        const std::vector<std::string> seen = events_of(c.listener);
        // One connection, and no request on it: OpenSSL refuses during the handshake, Schannel
        // after it, before a byte of the request.
        ASSERT_EQ(seen.size(), 1u) << ::testing::PrintToString(seen);
        EXPECT_EQ(seen[0].rfind("handshake", 0), 0u) << seen[0];

        // A URL request says the same, its -w the status it never got.
        const auto any = run_captured({"-w", "%{http_code}", url_of(c.host, c.listener, "/hello")});
        EXPECT_EQ(last_code(), c.code);
        EXPECT_EQ(any.code, exit_request_failed);
        EXPECT_EQ(any.out, "000");
        EXPECT_EQ(any.err, std::string("quorvel: ") + c.message + "\n");
        EXPECT_EQ(events_of(c.listener).size(), 1u);
    }
}

TEST(HttpsCommands, UrlRequestOverTls) {
    const auto run =
        run_captured({"-i", "-X", "POST", "-d", "{\"a\":1}", "-H", "Content-Type: application/json",
                      url_of("localhost", "GOOD", "/echo")});
    EXPECT_EQ(run.code, exit_ok);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
                       "Connection: close\r\n\r\ngot: {\"a\":1}");
}

TEST(HttpsCommands, APlainServerIsAHandshakeThatFailed) {
    const auto run = run_captured({"get", "-s", url_of("127.0.0.1", "HELLO", "/")});
    EXPECT_EQ(last_code(), QUORVEL_E_TLS_HANDSHAKE);
    EXPECT_EQ(run.code, exit_request_failed);
    EXPECT_EQ(run.err.rfind("quorvel: SSL connect error", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}

} // namespace
