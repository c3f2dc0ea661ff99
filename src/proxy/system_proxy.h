// What the system says about proxies: its environment variables, and on Windows the current
// user's proxy settings. One file per platform; the rules that read them are in
// proxy/proxy_choice.h.
#ifndef QUORVEL_PROXY_SYSTEM_PROXY_H
#define QUORVEL_PROXY_SYSTEM_PROXY_H

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::proxy::system {

// The value of the environment variable `name` as the process has it now, or nothing when it is
// not set. Read anew at every call, never cached.
std::optional<std::string> variable(const char* name);

// The proxy list that the current user's settings give for `url` (scheme, host and port of the
// request, e.g. "https://api.example.test:8443/"), once the settings' own bypass list is
// applied: text for proxy::proxy_for_scheme, or nothing when the settings say to connect
// directly, cannot be read, or the system has no such settings (every POSIX system).
std::optional<std::string> user_proxy_list(const std::string& url, bool secure,
                                           std::string_view host, int port);

} // namespace quorvel::proxy::system

#endif // QUORVEL_PROXY_SYSTEM_PROXY_H
