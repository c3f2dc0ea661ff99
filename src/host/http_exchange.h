// One HTTP exchange as the request exports make it: connect, send the request text, read the
// answer, close.
#ifndef QUORVEL_HOST_HTTP_EXCHANGE_H
#define QUORVEL_HOST_HTTP_EXCHANGE_H

#include "host/endpoint.h"
#include "http/body_buffer.h"

#include <chrono>
#include <string>

namespace quorvel {

// What an exchange hands back to the host. A default answer is the failed one: -1, no texts.
// The body stays in the memory it was received into, zero-terminated, until the host has taken
// its copy.
struct answer {
    int result = -1;
    std::string headers;
    body_buffer body;
};

// Whether the answer's header fields are wanted as text (GET) or dropped (POST).
enum class header_text { wanted, dropped };

// How the answer is read and handed back.
struct exchange_options {
    header_text headers = header_text::wanted;
    // The body as it came, its transfer coding removed, not a byte changed otherwise; without it
    // the body's line ends are normalised to LF.
    bool raw_body = false;
    // The answer has no body whatever its fields say (the answer to HEAD).
    bool no_body = false;
    // The header text is the status line and every field line as received, in order, each
    // ending in LF; without it every field becomes a "Name: value" line in the header map's
    // order.
    bool field_lines = false;
    // When the whole exchange must be over; max() for none. An exchange that runs into it
    // before its answer began ends with the result 0.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Connects to the endpoint (the host text URL-encoded for the address lookup), over TLS when it
// is secure, sends `request`, waits at most 20 seconds for the answer to begin and reads it to the
// end its framing gives (http/message_framing.h has the rule; only an unframed answer waits for
// the peer's close, and over TLS it must end with the server's close_notify). The result is the
// status code, or 0 when no status line with three words came. The header text and body are as
// the options say. The connection is closed before return. No wait lasts beyond the time limit
// of socket/io_limits.h: a connect or send that runs out throws socket_error, and a receive that
// runs out ends the answer as the peer's close would. Throws answer_cut when the body was cut
// short before its end, tls::tls_error when the handshake failed or was refused (before a byte of
// the request went out), socket_error, sockaddress_error, bad_lexical_cast and whatever the
// allocator throws.
answer exchange(const endpoint& where, const std::string& request, const exchange_options& options);

} // namespace quorvel

#endif // QUORVEL_HOST_HTTP_EXCHANGE_H
