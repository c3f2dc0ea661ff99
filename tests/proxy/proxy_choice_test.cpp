// Which proxy a request goes through: the environment as curl reads it, NO_PROXY, the proxy
// setting's syntax, and the lists of Windows' settings. Pure functions over tables: each row
// names where its expectation comes from (curl's manual and everything.curl.dev for the
// variables, CURLOPT_NOPROXY(3) for the exemption list, Microsoft's WinHTTP and WinINet
// documentation for the settings' lists), or says that the rule is this library's own choice.
#include "proxy/bypass.h"
#include "proxy/proxy_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quorvel::proxy {
namespace {

using variables = std::map<std::string, std::string>;

environment reading(const variables& set) {
    return [set](const char* name) -> std::optional<std::string> {
        const auto found = set.find(name);
        if (found == set.end())
            return std::nullopt;
        return found->second;
    };
}

const user_settings no_settings = [](const destination&) { return std::optional<std::string>(); };

struct choice_case {
    const char* why;
    variables set;
    bool secure;
    std::string expected; // the chosen proxy's key, or empty for a direct connection
};

TEST(ProxyChoice, FromTheEnvironment) {
    const choice_case cases[] = {
        {"nothing set: direct", {}, false, ""},
        {"curl: http_proxy for http", {{"http_proxy", "http://p:3128"}}, false, "http://p:3128"},
        {"curl: HTTP_PROXY is never read (a CGI server sets it from a request's Proxy field)",
         {{"HTTP_PROXY", "http://p:3128"}},
         false,
         ""},
        {"curl: http_proxy is for http only", {{"http_proxy", "http://p:3128"}}, true, ""},
        {"curl: https_proxy for https", {{"https_proxy", "http://p:1"}}, true, "http://p:1"},
        {"curl: HTTPS_PROXY for https", {{"HTTPS_PROXY", "http://p:2"}}, true, "http://p:2"},
        {"curl: the lower case first",
         {{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:2"}},
         true,
         "http://lower:1"},
        {"curl: https_proxy is for https only", {{"https_proxy", "http://p:1"}}, false, ""},
        {"curl: all_proxy for http", {{"all_proxy", "http://a:9"}}, false, "http://a:9"},
        {"curl: ALL_PROXY for https", {{"ALL_PROXY", "http://a:9"}}, true, "http://a:9"},
        {"curl: all_proxy before ALL_PROXY",
         {{"all_proxy", "http://lower:1"}, {"ALL_PROXY", "http://upper:2"}},
         true,
         "http://lower:1"},
        {"curl: the scheme's own variable before ALL_PROXY",
         {{"ALL_PROXY", "http://all:1"}, {"HTTPS_PROXY", "http://own:2"}},
         true,
         "http://own:2"},
        {"curl: no scheme reads as http://", {{"http_proxy", "p:3128"}}, false, "http://p:3128"},
        {"curl: no port is 1080", {{"http_proxy", "http://p"}}, false, "http://p:1080"},
        {"curl: 'host:' is the default port too",
         {{"http_proxy", "http://p:"}},
         false,
         "http://p:1080"},
        {"curl: a path after the proxy is ignored",
         {{"http_proxy", "http://p:8/x/"}},
         false,
         "http://p:8"},
        {"curl: without a scheme, a '://' in the query is no scheme",
         {{"http_proxy", "user:pass@p:8/x?u=http://y"}},
         false,
         "http://user:pass@p:8"},
        {"curl: nor one after a '#'", {{"http_proxy", "p:8#socks5://y"}}, false, "http://p:8"},
        {"curl: nor one after the credentials",
         {{"http_proxy", "u@p:8/socks5://y"}},
         false,
         "http://u:@p:8"},
        {"ours: an empty variable counts as not set",
         {{"https_proxy", ""}, {"ALL_PROXY", "http://a:9"}},
         true,
         "http://a:9"},
        {"curl: credentials, percent-decoded",
         {{"http_proxy", "http://us%65r:p%40ss%3Aword@p:8"}},
         false,
         "http://user:p@ss:word@p:8"},
        {"curl: a user without a password",
         {{"http_proxy", "http://u@p:8"}},
         false,
         "http://u:@p:8"},
        {"RFC 3986: the last '@' ends the credentials",
         {{"http_proxy", "http://a@b:c@p:8"}},
         false,
         "http://a@b:c@p:8"},
        {"curl: NO_PROXY exempts from the environment's proxy",
         {{"http_proxy", "http://p:8"}, {"NO_PROXY", "h.example"}},
         false,
         ""},
        {"curl: no_proxy before NO_PROXY",
         {{"http_proxy", "http://p:8"}, {"no_proxy", "other"}, {"NO_PROXY", "h.example"}},
         false,
         "http://p:8"},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.why);
        std::optional<server> via;
        failure why;
        ASSERT_TRUE(choose({c.secure, "h.example", 80}, reading(c.set), no_settings, via, why))
            << why.message;
        EXPECT_EQ(via ? via->key() : "", c.expected);
    }
}

struct refusal_case {
    const char* why;
    std::string value;
    failure_code code;
    std::string message;
};

// A setting that cannot be used fails the call: a request meant for a proxy never goes out
// directly. The reason names the variable and never repeats credentials.
TEST(ProxyChoice, RefusedSettings) {
    const refusal_case cases[] = {
        {"curl: another scheme (curl's code is CURLE_COULDNT_CONNECT)", "socks5://u:secret@p:1080",
         failure_code::could_not_connect,
         "Unsupported proxy scheme 'socks5' in https_proxy: only http:// proxies are supported"},
        {"ours: an https:// proxy (TLS to the proxy) is not offered", "https://p:443",
         failure_code::could_not_connect,
         "Unsupported proxy scheme 'https' in https_proxy: only http:// proxies are supported"},
        {"port 0", "http://p:0", failure_code::could_not_resolve_proxy,
         "Unsupported proxy syntax in https_proxy: the port is not a number from 1 to 65535"},
        {"port above 65535", "http://p:65536", failure_code::could_not_resolve_proxy,
         "Unsupported proxy syntax in https_proxy: the port is not a number from 1 to 65535"},
        {"no host", "http://u:secret@:8", failure_code::could_not_resolve_proxy,
         "Unsupported proxy syntax in https_proxy: no host"},
        {"bad escape in the password", "http://u:%zz@p:8", failure_code::could_not_resolve_proxy,
         "Unsupported proxy syntax in https_proxy: a bad percent escape in the credentials"},
        {"escape cut off at the end", "http://u:ab%4@p:8", failure_code::could_not_resolve_proxy,
         "Unsupported proxy syntax in https_proxy: a bad percent escape in the credentials"},
        {"IPv6 without its bracket", "http://[::1:8", failure_code::could_not_resolve_proxy,
         "Unsupported proxy syntax in https_proxy: an IPv6 address without its closing bracket"},
        {"RFC 6874's zone is refused", "http://[fe80::1%25eth0]:8",
         failure_code::could_not_resolve_proxy,
         "Unsupported proxy syntax in https_proxy: the host is not an IPv6 address"},
        {"a number a resolver reads as an address", "http://127.1:8",
         failure_code::could_not_resolve_proxy,
         "Unsupported proxy syntax in https_proxy: an address that is not in dotted decimal"},
        {"a space in the host", "http://p q:8", failure_code::could_not_resolve_proxy,
         "Unsupported proxy syntax in https_proxy: a space or control character"},
        {"a host that is no name", "http://p!:8", failure_code::could_not_resolve_proxy,
         "Unsupported proxy syntax in https_proxy: the host is not a name or an address"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.why);
        std::optional<server> via;
        failure why;
        EXPECT_FALSE(
            choose({true, "h", 443}, reading({{"https_proxy", c.value}}), no_settings, via, why));
        EXPECT_FALSE(via.has_value());
        EXPECT_EQ(why.code, c.code);
        EXPECT_EQ(why.message, c.message);
        EXPECT_EQ(why.message.find("secret"), std::string::npos);
    }
    // NO_PROXY does not rescue a broken setting: what the host meant is unknown.
    std::optional<server> via;
    failure why;
    EXPECT_FALSE(choose({false, "h", 80}, reading({{"http_proxy", "ftp://p"}, {"no_proxy", "*"}}),
                        no_settings, via, why));
}

// Whatever a setting is refused for, its reason names neither the user nor the password, read
// from the environment or from the user's settings (ours: a reason may reach a log). The rows
// hold no blank or ';', which separate the entries of the settings' list.
TEST(ProxyChoice, RefusalsNeverRepeatTheCredentials) {
    const std::string values[] = {
        "socks5://alice:s3cret@p:1080",
        "ftp://alice:s3cret@p/x?u=http://y",
        "alice:s3cret@p:0",
        "alice:s3cret@p:99999/x?u=http://y",
        "alice:s3cret@p:0#a://b:c",
        "http://alice:s3cret@:8",
        "alice:s3cret@",
        "http://alice:s3cret%zz@p",
        "http://alice:s3cret@[::1:8",
        "alice:s3cret@[::1]x",
        "alice:s3cret@127.1:8",
        "alice:s3cret@p!:8",
        "alice:s3cret://p:8",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        std::optional<server> via;
        failure from_variable;
        EXPECT_FALSE(choose({true, "h", 443}, reading({{"https_proxy", value}}), no_settings, via,
                            from_variable));
        failure from_settings;
        EXPECT_FALSE(choose(
            {true, "h", 443}, reading({}),
            [&value](const destination&) { return std::optional<std::string>("https=" + value); },
            via, from_settings));
        for (const failure* why : {&from_variable, &from_settings}) {
            EXPECT_FALSE(why->message.empty());
            EXPECT_EQ(why->message.find("alice"), std::string::npos) << why->message;
            EXPECT_EQ(why->message.find("s3"), std::string::npos) << why->message;
            EXPECT_EQ(why->message.find("cret"), std::string::npos) << why->message;
        }
    }
}

TEST(ProxyChoice, ServerParts) {
    failure why;
    const auto named = parse_server("HTTP://Proxy.Example:3128/", "x", why);
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(named->host, "Proxy.Example");
    EXPECT_EQ(named->port, 3128);
    EXPECT_FALSE(named->address.has_value());
    EXPECT_EQ(named->authorization(), "");

    const auto address = parse_server("http://alice:s%20cret@10.0.0.1", "x", why);
    ASSERT_TRUE(address.has_value());
    ASSERT_TRUE(address->address.has_value());
    EXPECT_EQ(*address->address, ip_address::v4(0x0A000001u));
    EXPECT_EQ(address->port, default_port);
    EXPECT_EQ(address->authorization(), "Basic YWxpY2U6cyBjcmV0"); // base64("alice:s cret")

    const auto v6 = parse_server("http://[::1]:3128", "x", why);
    ASSERT_TRUE(v6.has_value());
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, 3128);
    ASSERT_TRUE(v6->address.has_value());
    EXPECT_TRUE(v6->address->is_v6());
    EXPECT_EQ(v6->key(), "http://[::1]:3128");

    // Other credentials are another proxy to the store of kept connections.
    const auto other = parse_server("http://alice:other@10.0.0.1", "x", why);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(address->key(), other->key());
}

struct exemption_case {
    const char* why;
    std::string list;
    std::string host;
    int port;
    bool exempt;
};

TEST(NoProxy, Exemptions) {
    const exemption_case cases[] = {
        {"CURLOPT_NOPROXY: '*' exempts every host", "*", "any.example", 80, true},
        {"CURLOPT_NOPROXY: '*' among others", "a.example, *", "b.example", 80, true},
        {"CURLOPT_NOPROXY: the host itself", "ample.com", "ample.com", 80, true},
        {"CURLOPT_NOPROXY: a name below it", "ample.com", "www.ample.com", 80, true},
        {"CURLOPT_NOPROXY: not a name that merely ends alike", "ample.com", "www.example.com", 80,
         false},
        {"CURLOPT_NOPROXY: not a longer name", "ample.com", "ample.com.org", 80, false},
        {"everything.curl.dev: a leading dot, a name below", ".example.com", "www.example.com", 80,
         true},
        {"curl 7.86: a leading dot, the name itself", ".example.com", "example.com", 80, true},
        {"ours, as Go and Python read it: '*.' as '.'", "*.example.com", "a.b.example.com", 80,
         true},
        {"letter case does not count", "Example.COM", "www.example.com", 80, true},
        {"a final dot does not count", "example.com.", "www.example.com.", 80, true},
        {"comma separated, blanks around entries", "a.test , \tb.test ,c.test", "b.test", 80, true},
        {"empty entries are skipped", ",,", "a.test", 80, false},
        {"an empty list exempts nothing", "", "a.test", 80, false},
        {"CURLOPT_NOPROXY: an address exempts itself", "10.1.2.3", "10.1.2.3", 80, true},
        {"an address never matches as a suffix", "2.3", "10.1.2.3", 80, false},
        {"another address", "10.1.2.4", "10.1.2.3", 80, false},
        {"curl 7.86: CIDR", "192.168.0.0/16", "192.168.77.1", 80, true},
        {"curl 7.86: CIDR, outside", "192.168.0.0/16", "192.169.0.1", 80, false},
        {"CIDR /0 takes every address", "0.0.0.0/0", "8.8.8.8", 80, true},
        {"CIDR /32 is one address", "127.0.0.1/32", "127.0.0.2", 80, false},
        {"CIDR: bits above 32 read as nothing", "127.0.0.1/33", "127.0.0.1", 80, false},
        {"names and addresses never match each other: no lookup", "localhost", "127.0.0.1", 80,
         false},
        {"ours: a port limits the entry to it", "a.test:8080", "a.test", 8080, true},
        {"ours: another port", "a.test:8080", "a.test", 8081, false},
        {"ours: a port on an address", "127.0.0.1:99", "127.0.0.1", 99, true},
        {"an IPv6 entry never matches an IPv4 or name host", "::1", "a.test", 80, false},
        {"CURLOPT_NOPROXY: IPv6 without brackets", "example.com,::1,localhost", "::1", 80, true},
        {"IPv6 in another spelling is the same address", "0:0::1", "::1", 80, true},
        {"IPv6 CIDR", "2001:db8::/32", "2001:db8:1::5", 80, true},
        {"IPv6 CIDR, outside", "2001:db8::/32", "2001:db9::5", 80, false},
        {"ours: IPv6 with a port, in brackets", "[::1]:8080", "::1", 8080, true},
        {"ours: IPv6 in brackets, another port", "[::1]:8080", "::1", 8081, false},
        {"an IPv4 entry never matches an IPv6 host", "0.0.0.0/0", "::1", 80, false},
    };
    for (const exemption_case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(no_proxy_exempts(c.list, c.host, c.port), c.exempt);
    }
}

struct scheme_list_case {
    const char* why;
    std::string list;
    bool secure;
    std::optional<std::string> expected;
};

TEST(WindowsSettings, ProxyForScheme) {
    const scheme_list_case cases[] = {
        {"WinHTTP: one proxy for every scheme", "proxy:8080", true, "proxy:8080"},
        {"WinHTTP: per scheme, http", "http=p1:80;https=p2:443", false, "p1:80"},
        {"WinHTTP: per scheme, https", "http=p1:80;https=p2:443", true, "p2:443"},
        {"WinHTTP: scheme names in any case", "HTTPS=p2:443", true, "p2:443"},
        {"WinHTTP: nothing for the scheme: direct", "ftp=f:21;socks=s:1080", true, std::nullopt},
        {"WinHTTP: several proxies, the first counts", "a:1; b:2", false, "a:1"},
        {"WinHTTP: blanks separate too", "http=a:1 https=b:2", true, "b:2"},
        {"an empty list", "", false, std::nullopt},
    };
    for (const scheme_list_case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(proxy_for_scheme(c.list, c.secure), c.expected);
    }
}

struct bypass_case {
    const char* why;
    std::string list;
    bool secure;
    std::string host;
    int port;
    bool exempt;
};

TEST(WindowsSettings, BypassList) {
    const bypass_case cases[] = {
        {"WinINet: <local> exempts a name without a dot", "<local>", false, "intranet", 80, true},
        {"WinINet: <local> not a name with a dot", "<local>", false, "a.example", 80, false},
        {"WinINet: <local> not a dotted address", "<local>", false, "10.0.0.1", 80, false},
        {"WinINet: <local> in any case, among others", "*.corp;<LOCAL>", false, "wiki", 80, true},
        {"WinINet: wildcard domain", "*.example.com", false, "www.example.com", 80, true},
        {"WinINet: the wildcard needs its dot", "*.example.com", false, "example.com", 80, false},
        {"WinINet: address prefix", "10.*", false, "10.20.30.40", 80, true},
        {"WinINet: address prefix, another network", "10.*", false, "110.0.0.1", 80, false},
        {"WinINet: a name without wildcard is the name only", "example.com", false,
         "www.example.com", 80, false},
        {"WinINet: several wildcards", "*intra*", false, "my.intranet.test", 80, true},
        {"letter case does not count", "*.EXAMPLE.com", false, "a.example.COM", 80, true},
        {"WinINet: a scheme limits the entry", "https://*.example.com", false, "a.example.com", 80,
         false},
        {"WinINet: the entry's scheme", "https://*.example.com", true, "a.example.com", 443, true},
        {"WinINet: a port limits the entry", "a.test:8080", false, "a.test", 8080, true},
        {"WinINet: another port", "a.test:8080", false, "a.test", 80, false},
        {"separators: ';', blanks and commas", "x.test, y.test z.test", false, "z.test", 80, true},
        {"an empty list", "", false, "a", 80, false},
    };
    for (const bypass_case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(bypass_list_exempts(c.list, c.secure, c.host, c.port), c.exempt);
    }
}

// The user's settings count only when no variable names a proxy; NO_PROXY exempts from them too.
TEST(ProxyChoice, UserSettings) {
    int asked = 0;
    const user_settings settings = [&asked](const destination& to) {
        ++asked;
        return std::optional<std::string>(to.secure ? "http=a:1;https=b:2" : "http=a:1");
    };
    std::optional<server> via;
    failure why;
    ASSERT_TRUE(choose({true, "h.example", 443}, reading({}), settings, via, why));
    ASSERT_TRUE(via.has_value());
    EXPECT_EQ(via->key(), "http://b:2");

    ASSERT_TRUE(choose({true, "h.example", 443}, reading({{"HTTPS_PROXY", "http://env:3"}}),
                       settings, via, why));
    EXPECT_EQ(via->key(), "http://env:3");
    EXPECT_EQ(asked, 1);

    ASSERT_TRUE(
        choose({true, "h.example", 443}, reading({{"no_proxy", "example"}}), settings, via, why));
    EXPECT_FALSE(via.has_value());

    // A proxy without a port in the settings: port 80, as the system's clients read it.
    const user_settings portless = [](const destination&) {
        return std::optional<std::string>("proxy");
    };
    ASSERT_TRUE(choose({false, "h", 80}, reading({}), portless, via, why));
    EXPECT_EQ(via->key(), "http://proxy:80");

    // The settings name no proxy for https: direct.
    ASSERT_TRUE(choose(
        {true, "h", 443}, reading({}),
        [](const destination&) { return std::optional<std::string>("http=a:1"); }, via, why));
    EXPECT_FALSE(via.has_value());
}

} // namespace
} // namespace quorvel::proxy
