// Socket addresses from host texts, and the resolver behind them. Names resolve from /etc/hosts
// only; the failing names are ones the C library rejects without asking a name server.
#include "socket/resolver.h"
#include "socket/sockaddress.h"
#include "socket/socket_error.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace quorvel {
namespace {

using sockaddress = basic_sockaddress<2, 6>;
using resolver = basic_resolver<2>;

// Network byte order, as inet_addr gives it; compared directly against the resolver's stored
// addresses.
const std::uint32_t loopback = platform::inet_addr("127.0.0.1");

// Copies the four bytes as they lie in memory, so expectations read the same on any host; for
// example, loopback gives {127, 0, 0, 1}.
std::array<unsigned char, 4> bytes_of(std::uint32_t address) {
    std::array<unsigned char, 4> out;
    std::memcpy(out.data(), &address, 4);
    return out;
}

TEST(Sockaddress, DottedHostsFillTheRecordDirectly) {
    struct record_case {
        const char* host;
        int port;
        std::array<unsigned char, 2> port_bytes;
        std::array<unsigned char, 4> address_bytes;
    };
    // Ports are cut to their low 16 bits: 80 + 65536 = 65616 = 0x10050 keeps 0x0050, and -1 keeps
    // 0xFFFF.
    const record_case cases[] = {
        {"127.0.0.1", 80, {0x00, 0x50}, {127, 0, 0, 1}},
        {"255.255.255.255", 80, {0x00, 0x50}, {255, 255, 255, 255}}, // inet_addr's failure value
        {"10.1.2.3", 80 + 65536, {0x00, 0x50}, {10, 1, 2, 3}},       // low 16 bits of the port
        {"192.168.0.1", -1, {0xFF, 0xFF}, {192, 168, 0, 1}},
        {"127.1", 65535, {0xFF, 0xFF}, {127, 0, 0, 1}}, // inet_addr's short form
    };
    for (const record_case& c : cases) {
        SCOPED_TRACE(c.host);
        sockaddress address;
        EXPECT_EQ(&address.assign(c.host, c.port), &address);
        // Byte view of the sockaddr_in: bytes 2 and 3 hold the port, and bytes 8 to 15 are the
        // padding after the address.
        const auto* raw = reinterpret_cast<const unsigned char*>(&address.addr);
        EXPECT_EQ(address.addr.sin_family, 2);
        EXPECT_EQ((std::array<unsigned char, 2>{raw[2], raw[3]}), c.port_bytes);
        EXPECT_EQ(bytes_of(address.addr.sin_addr), c.address_bytes);
        // The padding must be all zero, whatever the host text was.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 8), 8), std::string(8, '\0'));
    }
}

// The second assign must leave bytes identical to a fresh record, so nothing from the first assign
// survives.
TEST(Sockaddress, AssigningAgainReplacesTheWholeRecord) {
    sockaddress address;
    address.assign("10.0.0.1", 1);
    address.assign("127.0.0.1", 2);
    sockaddress fresh;
    fresh.assign("127.0.0.1", 2);
    EXPECT_EQ(std::memcmp(&address.addr, &fresh.addr, sizeof address.addr), 0);
}

TEST(Sockaddress, NamesResolveThroughTheSystemsHostTable) {
    sockaddress address;
    address.assign("localhost", 8080);
    EXPECT_EQ(bytes_of(address.addr.sin_addr), (std::array<unsigned char, 4>{127, 0, 0, 1}));
    EXPECT_EQ(address.addr.sin_port, platform::htons(8080));
}

TEST(Sockaddress, UnresolvableNamesThrowAndKeepTheRecord) {
    for (const char* host : {"no..such.host", "bad+name"}) {
        SCOPED_TRACE(host);
        sockaddress address;
        address.assign("127.0.0.1", 80);
        // Copied before the failing assign, to prove a throw leaves the record untouched.
        const sockaddress before = address;
        bool caught = false;
        try {
            // The inner handler sees the error first if it is a socket_error; then it records a
            // failure and the outer handler never runs, so caught stays false.
            try {
                address.assign(host, 80);
            } catch (const socket_error&) {
                ADD_FAILURE() << "a bad host is not a socket error";
            }
        } catch (const sockaddress_error& e) {
            caught = true;
            EXPECT_EQ(e.address, host);
            EXPECT_EQ(e.message(), std::string(host) + ": Non-existent address or service");
            // what() and message() must differ; message() is the host followed by the resolver's
            // text.
            EXPECT_STRNE(e.what(), e.message());
        }
        EXPECT_TRUE(caught);
        EXPECT_EQ(std::memcmp(&address.addr, &before.addr, sizeof address.addr), 0);
    }
}

TEST(Resolver, ForwardLookupsAppendEveryAddress) {
    resolver lookup;
    ASSERT_TRUE(lookup.lookup("localhost"));
    EXPECT_EQ(lookup.hostname, "localhost");
    EXPECT_EQ(lookup.length, 4);
    ASSERT_FALSE(lookup.addresses.empty());
    EXPECT_EQ(lookup.addresses.front(), loopback);
    const std::size_t found = lookup.addresses.size();
    ASSERT_TRUE(lookup.lookup("localhost"));
    // A second lookup of the same name appends its addresses again, so the count doubles.
    EXPECT_EQ(lookup.addresses.size(), 2 * found); // appended, not replaced
}

TEST(Resolver, DottedTextIsAReverseLookup) {
    resolver lookup;
    ASSERT_TRUE(lookup.lookup("127.0.0.1"));
    EXPECT_FALSE(lookup.hostname.empty());
    // A dotted address gives back exactly that one address, and a non-empty host name from the
    // reverse lookup.
    EXPECT_EQ(lookup.addresses, (std::vector<std::uint32_t>{loopback}));
}

TEST(Resolver, AFailedLookupLeavesTheFieldsAlone) {
    resolver lookup;
    lookup.lookup("localhost");
    // A copy taken after a good lookup, so the failing lookup can be checked against fields that
    // are not empty.
    const resolver before = lookup;
    EXPECT_FALSE(lookup.lookup("no..such.host"));
    EXPECT_EQ(lookup.hostname, before.hostname);
    EXPECT_EQ(lookup.addresses, before.addresses);
    EXPECT_EQ(lookup.aliases, before.aliases);
}

} // namespace
} // namespace quorvel
