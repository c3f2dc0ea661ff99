// Host-name resolution through the platform's resolver, copied into owned fields.
#ifndef QUORVEL_SOCKET_RESOLVER_H
#define QUORVEL_SOCKET_RESOLVER_H

#include "socket/platform.h"
#include "text/ascii.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// Where every forward lookup goes: the platform's resolver. A test points it at a function of
// its own to count lookups or to answer a made-up name without asking any server, and puts it
// back before any other thread resolves.
inline bool (*forward_lookup)(const char* name,
                              platform::host_entry& entry) = platform::host_by_name;

template <int Family>
class basic_resolver {
    static_assert(Family == 2, "the platform resolves IPv4 names only");

public:
    basic_resolver() = default;
    virtual ~basic_resolver() = default;

    // Forward lookup of a name, or reverse lookup when the text is a dotted address (the text
    // "255.255.255.255" included, though inet_addr cannot tell it from a failure). False when
    // the resolver has no entry; the fields are then untouched. Otherwise replaces hostname and
    // length and appends to aliases and addresses, in the resolver's order.
    bool lookup(const char* host) {
        const std::uint32_t address = platform::inet_addr(host);
        platform::host_entry entry;
        const bool found = address == platform::inaddr_none && host != ascii::all_ones_address
                               ? forward_lookup(host, entry)
                               : platform::host_by_address(address, entry);
        if (!found)
            return false;
        hostname = entry.name;
        length = entry.length;
        aliases.insert(aliases.end(), entry.aliases.begin(), entry.aliases.end());
        addresses.insert(addresses.end(), entry.addresses.begin(), entry.addresses.end());
        return true;
    }

    std::string hostname;
    std::vector<std::uint32_t> addresses; // network byte order
    std::vector<std::string> aliases;
    std::int32_t length = 0; // bytes per address, as the resolver reported it
};

} // namespace quorvel

#endif // QUORVEL_SOCKET_RESOLVER_H
