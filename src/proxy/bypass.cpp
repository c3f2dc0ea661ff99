#include "proxy/bypass.h"

#include "text/ascii.h"
#include "text/ip_address.h"

#include <cstddef>
#include <cstdint>

namespace quorvel::proxy {

namespace {

constexpr std::uint64_t highest_port = 65535;

// Calls `each` with every entry of `list`, split at any of `separators`, blanks trimmed, empty
// entries skipped; stops early when `each` returns true, and says whether one did.
template <class Each>
bool any_entry(std::string_view list, std::string_view separators, Each each) {
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = list.find_first_of(separators, start);
        std::string_view entry = list.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        while (!entry.empty() && ascii::is_blank(entry.front()))
            entry.remove_prefix(1);
        while (!entry.empty() && ascii::is_blank(entry.back()))
            entry.remove_suffix(1);
        if (!entry.empty() && each(entry))
            return true;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return false;
}

std::string_view without_final_dot(std::string_view name) {
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return name;
}

// Takes a ":PORT" off the end of `entry`: true when there was none, or when it is `port`.
bool port_allows(std::string_view& entry, int port) {
    const std::size_t colon = entry.rfind(':');
    if (colon == std::string_view::npos)
        return true;
    std::uint64_t value = 0;
    const bool number = ascii::parse_decimal(entry.substr(colon + 1), value, highest_port);
    entry = entry.substr(0, colon);
    return number && static_cast<int>(value) == port;
}

// `host` is `domain` or a name below it.
bool within(std::string_view host, std::string_view domain) {
    if (domain.empty() || host.size() < domain.size())
        return false;
    if (!ascii::equals_ignoring_case(host.substr(host.size() - domain.size()), domain))
        return false;
    return host.size() == domain.size() || host[host.size() - domain.size() - 1] == '.';
}

// "ADDRESS" or "ADDRESS/BITS" (CIDR) against a host address of the same family.
bool address_matches(std::string_view entry, const ip_address& host) {
    const std::size_t slash = entry.find('/');
    const auto network = parse_ip_address(entry.substr(0, slash));
    if (!network || network->family != host.family)
        return false;
    const std::uint64_t width = network->size() * 8;
    std::uint64_t bits = width;
    if (slash != std::string_view::npos &&
        !ascii::parse_decimal(entry.substr(slash + 1), bits, width))
        return false;
    for (std::size_t i = 0; i < network->size() && bits > 0; ++i) {
        const unsigned take = bits >= 8 ? 8u : static_cast<unsigned>(bits);
        const unsigned mask = (0xFFu << (8 - take)) & 0xFFu;
        if ((network->bytes[i] & mask) != (host.bytes[i] & mask))
            return false;
        bits -= take;
    }
    return true;
}

// '*' stands for any run of characters, letter case aside. Bounded: the usual greedy match with
// one point to return to, so each byte of the text is tried against each of the pattern at most
// once per star.
bool glob_matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && ascii::to_lower(pattern[p]) == ascii::to_lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

bool no_proxy_exempts(std::string_view list, std::string_view host, int port) {
    host = without_final_dot(host);
    const auto host_address = parse_ip_address(host);
    return any_entry(list, ",", [&](std::string_view entry) {
        if (entry == "*")
            return true;
        if (entry.front() == '[') {
            // "[IPv6]" or "[IPv6]:PORT"
            const std::size_t close = entry.find(']');
            if (close == std::string_view::npos)
                return false;
            std::string_view after = entry.substr(close);
            after.remove_prefix(1);
            if (!after.empty() && (after.front() != ':' || !port_allows(after, port)))
                return false;
            entry = entry.substr(1, close - 1);
        } else if (entry.find(':') == entry.rfind(':') && !port_allows(entry, port)) {
            // One colon at most: a name or an IPv4 address with a port. More are a bare IPv6
            // address, which cannot carry one.
            return false;
        }
        if (host_address)
            return address_matches(entry, *host_address);
        if (entry.substr(0, 2) == "*.")
            entry.remove_prefix(1);
        while (!entry.empty() && entry.front() == '.')
            entry.remove_prefix(1);
        return within(host, without_final_dot(entry));
    });
}

std::optional<std::string> proxy_for_scheme(std::string_view list, bool secure) {
    const std::string_view wanted = secure ? "https" : "http";
    std::optional<std::string> found;
    any_entry(list, "; \t", [&](std::string_view entry) {
        const std::size_t equals = entry.find('=');
        if (equals != std::string_view::npos) {
            if (!ascii::equals_ignoring_case(entry.substr(0, equals), wanted))
                return false;
            entry.remove_prefix(equals + 1);
        }
        if (entry.empty())
            return false;
        found = std::string(entry);
        return true;
    });
    return found;
}

bool bypass_list_exempts(std::string_view list, bool secure, std::string_view host, int port) {
    return any_entry(list, "; \t,", [&](std::string_view entry) {
        if (ascii::equals_ignoring_case(entry, "<local>"))
            return host.find('.') == std::string_view::npos && !parse_ip_address(host);
        if (const std::size_t mark = entry.find("://"); mark != std::string_view::npos) {
            if (!ascii::equals_ignoring_case(entry.substr(0, mark), secure ? "https" : "http"))
                return false;
            entry.remove_prefix(mark + 3);
        }
        const std::size_t colon = entry.rfind(':');
        if (colon != std::string_view::npos && entry.substr(colon + 1) != "*" &&
            !port_allows(entry, port))
            return false;
        if (colon != std::string_view::npos)
            entry = entry.substr(0, colon);
        return glob_matches(entry, host);
    });
}

} // namespace quorvel::proxy
