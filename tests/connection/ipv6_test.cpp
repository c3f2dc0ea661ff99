// IPv6: literals in HttpRequest URLs, plain and over TLS (the certificate's 16-byte IP entry
// checked), against the peer's listeners on ::1; a name whose lookup runs past the call's limit;
// and a name with a dead IPv6 address and a live IPv4 one, which connects over IPv4 after the
// first attempt's head start. Lookups go to a resolver of the test's own: no query leaves the
// machine.
#include "connection/idle_connections.h"
#include "export_call.h"
#include "resolve/name_lookup.h"
#include "tls/tls_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace quorvel::test {
namespace {

using steady = std::chrono::steady_clock;

// The peer's IPv6 listener `name`, or 0 when this machine has no IPv6 loopback address.
int ipv6_port(const char* name) {
    const std::string variable = std::string("QUORVEL_TLS_PORT_") + name;
    const char* value = std::getenv(variable.c_str());
    return value == nullptr ? 0 : std::atoi(value);
}

class Ipv6 : public ::testing::Test {
protected:
    void SetUp() override { idle_connections::leave(idle_connections::departure::goodbye); }
    void TearDown() override {
        resolve::replace_lookup_for_tests(nullptr);
        idle_connections::leave(idle_connections::departure::goodbye);
    }
};

TEST_F(Ipv6, LiteralsReachTheServerPlainAndOverTls) {
    const int plain = ipv6_port("KEEP6_PLAIN");
    const int secure = ipv6_port("KEEP6");
    if (plain == 0 || secure == 0)
        GTEST_SKIP() << "this machine has no IPv6 loopback address (the peer could not bind ::1)";
    for (const std::string& url :
         {"http://[::1]:" + std::to_string(plain) + "/keep",
          "https://[::1]:" + std::to_string(secure) + "/keep",
          "https://[0:0:0:0:0:0:0:1]:" + std::to_string(secure) + "/keep"}) {
        SCOPED_TRACE(url);
        const export_call made = call_request("GET", url, "", "");
        EXPECT_EQ(made.result, 200) << last_reason().message;
        EXPECT_EQ(made.body.rfind("kept ", 0), 0u);
    }
}

// The GET and POST exports take an IPv6 host text, bare or in brackets (texts that never
// reached a server before).
TEST_F(Ipv6, TheGetAndPostExportsTakeAnAddressBareOrInBrackets) {
    const int plain = ipv6_port("KEEP6_PLAIN");
    const int secure = ipv6_port("KEEP6");
    if (plain == 0 || secure == 0)
        GTEST_SKIP() << "this machine has no IPv6 loopback address (the peer could not bind ::1)";
    for (const char* host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(call_get(host, plain, "/keep").result, 200) << last_reason().message;
        EXPECT_EQ(call_post(host, plain, "/keep", "x").result, 200) << last_reason().message;
    }
    EXPECT_EQ(call_get("https://[::1]", secure, "/keep").result, 200) << last_reason().message;
}

// A name that resolves to ::1 and 127.0.0.1 reaches the server through either.
TEST_F(Ipv6, ANameWithBothFamiliesConnects) {
    const int port = peer_port("KEEP_PLAIN");
    resolve::replace_lookup_for_tests([](const std::string&, resolve::time_point) {
        resolve::lookup_result found;
        found.end = resolve::lookup_end::found;
        found.addresses = {*parse_ip_address("::1"), *parse_ip_address("127.0.0.1")};
        return found;
    });
    const export_call made =
        call_request("GET", "http://dual.quorvel.test:" + std::to_string(port) + "/keep", "", "");
    EXPECT_EQ(made.result, 200) << last_reason().message;
}

// A lookup that never ends holds the call no longer than its limit, and says so.
TEST_F(Ipv6, ALookupThatNeverEndsEndsTheCallAtItsLimit) {
    resolve::replace_lookup_for_tests([](const std::string&, resolve::time_point deadline) {
        std::this_thread::sleep_until(deadline);
        resolve::lookup_result late;
        late.end = resolve::lookup_end::timed_out;
        return late;
    });
    const steady::time_point start = steady::now();
    const export_call made = call_request("GET", "http://silent.quorvel.test/", "", "", 500);
    const auto took = steady::now() - start;
    EXPECT_EQ(made.result, 0);
    const reason why = last_reason();
    EXPECT_EQ(why.code, QUORVEL_E_TIMED_OUT);
    EXPECT_EQ(why.message.rfind("Resolving timed out after ", 0), 0u) << why.message;
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::seconds(15));

    resolve::replace_lookup_for_tests(
        [](const std::string&, resolve::time_point) { return resolve::lookup_result{}; });
    EXPECT_EQ(call_request("GET", "http://nowhere.quorvel.test/", "", "").result, -1);
    EXPECT_EQ(last_reason().message, "Could not resolve host: nowhere.quorvel.test");
}

} // namespace
} // namespace quorvel::test
