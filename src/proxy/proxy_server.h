// An HTTP proxy as a proxy setting names it: "http://[user:password@]host[:port]".
#ifndef QUORVEL_PROXY_PROXY_SERVER_H
#define QUORVEL_PROXY_PROXY_SERVER_H

#include "failure/failure.h"
#include "text/ip_address.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::proxy {

// The port of a proxy setting that names none: curl's, so that a variable curl reads reaches
// the same proxy here.
inline constexpr int default_port = 1080;

struct server {
    std::string host; // a name, a dotted IPv4 address or an IPv6 address (no brackets)
    int port = default_port;
    // The host's value when it is an address, read once for the connect.
    std::optional<ip_address> address;
    // The credentials of the setting, percent-decoded; sent to the proxy only, never to a server
    // behind it.
    std::optional<std::string> user;
    std::string password;

    // The host as a URL writes it: an IPv6 address in brackets.
    std::string host_text() const;

    // The value of a Proxy-Authorization field for the credentials (Basic, RFC 7617), or empty
    // text when the setting has none.
    std::string authorization() const;

    // The name of this proxy for the store of kept connections: two settings that reach the
    // same proxy with other credentials are two proxies, since a tunnel is authorised once.
    std::string key() const;
};

// Reads a proxy setting: an optional "http://" (any letter case; a setting without a scheme is
// an http proxy, as curl reads it, and a scheme is only ever at the front: "u:p@host:8/x?u=a://b"
// has none), optional "user[:password]@" whose parts are percent-decoded,
// a host name, a canonical dotted IPv4 address or an IPv6 address in brackets, an optional
// ":port" (1 to 65535; `port` when none), then nothing, or a path that is ignored. `source` names
// where the setting came from (a variable's name) in the reason of a refusal: another scheme
// (socks5://, https://), a host that is missing or malformed, a bad port or a bad percent
// escape. The reason never repeats the credentials.
std::optional<server> parse_server(std::string_view text, std::string_view source, failure& why,
                                   int port = default_port);

} // namespace quorvel::proxy

#endif // QUORVEL_PROXY_PROXY_SERVER_H
