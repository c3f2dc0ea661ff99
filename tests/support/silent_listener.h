// A loopback port whose SYNs go unanswered, for connects that must run out of time.
//
// The listener is made with a backlog of 0 and filled with connections that are never accepted.
// Once its accept queue is full the kernel drops every further SYN without a reply, which is what
// a client sees of a host that is down or behind a filtering firewall: the handshake neither
// completes nor fails. Everything is released when the object goes.
#ifndef QUORVEL_TESTS_SUPPORT_SILENT_LISTENER_H
#define QUORVEL_TESTS_SUPPORT_SILENT_LISTENER_H

#include <cstdint>
#include <vector>

namespace quorvel::test {

class silent_listener {
public:
    silent_listener();
    ~silent_listener();
    silent_listener(const silent_listener&) = delete;
    silent_listener& operator=(const silent_listener&) = delete;

    std::uint16_t port() const { return port_; }

    // True when the filling saw a connect of its own left unanswered, so that the port is known
    // to drop SYNs; tests assert it before relying on the port.
    bool drops_syns() const { return drops_syns_; }

private:
    std::intptr_t listener_ = -1;
    std::vector<std::intptr_t> fillers_;
    std::uint16_t port_ = 0;
    bool drops_syns_ = false;
};

} // namespace quorvel::test

#endif // QUORVEL_TESTS_SUPPORT_SILENT_LISTENER_H
