// A process that exits with kept connections, a plain one kept first and a TLS one after it: the
// store is made before the TLS backend, yet its goodbye on the TLS connection at exit must still
// find the backend there (under LeakSanitizer, whose check runs after every exit handler, a
// goodbye made after OpenSSL's own cleanup leaves a report and a failing status). This program
// makes no other call, so the order of its exit handlers is the one a host would see.
#include "connection/idle_connections.h"
#include "export_call.h"
#include "tls/tls_peer.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::test {
namespace {

struct kept_call {
    const char* listener;
    const char* origin; // the port follows
};
// Plain first: the store is made at the first connection kept.
const kept_call calls[] = {{"KEEP_PLAIN", "http://127.0.0.1:"}, {"KEEP", "https://localhost:"}};

TEST(ReuseAtExit, APlainThenATlsKeptConnectionEndAfterTheProgram) {
    for (const kept_call& call : calls) {
        const std::string url = call.origin + std::to_string(peer_port(call.listener)) + "/keep";
        const export_call made = call_request("GET", url, "", "");
        EXPECT_EQ(made.result, 200) << url << ": " << last_reason().message;
    }
    EXPECT_EQ(idle_connections::count(), 2u) << "both connections kept for the exit to end";
}

} // namespace
} // namespace quorvel::test
