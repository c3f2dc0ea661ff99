// A TCP client socket over IPv4: connect, send and receive, each one platform call.
#ifndef QUORVEL_SOCKET_TCP_SOCKET_H
#define QUORVEL_SOCKET_TCP_SOCKET_H

#include "socket/platform.h"
#include "socket/rawsocket.h"
#include "socket/socket_error.h"

#include <string>

namespace quorvel::tcp {

// Set addr first, then connect(). send and recv are virtual so that a stream buffer or a test
// can run over a socket that overrides them; they report failure by their result, never throw.
template <int Family>
class basic_socket : public basic_rawsocket<1, Family, 0> {
    using base = basic_rawsocket<1, Family, 0>;

public:
    basic_socket() = default;

    // Closes the descriptor (if any) and forgets the connection.
    void close() override {
        base::close();
        is_open = false;
    }

    // Sends the whole string's bytes through the pointer form, so overriding that one serves
    // both. A string longer than 2^31-1 bytes is beyond the 32-bit count.
    virtual int send(const std::string& data) {
        return send(data.data(), static_cast<int>(data.size()));
    }

    // One send call: the bytes accepted (possibly fewer than length), or -1.
    virtual int send(const char* data, int length) {
        return platform::send_bytes(this->descriptor(), data, length);
    }

    // One receive call: the bytes received, 0 when the peer has closed, or -1.
    virtual int recv(char* buffer, int size) {
        return platform::receive_bytes(this->descriptor(), buffer, size);
    }

    // Opens a socket if none is held and connects it to addr; nothing at all when already
    // connected. Blocks as long as the platform's connect does. Throws socket_error "socket"
    // when no socket can be made, "connect" when the connection fails (the socket then stays
    // open, and a later connect tries again on it).
    basic_socket& connect() {
        if (is_open)
            return *this;
        if (this->impl.get() == nullptr)
            this->open();
        if (this->impl.get() == nullptr)
            throw socket_error("socket");
        if (platform::connect_socket(this->descriptor(), this->addr.addr, 16) == -1)
            throw socket_error("connect");
        is_open = true;
        return *this;
    }

    bool is_open = false; // true from a successful connect() until close()
};

} // namespace quorvel::tcp

#endif // QUORVEL_SOCKET_TCP_SOCKET_H
