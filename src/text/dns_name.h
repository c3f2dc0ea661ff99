// Whether a DNS name from a certificate names a host (RFC 6125 §6.4), for a TLS backend whose
// system does not check it the same way.
#ifndef QUORVEL_TEXT_DNS_NAME_H
#define QUORVEL_TEXT_DNS_NAME_H

#include "text/ascii.h"

#include <string_view>

namespace quorvel::dns {

// Equal without regard to case (a final dot on either side ignored), or a wildcard that stands
// for the whole first label: "*.example.com" names "www.example.com", never "example.com",
// "a.b.example.com" or ".example.com"; it needs two labels after it, and no partial wildcard
// ("w*.example.com") counts. A host with a '*' of its own is never named.
constexpr bool name_matches(std::string_view pattern, std::string_view host) noexcept {
    if (!pattern.empty() && pattern.back() == '.')
        pattern.remove_suffix(1);
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (pattern.empty() || host.empty() || host.find('*') != std::string_view::npos)
        return false;
    if (pattern.substr(0, 2) != "*.")
        return pattern.find('*') == std::string_view::npos &&
               ascii::equals_ignoring_case(pattern, host);
    const std::string_view parent = pattern.substr(2);
    const std::size_t first_dot = host.find('.');
    if (parent.find('.') == std::string_view::npos || parent.find('*') != std::string_view::npos ||
        first_dot == 0 || first_dot == std::string_view::npos)
        return false;
    return ascii::equals_ignoring_case(host.substr(first_dot + 1), parent);
}

} // namespace quorvel::dns

#endif // QUORVEL_TEXT_DNS_NAME_H
