#include "host/http_exchange.h"

#include "http/http.h"
#include "http/url_encode.h"
#include "socket/io_limits.h"
#include "socket/socket_error.h"
#include "socket/tcp_socket.h"
#include "tls/tls_socket.h"

#include <utility>

namespace quorvel {

namespace {

// The whole exchange over one socket type; plain and TLS differ in nothing else.
template <class Socket>
answer exchange_over(const endpoint& where, const std::string& request,
                     const exchange_options& how) {
    // Construction resolves the name and connects: one lookup per call.
    basic_http<Socket, body_buffer> http(url_encode(where.host), where.port);
    // A send that failed for a reset leaves the answer to the reader, which finds the connection
    // ended; one that timed out (the peer stopped reading) fails the exchange.
    http.send(request);
    if (http.timed_out())
        throw socket_error("send", platform::timed_out_error());
    // The wait for the first byte has the same limit as every other wait of the exchange.
    http.read_response(io_limits::current_seconds());

    answer out;
    out.result = http.status;
    if (how.headers == header_text::wanted) {
        for (const auto& field : http.headers) {
            out.headers.append(field.first).append(": ").append(field.second).append("\n");
        }
    }
    out.body = std::move(http.body);
    return out;
}

} // namespace

answer exchange(const endpoint& where, const std::string& request, const exchange_options& how) {
    if (where.secure)
        return exchange_over<tls::socket>(where, request, how);
    return exchange_over<tcp::basic_socket<2>>(where, request, how);
}

} // namespace quorvel
