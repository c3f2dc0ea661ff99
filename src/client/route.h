// The way from the library to a request's server: a direct connection, or one through an HTTP
// proxy (plain requests handed to the proxy, https through a CONNECT tunnel).
#ifndef QUORVEL_CLIENT_ROUTE_H
#define QUORVEL_CLIENT_ROUTE_H

#include "client/url.h"
#include "connection/connection.h"
#include "proxy/proxy_server.h"

#include <string>

namespace quorvel {

// The store's name for the connections of a target reached through `via` (null: directly):
// scheme, host text as given, port, and the proxy with its credentials. A connection is only
// ever handed to a call that would reach the same server the same way, and a TLS connection
// only to one that would verify the same name.
std::string route_key(const absolute_url& where, const proxy::server* via);

// Connects `link` to the server of `where`: TCP to the server, or to the proxy `via`; through
// the proxy, an https target gets a tunnel first; then the TLS handshake with the server when
// the target is secure, its name verified as without a proxy. Throws failed with the reason of
// the step that failed; a proxy name that does not resolve is could_not_resolve_proxy.
void open_route(connection& link, const absolute_url& where, const proxy::server* via);

} // namespace quorvel

#endif // QUORVEL_CLIENT_ROUTE_H
