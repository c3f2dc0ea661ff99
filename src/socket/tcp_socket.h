// A TCP client socket over IPv4: connect, send and receive, each one platform call.
#ifndef QUORVEL_SOCKET_TCP_SOCKET_H
#define QUORVEL_SOCKET_TCP_SOCKET_H

#include "socket/platform.h"
#include "socket/rawsocket.h"
#include "socket/socket_error.h"

#include <climits>
#include <cstddef>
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

    // Sends every byte of the string through the pointer form, so overriding that one serves
    // both: one call when the string fits its count, otherwise piece after piece of
    // largest_send_piece() bytes, stopping at the first piece not wholly taken. Returns the bytes
    // taken in all (INT_MAX when more), or -1 when the first call failed.
    virtual int send(const std::string& data) {
        const std::size_t piece_limit = largest_send_piece();
        if (data.size() <= piece_limit)
            return send(data.data(), static_cast<int>(data.size()));
        std::size_t done = 0;
        while (done < data.size()) {
            const std::size_t left = data.size() - done;
            const int piece = static_cast<int>(left < piece_limit ? left : piece_limit);
            const int sent = send(data.data() + done, piece);
            if (sent < 0 && done == 0)
                return -1;
            if (sent > 0)
                done += static_cast<std::size_t>(sent);
            if (sent != piece)
                break;
        }
        return done < INT_MAX ? static_cast<int>(done) : INT_MAX;
    }

    // One send call: the bytes accepted (possibly fewer than length), or -1.
    virtual int send(const char* data, int length) {
        return platform::send_bytes(this->descriptor(), data, length);
    }

    // One receive call: the bytes received, 0 when the peer has closed, or -1.
    virtual int recv(char* buffer, int size) {
        return platform::receive_bytes(this->descriptor(), buffer, size);
    }

    // Waits at most `milliseconds` until a receive would not block: positive when readable (data
    // or the peer's close), 0 when the limit ran out, negative when the wait failed.
    virtual int wait_readable(long milliseconds) {
        return platform::wait_readable(this->descriptor(), milliseconds / 1000,
                                       (milliseconds % 1000) * 1000);
    }

    // True when the stream ended in a way that says it was cut off rather than closed. A plain
    // TCP stream cannot tell; a secure stream that ended without its closing alert can.
    virtual bool truncated() const { return false; }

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

    // connect(), for the callers that know the host text addr was set from (basic_http). A plain
    // connection has no use for the name; a socket that must prove whom it reached (tls::socket)
    // hides this with a handshake that checks the peer against it.
    basic_socket& connect(const std::string& name) {
        static_cast<void>(name);
        return connect();
    }

    bool is_open = false; // true from a successful connect() until close()

protected:
    // The most bytes one send call is given: its count is an int. Tests lower it to cross the
    // piece boundaries with small strings.
    virtual std::size_t largest_send_piece() const { return INT_MAX; }
};

} // namespace quorvel::tcp

#endif // QUORVEL_SOCKET_TCP_SOCKET_H
