// The lists that exempt servers from a proxy, and the proxy lists of Windows' settings. Pure
// functions of their texts: no I/O, nothing read from the system.
#ifndef QUORVEL_PROXY_BYPASS_H
#define QUORVEL_PROXY_BYPASS_H

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::proxy {

// Whether NO_PROXY's list exempts `host`:`port`, as curl reads the variable. Entries are
// separated by commas, blanks around them ignored; letter case and one final dot do not count.
// - "*" exempts every server.
// - A name exempts itself and every name below it: "example.com" and ".example.com" both exempt
//   "example.com" and "www.example.com", never "notexample.com". A leading "*." reads as ".".
// - An address (dotted IPv4, or IPv6 without brackets) exempts that address, and
//   "ADDRESS/BITS" (CIDR) every address of its family whose first BITS bits are the same. Names
//   and addresses never match each other: no lookup is made.
// - ":PORT" after a name or an IPv4 address, or after an IPv6 address in brackets
//   ("[::1]:8080"), limits the entry to that port.
bool no_proxy_exempts(std::string_view list, std::string_view host, int port);

// The proxy that a proxy list of Windows' settings (the manual setting, or what WinHTTP's
// automatic configuration found) names for a URL of the scheme: the list holds entries
// separated by ';' or blanks, each "host:port" for every scheme or "SCHEME=host:port" for one
// ("http=proxy:3128;https=proxy:3129"); the first entry for the scheme counts. Nothing when no
// entry is for it (a list for ftp and socks only).
std::optional<std::string> proxy_for_scheme(std::string_view list, bool secure);

// Whether the bypass list of Windows' settings exempts `host`:`port`. Entries are separated by
// ';', blanks or commas; letter case does not count.
// - "<local>" exempts every host name without a dot (an intranet name; no address), as the
//   system's own clients read it.
// - Any other entry is a pattern in which '*' stands for any run of characters
//   ("*.example.com", "10.*", "*internal*"), matched against the whole host; a "http://" or
//   "https://" before it limits it to that scheme and a ":PORT" after it to that port.
bool bypass_list_exempts(std::string_view list, bool secure, std::string_view host, int port);

} // namespace quorvel::proxy

#endif // QUORVEL_PROXY_BYPASS_H
