// A bare client connection made straight through the platform layer, for tests that want to
// drive a socket without the socket classes on top.
#ifndef QUORVEL_TESTS_SOCKET_RAW_CLIENT_H
#define QUORVEL_TESTS_SOCKET_RAW_CLIENT_H

#include "socket/platform.h"

#include <cstdint>
#include <string>

namespace quorvel::test {

inline sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = 2;
    address.sin_port = platform::htons(port);
    address.sin_addr = platform::inet_addr("127.0.0.1");
    return address;
}

struct raw_client {
    std::int32_t fd = platform::open_socket(2, 1, 0);

    raw_client() = default;
    explicit raw_client(std::uint16_t port) { connect(port); }
    ~raw_client() {
        if (fd >= 0)
            platform::close_socket(fd);
    }
    raw_client(const raw_client&) = delete;
    raw_client& operator=(const raw_client&) = delete;

    int connect(std::uint16_t port) {
        sockaddr_in address = loopback_address(port);
        return platform::connect_socket(fd, address, 16);
    }

    // Receives until the peer closes or a receive fails; the last result in `last`.
    std::string receive_all(int* last = nullptr) {
        std::string all;
        char chunk[4096];
        int got;
        while ((got = platform::receive_bytes(fd, chunk, sizeof chunk)) > 0)
            all.append(chunk, static_cast<std::size_t>(got));
        if (last != nullptr)
            *last = got;
        return all;
    }
};

} // namespace quorvel::test

#endif // QUORVEL_TESTS_SOCKET_RAW_CLIENT_H
