// Which proxy a request goes through, if any: chosen at every call from the environment as curl
// reads it, and on Windows, when no variable names a proxy, from the current user's settings.
// Nothing is cached between calls and nothing is ever written.
#ifndef QUORVEL_PROXY_PROXY_CHOICE_H
#define QUORVEL_PROXY_PROXY_CHOICE_H

#include "failure/failure.h"
#include "proxy/proxy_server.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::proxy {

// Where a request goes: its scheme, host text and port.
struct destination {
    bool secure = false;
    std::string_view host;
    int port = 0;
};

// A variable's value by name, nothing when it is not set.
using environment = std::function<std::optional<std::string>(const char* name)>;

// The proxy list of the user's settings for a destination (system::user_proxy_list), already
// past the settings' own bypass list.
using user_settings = std::function<std::optional<std::string>(const destination&)>;

// The variable that names the proxy for a destination, as curl reads them: for http
// "http_proxy" only (never the upper case, which a CGI server fills from a request's "Proxy:"
// field), for https "https_proxy" then "HTTPS_PROXY"; then "all_proxy" then "ALL_PROXY" for
// both. A variable that is set but empty counts as not set. The name found and its value.
struct named_setting {
    const char* name = nullptr;
    std::string value;
};
std::optional<named_setting> proxy_variable(bool secure, const environment& read);

// The exemption list: "no_proxy", then "NO_PROXY".
std::optional<std::string> no_proxy_variable(const environment& read);

// The choice for one request: the proxy, or nothing for a direct connection; false with the
// reason in `why` when the setting that applies cannot be used (another scheme than http://, a
// malformed value), so that a request meant for a proxy never goes out directly. NO_PROXY
// exempts a destination from any proxy, the one of the user's settings too.
bool choose(const destination& to, const environment& read, const user_settings& settings,
            std::optional<server>& via, failure& why);

// The same from this process's environment and the user's settings (proxy/system_proxy.h).
bool choose(const destination& to, std::optional<server>& via, failure& why);

} // namespace quorvel::proxy

#endif // QUORVEL_PROXY_PROXY_CHOICE_H
