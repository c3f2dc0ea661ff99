// Reading the scheme of a request export's host text.
#include "client/url.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::test {
namespace {

struct endpoint_case {
    const char* text;
    const char* host;
    bool secure;
};

TEST(EndpointOf, SchemeInAnyCaseChoosesTlsOrPlainAndTheRestIsTheHostWhole) {
    const endpoint_case cases[] = {
        {"https://example.test", "example.test", true},
        {"HTTPS://127.0.0.1", "127.0.0.1", true},
        {"hTtPs://localhost", "localhost", true},
        {"http://example.test", "example.test", false},
        {"HTTP://example.test", "example.test", false},
        // What follows the scheme stays in the host, to fail there as it fails without one.
        {"https://example.test:443", "example.test:443", true},
        {"https://example.test/path", "example.test/path", true},
        {"https://user@example.test", "user@example.test", true},
        {"https://https://example.test", "https://example.test", true},
        {"https://", "", true},
        // Anything else is a host text as it always was.
        {"example.test", "example.test", false},
        {"https:/example.test", "https:/example.test", false},
        {"https:example.test", "https:example.test", false},
        {"xhttps://example.test", "xhttps://example.test", false},
        {"ftp://example.test", "ftp://example.test", false},
        {" https://example.test", " https://example.test", false},
        {"", "", false},
    };
    for (const endpoint_case& c : cases) {
        SCOPED_TRACE(c.text);
        const absolute_url where = endpoint_of(c.text, 8443);
        EXPECT_EQ(where.host, c.host);
        EXPECT_EQ(where.secure, c.secure);
        EXPECT_EQ(where.port, 8443);
    }
}

} // namespace
} // namespace quorvel::test
