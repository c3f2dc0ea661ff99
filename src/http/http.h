// The HTTP client object: one TCP connection to one host and port, and the parts of the answer
// read from it.
//
// The object connects while it is being constructed and closes when it is destroyed. It composes
// no request: the caller sends the request text through the inherited send operation, calls
// read_response() and then reads status, reason, headers and body. The reading itself is the
// response reader's (http/response_reader.h), handed this object as its connection.
#ifndef QUORVEL_HTTP_HTTP_H
#define QUORVEL_HTTP_HTTP_H

#include "http/response.h"
#include "http/response_reader.h"
#include "socket/happy_eyeballs.h"
#include "socket/sockbuf.h"
#include "socket/socket_error.h"
#include "text/ip_address.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

namespace quorvel {

// A wait given in seconds as the socket's wait takes it, in whole milliseconds: the limit is
// first taken to whole microseconds (truncated), and a part of a millisecond then counts as a
// whole one, so the wait never ends before the limit; clamped to what a 32-bit long holds (about
// 24 days). Negative for no wait at all (a negative limit or a NaN).
inline long wait_milliseconds(double seconds) {
    constexpr double largest = 2147483647.0;
    if (!(seconds >= 0)) // also NaN
        return -1;
    const double ms = std::ceil(std::floor(seconds * 1e6) / 1000.0);
    return ms < largest ? static_cast<long>(ms) : 2147483647L;
}

// The client object over the socket type Socket (tcp::basic_socket<2> in the library; tests use
// a scripted socket with the same interface). Body holds the body: a std::string, or anything
// with its append, += and clear (the exports use http/body_buffer.h).
template <class Socket, class Body = std::string>
class basic_http : public Socket, public basic_response<Body> {
public:
    // Sets the peer address from host and port (resolving a name) and connects, telling the
    // socket the host's name (a TLS socket verifies the server against it). Throws what the
    // address and the socket throw (sockaddress_error, socket_error, tls::tls_error); a
    // half-built object releases its socket on the way out.
    basic_http(const std::string& host, int port);

    // The same, with an overall deadline set on the socket before it connects: the connection,
    // the handshake and every later wait end by `deadline` (the name lookup is not bounded).
    basic_http(const std::string& host, int port, std::chrono::steady_clock::time_point deadline);

    // The same for a host that is an address already read from its text (an IPv6 address,
    // which the IPv4 record cannot hold): nothing is resolved, and `host` is the name the socket
    // is told. Throws socket_error "connect" when no connection is made.
    basic_http(const ip_address& address, const std::string& host, int port,
               std::chrono::steady_clock::time_point deadline);

    // Closes the connection before anything else is torn down.
    ~basic_http() override;

    basic_http(const basic_http&) = delete;
    basic_http& operator=(const basic_http&) = delete;

    // Waits at most `seconds` for the answer to begin (no wait when negative or NaN), then reads
    // it from this object's own connection into status, reason, headers and body (and
    // field_lines), which are cleared first, as response_reader::read says.
    bool read_response(double seconds) {
        basic_sockbuf<Socket> buffer(*this);
        response_reader<Socket, basic_sockbuf<Socket>, Body> reader(*this, buffer, *this);
        return reader.read(wait_milliseconds(seconds));
    }

    std::string host;
    std::int32_t port;
    double version = 1.1; // informational; the request texts carry their own version
};

template <class Socket, class Body>
basic_http<Socket, Body>::basic_http(const std::string& host_, int port_)
    : host(host_)
    , port(port_) {
    this->addr.assign(host.c_str(), port);
    this->connect(host);
}

template <class Socket, class Body>
basic_http<Socket, Body>::basic_http(const std::string& host_, int port_,
                                     std::chrono::steady_clock::time_point deadline)
    : host(host_)
    , port(port_) {
    this->addr.assign(host.c_str(), port);
    this->set_deadline(deadline);
    this->connect(host);
}

template <class Socket, class Body>
basic_http<Socket, Body>::basic_http(const ip_address& address, const std::string& host_, int port_,
                                     std::chrono::steady_clock::time_point deadline)
    : host(host_)
    , port(port_) {
    this->set_deadline(deadline);
    const race_outcome made =
        race_to_connect({address}, port, platform::io_bound{io_limits::current(), deadline});
    if (made.descriptor == platform::invalid_descriptor)
        throw socket_error("connect", made.timed_out ? platform::timed_out_error() : made.error);
    this->adopt_connected(made.descriptor);
    this->connect(host);
}

template <class Socket, class Body>
basic_http<Socket, Body>::~basic_http() {
    this->close();
}

} // namespace quorvel

#endif // QUORVEL_HTTP_HTTP_H
