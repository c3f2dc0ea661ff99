#include "target.h"

#include <cctype>
#include <cstddef>

const char* const supported_targets =
    "supported: http and https to an IPv4 address or a host name, as "
    "[http[s]://]HOST[:PORT][/PATH] or HOST PORT PATH";

namespace {

constexpr int default_port = 80;
constexpr int default_secure_port = 443;
constexpr int highest_port = 65535;
constexpr std::size_t longest_port_text = 5;

// A TCP port in decimal, 1 to 65535; nothing else is accepted.
bool parse_port(const std::string& text, int& port) {
    if (text.empty() || text.size() > longest_port_text ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port >= 1 && port <= highest_port;
}

bool is_host_byte(unsigned char byte) {
    return std::isalnum(byte) != 0 || byte == '.' || byte == '-' || byte == '_';
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The scheme of "SCHEME://..." in lower case, or empty when the URL has none.
std::string scheme_of(const std::string& url) {
    const std::size_t end = url.find("://");
    if (end == std::string::npos || end == 0)
        return {};
    for (std::size_t i = 0; i < end; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.')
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
    return !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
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
        if (!is_host_byte(static_cast<unsigned char>(c)))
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
