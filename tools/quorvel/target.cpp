#include "target.h"

namespace {

// A TCP port in decimal, 1 to 65535; nothing else is accepted.
bool parse_port(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

bool parse_url(const std::string& url, target& out, std::string& error) {
    const std::string scheme = "http://";
    std::string rest = url.substr(scheme.size());
    const std::size_t fragment = rest.find('#');
    if (fragment != std::string::npos)
        rest.erase(fragment);
    const std::size_t path_start = rest.find_first_of("/?");
    std::string authority = rest.substr(0, path_start);
    out.path = path_start == std::string::npos ? "/" : rest.substr(path_start);
    if (out.path[0] == '?')
        out.path.insert(0, "/");
    if (authority.find('@') != std::string::npos) {
        error = "a URL with user information is not supported: " + url;
        return false;
    }
    out.port = 80;
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
        if (!parse_port(authority.substr(colon + 1), out.port)) {
            error = "not a port number in " + url;
            return false;
        }
        authority.erase(colon);
    }
    if (authority.empty()) {
        error = "no host in " + url;
        return false;
    }
    out.host = authority;
    return true;
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

} // namespace

bool take_target(std::vector<std::string>& args, target& out, std::string& error) {
    if (args.empty()) {
        error = "missing the target: HOST PORT PATH or http://HOST[:PORT][/PATH]";
        return false;
    }
    if (starts_with(args[0], "https://")) {
        error = "https is not spoken here, only plain http: " + args[0];
        return false;
    }
    if (starts_with(args[0], "http://")) {
        if (!parse_url(args[0], out, error))
            return false;
        args.erase(args.begin());
        return true;
    }
    if (args.size() < 3) {
        error = "expected HOST PORT PATH or http://HOST[:PORT][/PATH]";
        return false;
    }
    if (!parse_port(args[1], out.port)) {
        error = "not a port number (1 to 65535): " + args[1];
        return false;
    }
    out.host = args[0];
    out.path = args[2];
    args.erase(args.begin(), args.begin() + 3);
    return true;
}
