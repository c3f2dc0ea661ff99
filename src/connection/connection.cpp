/*
 * Carries one call's traffic to a server: the constructor and begin_call() set the call's start
 * and deadline on the TCP socket, connect() takes a given address or looks the host up and races
 * the candidates to one descriptor, and secure() then layers a TLS channel over it. Every send,
 * receive and readiness check goes through TLS once it exists and straight to TCP otherwise.
 * close() drops the TLS channel before closing TCP, while abandon() first sets silent_ so that
 * send_raw refuses every byte during teardown.
 */
#include "connection/connection.h"

#include "failure/failure_text.h"
#include "resolve/name_lookup.h"
#include "socket/happy_eyeballs.h"
#include "socket/sockaddress_error.h"
#include "socket/socket_error.h"

#include <climits>
#include <cstddef>
#include <vector>

namespace quorvel {

connection::connection(time_point started, time_point deadline)
    : input_(*this)
    , started_(started) {
    tcp_.set_deadline(deadline);
}

connection::~connection() {
    close();
}

void connection::begin_call(time_point started, time_point deadline) {
    started_ = started;
    tcp_.set_deadline(deadline);
    // Clears the earlier call's error number, so failure_error() reports only failures of this
    // call.
    tcp_.forget_failures();
}

bool connection::stale() {
    // Readable at once means the end of the stream, a reset, or bytes out of turn; a failed
    // look is no better.
    return wait_readable(0) != 0;
}

std::chrono::milliseconds connection::elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started_);
}

void connection::connect(const std::string& host, int port, std::optional<ip_address> address) {
    // The lookup and the race share this one bound, built from the per-wait I/O limit and the
    // call's deadline.
    const platform::io_bound bound{io_limits::current(), tcp_.deadline()};
    std::vector<ip_address> addresses;
    if (address) {
        addresses.push_back(*address);
    } else {
        // The lookup is bounded like any other wait of the call.
        const resolve::lookup_result found =
            resolve::lookup(host, bound.give_up_at(std::chrono::steady_clock::now()));
        if (found.end == resolve::lookup_end::timed_out)
            throw failed(failure_text::resolve_timed_out(elapsed()));
        if (found.end != resolve::lookup_end::found)
            throw failed(failure_text::could_not_resolve(host));
        addresses = interleaved(found.addresses);
    }
    const race_outcome won = race_to_connect(addresses, port, bound);
    if (won.descriptor == platform::invalid_descriptor) {
        // A timed-out race is reported as a timeout; any other failure carries the race's error
        // number.
        if (won.timed_out)
            throw failed(failure_text::connect_timed_out(elapsed()));
        throw failed(failure_text::could_not_connect(host, port, won.error));
    }
    tcp_.adopt_connected(won.descriptor);
    // Starts the session key as the reached address and port; tunneled_to() may extend it later.
    peer_ = address_text(won.address) + " " + std::to_string(port);
}

void connection::tunneled_to(const std::string& host, int port) {
    // Appends to the key, so the proxy's address and port followed by " tunnel example.com 443"
    // differs from the same proxy reaching any other server.
    peer_ += " tunnel " + host + " " + std::to_string(port);
}

void connection::secure(const std::string& name) {
    // The client's last handshake message and the request go out back to back; a failure here
    // only costs time.
    platform::send_without_delay(tcp_.descriptor());
    // The handshake runs over this object's send_raw and receive_raw; the lambda tells TLS whether
    // the TCP side hit its limit.
    tls_ = tls::handshake(*this, name, [this] { return tcp_.timed_out(); });
}

bool connection::send_all(const std::string& data) {
    return send_all(data.data(), data.size());
}

bool connection::send_all(const char* data, std::size_t size) {
    const char* next = data;
    std::size_t left = size;
    while (left > 0) {
        // send() takes an int, so a larger buffer goes out in pieces of at most INT_MAX, and the
        // loop advances by what each send actually took, partial sends included.
        const int piece =
            left < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(left) : INT_MAX;
        const int sent = send(next, piece);
        if (sent <= 0) {
            // Only a stalled send throws; any other failure returns false so that an early answer
            // can still be read.
            if (tcp_.timed_out())
                throw failed(failure_text::timed_out(elapsed(), 0));
            return false;
        }
        next += sent;
        left -= static_cast<std::size_t>(sent);
    }
    return true;
}

int connection::recv(char* buffer, int size) {
    return tls_ ? tls_->recv(buffer, size) : tcp_.recv(buffer, size);
}

int connection::send(const char* data, int length) {
    return tls_ ? tls_->send(data, length) : tcp_.send(data, length);
}

int connection::wait_readable(long milliseconds) {
    // TLS may already hold decrypted bytes taken off the socket, which a socket poll alone would
    // not show.
    if (tls_ && tls_->has_buffered())
        return 1;
    return tcp_.wait_readable(milliseconds);
}

bool connection::truncated() const {
    return tls_ && tls_->truncated();
}

std::string connection::peer() const {
    return peer_;
}

void connection::close() noexcept {
    // The TLS channel goes first, while the socket is still open for its close_notify.
    tls_.reset();
    tcp_.close();
}

void connection::abandon() noexcept {
    // Set before forsake() and close(), so any send that TLS teardown attempts gets -1 and nothing
    // leaves.
    silent_ = true;
    if (tls_)
        tls_->forsake();
    close();
}

} // namespace quorvel
