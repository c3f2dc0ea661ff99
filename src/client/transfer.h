// One request and its outcome: connect, send the request text, read the answer, close, and say
// how it went.
#ifndef QUORVEL_CLIENT_TRANSFER_H
#define QUORVEL_CLIENT_TRANSFER_H

#include "client/url.h"
#include "failure/failure.h"
#include "http/body_buffer.h"
#include "http/body_stream.h"
#include "proxy/proxy_server.h"

#include <chrono>
#include <optional>
#include <string>

namespace quorvel {

// What a transfer hands back. A default outcome is a failed one: -1, no texts, and a reason that
// the transfer fills in.
struct outcome {
    int result = -1; // the status code; 0 when no answer began or it had no status line
    std::string headers;
    // The body stays in the memory it was received into, zero-terminated, until the host has
    // taken its copy.
    body_buffer body;
    failure why; // none when the call succeeded; the reason of a result 0 or -1
};

// Whether the answer's header fields are wanted as text (GET) or dropped (POST).
enum class header_text { wanted, dropped };

// How the answer is read and handed back, and the call's time.
struct transfer_options {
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
    // A status line without a reason phrase ("HTTP/1.1 204") is an answer; without it, such a
    // line gives the result 0 as a line that is not a status line.
    bool reason_optional = false;
    // The request may be sent a second time: repeated once, on a new connection, when a kept
    // connection ends before any byte of its answer (the server closed it as the request went
    // out). Only for requests whose repetition changes nothing (RFC 9110 §9.2.2).
    bool may_repeat = false;
    // The HTTP proxy the request goes through (proxy/proxy_choice.h chooses it); none: directly.
    // The request text must have been written for it (client/http_request_text.h).
    std::optional<proxy::server> proxy = std::nullopt;
    // When the call began, for the messages that say how long it took.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // When the whole call must be over; max() for none. A call that runs into it before its
    // answer began ends with the result 0.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// The request of a GET or POST export over one basic_http, the client object that connects while
// it is constructed and closes when it is destroyed: the host text URL-encoded for the address
// lookup, over TLS when the target is secure. Sends `request`, waits at most the time limit of
// socket/io_limits.h (20 seconds) for the answer to begin and reads it to the end its framing
// gives (http/message_framing.h has the rule; only an unframed answer waits for the peer's close,
// and over TLS it must end with the server's close_notify). The result is the status code, or 0
// when no status line with three words came; -1 when the exchange failed. Never throws: every
// failure is the outcome's reason.
outcome exchange(const absolute_url& where, const std::string& request,
                 const transfer_options& options);

// The same over a connection the transfer owns (connection/connection.h): TCP, then TLS when the
// target is secure, handed to the response reader. HttpRequest's road. The connection is one
// kept from an earlier call to the same server when there is one (connection/idle_connections.h),
// and is kept for the next when its answer leaves it fit for another request (basic_response::
// keep_alive) and the call succeeded in time.
outcome transfer(const absolute_url& where, const std::string& request,
                 const transfer_options& options);

// The same with bodies that pass through (http/body_stream.h): `head` is the request up to and
// including its empty line, and the bytes of `data` (when not null) follow it, read as they are
// sent; the answer's body goes to `body` as it comes, and the outcome's body stays empty. A
// request that is sent again reads its body again from the start. `data` failing, or changing
// size, fails the call with its reason before its last byte goes out, and the connection is
// closed, so a server never takes a request that was not sent whole.
outcome transfer(const absolute_url& where, const std::string& head, body_source* data,
                 body_sink& body, const transfer_options& options);

} // namespace quorvel

#endif // QUORVEL_CLIENT_TRANSFER_H
