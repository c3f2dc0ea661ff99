#include "support/silent_listener.h"

#include "support/socket_calls.h"

namespace quorvel::test {

namespace {

// The smallest accept queue the system allows, so that a few connections fill it.
constexpr int listen_backlog = 0;
// How many connections the fill makes at most: with a backlog of 0 the queue holds one or two.
constexpr int most_fillers = 16;
// How long a filler's handshake may take before its SYN counts as dropped. Loopback handshakes
// take microseconds; the first retry of a dropped SYN comes after a second.
constexpr int handshake_wait_ms = 200;

} // namespace

silent_listener::silent_listener() {
    listener_ = socket_calls::listen_on_loopback(listen_backlog, port_);
    if (listener_ == socket_calls::no_socket)
        return;
    for (int i = 0; i < most_fillers && !drops_syns_; ++i) {
        const std::intptr_t filler = socket_calls::open_stream();
        if (filler == socket_calls::no_socket)
            return;
        fillers_.push_back(filler);
        if (!socket_calls::make_non_blocking(filler) || !socket_calls::start_connect(filler, port_))
            return;
        // Writable once the handshake has completed.
        drops_syns_ = socket_calls::wait_writable(filler, handshake_wait_ms) <= 0;
    }
}

silent_listener::~silent_listener() {
    for (const std::intptr_t filler : fillers_)
        socket_calls::close_socket(filler);
    if (listener_ != socket_calls::no_socket)
        socket_calls::close_socket(listener_);
}

} // namespace quorvel::test
