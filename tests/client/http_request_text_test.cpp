// The request text HttpRequest composes: its lines in their fixed order, the Host port rule,
// when Content-Length is announced, and the caller's User-Agent in place of the library's.
#include "client/http_request_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

const std::string agent = std::string("User-Agent: Quorvel/") + QUORVEL_VERSION_STRING + "\r\n";

struct compose_case {
    const char* why;
    std::string method;
    std::string url;
    std::string fields;
    std::string data;
    std::string text;
};

TEST(HttpRequestText, LinesInTheirOrder) {
    const compose_case cases[] = {
        {"GET without data: no Content-Length", "GET", "http://h/p?q", "", "",
         "GET /p?q HTTP/1.1\r\nHost: h\r\n" + agent + "\r\n"},
        {"port not the default goes into Host", "GET", "http://h:8080/", "", "",
         "GET / HTTP/1.1\r\nHost: h:8080\r\n" + agent + "\r\n"},
        {"https default port stays out of Host", "GET", "https://h:443/", "", "",
         "GET / HTTP/1.1\r\nHost: h\r\n" + agent + "\r\n"},
        {"caller's fields after User-Agent, in order, each ending in CR LF", "GET", "http://h/",
         "B: 2\nA: 1\r\nB: 3", "",
         "GET / HTTP/1.1\r\nHost: h\r\n" + agent + "B: 2\r\nA: 1\r\nB: 3\r\n\r\n"},
        {"caller's User-Agent replaces the library's, in the caller's place", "GET", "http://h/",
         "Accept: */*\nuser-agent: mine/2", "",
         "GET / HTTP/1.1\r\nHost: h\r\nAccept: */*\r\nuser-agent: mine/2\r\n"
         "\r\n"},
        {"data announces its length, whatever the method", "DELETE", "http://h/x", "", "abc",
         "DELETE /x HTTP/1.1\r\nHost: h\r\n" + agent + "Content-Length: 3\r\n\r\nabc"},
        {"POST without data still says 0", "POST", "http://h/", "", "",
         "POST / HTTP/1.1\r\nHost: h\r\n" + agent + "Content-Length: 0\r\n\r\n"},
        {"PUT without data says 0", "PUT", "http://h/", "", "",
         "PUT / HTTP/1.1\r\nHost: h\r\n" + agent + "Content-Length: 0\r\n\r\n"},
        {"PATCH without data says 0", "PATCH", "http://h/", "", "",
         "PATCH / HTTP/1.1\r\nHost: h\r\n" + agent + "Content-Length: 0\r\n\r\n"},
        {"methods are case-sensitive: 'post' is not POST", "post", "http://h/", "", "",
         "post / HTTP/1.1\r\nHost: h\r\n" + agent + "\r\n"},
        {"data goes out byte for byte, line ends included", "PUT", "http://h/", "", "a\r\nb\nc\r",
         "PUT / HTTP/1.1\r\nHost: h\r\n" + agent + "Content-Length: 7\r\n\r\na\r\nb\nc\r"},
        {"JSON body with its type field", "POST", "http://127.0.0.1:9000/api",
         "Content-Type: application/json", "{\"a\":1}",
         "POST /api HTTP/1.1\r\nHost: 127.0.0.1:9000\r\n" + agent +
             "Content-Type: application/json\r\nContent-Length: 7\r\n\r\n"
             "{\"a\":1}"},
    };
    for (const compose_case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto url = parse_absolute_url(c.url);
        const auto fields = parse_request_fields(c.fields);
        ASSERT_TRUE(url.has_value());
        ASSERT_TRUE(fields.has_value());
        EXPECT_EQ(http_request_text(c.method, *url, *fields, c.data), c.text);
    }
}

// Through an HTTP proxy: a plain request names its target in absolute form (RFC 9112 §3.2.2) and
// carries the proxy's credentials; an https request goes through a tunnel, written as without a
// proxy, and never carries them.
TEST(HttpRequestText, ThroughAProxy) {
    proxy::server plain_proxy;
    plain_proxy.host = "proxy";
    plain_proxy.port = 3128;
    proxy::server with_credentials = plain_proxy;
    with_credentials.user = "Aladdin";
    with_credentials.password = "open sesame";
    // RFC 7617 §2's example credential.
    const std::string authorization = "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n";
    struct proxy_case {
        const char* why;
        std::string url;
        const proxy::server* via;
        std::string text;
    };
    const proxy_case cases[] = {
        {"plain: absolute form, Host as without the proxy", "http://h:8080/p?q", &plain_proxy,
         "GET http://h:8080/p?q HTTP/1.1\r\nHost: h:8080\r\n" + agent + "\r\n"},
        {"plain, default port: left out of both, as in Host", "http://h/", &plain_proxy,
         "GET http://h/ HTTP/1.1\r\nHost: h\r\n" + agent + "\r\n"},
        {"plain with credentials: Proxy-Authorization after Host", "http://h/x", &with_credentials,
         "GET http://h/x HTTP/1.1\r\nHost: h\r\n" + authorization + agent + "\r\n"},
        {"https through the tunnel: origin form, no credentials", "https://h:8443/x",
         &with_credentials, "GET /x HTTP/1.1\r\nHost: h:8443\r\n" + agent + "\r\n"},
    };
    for (const proxy_case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto url = parse_absolute_url(c.url);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(http_request_text("GET", *url, request_fields{}, "", c.via), c.text);
        EXPECT_EQ(http_request_head("GET", *url, request_fields{}, 0, c.via), c.text);
    }
}

TEST(HttpRequestText, LengthOfLargeData) {
    const std::string data(1234567, 'x');
    const auto url = parse_absolute_url("http://h/");
    ASSERT_TRUE(url.has_value());
    const std::string text = http_request_text("PUT", *url, request_fields{}, data);
    EXPECT_NE(text.find("\r\nContent-Length: 1234567\r\n"), std::string::npos);
    EXPECT_EQ(text.size() - text.find("\r\n\r\n") - 4, data.size());
}

} // namespace
} // namespace quorvel
