// A child made by fork never uses, nor ends for the peer, a connection its parent kept.
#include "connection/idle_connections.h"
#include "export_call.h"
#include "tls/tls_peer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace quorvel::test {
namespace {

TEST(ReuseAfterFork, TheChildConnectsAfreshAndTheParentKeepsItsConnection) {
    idle_connections::leave(idle_connections::departure::goodbye);
    peer_events("KEEP");
    const std::string url = "https://localhost:" + std::to_string(peer_port("KEEP")) + "/keep";
    ASSERT_EQ(call_request("GET", url, "", "").body, "kept 1");
    ASSERT_EQ(idle_connections::count(), 1u);
    peer_events("KEEP");

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // On its own connection, the first request there; then the child's exit says goodbye
        // on the child's connection alone.
        const export_call made = call_request("GET", url, "", "");
        ::_exit(made.result == 200 && made.body == "kept 1" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child's call was not the first on a connection of its own";

    // The parent's TLS stream is intact: nothing was written on it by the child.
    const export_call again = call_request("GET", url, "", "");
    EXPECT_EQ(again.result, 200) << last_reason().message;
    EXPECT_EQ(again.body, "kept 2");
    idle_connections::leave(idle_connections::departure::goodbye);
    // One connection more in all: the child's.
    std::size_t connections = 0;
    const std::vector<std::string> events = peer_events("KEEP");
    for (const std::string& event : events)
        connections += event.rfind("connection ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(connections, 1u) << joined(events);
}

} // namespace
} // namespace quorvel::test
