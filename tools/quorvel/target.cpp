#include "target.h"

#include "text/ascii.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

const char* const supported_targets =
    "supported: http and https to an IPv4 address or a host name, as "
    "[http[s]://]HOST[:PORT][/PATH] or HOST PORT PATH";

namespace {

namespace ascii = quorvel::ascii;

constexpr int default_port = 80;
constexpr int default_secure_port = 443;
constexpr std::uint64_t highest_port = 65535;

// A TCP port in decimal, 1 to 65535; nothing else is accepted.
bool parse_port(const std::string& text, int& port) {
    std::uint64_t value = 0;
    if (!ascii::parse_decimal(text, value, highest_port) || value == 0)
        return false;
    port = static_cast<int>(value);
    return true;
}

bool is_alnum(char c) {
    return ascii::is_alpha(c) || ascii::is_digit(c);
}

bool is_host_byte(char c) {
    return is_alnum(c) || c == '.' || c == '-' || c == '_';
}

std::string lower(std::string text) {
    for (char& c : text)
        c = ascii::to_lower(c);
    return text;
}

// The scheme of "SCHEME://..." in lower case, or empty when the URL has none.
std::string scheme_of(const std::string& url) {
    const std::size_t end = url.find("://");
    if (end == std::string::npos || end == 0)
        return {};
    for (std::size_t i = 0; i < end; ++i) {
        const char c = url[i];
        if (!is_alnum(c) && c != '+' && c != '-' && c != '.')
            return {};
    }
    return lower(url.substr(0, end));
}

bool refuse(std::string& error, const std::string& what, const std::string& url) {
    error = what + ": " + url + " (" + supported_targets + ")";
    return false;
}

// A first word that could only be a host, as in HOST PORT PATH.
bool is_bare_host(const std::string& word) {
    return !word.empty() && word.find_first_of(":/?#[@") == std::string::npos;
}

bool is_digits(const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), ascii::is_digit);
}

} // namespace

bool parse_url(const std::string& url, target& out, std::string& error) {
    std::string rest = url;
    const std::string scheme = scheme_of(url);
    if (!scheme.empty()) {
        if (scheme != "http" && scheme != "https")
            return refuse(error, scheme + " is not supported", url);
        rest.erase(0, scheme.size() + 3);
    }
    const bool secure = scheme == "https";
    const std::size_t fragment = rest.find('#');
    if (fragment != std::string::npos)
        rest.erase(fragment);
    const std::size_t path_start = rest.find_first_of("/?");
    std::string authority = rest.substr(0, path_start);
    std::string path = path_start == std::string::npos ? "/" : rest.substr(path_start);
    if (path[0] == '?')
        path.insert(0, "/");
    if (authority.find('@') != std::string::npos)
        return refuse(error, "user information in a URL is not supported", url);
    if (!authority.empty() && authority[0] == '[')
        return refuse(error, "IPv6 addresses are not supported", url);
    int port = secure ? default_secure_port : default_port;
    const std::size_t colon = authority.find(':');
    if (colon != std::string::npos) {
        const std::string port_text = authority.substr(colon + 1);
        // "HOST:" with nothing after the colon means the default port, as in any http URL.
        if (!port_text.empty() && !parse_port(port_text, port))
            return refuse(error, "not a port number (1 to 65535) in", url);
        authority.erase(colon);
    }
    if (authority.empty())
        return refuse(error, "no host in", url);
    for (const char c : authority) {
        if (!is_host_byte(c))
            return refuse(error, "not an IPv4 address or a host name in", url);
    }
    out.host = authority;
    out.port = port;
    out.path = path;
    out.secure = secure;
    return true;
}

bool take_target(std::vector<std::string>& args, target& out, std::string& error) {
    if (args.empty()) {
        error = std::string("missing the target (") + supported_targets + ")";
        return false;
    }
    if (args.size() >= 2 && is_bare_host(args[0]) && is_digits(args[1])) {
        if (args.size() < 3) {
            error = "expected HOST PORT PATH, the PATH is missing";
            return false;
        }
        if (!parse_port(args[1], out.port)) {
            error = "not a port number (1 to 65535): " + args[1];
            return false;
        }
        out.host = args[0];
        out.path = args[2];
        out.secure = false;
        args.erase(args.begin(), args.begin() + 3);
        return true;
    }
    if (!parse_url(args[0], out, error))
        return false;
    args.erase(args.begin());
    return true;
}
