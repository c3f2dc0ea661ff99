// One connection to a server: TCP, then optionally TLS over it.
//
// Connecting and securing are two steps, so that something can stand between them (a proxy's
// tunnel). Every step says why it failed, as a failure reason (failure/failure.h), where it
// happens. The connection owns its read buffer, so bytes received beyond one answer stay with
// the connection, and it is readable, for the reader, through the same calls as a socket.
#ifndef QUORVEL_CONNECTION_CONNECTION_H
#define QUORVEL_CONNECTION_CONNECTION_H

#include "socket/sockbuf.h"
#include "socket/tcp_socket.h"
#include "text/ip_address.h"
#include "tls/tls.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvel {

class connection final : private tls::transport {
public:
    using time_point = std::chrono::steady_clock::time_point;

    // A connection of a call that began at `started` and must be over by `deadline` (max() for
    // none): every wait of every step ends by then, and none lasts longer than the time limit
    // of socket/io_limits.h without progress.
    connection(time_point started, time_point deadline);
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // Connects to `address` when the host is one, read from its text once; otherwise looks the
    // name `host` up (IPv6 and IPv4, within the call's limits) and races its addresses
    // (connection/happy_eyeballs.h). `host` and `port` name the server in messages. Throws
    // failed: could_not_resolve, could_not_connect or timed_out (the lookup's or the connect's).
    void connect(const std::string& host, int port, std::optional<ip_address> address);

    // Makes a kept connection the connection of a new call, with that call's start and
    // deadline, and no failure of an earlier call left to name (failure_error() is 0 again).
    void begin_call(time_point started, time_point deadline);

    // True when an idle connection can no longer carry a request: the peer has closed or reset
    // it, or sent bytes nobody asked for (an answer out of turn, a TLS close_notify or alert).
    // Looks without waiting.
    bool stale();

    // Notes that the connection now runs through a proxy's tunnel to `host`:`port`, so that the
    // TLS sessions of the server behind it are told apart from those of any other server the same
    // proxy reaches.
    void tunneled_to(const std::string& host, int port);

    // What TLS sessions made over this connection are kept for, beside the server's name: the
    // address and port reached, and behind a proxy's tunnel the server's host and port too.
    const std::string& session_peer() const { return peer_; }

    // The TLS handshake over the TCP connection: the server must prove that it is `name`. Throws
    // failed (tls::tls_error): not_verified, tls_handshake or timed_out; nothing has then been
    // sent but the handshake.
    void secure(const std::string& name);

    // Sends every byte, through TLS when secured: true when all went out. False when the
    // connection failed first (failure_error() says why): a server may have answered early and
    // closed, so the answer is still to be read. Throws failed (timed_out) when the server
    // stopped taking bytes for longer than the limits allow.
    bool send_all(const std::string& data);
    bool send_all(const char* data, std::size_t size);

    // What the response reader asks of a connection, as a socket has it: one receive (0 at the
    // end of the stream, -1 when it failed), one send (the bytes taken, or -1), the wait for an
    // answer to begin, whether the stream was cut off (a TLS stream without close_notify), whether
    // a limit ran out.
    int recv(char* buffer, int size);
    int send(const char* data, int length);
    int wait_readable(long milliseconds);
    bool truncated() const;
    bool timed_out() const { return tcp_.timed_out(); }

    // The error number of the latest failed send or receive; 0 while none has failed.
    int failure_error() const { return tcp_.failure_error(); }

    // The read buffer that answers on this connection are read through.
    basic_sockbuf<connection>& input() { return input_; }

    // How long the call has run so far.
    std::chrono::milliseconds elapsed() const;

    // close_notify when secured and healthy, then the TCP close.
    void close() noexcept;

    // Releases the descriptor and the TLS state without sending a byte: for a connection this
    // process may not end for the peer (a child's copy after fork), or may not say goodbye on
    // now (a library being unloaded).
    void abandon() noexcept;

private:
    int send_raw(const char* data, int length) override {
        return silent_ ? -1 : tcp_.send(data, length);
    }
    int receive_raw(char* buffer, int size) override { return tcp_.recv(buffer, size); }
    std::string peer() const override;

    tcp::basic_socket<2> tcp_;
    std::unique_ptr<tls::channel> tls_;
    basic_sockbuf<connection> input_;
    time_point started_;
    std::string peer_;    // session_peer(): for TLS session resumption
    bool silent_ = false; // abandoned: nothing more goes out, close_notify included
};

} // namespace quorvel

#endif // QUORVEL_CONNECTION_CONNECTION_H
