// A TCP client socket over IPv4: connect, send and receive, each one platform call, each bounded
// in time (socket/io_limits.h) so that no peer can hold a call for good.
#ifndef QUORVEL_SOCKET_TCP_SOCKET_H
#define QUORVEL_SOCKET_TCP_SOCKET_H

#include "socket/io_limits.h"
#include "socket/platform.h"
#include "socket/rawsocket.h"
#include "socket/socket_error.h"

#include <chrono>
#include <climits>
#include <cstddef>
#include <string>

namespace quorvel::tcp {

// Set addr first, then connect(). send and recv are virtual so that a stream buffer or a test
// can run over a socket that overrides them; they report failure by their result, never throw.
//
// Time limits: connect waits at most io_limits::current() for the handshake; a send fails once
// that long has passed without a byte taken; a recv fails once that long has passed without a
// byte arriving. An optional deadline (set_deadline) ends every wait by then as well, the first
// wait for an answer (wait_readable) included. A call that gave up for lack of time leaves the
// platform's timed-out error number (platform::timed_out_error()) and sets timed_out().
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

    // One send call: the bytes accepted (possibly fewer than length), or -1; -1 as well when the
    // time limit passed without progress or the deadline came.
    virtual int send(const char* data, int length) {
        return note_time_out(platform::send_bytes(this->descriptor(), data, length, bound()));
    }

    // One receive call: the bytes received, 0 when the peer has closed, or -1; -1 as well when
    // no byte came within the time limit or before the deadline.
    virtual int recv(char* buffer, int size) {
        auto* held = this->impl.get();
        return note_time_out(platform::receive_bytes(this->descriptor(), buffer, size, bound(),
                                                     held != nullptr ? &held->settings : nullptr));
    }

    // Waits at most `milliseconds` (and not past the deadline) until a byte or the peer's close
    // can be read: positive when readable, 0 when the time ran out, negative on failure. This is
    // the wait for an answer to begin; a socket that holds bytes of its own (a TLS connection's
    // decrypted data) overrides it to report them readable at once.
    virtual int wait_readable(long milliseconds) {
        const std::chrono::milliseconds limit(milliseconds > 0 ? milliseconds : 0);
        return platform::wait_readable(this->descriptor(), platform::io_bound{limit, deadline_});
    }

    // True when the stream ended without the end that its protocol requires, so that a reader
    // cannot tell a complete answer from a cut one. Plain TCP has no such end; a TLS socket
    // reports a close without close_notify here.
    virtual bool truncated() const { return false; }

    // Opens a socket if none is held and connects it to addr; nothing at all when already
    // connected. Waits at most the time limit (and not past the deadline) for the handshake.
    // Throws socket_error "socket" when no socket can be made, "connect" when the connection
    // fails or times out (the socket then stays open, and a later connect tries again on it).
    basic_socket& connect() {
        if (is_open)
            return *this;
        if (this->impl.get() == nullptr)
            this->open();
        if (this->impl.get() == nullptr)
            throw socket_error("socket");
        if (note_time_out(
                platform::connect_socket(this->descriptor(), this->addr.addr, 16, bound())) == -1)
            throw socket_error("connect");
        is_open = true;
        return *this;
    }

    // Holds a socket that is connected already (connection/happy_eyeballs.h), as connect()
    // would have left it.
    void adopt_connected(std::int32_t descriptor) {
        this->adopt(descriptor);
        is_open = true;
    }

    // connect(), for the callers that know the host text addr was set from (basic_http). A plain
    // connection has no use for the name; a socket that must prove whom it reached (tls::socket)
    // hides this with a handshake that checks the peer against it.
    basic_socket& connect(const std::string& name) {
        static_cast<void>(name);
        return connect();
    }

    // Ends every later wait on this socket by `when` at the latest: connect, each send and
    // receive, and wait_readable. time_point::max() (the default) sets no deadline.
    void set_deadline(std::chrono::steady_clock::time_point when) { deadline_ = when; }
    std::chrono::steady_clock::time_point deadline() const { return deadline_; }

    // True once a connect, send or receive on this socket has given up because its time limit
    // passed or the deadline came. wait_readable reports its own running out by its result.
    bool timed_out() const { return timed_out_; }

    // The error number of the latest connect, send or receive that failed; 0 while none has.
    int failure_error() const { return failure_error_; }

    // Forgets the failures noted so far (failure_error() and timed_out()), so that a socket that
    // serves another call names only that call's failures.
    void forget_failures() {
        failure_error_ = 0;
        timed_out_ = false;
    }

    bool is_open = false; // true from a successful connect() until close()

protected:
    // The most bytes one send call is given: its count is an int. Tests lower it to cross the
    // piece boundaries with small strings.
    virtual std::size_t largest_send_piece() const { return INT_MAX; }

    // The bound of this socket's next blocking call: the time limit in force and the deadline.
    platform::io_bound bound() const { return platform::io_bound{io_limits::current(), deadline_}; }

private:
    // Passes a platform call's result through, noting a failure's error number and whether it
    // was a time-out. Reading the error number leaves it for the caller.
    int note_time_out(int result) {
        if (result < 0) {
            failure_error_ = platform::last_error();
            if (failure_error_ == platform::timed_out_error())
                timed_out_ = true;
        }
        return result;
    }

    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    bool timed_out_ = false;
    int failure_error_ = 0;
};

} // namespace quorvel::tcp

#endif // QUORVEL_SOCKET_TCP_SOCKET_H
