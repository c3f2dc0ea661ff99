/*
 * Asks a proxy for a tunnel over a link that is already connected: builds an HTTP CONNECT request,
 * sends it, and reads the proxy's answer through the connection's own read buffer. Each way the
 * exchange can go wrong becomes a failed exception. Only a 2xx answer with no bytes after it lets
 * the connection record the tunnel's target.
 */
#include "connection/tunnel.h"

#include "failure/failure_text.h"
#include "http/body_buffer.h"
#include "http/response_reader.h"
#include "socket/io_limits.h"
#include "socket/socket_error.h"
#include "text/lexical_cast.h"

namespace quorvel {

namespace {

constexpr int lowest_success = 200;
constexpr int highest_success = 299;

} // namespace

// For example, host "example.com", port 443 and an empty authorization give "CONNECT
// example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", with no Proxy-Authorization line.
std::string connect_request(const std::string& host, int port, const std::string& authorization) {
    const std::string authority = host + ":" + std::to_string(port);
    std::string text = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!authorization.empty())
        text.append("Proxy-Authorization: ").append(authorization).append("\r\n");
    text.append("\r\n");
    return text;
}

void open_tunnel(connection& link, const std::string& host, int port, const tunnel_proxy& proxy) {
    const std::string request = connect_request(host, port, proxy.authorization);
    // A failed send does not throw here: the proxy may have answered and closed, so its answer is
    // read first.
    const bool sent_whole = link.send_all(request);

    basic_response<body_buffer> answer;
    // A 2xx to CONNECT has no body whatever its fields say (RFC 9110 §9.3.6); any other answer
    // ends the connection here, so its body is never wanted.
    answer.form.no_body = true;
    bool began = false;
    try {
        response_reader<connection, basic_sockbuf<connection>, body_buffer> reader(
            link, link.input(), answer);
        // Waits up to the current I/O limit, in milliseconds, for an answer to begin; the result
        // is true once it began.
        began = reader.read(static_cast<long>(io_limits::current().count()));
    } catch (const bad_lexical_cast&) {
        throw failed(failure_text::not_http(proxy.host, proxy.port,
                                            "the CONNECT status code is not a number"));
    } catch (const socket_error& error) {
        throw failed(failure_text::receive_failed(error.code));
    }
    // The checks run in this order, so a timeout or a non-HTTP answer is named before a send
    // failure, and a send failure before a receive error.
    if (!began) {
        if (answer.end == answer_end::wait_ran_out || link.timed_out())
            throw failed(failure_text::timed_out(link.elapsed(), 0));
        if (answer.end == answer_end::no_status_line)
            throw failed(failure_text::not_http(proxy.host, proxy.port,
                                                "no status line in answer to CONNECT"));
        if (!sent_whole)
            throw failed(failure_text::send_failed(link.failure_error()));
        if (link.failure_error() != 0)
            throw failed(failure_text::receive_failed(link.failure_error()));
        throw failed(failure_text::tunnel_aborted());
    }
    // Any status outside 200 to 299, such as 407, refuses the tunnel.
    if (answer.status < lowest_success || answer.status > highest_success)
        throw failed(failure_text::tunnel_refused(answer.status));
    // The server speaks only after the client's TLS hello: bytes already here came from the
    // proxy, and would be read as the server's.
    if (answer.bytes_beyond)
        throw failed(
            failure_text::not_http(proxy.host, proxy.port, "bytes after the answer to CONNECT"));
    // The target is recorded only after the proxy accepted the tunnel.
    link.tunneled_to(host, port);
}

} // namespace quorvel
