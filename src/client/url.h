// Where a request goes: absolute http and https URLs, as a caller names the resource of one
// request, and the host texts of the request exports, read into the one target type.
#ifndef QUORVEL_CLIENT_URL_H
#define QUORVEL_CLIENT_URL_H

#include "text/ip_address.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// The default ports of the two schemes.
inline constexpr int http_default_port = 80;
inline constexpr int https_default_port = 443;

// The parts of an absolute URL that a request needs: the one type that names where a request
// goes, for every export and for the host program.
struct absolute_url {
    bool secure = false; // https
    std::string host;    // a host name, a dotted IPv4 address or an IPv6 address (no brackets)
    int port = 0;        // 1 to 65535
    std::string target;  // path and query, never empty: at least "/"
    // The host's value when it is an address, read once: the connect and the certificate
    // check take this address, and no name is sent for it.
    std::optional<ip_address> address;

    // True when the port is the scheme's own, which the Host field then leaves out.
    bool has_default_port() const noexcept {
        return port == (secure ? https_default_port : http_default_port);
    }

    // The host as a URL writes it: an IPv6 address in brackets.
    std::string host_text() const;

    // The Host field's value: host_text(), with ":port" when the port is not the default.
    std::string host_field() const;
};

// Reads "http://" or "https://" (scheme in any letter case), a host, an optional ":port", then
// the path and query up to a '#'; the fragment is dropped, since it never goes on the wire. An
// empty path becomes "/", and a query without a path gets "/" before it.
//
// The host is a name (labels of letters, digits, '-' and '_' between single dots), a dotted
// IPv4 address of four decimal parts 0-255 without leading zeros, or an IPv6 address in brackets
// (RFC 3986 §3.2.2: "[::1]"; a zone identifier is refused); a host that a resolver would read as
// a number must be such an address (ambiguous_address below). The port
// is decimal, 1 to 65535; "host:" with no digits means the default port, as in any URL.
//
// Nothing is returned for another scheme, user information ("user@host"), a missing host, a bad
// port, or any byte that is a control character, a space or above 0x7E: such bytes must arrive
// percent-encoded, since they cannot go on the request line as they are. When `why` is given, a
// refusal leaves there one line that says what was wrong, in the form "URL rejected: ...".
std::optional<absolute_url> parse_absolute_url(std::string_view text, std::string* why = nullptr);

// Why `host` cannot be requested although it may look like an address: a resolver reads it as an
// IPv4 address in one of the C library's number forms ("127.1", "0x7f.0.0.1", "127.0.0.010",
// whose 010 is octal 8), which another reader would take differently. Nothing for a canonical
// dotted-decimal address or a text no resolver reads as a number.
const char* ambiguous_address(std::string_view host) noexcept;

// Reads the host text of a request export: "https://" (the scheme in any letter case) asks for
// TLS to the rest of the text, "http://" for plain HTTP to it, and any other text is the host
// itself, as it always was; an IPv6 address may stand bare or in brackets. What follows the
// scheme is taken whole, so a port, a path or user
// information after it stays in the host and fails as it would without the scheme. The port is
// the caller's; the target is left empty, since the exports carry their own path.
absolute_url endpoint_of(const std::string& host_text, int port);

// Takes "http://" or "https://" (scheme in any letter case) off the front of `rest` and tells
// which it was in `secure`; false, with `rest` as it was, for anything else.
bool take_scheme(std::string_view& rest, bool& secure) noexcept;

} // namespace quorvel

#endif // QUORVEL_CLIENT_URL_H
