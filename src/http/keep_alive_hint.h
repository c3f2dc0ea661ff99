// The idle time a server announces for a kept connection: "Keep-Alive: timeout=5, max=100"
// (RFC 2068 §19.7.1.1, the field HTTP/1.1 servers still send). Reads header fields; no I/O.
#ifndef QUORVEL_HTTP_KEEP_ALIVE_HINT_H
#define QUORVEL_HTTP_KEEP_ALIVE_HINT_H

#include "http/response.h"
#include "text/ascii.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

// The longest announced idle time taken as it stands; more reads as this much (a day).
inline constexpr std::uint64_t longest_keep_alive_hint_seconds = 86400;

// The seconds of the first "timeout" parameter of a Keep-Alive field value, parameters split at
// commas, names in any letter case, the number possibly quoted; nothing when there is none or it
// is not a decimal number.
constexpr std::optional<std::chrono::seconds> keep_alive_timeout(std::string_view value) noexcept {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        std::string_view parameter = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        while (!parameter.empty() && ascii::is_blank(parameter.front()))
            parameter.remove_prefix(1);
        while (!parameter.empty() && ascii::is_blank(parameter.back()))
            parameter.remove_suffix(1);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos)
            continue;
        std::string_view name = parameter.substr(0, equals);
        std::string_view number = parameter.substr(equals + 1);
        while (!name.empty() && ascii::is_blank(name.back()))
            name.remove_suffix(1);
        while (!number.empty() && ascii::is_blank(number.front()))
            number.remove_prefix(1);
        if (!ascii::equals_ignoring_case(name, "timeout"))
            continue;
        if (number.size() >= 2 && number.front() == '"' && number.back() == '"')
            number = number.substr(1, number.size() - 2);
        std::uint64_t seconds = 0;
        if (!ascii::parse_decimal(number, seconds))
            return std::nullopt;
        if (seconds > longest_keep_alive_hint_seconds)
            seconds = longest_keep_alive_hint_seconds;
        return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(seconds));
    }
    return std::nullopt;
}

// The same, from an answer's Keep-Alive field, its name in any letter case.
inline std::optional<std::chrono::seconds> keep_alive_timeout(const header_map& headers) {
    for (const auto& field : headers) {
        if (ascii::equals_ignoring_case(field.first, "Keep-Alive"))
            return keep_alive_timeout(std::string_view(field.second));
    }
    return std::nullopt;
}

} // namespace quorvel

#endif // QUORVEL_HTTP_KEEP_ALIVE_HINT_H
