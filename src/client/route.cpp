/*
 * Names and opens the way to a request's server. route_key joins the scheme, host text and port,
 * plus the proxy's key when there is one, into the idle store's key. open_route connects directly
 * or to the proxy, tunnels an https target through the proxy, then runs the TLS handshake with the
 * target.
 */
#include "client/route.h"

#include "connection/tunnel.h"
#include "failure/failure_text.h"

namespace quorvel {

std::string route_key(const absolute_url& where, const proxy::server* via) {
    std::string key = where.secure ? "https://" : "http://";
    key.append(where.host_text()).append(":").append(std::to_string(where.port));
    if (via != nullptr)
        key.append(" via ").append(via->key());
    return key;
}

void open_route(connection& link, const absolute_url& where, const proxy::server* via) {
    if (via == nullptr) {
        link.connect(where.host, where.port, where.address);
    } else {
        try {
            link.connect(via->host, via->port, via->address);
        } catch (const failed& step) {
            // Only a resolve failure is renamed, so its message names the proxy's host; every
            // other failure passes on unchanged.
            if (step.code() == failure_code::could_not_resolve)
                throw failed(failure_text::could_not_resolve_proxy(via->host));
            throw;
        }
        if (where.secure)
            open_tunnel(link, where.host_text(), where.port,
                        tunnel_proxy{via->host, via->port, via->authorization()});
    }
    if (where.secure)
        link.secure(where.host);
}

} // namespace quorvel
