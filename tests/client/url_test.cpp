// Absolute URLs: what a request is built from, and every form that must be refused before
// anything connects. Each row names the rule it stands for.
#include "client/url.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {
namespace {

struct accepted_case {
    std::string url;
    bool secure;
    std::string host;
    int port;
    std::string target;
    std::string host_field;
};

TEST(AbsoluteUrl, ReadsTheParts) {
    const accepted_case cases[] = {
        // Default ports: 80 for http, 443 for https (RFC 9110 §4.2.1, §4.2.2); the Host field
        // leaves a default port out and names any other (RFC 9110 §7.2).
        {"http://example.org/a", false, "example.org", 80, "/a", "example.org"},
        {"https://example.org/a", true, "example.org", 443, "/a", "example.org"},
        {"http://127.0.0.1:8080/x?y=1", false, "127.0.0.1", 8080, "/x?y=1", "127.0.0.1:8080"},
        {"https://h:8443/", true, "h", 8443, "/", "h:8443"},
        {"http://h:443/", false, "h", 443, "/", "h:443"}, // 443 is not http's default
        {"https://h:80/", true, "h", 80, "/", "h:80"},    // nor 80 https's
        {"http://h:80/", false, "h", 80, "/", "h"},       // an explicit default is still default
        {"http://h:/", false, "h", 80, "/", "h"},         // empty port: default (RFC 3986 §3.2.3)
        {"http://h:00080/", false, "h", 80, "/", "h"},    // leading zeros are still decimal
        {"http://h:1/", false, "h", 1, "/", "h:1"},       // lowest port
        {"http://h:65535/", false, "h", 65535, "/", "h:65535"}, // highest port
        // The scheme is case-insensitive (RFC 3986 §3.1); the host keeps the caller's case.
        {"HTTP://Example.ORG/", false, "Example.ORG", 80, "/", "Example.ORG"},
        {"hTTpS://h/", true, "h", 443, "/", "h"},
        // An empty path is "/" on the request line (RFC 9112 §3.2.1), also before a query.
        {"http://h", false, "h", 80, "/", "h"},
        {"http://h?q=1", false, "h", 80, "/?q=1", "h"},
        {"http://h:81?q", false, "h", 81, "/?q", "h:81"},
        // The fragment never goes on the wire (RFC 9110 §7.1), wherever it starts.
        {"http://h/p?q#frag", false, "h", 80, "/p?q", "h"},
        {"http://h#frag", false, "h", 80, "/", "h"},
        {"http://h:81#x/y?z", false, "h", 81, "/", "h:81"},
        // Path and query go out as written: percent-encoding, dots and odd bytes untouched.
        {"http://h/a%20b/../c;p=1?x=%41&y=/?#", false, "h", 80, "/a%20b/../c;p=1?x=%41&y=/?", "h"},
        {"http://h//double", false, "h", 80, "//double", "h"},
        // Names: letters, digits, '-' and '_' in labels between dots.
        {"http://my-host_1.example/", false, "my-host_1.example", 80, "/", "my-host_1.example"},
        {"http://localhost/", false, "localhost", 80, "/", "localhost"},
        {"http://1host.example/", false, "1host.example", 80, "/", "1host.example"},
        {"http://255.255.255.255/", false, "255.255.255.255", 80, "/", "255.255.255.255"},
        {"http://0.0.0.0/", false, "0.0.0.0", 80, "/", "0.0.0.0"}, // a lone 0 is no leading zero
        // A label that begins like a hexadecimal number, in a name no resolver reads as one.
        {"http://0x7f.example/", false, "0x7f.example", 80, "/", "0x7f.example"},
        {"http://deadbeef/", false, "deadbeef", 80, "/", "deadbeef"},
    };
    for (const accepted_case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto url = parse_absolute_url(c.url);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->secure, c.secure);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->target, c.target);
        EXPECT_EQ(url->host_field(), c.host_field);
    }
}

// The address of a host that is one is read once, by the one strict rule, into the value that
// the connect and the certificate check use; a name has none.
TEST(AbsoluteUrl, AnAddressIsReadOnceIntoItsValue) {
    const struct {
        const char* url;
        std::optional<std::uint32_t> address;
    } cases[] = {
        {"http://127.0.0.1/", 0x7F000001u},       {"http://10.20.30.40:81/", 0x0A141E28u},
        {"http://255.255.255.255/", 0xFFFFFFFFu}, {"http://0.0.0.0/", 0u},
        {"http://localhost/", std::nullopt},      {"http://1host.example/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto url = parse_absolute_url(c.url);
        ASSERT_TRUE(url.has_value());
        ASSERT_EQ(url->address.has_value(), c.address.has_value());
        if (c.address) {
            EXPECT_EQ(url->address->v4_value(), *c.address);
        }
    }
    EXPECT_EQ(endpoint_of("https://192.168.1.2", 443).address->v4_value(), 0xC0A80102u);
    EXPECT_EQ(endpoint_of("example.test", 80).address, std::nullopt);
}

// An IPv6 address stands in brackets in a URL (RFC 3986 §3.2.2) and in the Host field (RFC 9110
// §7.2); its bytes are read once. The exports' host texts take it bare or in brackets.
TEST(AbsoluteUrl, AnIpv6AddressInBracketsIsReadOnce) {
    const auto url = parse_absolute_url("https://[2001:DB8::1]:8443/p?q");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host, "2001:DB8::1");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->target, "/p?q");
    EXPECT_EQ(url->host_field(), "[2001:DB8::1]:8443");
    ASSERT_TRUE(url->address.has_value());
    EXPECT_EQ(url->address, parse_ip_address("2001:db8::1"));
    EXPECT_EQ(parse_absolute_url("http://[::1]/")->host_field(), "[::1]");
    EXPECT_EQ(parse_absolute_url("http://[::1]")->target, "/");

    for (const char* text : {"::1", "[::1]", "http://[::1]", "https://::1"}) {
        SCOPED_TRACE(text);
        const absolute_url where = endpoint_of(text, 8080);
        EXPECT_EQ(where.host, "::1");
        EXPECT_EQ(where.address, parse_ip_address("::1"));
    }
}

// Every refusal says why, in one line.
TEST(AbsoluteUrl, ARefusalSaysWhy) {
    const struct {
        const char* url;
        const char* words;
    } cases[] = {
        {"ftp://h/", "only http:// and https://"},
        {"http://u@h/", "user information"},
        {"http://[fe80::1%25eth0]/", "zone identifiers"},
        {"http://[::1/", "closing bracket"},
        {"http://[::g]/", "not an IPv6 address"},
        {"http://[::1]x/", "not a port"},
        {"http://h:0/", "Port number"},
        {"http:///", "No host part"},
        {"http://127.0.0.010/", "other than dotted decimal"},
        {"http://h!/", "neither a host name nor an IP address"},
        {"http://h/a b", "percent-encode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string why;
        EXPECT_FALSE(parse_absolute_url(c.url, &why).has_value());
        EXPECT_EQ(why.rfind("URL rejected: ", 0), 0u) << why;
        EXPECT_NE(why.find(c.words), std::string::npos) << why;
    }
}

TEST(AbsoluteUrl, RefusesWhatCannotGoOutAsWritten) {
    const struct {
        std::string url;
        const char* why;
    } cases[] = {
        {"", "empty"},
        {"ftp://h/", "another scheme"},
        {"httpx://h/", "a scheme that only begins like http"},
        {"http:/h/", "no authority"},
        {"//h/", "no scheme"},
        {"h/", "no scheme"},
        {"http://", "no host"},
        {"http:///p", "no host"},
        {"http://:80/", "no host before the port"},
        {"http://user@h/", "user information (RFC 3986 §3.2.1)"},
        {"http://user:pw@h/", "user information with a password"},
        {"http://@h/", "empty user information"},
        {"http://[fe80::1%25en0]/", "an IPv6 zone (RFC 6874): an interface of this machine"},
        {"http://::1/", "IPv6 without brackets (RFC 3986 §3.2.2)"},
        {"http://[127.0.0.1]/", "IPv4 in brackets"},
        {"http://[::1]]/", "a stray bracket"},
        {"http://h:0/", "port 0"},
        {"http://h:65536/", "port above 65535"},
        {"http://h:99999999999999999999999/", "port beyond 64 bits"},
        {"http://h:8x/", "port with a letter"},
        {"http://h:-1/", "negative port"},
        {"http://h:+80/", "port with a sign"},
        {"http://h:80:81/", "two ports"},
        {"http://h./", "empty last label"},
        {"http://.h/", "empty first label"},
        {"http://a..b/", "empty label inside"},
        {"http://h%41/", "percent-encoded host"},
        {"http://h!/", "punctuation in a name"},
        {"http://1.2.3/", "three-part number: a resolver reads it as an address of its own"},
        {"http://1.2.3.4.5/", "five parts"},
        {"http://256.1.1.1/", "part above 255"},
        {"http://1.2.3.4./", "trailing dot after an address"},
        {"http://2130706433/", "a whole address as one number"},
        // Forms the C library's resolver reads as numbers of its own (inet_aton): octal parts
        // with a leading 0 (127.0.0.010 is 127.0.0.8 to it, 127.0.0.10 to a decimal reader),
        // hexadecimal parts and short forms.
        {"http://127.0.0.010/", "a part with a leading zero, octal to a resolver"},
        {"http://127.000.0.1/", "leading zeros"},
        {"http://0x7f.0.0.1/", "a hexadecimal part"},
        {"http://0X7F.1/", "a hexadecimal part, upper case, in a short form"},
        {"http://0x7f000001/", "a whole address as one hexadecimal number"},
        {"http://127.1/", "a two-part short form"},
        {"http://0x/", "a bare hexadecimal prefix"},
        {"http://" + std::string(64, 'a') + "/", "label of 64 characters"},
        {"http://" + std::string(200, 'a') + "." + std::string(60, 'b') + "/", "name above 253"},
        {"http://h/a b", "space in the path"},
        {"http://h /", "space after the host"},
        {"http://h/\t", "tab"},
        {"http://h/\r\nX: y", "CR LF: would end the request line early"},
        {"http://h/\n", "LF"},
        {"http://h/\x7F", "DEL"},
        {"http://h/\x01", "control character"},
        {"http://h/\xC3\xA4", "bytes above 0x7E: the host percent-encodes them"},
        {"http://h\xFF/", "byte above 0x7E in the host"},
        {"http://h/#\x01", "control character even inside the fragment"},
        {" http://h/", "leading space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(parse_absolute_url(c.url).has_value()) << c.url;
    }
}

// A name of exactly the longest label and the longest total length is still a name.
TEST(AbsoluteUrl, LongestNameIsAccepted) {
    const std::string label(63, 'a');
    const std::string name = label + "." + label + "." + label + "." + std::string(61, 'b');
    ASSERT_EQ(name.size(), 253u);
    const auto url = parse_absolute_url("http://" + name + "/");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host, name);
}

} // namespace
} // namespace quorvel
