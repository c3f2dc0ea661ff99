/*
 * Reads where a request goes into absolute_url, either from a full URL or from an export's host
 * text. parse_absolute_url checks every byte, takes the scheme, drops the fragment and splits the
 * authority from the target. It then reads a bracketed IPv6 address, or a host and its optional
 * port, and refuses anything ambiguous with one reason. endpoint_of only strips a scheme and
 * brackets. host_text and host_field write the host back for route keys and the Host field.
 */
#include "client/url.h"

#include "text/ascii.h"

#include <cstdint>

namespace quorvel {

namespace {

// The upper bound handed to parse_decimal; zero passes that parse and is refused separately at the
// port check.
constexpr std::uint64_t highest_port = 65535;

// The longest host name the domain name system carries, and the longest label in it.
constexpr std::size_t longest_host_name = 253;
constexpr std::size_t longest_label = 63;

// Bytes that may stand anywhere in a URL as it goes on the wire: printable ASCII, no space.
bool is_url_byte(char c) noexcept {
    return ascii::is_visible(c);
}

bool is_label_char(char c) noexcept {
    return ascii::is_alpha(c) || ascii::is_digit(c) || c == '-' || c == '_';
}

bool is_host_name(std::string_view host) noexcept {
    if (host.empty() || host.size() > longest_host_name)
        return false;
    // Counts the bytes of the current label: a dot with none before it makes "a..b" and ".a" fail
    // here, and the final check makes a trailing dot, as in "a.", fail too.
    std::size_t label = 0;
    for (const char c : host) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
        } else if (!is_label_char(c) || ++label > longest_label) {
            return false;
        }
    }
    return label != 0;
}

} // namespace

const char* ambiguous_address(std::string_view host) noexcept {
    // A text that reads as a number yet is not canonical dotted decimal gets the reason; anything
    // else gets null.
    if (ascii::reads_as_number(host) && !ascii::is_dotted_ipv4(host))
        return "the host is an IPv4 address only in a form other than dotted decimal (four "
               "decimal parts 0-255, no leading zeros)";
    return nullptr;
}

bool take_scheme(std::string_view& rest, bool& secure) noexcept {
    constexpr std::string_view http = "http://";
    constexpr std::string_view https = "https://";
    if (ascii::starts_with_ignoring_case(rest, http)) {
        secure = false;
        rest.remove_prefix(http.size());
        return true;
    }
    if (ascii::starts_with_ignoring_case(rest, https)) {
        secure = true;
        rest.remove_prefix(https.size());
        return true;
    }
    return false;
}

std::string absolute_url::host_text() const {
    // Only an IPv6 address gets brackets, so "::1" becomes "[::1]" while names and IPv4 addresses
    // stay as they are.
    return address && address->is_v6() ? "[" + host + "]" : host;
}

std::string absolute_url::host_field() const {
    // With the scheme's default port the field is the bare host: https on 443 gives "h", on 8443
    // "h:8443".
    if (has_default_port())
        return host_text();
    return host_text() + ':' + std::to_string(port);
}

absolute_url endpoint_of(const std::string& host_text, int port) {
    absolute_url where;
    std::string_view name = host_text;
    if (!take_scheme(name, where.secure))
        name = host_text;
    where.port = port;
    where.address = parse_ip_address(name);
    // An IPv6 address is kept without its brackets, as the connect and the check take it.
    if (where.address && where.address->is_v6() && !name.empty() && name.front() == '[')
        name = name.substr(1, name.size() - 2);
    where.host.assign(name);
    return where;
}

std::optional<absolute_url> parse_absolute_url(std::string_view text, std::string* why) {
    const auto refuse = [why](const char* reason) -> std::optional<absolute_url> {
        if (why != nullptr)
            *why = std::string("URL rejected: ") + reason;
        return std::nullopt;
    };
    for (const char c : text) {
        if (!is_url_byte(c))
            return refuse("a control character, space or byte above 0x7E (percent-encode it)");
    }
    absolute_url url;
    std::string_view rest = text;
    if (!take_scheme(rest, url.secure))
        return refuse("only http:// and https:// URLs are supported");

    const std::size_t fragment = rest.find('#');
    if (fragment != std::string_view::npos)
        rest = rest.substr(0, fragment);
    const std::size_t path_start = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, path_start);
    const std::string_view target =
        path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);

    // User information is refused outright; a '@' would fail the host check anyway, but it gets
    // no chance to be read some other way.
    if (authority.find('@') != std::string_view::npos)
        return refuse("user information is not supported");

    // An IPv6 address stands in brackets (RFC 3986 §3.2.2), the port after them.
    std::string_view ipv6_text;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return refuse("an IPv6 address without its closing bracket");
        ipv6_text = authority.substr(1, close - 1);
        if (ipv6_text.find('%') != std::string_view::npos)
            return refuse("IPv6 zone identifiers are not supported");
        const auto bytes = parse_ipv6(ipv6_text);
        if (!bytes)
            return refuse("the host in brackets is not an IPv6 address");
        url.address = ip_address::v6(*bytes);
        // What follows the closing bracket may only be a port, so "[::1]:8080" leaves ":8080" and
        // "[::1]x" is refused.
        authority.remove_prefix(close + 1);
        if (!authority.empty() && authority.front() != ':')
            return refuse("bytes after an IPv6 address that are not a port");
    } else if (authority.find_first_of("[]") != std::string_view::npos) {
        return refuse("a bracket outside an IPv6 address");
    }

    url.port = url.secure ? https_default_port : http_default_port;
    // For an IPv6 host the bracketed part is gone already, so this colon is the port's; "h:" keeps
    // the scheme's default port.
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view port_text = authority.substr(colon + 1);
        if (!port_text.empty()) {
            std::uint64_t port = 0;
            if (!ascii::parse_decimal(port_text, port, highest_port) || port == 0)
                return refuse("Port number was not a decimal number between 1 and 65535");
            url.port = static_cast<int>(port);
        }
        authority = authority.substr(0, colon);
    }
    if (url.address) {
        url.host.assign(ipv6_text);
    } else {
        if (authority.empty())
            return refuse("No host part in the URL");
        // The number check comes first because digits are label bytes: "127.1" would otherwise
        // pass is_host_name as a name.
        if (const char* ambiguous = ambiguous_address(authority))
            return refuse(ambiguous);
        if (const auto v4 = ascii::parse_ipv4(authority))
            url.address = ip_address::v4(*v4);
        else if (!is_host_name(authority))
            return refuse("the host is neither a host name nor an IP address");
        url.host.assign(authority);
    }

    // A query without a path gets "/" before it: the target "?q" becomes "/?q", and no target
    // becomes "/".
    if (target.empty() || target.front() == '?')
        url.target = "/";
    url.target.append(target);
    return url;
}

} // namespace quorvel
