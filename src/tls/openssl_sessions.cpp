/*
 * Keeps saved OpenSSL sessions in one newest-first list guarded by lock_. keep adds a session at
 * the front, then trims the peer's excess entries, then the whole list's. offer searches from the
 * front and drops the peer's unusable entries on the way. It returns the first usable one: a TLS
 * 1.3 session leaves the list, an older one is shared.
 */
#include "tls/openssl_sessions.h"

#include <openssl/x509.h>

#include <ctime>

namespace quorvel::tls {

namespace {

// True while the saved handshake may still be offered: resumable, within the lifetime the server
// gave it, and with a server certificate that is still valid (a resumption would not look at it
// again).
bool usable(const SSL_SESSION* saved) {
    const std::time_t now = std::time(nullptr);
    if (now >=
        static_cast<std::time_t>(SSL_SESSION_get_time(saved) + SSL_SESSION_get_timeout(saved)))
        return false;
    if (SSL_SESSION_is_resumable(saved) != 1)
        return false;
    X509* certificate = SSL_SESSION_get0_peer(const_cast<SSL_SESSION*>(saved));
    return certificate != nullptr && X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
}

} // namespace

void session_cache::keep(const std::string& peer, session_ptr made) {
    if (!made)
        return;
    const std::lock_guard<process::fork_safe_mutex> hold(lock_);
    entries_.push_front({peer, std::move(made)});
    std::size_t of_peer = 0;
    for (auto at = entries_.begin(); at != entries_.end();) {
        // The count runs from the front, so the newest per_peer entries of this peer survive: with
        // per_peer 4, its fifth entry and older ones are erased.
        if (at->peer == peer && ++of_peer > per_peer)
            at = entries_.erase(at);
        else
            ++at;
    }
    // Popping from the back drops the oldest entries, whatever their peer.
    while (entries_.size() > capacity)
        entries_.pop_back();
}

session_ptr session_cache::offer(const std::string& peer) {
    const std::lock_guard<process::fork_safe_mutex> hold(lock_);
    for (auto at = entries_.begin(); at != entries_.end();) {
        if (at->peer != peer) {
            ++at;
            continue;
        }
        if (!usable(at->saved.get())) {
            at = entries_.erase(at);
            continue;
        }
        if (SSL_SESSION_get_protocol_version(at->saved.get()) >= TLS1_3_VERSION) {
            session_ptr taken = std::move(at->saved);
            entries_.erase(at);
            return taken;
        }
        // The extra reference gives the caller an owner of its own, while the cache's entry still
        // holds the session for the next offer.
        SSL_SESSION_up_ref(at->saved.get());
        return session_ptr(at->saved.get());
    }
    return nullptr;
}

std::size_t session_cache::size() const {
    const std::lock_guard<process::fork_safe_mutex> hold(lock_);
    return entries_.size();
}

} // namespace quorvel::tls
