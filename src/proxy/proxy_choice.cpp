/*
 * Picks the proxy for one request. A proxy variable of the environment wins, and the user's
 * settings are asked only when no variable is set. NO_PROXY is checked last, against whichever of
 * the two was found. The readers are passed in, so the two-argument choose only binds them to the
 * process's variables and the system's settings.
 */
#include "proxy/proxy_choice.h"

#include "proxy/bypass.h"
#include "proxy/system_proxy.h"

namespace quorvel::proxy {

namespace {

// A proxy of the user's settings without a port: the port the system's own clients use then.
constexpr int settings_default_port = 80;

// The source named in a refusal when the malformed entry comes from the user's settings, where
// there is no variable name to give.
constexpr const char* user_settings_source = "the user's proxy settings";

// Returns the first of `names` whose value is set and not empty; a set but empty variable falls
// through to the next name, so an empty "https_proxy" still lets "HTTPS_PROXY" count.
std::optional<named_setting> first_set(const environment& read,
                                       std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (std::optional<std::string> value = read(name); value && !value->empty())
            return named_setting{name, std::move(*value)};
    }
    return std::nullopt;
}

std::string url_of(const destination& to) {
    return std::string(to.secure ? "https://" : "http://")
        .append(to.host)
        .append(":")
        .append(std::to_string(to.port))
        .append("/");
}

} // namespace

std::optional<named_setting> proxy_variable(bool secure, const environment& read) {
    if (secure)
        return first_set(read, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    return first_set(read, {"http_proxy", "all_proxy", "ALL_PROXY"});
}

std::optional<std::string> no_proxy_variable(const environment& read) {
    if (auto found = first_set(read, {"no_proxy", "NO_PROXY"}))
        return std::move(found->value);
    return std::nullopt;
}

bool choose(const destination& to, const environment& read, const user_settings& settings,
            std::optional<server>& via, failure& why) {
    // Cleared first, so that every false return and every direct connection leaves `via` empty.
    via.reset();
    std::optional<server> chosen;
    if (const auto setting = proxy_variable(to.secure, read)) {
        chosen = parse_server(setting->value, setting->name, why);
        if (!chosen)
            return false;
    } else if (const auto list = settings(to)) {
        const auto entry = proxy_for_scheme(*list, to.secure);
        // A list that names proxies for other schemes only means a direct connection, not a
        // refusal.
        if (!entry)
            return true;
        chosen = parse_server(*entry, user_settings_source, why, settings_default_port);
        if (!chosen)
            return false;
    } else {
        return true;
    }
    if (const auto exempt = no_proxy_variable(read);
        exempt && no_proxy_exempts(*exempt, to.host, to.port))
        return true;
    via = std::move(chosen);
    return true;
}

bool choose(const destination& to, std::optional<server>& via, failure& why) {
    return choose(
        to, [](const char* name) { return system::variable(name); },
        [](const destination& where) {
            return system::user_proxy_list(url_of(where), where.secure, where.host, where.port);
        },
        via, why);
}

} // namespace quorvel::proxy
