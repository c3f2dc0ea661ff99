// The store's names for the connections of a route: a connection through a proxy never serves a
// direct call, nor one through another proxy or with other credentials.
#include "client/route.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorvel {
namespace {

TEST(Route, KeysKeepRoutesApart) {
    const auto where = parse_absolute_url("https://h.example:8443/x");
    ASSERT_TRUE(where.has_value());
    failure why;
    const auto p = proxy::parse_server("http://p:3128", "x", why);
    const auto q = proxy::parse_server("http://q:3128", "x", why);
    const auto p_port = proxy::parse_server("http://p:3129", "x", why);
    const auto p_alice = proxy::parse_server("http://alice:1@p:3128", "x", why);
    const auto p_bob = proxy::parse_server("http://bob:1@p:3128", "x", why);
    ASSERT_TRUE(p && q && p_port && p_alice && p_bob);
    const std::set<std::string> keys = {
        route_key(*where, nullptr),  route_key(*where, &*p),       route_key(*where, &*q),
        route_key(*where, &*p_port), route_key(*where, &*p_alice), route_key(*where, &*p_bob),
    };
    EXPECT_EQ(keys.size(), 6u);
    // The same route is the same key, call after call.
    const auto p_again = proxy::parse_server("p:3128", "y", why);
    ASSERT_TRUE(p_again.has_value());
    EXPECT_EQ(route_key(*where, &*p_again), route_key(*where, &*p));
    EXPECT_EQ(route_key(*where, nullptr), "https://h.example:8443");
}

} // namespace
} // namespace quorvel
