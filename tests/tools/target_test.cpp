// Reading request targets: URLs with and without a scheme, and the HOST PORT PATH form.
#include "target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct url_case {
    const char* url;
    const char* host; // nullptr: refused, with `error` a part of the message
    int port;
    const char* path;
    const char* error;
};

const url_case url_cases[] = {
    {"http://127.0.0.1:8080/x", "127.0.0.1", 8080, "/x", nullptr},
    {"127.0.0.1:8080/x", "127.0.0.1", 8080, "/x", nullptr},
    {"HTTP://Example.org/A?b=1", "Example.org", 80, "/A?b=1", nullptr},
    {"hTtP://h", "h", 80, "/", nullptr},
    {"localhost", "localhost", 80, "/", nullptr},
    {"h:/p", "h", 80, "/p", nullptr},
    {"h?q=1", "h", 80, "/?q=1", nullptr},
    {"h/p#frag", "h", 80, "/p", nullptr},
    {"h:65535/", "h", 65535, "/", nullptr},
    {"no..such.host/", "no..such.host", 80, "/", nullptr},
    {"my_host-1.example/", "my_host-1.example", 80, "/", nullptr},
    {"http://h/a b%20c", "h", 80, "/a b%20c", nullptr},
    {"https://h/x", "h", 443, "/x", nullptr},
    {"HTTPS://h:8443", "h", 8443, "/", nullptr},
    {"https://h:/", "h", 443, "/", nullptr},
    {"https://user@h/", nullptr, 0, nullptr, "user information"},
    {"httpsx://h/", nullptr, 0, nullptr, "httpsx is not supported"},
    {"ftp://h/", nullptr, 0, nullptr, "ftp is not supported"},
    {"http://[::1]:8080/", nullptr, 0, nullptr, "IPv6 addresses are not supported"},
    {"[::1]/", nullptr, 0, nullptr, "IPv6 addresses are not supported"},
    {"http://user:pw@h/", nullptr, 0, nullptr, "user information"},
    {"http://h:0/", nullptr, 0, nullptr, "not a port number"},
    {"http://h:65536/", nullptr, 0, nullptr, "not a port number"},
    {"http://h:80x/", nullptr, 0, nullptr, "not a port number"},
    {"http://h:-1/", nullptr, 0, nullptr, "not a port number"},
    {"http:///p", nullptr, 0, nullptr, "no host"},
    {":8080/p", nullptr, 0, nullptr, "no host"},
    {"http://h%41/", nullptr, 0, nullptr, "not an IPv4 address or a host name"},
};

TEST(ParseUrl, ReadsOrRefusesEachForm) {
    for (const url_case& c : url_cases) {
        SCOPED_TRACE(c.url);
        target out;
        std::string error;
        const bool ok = parse_url(c.url, out, error);
        if (c.host != nullptr) {
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(out.host, c.host);
            EXPECT_EQ(out.port, c.port);
            EXPECT_EQ(out.path, c.path);
        } else {
            ASSERT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // Every refusal says what the program does support.
            EXPECT_NE(error.find("http and https to an IPv4 address or a host name"),
                      std::string::npos)
                << error;
        }
    }
}

// The library hears of TLS through the host text alone: "https://HOST", never the port.
TEST(ParseUrl, HttpsGoesToTheLibraryAsTheSchemeBeforeTheHost) {
    const struct {
        const char* url;
        bool secure;
        const char* host_text;
    } cases[] = {
        {"https://127.0.0.1:8443/a", true, "https://127.0.0.1"},
        {"hTTps://localhost/", true, "https://localhost"},
        {"http://127.0.0.1/", false, "127.0.0.1"},
        {"localhost:8080", false, "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        target out;
        std::string error;
        ASSERT_TRUE(parse_url(c.url, out, error)) << error;
        EXPECT_EQ(out.secure, c.secure);
        EXPECT_EQ(out.host_text(), c.host_text);
    }
}

struct take_case {
    std::vector<std::string> args;
    bool ok;
    const char* host;
    int port;
    const char* path;
    std::size_t left; // operands left after the target
};

TEST(TakeTarget, ChoosesBetweenHostPortPathAndUrl) {
    const take_case cases[] = {
        {{"h", "8080", "/x y"}, true, "h", 8080, "/x y", 0},
        {{"h", "8080", "", "data"}, true, "h", 8080, "", 1},
        {{"h", "8080", "x\r\n"}, true, "h", 8080, "x\r\n", 0}, // goes out as it stands
        {{"h:8080/x", "data"}, true, "h", 8080, "/x", 1},
        {{"h", "data"}, true, "h", 80, "/", 1},
        {{"http://h", "8080", "/p"}, true, "h", 80, "/", 2},
        {{"h", "0", "/"}, false, "", 0, "", 0},
        {{"h", "8080"}, false, "", 0, "", 0},
        {{}, false, "", 0, "", 0},
    };
    for (const take_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        target out;
        std::string error;
        ASSERT_EQ(take_target(args, out, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(out.host, c.host);
        EXPECT_EQ(out.port, c.port);
        EXPECT_EQ(out.path, c.path);
        EXPECT_EQ(args.size(), c.left);
    }
}

} // namespace
