#include "connection/idle_connections.h"

#include "connection/idle_pool.h"
#include "connection/process.h"
#include "tls/tls.h"

#include <atomic>

namespace quorvel::idle_connections {

namespace {

using steady = std::chrono::steady_clock;

// The store says goodbye on its connections when the library is unloaded (or the process
// exits) in the process that filled it; a system whose unload forbids network calls empties it
// earlier through leave(). It starts the TLS backend before it is made: its first connection may
// be a plain one, made before any TLS state, and the TLS channels it keeps later must still be
// closed before that state goes.
struct shared_store {
    idle_pool<connection> pool;
    shared_store() { tls::start_backend(); }
    shared_store(const shared_store&) = delete;
    shared_store& operator=(const shared_store&) = delete;
    ~shared_store();
};

// Set once the store exists. The store is made at the first give_back, after the first
// connection and after the TLS backend's state (see shared_store), so it is destroyed before
// them: no connection outlives what it needs to say goodbye.
std::atomic<shared_store*> made{nullptr};

shared_store::~shared_store() {
    made.store(nullptr, std::memory_order_release);
    pool.leave(process::current());
}

shared_store& store() {
    static shared_store shared;
    made.store(&shared, std::memory_order_release);
    return shared;
}

} // namespace

std::unique_ptr<connection> take(const std::string& server) {
    shared_store* const shared = made.load(std::memory_order_acquire);
    if (shared == nullptr)
        return nullptr;
    // Each round removes one connection from the store, so this ends.
    for (;;) {
        std::unique_ptr<connection> link =
            shared->pool.take(server, steady::now(), process::current());
        if (!link || !link->stale())
            return link;
        link->close();
    }
}

void give_back(const std::string& server, std::unique_ptr<connection> link, time_point until) {
    store().pool.give_back(server, std::move(link), until, steady::now(), process::current());
}

void leave(departure how) noexcept {
    shared_store* const shared = made.load(std::memory_order_acquire);
    if (shared == nullptr)
        return;
    switch (how) {
    case departure::goodbye:
        shared->pool.leave(process::current());
        break;
    case departure::quiet:
        shared->pool.abandon_all();
        break;
    case departure::nothing:
        shared->pool.forget();
        break;
    }
}

std::size_t count() {
    shared_store* const shared = made.load(std::memory_order_acquire);
    return shared == nullptr ? 0 : shared->pool.size();
}

} // namespace quorvel::idle_connections
