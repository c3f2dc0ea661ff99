/*
 * Checks dns::name_matches over a table of pattern and host pairs. Names compare without regard to
 * case or to one trailing dot. A '*' counts only as the whole first label, standing for exactly
 * one non-empty label, and a wildcard over a single remaining label is refused.
 */
#include "text/dns_name.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(dns_name, matches_exact_names_and_whole_first_label_wildcards_only) {
    // Several rows run both ways because matching is not symmetric: a '*' on the host side, as in
    // the last row, is no wildcard.
    const struct {
        const char* pattern;
        const char* host;
        bool matches;
    } cases[] = {
        {"localhost", "localhost", true},
        {"LocalHost", "localHOST", true},
        {"api.example.com.", "api.example.com", true},
        {"api.example.com", "api.example.com.", true},
        {"api.example.com", "example.com", false},
        {"example.com", "api.example.com", false},
        {"api.example.com", "api.example.co", false},
        {"*.example.com", "www.example.com", true},
        {"*.EXAMPLE.com", "WWW.example.COM", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "a.b.example.com", false},
        {"*.example.com", ".example.com", false},
        {"*.com", "example.com", false},              // a wildcard over a top-level label
        {"w*.example.com", "www.example.com", false}, // partial wildcards do not count
        {"*w.example.com", "www.example.com", false},
        {"www.*.com", "www.example.com", false},
        {"*", "localhost", false},
        {"", "localhost", false},
        {"localhost", "", false},
        {"*.example.com", "*.example.com", false},
    };
    for (const auto& c : cases) {
        // The streamed pattern and host name the failing row; EXPECT_EQ goes on, so every
        // mismatched row shows in one run.
        EXPECT_EQ(dns::name_matches(c.pattern, c.host), c.matches)
            << c.pattern << " against " << c.host;
    }
}

} // namespace
} // namespace quorvel
