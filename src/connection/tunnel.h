// The step between TCP and TLS when a request goes through an HTTP proxy: a CONNECT tunnel
// (RFC 9110 §9.3.6) from the proxy to the server, over which the TLS handshake then runs end to
// end, so the proxy sees neither the request nor the answer.
#ifndef QUORVEL_CONNECTION_TUNNEL_H
#define QUORVEL_CONNECTION_TUNNEL_H

#include "connection/connection.h"

#include <string>

namespace quorvel {

// The proxy at the other end of a connection: its name and port for messages, and the value of
// the Proxy-Authorization field the CONNECT carries (empty for none).
struct tunnel_proxy {
    std::string host;
    int port = 0;
    std::string authorization;
};

// The CONNECT request for `host`:`port` (`host` as a URL writes it: an IPv6 address in
// brackets): "CONNECT host:port HTTP/1.1", Host with the same
// authority, Proxy-Authorization when there is one, the empty line. Every line ends in CR LF.
std::string connect_request(const std::string& host, int port, const std::string& authorization);

// Asks the proxy at the other end of `link` (connected, not secured) for a tunnel to
// `host`:`port` and reads its answer with the library's answer reader: a 2xx opens the tunnel,
// and `link` then carries bytes to and from the server. Anything else is the proxy's own answer,
// never the server's, and fails the step. Throws failed: tunnel_refused ("CONNECT tunnel failed,
// response 407"), tunnel_aborted when the proxy closed before answering, not_http for an answer
// that is not HTTP, send_failed, receive_failed, too_large or timed_out.
void open_tunnel(connection& link, const std::string& host, int port, const tunnel_proxy& proxy);

} // namespace quorvel

#endif // QUORVEL_CONNECTION_TUNNEL_H
