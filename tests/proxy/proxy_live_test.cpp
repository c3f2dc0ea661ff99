// HttpRequest through a real HTTP proxy on loopback (tinyproxy, started by scripts/test/proxy.sh
// around this program, with the scripted TLS peer of scripts/tls as the servers behind it):
// plain requests in absolute form, https through a CONNECT tunnel with the server's certificate
// verified end to end, Basic credentials to the proxy and never to the server, NO_PROXY, and
// scripted proxies that refuse the tunnel or close.
//
// The stage passes QUORVEL_PROXY_PORT (a proxy that takes anyone from loopback) and
// QUORVEL_PROXY_AUTH_PORT (one that wants Basic credentials "quorvel" / "pa.ss-1").
#include "export_call.h"
#include "support/environment.h"
#include "support/loopback_server.h"
#include "tls_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace quorvel::test {
namespace {

// The proxy's credentials as a proxy setting may write them: percent-encoded, even where a
// byte needs no escape.
const std::string auth_user_info = "quorvel:pa%2Ess-1";

int stage_port(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        ADD_FAILURE() << name << " is not set: run this program through scripts/test/proxy.sh";
        return 0;
    }
    return std::atoi(value);
}

std::string proxy_url(const std::string& user_info = "") {
    return "http://" + (user_info.empty() ? "" : user_info + "@") +
           "127.0.0.1:" + std::to_string(stage_port("QUORVEL_PROXY_PORT"));
}

std::string auth_proxy_url(const std::string& user_info) {
    return "http://" + (user_info.empty() ? "" : user_info + "@") +
           "127.0.0.1:" + std::to_string(stage_port("QUORVEL_PROXY_AUTH_PORT"));
}

// Every variable a proxy choice reads, cleared for the test and put back after it.
struct clean_environment : scoped_environment {
    clean_environment() {
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            set(name, std::nullopt);
    }
};

std::string plain_url(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(peer_port("PLAIN")) + path;
}

std::string secure_url(const std::string& listener, const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(peer_port(listener)) + path;
}

// The bytes of a request as the peer's /request path hands them back: hexadecimal.
std::string unhex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

TEST(ProxyLive, PlainThroughTheProxy) {
    clean_environment environment;
    environment.set("http_proxy", proxy_url());
    const export_call call = call_request("GET", plain_url("/request"), "", "", 10000);
    ASSERT_EQ(call.result, 200) << last_reason().message;
    const std::string seen = unhex(call.body);
    // The server got the request from the proxy: origin form again, with the proxy's Via.
    EXPECT_EQ(seen.rfind("GET /request HTTP/1.1\r\n", 0), 0u) << seen;
    EXPECT_NE(seen.find("\r\nVia: "), std::string::npos) << seen;
    EXPECT_EQ(last_reason().code, 0);
}

TEST(ProxyLive, SecureThroughTheTunnel) {
    clean_environment environment;
    environment.set("HTTPS_PROXY", proxy_url());
    const export_call call = call_request("GET", secure_url("GOOD", "/request"), "", "", 10000);
    ASSERT_EQ(call.result, 200) << last_reason().message;
    const std::string seen = unhex(call.body);
    // End to end: the request went through the tunnel untouched, so the proxy added nothing.
    EXPECT_EQ(seen.rfind("GET /request HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u) << seen;
    EXPECT_EQ(seen.find("Via:"), std::string::npos) << seen;
}

// The server's certificate is checked through the tunnel exactly as without a proxy.
TEST(ProxyLive, CertificateStillVerified) {
    clean_environment environment;
    environment.set("https_proxy", proxy_url());
    for (const char* listener : {"WRONG_NAME", "UNTRUSTED", "EXPIRED"}) {
        SCOPED_TRACE(listener);
        const export_call call = call_request("GET", secure_url(listener, "/hello"), "", "", 10000);
        EXPECT_EQ(call.result, -1);
        EXPECT_EQ(call.body, "");
        EXPECT_EQ(last_reason().code, QUORVEL_E_NOT_VERIFIED) << last_reason().message;
        EXPECT_FALSE(has_request(peer_events(listener)));
    }
}

TEST(ProxyLive, BasicCredentials) {
    clean_environment environment;
    environment.set("http_proxy", auth_proxy_url(auth_user_info))
        .set("https_proxy", auth_proxy_url(auth_user_info));
    const export_call plain = call_request("GET", plain_url("/request"), "", "", 10000);
    ASSERT_EQ(plain.result, 200) << last_reason().message;
    // The proxy takes its credentials off; the server never sees them.
    EXPECT_EQ(unhex(plain.body).find("Proxy-Authorization"), std::string::npos);
    const export_call secure = call_request("GET", secure_url("GOOD", "/request"), "", "", 10000);
    ASSERT_EQ(secure.result, 200) << last_reason().message;
    EXPECT_EQ(unhex(secure.body).find("Proxy-Authorization"), std::string::npos);
}

struct refusal_row {
    const char* why;
    std::string user_info;
    int status; // tinyproxy's answer
};

TEST(ProxyLive, CredentialsRefused) {
    peer_events("GOOD"); // what earlier tests left
    const refusal_row rows[] = {
        {"no credentials: 407", "", 407},
        {"a wrong password: tinyproxy answers 401, not 407", "quorvel:wrong", 401},
    };
    for (const refusal_row& row : rows) {
        SCOPED_TRACE(row.why);
        clean_environment environment;
        environment.set("http_proxy", auth_proxy_url(row.user_info))
            .set("https_proxy", auth_proxy_url(row.user_info));
        // Plain: the proxy's answer is the answer, as curl hands it back.
        const export_call plain = call_request("GET", plain_url("/hello"), "", "", 10000);
        EXPECT_EQ(plain.result, row.status);
        // https: the proxy's answer is never taken for the server's.
        const export_call secure = call_request("GET", secure_url("GOOD", "/hello"), "", "", 10000);
        EXPECT_EQ(secure.result, -1);
        EXPECT_EQ(secure.headers, "");
        EXPECT_EQ(secure.body, "");
        const reason why = last_reason();
        EXPECT_EQ(why.code, QUORVEL_E_RECEIVE);
        EXPECT_EQ(why.message, "CONNECT tunnel failed, response " + std::to_string(row.status));
    }
    EXPECT_FALSE(has_request(peer_events("GOOD")));
}

struct no_proxy_row {
    const char* why;
    std::string no_proxy;
    bool direct;
};

// A proxy that is not there: a request that goes through it fails to connect to it; one that
// NO_PROXY exempts reaches the server directly.
TEST(ProxyLive, NoProxyRows) {
    const no_proxy_row rows[] = {
        {"no exemption", "", false},
        {"the address", "127.0.0.1", true},
        {"every host", "*", true},
        {"CIDR", "127.0.0.0/8", true},
        {"another address", "127.0.0.2", false},
        {"the address on another port", "127.0.0.1:1", false},
        {"the address on the server's port", "127.0.0.1:" + std::to_string(peer_port("GOOD")),
         true},
        {"a name is not its address", "localhost", false},
    };
    const std::uint16_t nobody = closed_port();
    for (const no_proxy_row& row : rows) {
        SCOPED_TRACE(row.why);
        clean_environment environment;
        environment.set("HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(nobody))
            .set("NO_PROXY",
                 row.no_proxy.empty() ? std::nullopt : std::optional<std::string>(row.no_proxy));
        const export_call call = call_request("GET", secure_url("GOOD", "/hello"), "", "", 10000);
        if (row.direct) {
            EXPECT_EQ(call.result, 200) << last_reason().message;
        } else {
            EXPECT_EQ(call.result, -1);
            const reason why = last_reason();
            EXPECT_EQ(why.code, QUORVEL_E_CONNECT);
            EXPECT_NE(why.message.find("port " + std::to_string(nobody)), std::string::npos)
                << why.message;
        }
    }
}

struct scripted_row {
    const char* why;
    bool secure;
    std::string answer; // the scripted proxy's answer to the first request, then it closes
    int result;
    int code;
    std::string message;
};

TEST(ProxyLive, ScriptedProxies) {
    const scripted_row rows[] = {
        {"407 to CONNECT", true,
         "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 9\r\n\r\nnot yours", -1,
         QUORVEL_E_RECEIVE, "CONNECT tunnel failed, response 407"},
        {"502 to CONNECT", true, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", -1,
         QUORVEL_E_RECEIVE, "CONNECT tunnel failed, response 502"},
        {"a close before answering CONNECT", true, "", -1, QUORVEL_E_RECEIVE,
         "Proxy CONNECT aborted"},
        {"a close before answering a plain request: no answer began, as without a proxy", false, "",
         0, QUORVEL_E_EMPTY_REPLY, "Empty reply from server"},
    };
    for (const scripted_row& row : rows) {
        SCOPED_TRACE(row.why);
        loopback_server proxy(loopback_server::reply(row.answer));
        clean_environment environment;
        environment.set("all_proxy", "http://u:p@127.0.0.1:" + std::to_string(proxy.port()));
        const std::string url = row.secure ? "https://origin.test:8443/x" : "http://origin.test/x";
        const export_call call = call_request("GET", url, "", "", 10000);
        EXPECT_EQ(call.result, row.result);
        EXPECT_EQ(call.body, "");
        const reason why = last_reason();
        EXPECT_EQ(why.code, row.code);
        EXPECT_EQ(why.message, row.message);
        const std::string sent = proxy.requests().at(0);
        EXPECT_EQ(sent.rfind(row.secure ? "CONNECT origin.test:8443 HTTP/1.1\r\n"
                                        : "GET http://origin.test/x HTTP/1.1\r\n",
                             0),
                  0u)
            << sent;
        EXPECT_NE(sent.find("\r\nProxy-Authorization: Basic dTpw\r\n"), std::string::npos);
    }
}

// A setting that cannot be used fails the call before anything connects: never directly.
TEST(ProxyLive, UnusableSettingFailsTheCall) {
    peer_events("PLAIN"); // what earlier tests left
    clean_environment environment;
    environment.set("http_proxy", "socks5://127.0.0.1:1080");
    const export_call call = call_request("GET", plain_url("/hello"), "", "", 10000);
    EXPECT_EQ(call.result, -1);
    EXPECT_EQ(last_reason().code, QUORVEL_E_CONNECT);
    EXPECT_FALSE(has_request(peer_events("PLAIN")));
}

} // namespace
} // namespace quorvel::test
