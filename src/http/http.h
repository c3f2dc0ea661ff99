// The HTTP client object: one TCP connection to one host and port, and the parts of the answer
// read from it.
//
// The object connects while it is being constructed and closes when it is destroyed. It composes
// no request: the caller sends the request text through the inherited send operation, calls
// read_response() and then reads status, reason, headers and body.
#ifndef QUORVEL_HTTP_HTTP_H
#define QUORVEL_HTTP_HTTP_H

#include "http/line_reader.h"
#include "http/message_framing.h"
#include "socket/sockbuf.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace quorvel {

// Orders header names byte by byte as unsigned bytes; a name that is a prefix of another sorts
// first. Letter case is significant, so "Host" and "host" are two names and "Host" comes first.
struct header_name_less {
    bool operator()(const std::string& a, const std::string& b) const noexcept {
        const std::size_t common = a.size() < b.size() ? a.size() : b.size();
        // memcmp compares as unsigned char, so 0x80 and above sort after every ASCII byte.
        const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
        return order != 0 ? order < 0 : a.size() < b.size();
    }
};

using header_map = std::map<std::string, std::string, header_name_less>;

// The longest wait for an answer to begin, in the platform's whole seconds and microseconds.
struct wait_limit {
    long seconds;
    long microseconds;
};

// Splits a limit given in seconds: the whole seconds truncated toward zero to 32 bits, and the
// rest in microseconds truncated toward zero. Callers pass only limits >= 0. A limit beyond what
// 32 bits hold is clamped to the largest one (about 68 years) rather than wrapping negative.
inline wait_limit split_wait_limit(double seconds) {
    constexpr double largest = 2147483647.0;
    if (!(seconds < largest)) // also +infinity
        return {2147483647L, 0L};
    const auto whole = static_cast<std::int32_t>(seconds);
    const auto micro = static_cast<std::int32_t>((seconds - whole) * 1000000.0);
    return {static_cast<long>(whole), static_cast<long>(micro)};
}

// How read_response takes an answer. The default is how the GET and POST exports take it.
struct answer_form {
    // The body byte for byte as it came, its line ends untouched; a chunked body decoded (its
    // chunk data only, trailers dropped). Without it every body line ends in one LF, CR LF
    // becomes LF, and a chunked body is kept as it came, size lines and trailers included.
    bool raw_body = false;
    // The answer to a HEAD request: it has no body, whatever its fields announce.
    bool no_body = false;
    // Fills field_lines with the status line and every field line of the answer as it came, in
    // order (repeated and folded lines included), each ending in LF with the CR before it
    // dropped. The header map keeps its own rules.
    bool keep_field_lines = false;
};

// The same limit in whole milliseconds, for the socket's wait: a part of a millisecond counts as
// a whole one, so the wait never ends before the limit; clamped to what a long holds (about 24
// days where long has 32 bits).
inline long wait_milliseconds(const wait_limit& limit) {
    constexpr long largest = 2147483647L;
    if (limit.seconds > (largest - 1000) / 1000)
        return largest;
    return limit.seconds * 1000 + (limit.microseconds + 999) / 1000;
}

// The client object over the socket type Socket (tcp::basic_socket<2> in the library; tests use
// a scripted socket with the same interface). Body holds the body: a std::string, or anything
// with its append, += and clear (the exports use http/body_buffer.h).
template <class Socket, class Body = std::string>
class basic_http : public Socket {
public:
    // Sets the peer address from host and port (resolving a name) and connects, telling the
    // socket the host's name (a TLS socket verifies the server against it). Throws what the
    // address and the socket throw (sockaddress_error, socket_error, tls::tls_error); a
    // half-built object releases its socket on the way out.
    basic_http(const std::string& host, int port);

    // The same, with an overall deadline set on the socket before it connects: the connection,
    // the handshake and every later wait end by `deadline` (the name lookup is not bounded).
    basic_http(const std::string& host, int port, std::chrono::steady_clock::time_point deadline);

    // Closes the connection before anything else is torn down.
    ~basic_http() override;

    basic_http(const basic_http&) = delete;
    basic_http& operator=(const basic_http&) = delete;

    // Waits at most `seconds` for the answer to begin (no wait when negative or NaN), then reads
    // it as `form` says into status, reason, headers and body (and field_lines), which are
    // cleared first. The answer ends where its framing says (http/message_framing.h has the
    // rule): interim 1xx answers are passed over, and only an answer without framing waits for
    // the peer's close.
    // True when a status line of at least three words was read; false when the wait ran out or
    // no such line came. Throws answer_cut when the connection ended before the framed end of
    // the body (the fields then hold what came), socket_error("select") when the wait fails and
    // bad_lexical_cast when the status code is not a number.
    bool read_response(double seconds);

    std::string host;
    std::int32_t port;
    double version = 1.1;    // informational; the request texts carry their own version
    std::int32_t status = 0; // 0 until a status line has been taken
    std::string reason;      // third word of the status line only ("Not" of "Not Found")
    header_map headers;      // "Name: value" lines; a later line with a name replaces the value
    Body body;               // as `form` says: every line ends in LF (CR LF turned into LF), or raw
    answer_form form;        // how the next read_response takes its answer
    std::string field_lines; // with form.keep_field_lines: the status line and field lines

private:
    using line_reader = basic_line_reader<basic_sockbuf<Socket>>;

    bool read_status(line_reader& in, bool skip_empty_lines);
    bool read_headers(line_reader& in, framing_fields& framing);
    void read_body(line_reader& in, body_framer framer);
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
basic_http<Socket, Body>::~basic_http() {
    this->close();
}

} // namespace quorvel

#include "http/http_response.inl"

#endif // QUORVEL_HTTP_HTTP_H
