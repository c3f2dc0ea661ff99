// A dead IPv6 address before a live IPv4 one: the IPv6 attempt gets its head start, then the
// IPv4 attempt connects while the first still waits. The dead address is a listener on ::1 whose
// queue of pending connections is full, so the system drops further SYNs and their connects
// hang, as toward a host whose route is gone.
#include "socket/happy_eyeballs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace quorvel {
namespace {

using steady = std::chrono::steady_clock;

struct descriptor {
    int fd = -1;
    ~descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// A listener on `family`'s loopback address that never accepts; its port.
int listener(descriptor& held, int family, int backlog) {
    held.fd = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto& v6 = reinterpret_cast<::sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<::sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
    }
    if (held.fd < 0 || ::bind(held.fd, reinterpret_cast<::sockaddr*>(&address), length) != 0 ||
        ::listen(held.fd, backlog) != 0 ||
        ::getsockname(held.fd, reinterpret_cast<::sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(family == AF_INET6 ? reinterpret_cast<::sockaddr_in6&>(address).sin6_port
                                    : reinterpret_cast<::sockaddr_in&>(address).sin_port);
}

TEST(HappyEyeballsRace, ADeadIpv6AddressGivesWayToIpv4AfterItsHeadStart) {
    descriptor dead;
    const int dead_port = listener(dead, AF_INET6, 0);
    if (dead_port == 0)
        GTEST_SKIP() << "no IPv6 loopback address here";
    // Fill the dead listener's queue: a backlog of 0 holds one connection, and then drops SYNs.
    descriptor fillers[2];
    for (descriptor& filler : fillers) {
        filler.fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_addr = in6addr_loopback;
        to.sin6_port = htons(static_cast<std::uint16_t>(dead_port));
        static_cast<void>(::connect(filler.fd, reinterpret_cast<::sockaddr*>(&to), sizeof to));
    }
    // The live listener takes connections on IPv4 at the same port number's neighbour; the race
    // uses one port for both addresses, so the live one listens on the dead one's port too.
    descriptor live;
    live.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<std::uint16_t>(dead_port));
    if (::bind(live.fd, reinterpret_cast<::sockaddr*>(&at), sizeof at) != 0 || ::listen(live.fd, 8))
        GTEST_SKIP() << "the IPv4 loopback port of the IPv6 listener is taken";

    const std::vector<ip_address> order =
        interleaved({*parse_ip_address("::1"), *parse_ip_address("127.0.0.1")});
    const platform::io_bound bound{std::chrono::seconds(20), steady::time_point::max()};
    const steady::time_point start = steady::now();
    const race_outcome won = race_to_connect(order, dead_port, bound);
    const auto took = steady::now() - start;
    ASSERT_NE(won.descriptor, platform::invalid_descriptor) << "error " << won.error;
    platform::close_socket(won.descriptor);
    EXPECT_FALSE(won.address.is_v6()) << "the IPv4 attempt won";
    // Not before the head start ran out; far sooner than a connect's own limit.
    EXPECT_GE(took, connection_attempt_delay - std::chrono::milliseconds(5));
    EXPECT_LT(took, std::chrono::seconds(10));
}

} // namespace
} // namespace quorvel
