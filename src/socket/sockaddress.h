// An IPv4 socket address built from a host text and a port.
#ifndef QUORVEL_SOCKET_SOCKADDRESS_H
#define QUORVEL_SOCKET_SOCKADDRESS_H

#include "socket/platform.h"
#include "socket/resolver.h"
#include "socket/sockaddress_error.h"
#include "text/ascii.h"

#include <cstdint>
#include <cstring>

namespace quorvel {

// Protocol is part of the type only; the record holds the family, port and address.
template <int Family, int Protocol>
class basic_sockaddress {
public:
    basic_sockaddress()
        : addr{} {}
    virtual ~basic_sockaddress() = default;

    // Points the record at host:port. A dotted address is used as it stands (never resolved);
    // anything else is resolved afresh and its first address taken. Only the low 16 bits of
    // the port count. Throws sockaddress_error when the name has no address, leaving the
    // previous record in place.
    basic_sockaddress& assign(const char* host, int port) {
        std::uint32_t address = platform::inet_addr(host);
        // inet_addr answers the all-ones address with the same value it uses for failure, so
        // that one text is told apart by hand.
        if (address == platform::inaddr_none && host != ascii::all_ones_address) {
            basic_resolver<Family> resolver;
            resolver.lookup(host);
            if (resolver.addresses.empty())
                throw sockaddress_error(host);
            address = resolver.addresses.front();
        }
        set(address, port);
        return *this;
    }

    // Points the record at an address already read from its text (host byte order, its first
    // part the highest byte, as ascii::parse_ipv4 gives it) and a port; nothing is resolved.
    basic_sockaddress& assign_address(std::uint32_t address, int port) {
        const unsigned char wire[4] = {
            static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16),
            static_cast<unsigned char>(address >> 8), static_cast<unsigned char>(address)};
        std::uint32_t network = 0;
        std::memcpy(&network, wire, sizeof network);
        set(network, port);
        return *this;
    }

    sockaddr_in addr;

private:
    // `address` in network byte order.
    void set(std::uint32_t address, int port) {
        sockaddr_in record;
        std::memset(&record, 0, sizeof record);
        record.sin_family = static_cast<std::uint16_t>(Family);
        record.sin_port = platform::htons(static_cast<std::uint16_t>(port & 0xFFFF));
        record.sin_addr = address;
        addr = record;
    }
};

} // namespace quorvel

#endif // QUORVEL_SOCKET_SOCKADDRESS_H
