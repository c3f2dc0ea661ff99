// The host program over https, against the scripted TLS peer of scripts/tls (started around this
// program by scripts/tls/with-peer.sh): answers as over http, and one line on standard error that
// names why a server was refused.
#include "run_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using quorvel::test::run_captured;

// "https://HOST:PORT/PATH" for the peer's listener `name` (as in QUORVEL_TLS_PORT_GOOD).
std::string url_of(const std::string& host, const std::string& name, const std::string& path) {
    const std::string variable = "QUORVEL_TLS_PORT_" + name;
    const char* port = std::getenv(variable.c_str());
    if (port == nullptr) {
        ADD_FAILURE() << variable << " is not set: run this program through "
                      << "scripts/tls/with-peer.sh";
        return {};
    }
    return "https://" + host + ":" + port + path;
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
    const char* message;
};

TEST(HttpsCommands, ARefusedServerIsNamedWithTheReason) {
    const refusal_case cases[] = {
        {"localhost", "WRONG_NAME",
         "no alternative certificate subject name matches target host name 'localhost'"},
        {"127.0.0.1", "NO_IP",
         "no alternative certificate subject name matches target host name '127.0.0.1'"},
        {"localhost", "CN_ONLY",
         "no alternative certificate subject name matches target host name 'localhost'"},
        {"localhost", "UNTRUSTED",
         "SSL certificate problem: unable to get local issuer certificate"},
        {"localhost", "EXPIRED", "SSL certificate problem: certificate has expired"},
        {"localhost", "TLS11",
         "SSL connect error: the server offers no protocol newer than TLS 1.1"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.listener);
        const auto run = run_captured({"get", "-s", url_of(c.host, c.listener, "/hello")});
        EXPECT_EQ(run.code, exit_request_failed);
        EXPECT_EQ(run.out, "-1\n");
        EXPECT_EQ(run.err, std::string("quorvel: ") + c.message + "\n");
        // A URL request says the same, its -w the status it never got.
        const auto any = run_captured({"-w", "%{http_code}", url_of(c.host, c.listener, "/hello")});
        EXPECT_EQ(any.code, exit_request_failed);
        EXPECT_EQ(any.out, "000");
        EXPECT_EQ(any.err, std::string("quorvel: ") + c.message + "\n");
    }
}

TEST(HttpsCommands, UrlRequestOverTls) {
    const auto run =
        run_captured({"-i", "-X", "POST", "-d", "{\"a\":1}", "-H", "Content-Type: application/json",
                      url_of("localhost", "GOOD", "/echo")});
    EXPECT_EQ(run.code, exit_ok);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "HTTP/1.1 200 OK\nContent-Type: text/plain\nContent-Length: 12\n"
                       "Connection: close\n\ngot: {\"a\":1}");
}

TEST(HttpsCommands, APlainServerIsAHandshakeThatFailed) {
    const auto run = run_captured({"get", "-s", url_of("127.0.0.1", "HELLO", "/")});
    EXPECT_EQ(run.code, exit_request_failed);
    EXPECT_EQ(run.err.rfind("quorvel: SSL connect error", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}

} // namespace
