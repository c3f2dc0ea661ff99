#include "host/http_exchange.h"

#include "http/answer_cut.h"
#include "http/http.h"
#include "http/url_encode.h"
#include "socket/io_limits.h"
#include "socket/socket_error.h"
#include "socket/tcp_socket.h"
#include "tls/tls_socket.h"

#include <chrono>
#include <optional>
#include <utility>

namespace quorvel {

namespace {

using steady = std::chrono::steady_clock;

// The header text: every field as "Name: value\n" in the header map's order.
std::string field_text(const header_map& headers) {
    std::string text;
    for (const auto& field : headers)
        text.append(field.first).append(": ").append(field.second).append("\n");
    return text;
}

bool has_deadline(const exchange_options& options) {
    return options.deadline != steady::time_point::max();
}

bool deadline_passed(const exchange_options& options) {
    return has_deadline(options) && steady::now() >= options.deadline;
}

// Connects (resolving the name once), sends the request and hands back the connection, ready
// for the answer. A send that failed for a reset leaves the answer to the reader, which finds
// the connection ended; one that timed out (the peer stopped reading) fails the exchange.
template <class Socket>
void connect_and_send(std::optional<basic_http<Socket, body_buffer>>& http, const endpoint& where,
                      const std::string& request, const exchange_options& options) {
    http.emplace(url_encode(where.host), where.port, options.deadline);
    http->send(request);
    if (http->timed_out())
        throw socket_error("send", platform::timed_out_error());
}

// The whole exchange over one socket type; plain and TLS differ in nothing else.
template <class Socket>
answer exchange_over(const endpoint& where, const std::string& request,
                     const exchange_options& options) {
    std::optional<basic_http<Socket, body_buffer>> http;
    try {
        connect_and_send(http, where, request, options);
    } catch (...) {
        // Before the answer began, whatever failed with the deadline past failed for lack of
        // time: the call had no answer in time, the result 0 rather than a failure.
        if (deadline_passed(options))
            return answer{0, {}, {}};
        throw;
    }
    http->form.raw_body = options.raw_body;
    http->form.no_body = options.no_body;
    http->form.keep_field_lines = options.field_lines;
    // The wait for the first byte has the same limit as every other wait of the exchange, and
    // ends at the deadline too.
    http->read_response(io_limits::current_seconds());
    // A receive that ran out of time ends the answer as a close would; when the deadline is the
    // caller's own, the answer it ended is cut short, whatever its framing.
    if (has_deadline(options) && http->status != 0 && http->timed_out())
        throw answer_cut("the deadline came before the end of the answer");

    answer out;
    out.result = http->status;
    if (options.headers == header_text::wanted)
        out.headers =
            options.field_lines ? std::move(http->field_lines) : field_text(http->headers);
    out.body = std::move(http->body);
    return out;
}

} // namespace

answer exchange(const endpoint& where, const std::string& request,
                const exchange_options& options) {
    if (where.secure)
        return exchange_over<tls::socket>(where, request, options);
    return exchange_over<tcp::basic_socket<2>>(where, request, options);
}

} // namespace quorvel
