// The HTTP client object: one TCP connection to one host and port, and the parts of the answer
// read from it.
//
// The object connects while it is being constructed and closes when it is destroyed. It composes
// no request: the caller sends the request text through the inherited send operation, calls
// read_response() and then reads status, reason, headers and body.
#ifndef QUORVEL_HTTP_HTTP_H
#define QUORVEL_HTTP_HTTP_H

#include "http/line_reader.h"
#include "socket/sockbuf.h"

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

// The client object over the socket type Socket (tcp::basic_socket<2> in the library; tests use
// a scripted socket with the same interface).
template <class Socket>
class basic_http : public Socket {
public:
    // Sets the peer address from host and port (resolving a name) and connects. Throws what the
    // address and the socket throw (sockaddress_error, socket_error); a half-built object
    // releases its socket on the way out.
    basic_http(const std::string& host, int port);

    // Closes the connection before anything else is torn down.
    ~basic_http() override;

    basic_http(const basic_http&) = delete;
    basic_http& operator=(const basic_http&) = delete;

    // Waits at most `seconds` for the answer to begin (no wait when negative or NaN), then reads
    // it into status, reason, headers and body, which are cleared first. The answer ends where
    // its framing says (no body for 204 and 304, the last chunk, the Content-Length) or, without
    // framing, when the peer closes.
    // True when a status line of at least three words was read; false when the wait ran out or
    // no such line came. Throws socket_error("select") when the wait fails and bad_lexical_cast
    // when the status code is not a number.
    bool read_response(double seconds);

    std::string host;
    std::int32_t port;
    double version = 1.1;    // informational; the request texts carry their own version
    std::int32_t status = 0; // 0 until a status line has been taken
    std::string reason;      // third word of the status line only ("Not" of "Not Found")
    header_map headers;      // later lines with the same name replace earlier values
    std::string body;        // every line ends in LF, CR LF turned into LF

private:
    using line_reader = basic_line_reader<basic_sockbuf<Socket>>;

    bool read_status(line_reader& in);
    bool read_headers(line_reader& in);
    bool read_body(line_reader& in);
};

template <class Socket>
basic_http<Socket>::basic_http(const std::string& host_, int port_)
    : host(host_)
    , port(port_) {
    this->addr.assign(host.c_str(), port);
    this->connect();
}

template <class Socket>
basic_http<Socket>::~basic_http() {
    this->close();
}

} // namespace quorvel

#include "http/http_response.inl"

#endif // QUORVEL_HTTP_HTTP_H
