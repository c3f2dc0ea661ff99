// POSIX systems: proxies come from the environment only; there are no user settings beside it.
#include "proxy/system_proxy.h"

#include <cstdlib>

namespace quorvel::proxy::system {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> user_proxy_list(const std::string&, bool, std::string_view, int) {
    return std::nullopt;
}

} // namespace quorvel::proxy::system
