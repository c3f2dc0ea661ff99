// Resumption of earlier TLS sessions by the OpenSSL backend: a later call to the same server
// resumes a session of an earlier one, only for the name that session was verified for, and the
// module's session cache stays within its bounds. Against the scripted TLS peer, like the table.
#include "export_call.h"
#include "tls/openssl_sessions.h"
#include "tls_peer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::test {
namespace {

// The handshakes among a listener's events, each "resumed=yes" or "resumed=no".
std::vector<std::string> resumptions(const std::vector<std::string>& events) {
    std::vector<std::string> found;
    for (const std::string& event : events) {
        if (event.rfind("handshake ", 0) == 0)
            found.push_back(event.substr(event.rfind(' ') + 1));
    }
    return found;
}

// A TLS 1.3 server gives a ticket for one resumption at a time, a TLS 1.2 server a session that
// serves many: either way every call after the first resumes.
TEST(TlsResumption, LaterCallsToTheSameServerResume) {
    for (const char* listener : {"GOOD", "TLS12"}) {
        SCOPED_TRACE(listener);
        const int port = peer_port(listener);
        peer_events(listener);
        for (int call = 0; call < 3; ++call)
            EXPECT_EQ(call_get("https://localhost", port, "/hello").result, 200);
        const std::vector<std::string> handshakes = resumptions(peer_events(listener));
        ASSERT_EQ(handshakes.size(), 3u);
        EXPECT_EQ(handshakes[1], "resumed=yes");
        EXPECT_EQ(handshakes[2], "resumed=yes");
    }
}

// A resumed handshake shows no certificate, so a session verified for one name must never let a
// call for another name through: the certificate of NO_IP names localhost but not 127.0.0.1.
TEST(TlsResumption, ASessionServesOnlyTheNameItWasVerifiedFor) {
    const int port = peer_port("NO_IP");
    EXPECT_EQ(call_get("https://localhost", port, "/hello").result, 200);
    for (int call = 0; call < 2; ++call) {
        const export_call refused = call_get("https://127.0.0.1", port, "/hello");
        EXPECT_EQ(refused.result, -1);
        EXPECT_EQ(refused.body, "");
    }
    EXPECT_EQ(call_get("https://localhost", port, "/hello").result, 200);
    const std::vector<std::string> events = peer_events("NO_IP");
    const std::vector<std::string> handshakes = resumptions(events);
    ASSERT_EQ(handshakes.size(), 2u) << joined(events);
    EXPECT_EQ(handshakes[1], "resumed=yes") << "the name's own session was kept all along";
}

tls::session_ptr blank_session() {
    return tls::session_ptr(SSL_SESSION_new());
}

TEST(TlsSessionCache, HoldsAtMostItsBoundOverallAndPerServer) {
    tls::session_cache cache;
    for (std::size_t i = 0; i < tls::session_cache::capacity + 5; ++i)
        cache.keep("localhost@" + std::to_string(i), blank_session());
    EXPECT_EQ(cache.size(), tls::session_cache::capacity);

    tls::session_cache one_server;
    for (std::size_t i = 0; i < tls::session_cache::per_peer + 5; ++i)
        one_server.keep("localhost@1", blank_session());
    EXPECT_EQ(one_server.size(), tls::session_cache::per_peer);
}

// A session without the server's certificate cannot have come from a verified handshake.
TEST(TlsSessionCache, NeverOffersASessionWithoutAServerCertificate) {
    tls::session_cache cache;
    cache.keep("localhost@1", blank_session());
    EXPECT_EQ(cache.offer("localhost@1"), nullptr);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.offer("localhost@2"), nullptr);
}

} // namespace
} // namespace quorvel::test
