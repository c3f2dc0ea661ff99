// A TCP client socket that speaks TLS: the interface of tcp::basic_socket<2>, so basic_http and
// the stream buffer read from it as from a plain socket.
//
// connect(name) makes the TCP connection and then the handshake for `name`; every send and
// receive after it goes through the channel. The channel reaches the network only through this
// socket's own plain send and receive, so the socket's time limits bound the handshake and every
// TLS read and write as they bound plain ones.
#ifndef QUORVEL_TLS_TLS_SOCKET_H
#define QUORVEL_TLS_TLS_SOCKET_H

#include "socket/tcp_socket.h"
#include "tls/tls.h"

#include <memory>
#include <string>

namespace quorvel::tls {

class socket : public tcp::basic_socket<2>, private transport {
    using base = tcp::basic_socket<2>;

public:
    socket() = default;
    ~socket() override { end_channel(); }

    // TCP connect, then the handshake: the server must prove that it is `name`. Nothing at all
    // when a channel is already up. Throws socket_error when the TCP connection fails and
    // tls_error when the handshake fails or is refused (the TCP connection then stays open, with
    // no channel, until close()); a handshake that a time limit cut short is refusal::timed_out.
    socket& connect(const std::string& name) {
        if (channel_)
            return *this;
        base::connect();
        // The client's last handshake message and the request go out back to back; a failure
        // here only costs time.
        platform::send_without_delay(descriptor());
        channel_ = handshake(*this, name, [this] { return timed_out(); });
        return *this;
    }

    // A TLS socket is never connected without the name to verify.
    socket& connect() = delete;

    // The channel's close_notify (when the stream is healthy), then the TCP close.
    void close() override {
        end_channel();
        base::close();
    }

    using base::send;

    // Every byte, encrypted: `length`, or -1 (also before a handshake has succeeded).
    int send(const char* data, int length) override {
        return channel_ ? channel_->send(data, length) : -1;
    }

    // Decrypted bytes; 0 after the server's close_notify; -1 on failure, on an end without
    // close_notify, or before a handshake has succeeded.
    int recv(char* buffer, int size) override {
        return channel_ ? channel_->recv(buffer, size) : -1;
    }

    // Decrypted bytes that are already here make the socket readable at once, whatever the
    // descriptor says.
    int wait_readable(long milliseconds) override {
        if (channel_ && channel_->has_buffered())
            return 1;
        return base::wait_readable(milliseconds);
    }

    bool truncated() const override { return channel_ && channel_->truncated(); }

private:
    // The channel's records go out and come in as plain TCP bytes, under the socket's limits.
    int send_raw(const char* data, int length) override { return base::send(data, length); }
    int receive_raw(char* buffer, int size) override { return base::recv(buffer, size); }
    std::string peer() const override {
        return std::to_string(addr.addr.sin_addr) + ":" + std::to_string(addr.addr.sin_port);
    }

    void end_channel() noexcept { channel_.reset(); }

    std::unique_ptr<channel> channel_;
};

} // namespace quorvel::tls

#endif // QUORVEL_TLS_TLS_SOCKET_H
