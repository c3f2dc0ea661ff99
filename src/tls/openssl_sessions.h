// The TLS sessions of earlier handshakes, kept so that a later connection to the same server can
// resume one instead of making a full handshake (OpenSSL backend).
//
// A resumed handshake skips the certificate: the server proves that it holds the earlier
// TLS session's secret, which only the server verified then could have. So only TLS sessions of
// handshakes whose chain and name were verified are ever kept (the caller's promise), each under
// the name and port it was verified for, and one is offered no longer than its lifetime and its
// server certificate's validity allow. One cache serves the whole module; every call may come from
// any thread.
#ifndef QUORVEL_TLS_OPENSSL_SESSIONS_H
#define QUORVEL_TLS_OPENSSL_SESSIONS_H

#include "process/process.h"

#include <openssl/ssl.h>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace quorvel::tls {

struct free_session {
    void operator()(SSL_SESSION* saved) const noexcept { SSL_SESSION_free(saved); }
};
using session_ptr = std::unique_ptr<SSL_SESSION, free_session>;

class session_cache {
public:
    // Sessions kept at most, over all servers; the least recently kept goes first.
    static constexpr std::size_t capacity = 32;
    // Sessions kept at most for one server: a TLS 1.3 server hands out several tickets per
    // handshake, each good for one resumption, and a few in hand let threads resume at once.
    static constexpr std::size_t per_peer = 4;

    // Keeps `made` for `peer` (name and port), as the newest of its sessions.
    void keep(const std::string& peer, session_ptr made);

    // The newest TLS session to offer to `peer`, or nothing. One of TLS 1.3 leaves the cache, as
    // each ticket is meant for one resumption; one of an older protocol stays for the next
    // connection too. Sessions past their lifetime or their certificate's are dropped.
    session_ptr offer(const std::string& peer);

    // How many sessions are kept now.
    std::size_t size() const;

private:
    struct entry {
        std::string peer;
        session_ptr saved;
    };

    mutable process::fork_safe_mutex lock_;
    std::list<entry> entries_; // newest first
};

} // namespace quorvel::tls

#endif // QUORVEL_TLS_OPENSSL_SESSIONS_H
