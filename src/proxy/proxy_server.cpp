/*
 * Parses a proxy setting into a server and renders it back as a Basic credential, a URL host and a
 * key for kept connections. parse_server strips an optional http scheme and splits the authority
 * at its last '@' into percent-decoded credentials and a host with its port. It then sorts the
 * host into a bracketed IPv6 address, a dotted IPv4 address or a name, and reports any refusal
 * through `why`.
 */
#include "proxy/proxy_server.h"

#include "failure/failure_text.h"
#include "text/ascii.h"
#include "text/base64.h"

#include <cstddef>

namespace quorvel::proxy {

namespace {

constexpr std::string_view scheme_mark = "://";
constexpr std::string_view http_scheme = "http";
constexpr std::uint64_t highest_port = 65535;

// Decodes %XX escapes; nothing for a '%' without two hexadecimal digits after it.
std::optional<std::string> percent_decoded(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            plain += text[i];
            continue;
        }
        // Two bytes must follow the '%': for "a%4", at i = 1 with size 3, i + 2 = 3 reaches the
        // size, so the text is refused.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = ascii::hex_value(text[i + 1]);
        const int low = ascii::hex_value(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For "%41": high 4 and low 1 give 4 * 16 + 1 = 65, the byte 'A'.
        plain += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return plain;
}

// The length of the scheme that `text` begins with, followed by "://", or 0 when it begins with
// none. A scheme is a letter and then scheme bytes (RFC 3986 §3.1), so a "://" further on (in a
// path or query, "user:pass@host:port/x?u=http://y") is never one, as curl reads a setting, and a
// scheme named in a refusal can never hold credentials.
std::size_t scheme_length(std::string_view text) {
    if (text.empty() || !ascii::is_alpha(text.front()))
        return 0;
    std::size_t length = 1;
    while (length < text.size() && ascii::is_scheme_char(text[length]))
        ++length;
    return text.substr(length, scheme_mark.size()) == scheme_mark ? length : 0;
}

// A host name: labels of letters, digits, '-' and '_' between single dots, a final dot allowed.
bool is_host_name(std::string_view host) {
    if (host.empty() || host.front() == '.' || host.size() > 253)
        return false;
    // Starting as '.' makes any two dots in a row fail the same test; a final dot passes since
    // nothing follows it.
    char previous = '.';
    for (const char c : host) {
        if (c == '.') {
            if (previous == '.')
                return false;
        } else if (!ascii::is_alpha(c) && !ascii::is_digit(c) && c != '-' && c != '_') {
            return false;
        }
        previous = c;
    }
    return true;
}

} // namespace

std::string server::authorization() const {
    if (!user)
        return {};
    return "Basic " + base64::encode(*user + ":" + password);
}

std::string server::host_text() const {
    return address && address->is_v6() ? "[" + host + "]" : host;
}

std::string server::key() const {
    std::string name = "http://";
    if (user)
        name.append(*user).append(":").append(password).append("@");
    name.append(host_text()).append(":").append(std::to_string(port));
    return name;
}

std::optional<server> parse_server(std::string_view text, std::string_view source, failure& why,
                                   int port) {
    // Every syntax refusal goes through here and passes only `what` and the source, never the text
    // itself, so credentials stay out of the reason.
    const auto refuse = [&](const std::string& what) {
        why = failure_text::proxy_syntax(std::string(source), what);
        return std::nullopt;
    };
    std::string_view rest = text;
    if (const std::size_t length = scheme_length(rest); length != 0) {
        const std::string_view scheme = rest.substr(0, length);
        if (!ascii::equals_ignoring_case(scheme, http_scheme)) {
            why = failure_text::proxy_scheme_refused(std::string(scheme), std::string(source));
            return std::nullopt;
        }
        rest.remove_prefix(length + scheme_mark.size());
    }
    // The authority ends where a path, a query or a fragment begins.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    for (const char c : authority) {
        if (!ascii::is_visible(c))
            return refuse("a space or control character");
    }
    server made;
    made.port = port;
    std::string_view host_port = authority;
    // The last '@' splits, so an unescaped '@' in a password stays in the credentials:
    // "u:p@x@host" gives user "u", password "p@x" and host "host".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = authority.substr(0, at);
        host_port = authority.substr(at + 1);
        const std::size_t colon = credentials.find(':');
        const auto user = percent_decoded(credentials.substr(0, colon));
        // A user without ':' gets an empty password, and the setting still counts as having
        // credentials.
        const auto password = percent_decoded(
            colon == std::string_view::npos ? std::string_view() : credentials.substr(colon + 1));
        if (!user || !password)
            return refuse("a bad percent escape in the credentials");
        made.user = *user;
        made.password = *password;
    }
    std::string_view host = host_port;
    std::string_view port_text;
    bool has_port = false;
    if (!host_port.empty() && host_port.front() == '[') {
        const std::size_t close = host_port.find(']');
        if (close == std::string_view::npos)
            return refuse("an IPv6 address without its closing bracket");
        // For "[::1]:8080", close is 4, host is "::1", after is ":8080" and the port text is
        // "8080".
        host = host_port.substr(1, close - 1);
        const std::string_view after = host_port.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return refuse("bytes after the IPv6 address");
        has_port = !after.empty();
        port_text = has_port ? after.substr(1) : after;
        const auto v6 = parse_ipv6(host);
        if (!v6)
            return refuse("the host is not an IPv6 address");
        made.address = ip_address::v6(*v6);
    } else if (const std::size_t colon = host_port.find(':'); colon != std::string_view::npos) {
        host = host_port.substr(0, colon);
        port_text = host_port.substr(colon + 1);
        has_port = true;
    }
    // A ':' with nothing after it ("host:") keeps the given `port`; zero is refused although
    // parse_decimal would accept it.
    if (has_port && !port_text.empty()) {
        std::uint64_t value = 0;
        if (!ascii::parse_decimal(port_text, value, highest_port) || value == 0)
            return refuse("the port is not a number from 1 to 65535");
        made.port = static_cast<int>(value);
    }
    if (host.empty())
        return refuse("no host");
    // An IPv6 address was already read in brackets. Otherwise dotted IPv4 is tried first, and a
    // host that reads as a number but not as dotted IPv4 is refused rather than taken as a name.
    if (!made.address) {
        if (const auto address = ascii::parse_ipv4(host))
            made.address = ip_address::v4(*address);
        else if (ascii::reads_as_number(host))
            return refuse("an address that is not in dotted decimal");
        else if (!is_host_name(host))
            return refuse("the host is not a name or an address");
    }
    // The stored host never has brackets; host_text adds them back for IPv6.
    made.host = std::string(host);
    return made;
}

} // namespace quorvel::proxy
