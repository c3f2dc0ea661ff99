// The program's forms of a target: a URL read by the library's parser, with http:// put in front
// when the URL names no scheme, and the words HOST PORT PATH, which go to the export as given.
#include "target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct url_case {
    const char* url;
    const char* host; // nullptr: refused, with `reason` a part of the library's reason
    bool secure;
    int port;
    const char* path;
    const char* reason;
};

TEST(ReadUrl, LeavingOutTheSchemeMeansHttpAndTheLibraryJudgesTheRest) {
    const url_case cases[] = {
        {"127.0.0.1:8080/x", "127.0.0.1", false, 8080, "/x", nullptr},
        {"localhost", "localhost", false, 80, "/", nullptr},
        {"h?q=1", "h", false, 80, "/?q=1", nullptr},
        // A "://" after the host belongs to the path or query, not to a scheme.
        {"h/p?next=http://x", "h", false, 80, "/p?next=http://x", nullptr},
        {"HTTPS://Example.org/A?b=1", "Example.org", true, 443, "/A?b=1", nullptr},
        {"hTtP://h:8080", "h", false, 8080, "/", nullptr},
        // Any other scheme is named as one, not read as a host called "ftp".
        {"ftp://h/", nullptr, false, 0, nullptr, "only http:// and https://"},
        {"FTP://h/", nullptr, false, 0, nullptr, "only http:// and https://"},
        {"[::1]:8080/", "::1", false, 8080, "/", nullptr},
        {"[fe80::1%25eth0]/", nullptr, false, 0, nullptr, "zone identifiers"},
        {":8080/p", nullptr, false, 0, nullptr, "No host part"},
        {"no..such.host/", nullptr, false, 0, nullptr, "neither a host name"},
        {"h/a b", nullptr, false, 0, nullptr, "percent-encode"},
        {"http://user@h/", nullptr, false, 0, nullptr, "user information"},
        {"h:65536/", nullptr, false, 0, nullptr, "Port number"},
    };
    for (const url_case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string why;
        const auto url = read_url(c.url, why);
        if (c.host == nullptr) {
            ASSERT_FALSE(url);
            EXPECT_EQ(why.rfind("URL rejected: ", 0), 0u) << why;
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            continue;
        }
        ASSERT_TRUE(url) << why;
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->secure, c.secure);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->target, c.path);
    }
}

// The exports hear of TLS through the host text alone: "https://HOST", never the port.
TEST(ReadUrl, HttpsGoesToTheExportsAsTheSchemeBeforeTheHost) {
    const struct {
        const char* url;
        const char* host_text;
    } cases[] = {
        {"https://127.0.0.1:8443/a", "https://127.0.0.1"},
        {"hTTps://localhost/", "https://localhost"},
        {"http://127.0.0.1/", "127.0.0.1"},
        {"localhost:8080", "localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string why;
        const auto url = read_url(c.url, why);
        ASSERT_TRUE(url) << why;
        EXPECT_EQ(export_host_text(*url), c.host_text);
    }
}

struct take_case {
    std::vector<std::string> args;
    const char* host; // nullptr: refused, with `error` a part of the message
    int port;
    const char* path;
    std::size_t left; // operands left after the target
    const char* error;
};

TEST(TakeTarget, ChoosesBetweenHostPortPathAndUrl) {
    const take_case cases[] = {
        // HOST and PATH of the three words go out as given, for the export to judge.
        {{"h", "8080", "/x y"}, "h", 8080, "/x y", 0, nullptr},
        {{"h", "8080", "", "data"}, "h", 8080, "", 1, nullptr},
        {{"h", "8080", "x\r\n"}, "h", 8080, "x\r\n", 0, nullptr},
        {{"no..such.host", "80", "/"}, "no..such.host", 80, "/", 0, nullptr},
        {{"h:8080/x", "data"}, "h", 8080, "/x", 1, nullptr},
        {{"h", "data"}, "h", 80, "/", 1, nullptr},
        {{"http://h", "8080", "/p"}, "h", 80, "/", 2, nullptr},
        {{"h", "0", "/"}, nullptr, 0, nullptr, 0, "not a port number (1 to 65535): 0"},
        {{"h", "8080"}, nullptr, 0, nullptr, 0, "the PATH is missing"},
        {{}, nullptr, 0, nullptr, 0, "missing the target"},
        {{"http://h:0/", "d"}, nullptr, 0, nullptr, 0, "URL rejected: Port number"},
    };
    for (const take_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        quorvel::absolute_url out;
        std::string error;
        const bool taken = take_target(args, out, error);
        if (c.host == nullptr) {
            ASSERT_FALSE(taken);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(taken) << error;
        EXPECT_FALSE(out.secure);
        EXPECT_EQ(out.host, c.host);
        EXPECT_EQ(out.port, c.port);
        EXPECT_EQ(out.target, c.path);
        EXPECT_EQ(args.size(), c.left);
    }
}

} // namespace
