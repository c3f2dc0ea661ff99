// Each request export resolves its host name once. The lookups go to a resolver of the test's
// own, which answers one made-up name with the loopback address and counts how often it is
// asked; no query leaves the machine.
#include "export_call.h"
#include "socket/resolver.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace quorvel::test {
namespace {

constexpr const char* made_up_name = "answers.quorvel.test";
constexpr std::uint32_t loopback = 0x0100007Fu; // 127.0.0.1 in network byte order

int lookups = 0;

bool counting_lookup(const char* name, platform::host_entry& entry) {
    ++lookups;
    if (std::strcmp(name, made_up_name) != 0)
        return false;
    entry.name = name;
    entry.length = 4;
    entry.aliases.clear();
    entry.addresses.assign(1, loopback);
    return true;
}

// Puts the counting resolver in place for one test and the platform's back afterwards.
class counted_lookups : public ::testing::Test {
protected:
    void SetUp() override {
        lookups = 0;
        forward_lookup = counting_lookup;
    }
    void TearDown() override { forward_lookup = platform::host_by_name; }
};

struct lookup_case {
    const char* name;
    std::function<export_call(int port)> call;
    std::size_t data_bytes; // sent after the request's header
    call_log calls;
};

TEST_F(counted_lookups, EachRequestExportResolvesItsNameOnce) {
    const lookup_case cases[] = {
        {"GET", [](int port) { return call_get(made_up_name, port, "/"); }, 0, get_calls},
        {"POST", [](int port) { return call_post(made_up_name, port, "/", "a=1"); }, 3, post_calls},
    };
    for (const lookup_case& c : cases) {
        SCOPED_TRACE(c.name);
        lookups = 0;
        loopback_server server([&c](peer_connection& peer) {
            peer.receive_request("\r\n\r\n", c.data_bytes);
            peer.send("HTTP/1.0 200 OK\r\n\r\nfound");
            peer.close();
        });
        const export_call call = c.call(server.port());
        EXPECT_EQ(lookups, 1);
        // What the host sees is what it saw when the name was looked up twice.
        EXPECT_EQ(call.result, 200);
        EXPECT_EQ(call.body, "found\n");
        EXPECT_EQ(call.log, c.calls);
    }
}

TEST_F(counted_lookups, ANameWithoutAddressIsAskedOnceAndFails) {
    const export_call call = call_get("nowhere.quorvel.test", closed_port(), "/");
    EXPECT_EQ(lookups, 1);
    EXPECT_EQ(call.result, -1);
    EXPECT_EQ(call.body, "");
}

} // namespace
} // namespace quorvel::test
