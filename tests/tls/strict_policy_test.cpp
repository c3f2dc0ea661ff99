// A system whose OpenSSL configuration asks for more than the library's own floor keeps it: the
// library raises a lower protocol floor and security level to TLS 1.2 and level 2, and never
// lowers a higher one. Each suite runs under its own configuration (tests/CMakeLists.txt names it
// in QUORVEL_OPENSSL_CONF), against the scripted TLS peer.
#include "export_call.h"
#include "tls_peer.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::test {
namespace {

// Under MinProtocol = TLSv1.3: a TLS 1.3 server is reached, a server that speaks TLS 1.2 at most
// is refused, as curl refuses it under the same configuration, and the message says that the
// system's settings ask for TLS 1.3, not that the server is stuck at TLS 1.1.
TEST(TlsStrictProtocol, ASystemFloorOfTls13IsKept) {
    const export_call newest = call_get("https://localhost", peer_port("GOOD"), "/hello");
    EXPECT_EQ(newest.result, 200);
    EXPECT_EQ(newest.body, "hello over tls\n");
    const struct {
        const char* listener;
        const char* why;
    } refused[] = {
        {"TLS12", "TLS 1.2 at most: fine by the library's own floor, not by the system's"},
        {"TLS11", "TLS 1.1 at most: below both floors"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.why);
        const export_call older = call_get("https://localhost", peer_port(row.listener), "/hello");
        EXPECT_EQ(older.result, -1);
        const reason why = last_reason();
        EXPECT_EQ(why.code, 35) << why.message;
        EXPECT_EQ(why.message, "SSL connect error: the server offers no protocol newer than "
                               "TLS 1.2, and this system's TLS settings ask for TLS 1.3 at least");
        EXPECT_FALSE(has_request(peer_events(row.listener)));
    }
}

// Under security level 3: the test CA's RSA-2048 key, enough for level 2, is too weak, so even
// the good server is refused for its chain.
TEST(TlsStrictLevel, ASystemSecurityLevelAboveTwoIsKept) {
    const export_call call = call_get("https://localhost", peer_port("GOOD"), "/hello");
    EXPECT_EQ(call.result, -1);
    const reason why = last_reason();
    EXPECT_EQ(why.code, 60) << why.message;
    EXPECT_NE(why.message.find("too weak"), std::string::npos) << why.message;
    EXPECT_FALSE(has_request(peer_events("GOOD")));
}

} // namespace
} // namespace quorvel::test
