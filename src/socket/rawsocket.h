// A socket descriptor shared through a reference-counted holder, with its peer address.
#ifndef QUORVEL_SOCKET_RAWSOCKET_H
#define QUORVEL_SOCKET_RAWSOCKET_H

#include "socket/platform.h"
#include "socket/shared_ptr.h"
#include "socket/sockaddress.h"

#include <cstdint>

namespace quorvel {

// Type, Family and Protocol are the arguments of the socket call (1, 2, 0: an IPv4 stream).
// No socket exists until open(); the descriptor is closed when the last holder goes.
template <int Type, int Family, int Protocol>
class basic_rawsocket {
public:
    // Owns one descriptor (-1 for none) and closes it on destruction, whatever its value.
    class socket_impl {
    public:
        explicit socket_impl(std::int32_t fd)
            : descriptor(fd) {}
        ~socket_impl() {
            platform::close_socket(descriptor);
            descriptor = platform::invalid_descriptor;
        }
        socket_impl(const socket_impl&) = delete;
        socket_impl& operator=(const socket_impl&) = delete;

        std::int32_t descriptor;
        platform::socket_settings settings; // what the platform's calls have set on it
    };

    basic_rawsocket() = default;
    virtual ~basic_rawsocket() = default;
    basic_rawsocket(const basic_rawsocket&) = delete;
    basic_rawsocket& operator=(const basic_rawsocket&) = delete;

    // Creates a new socket and holds it instead of the previous one (closed if this was its
    // last holder). The new socket is made first, so it never reuses the number of the old one
    // while the old is still held. Returns the descriptor, or -1 with the holder left empty.
    virtual std::int32_t open() {
        const std::int32_t fd = platform::open_socket(Family, Type, Protocol);
        if (fd == platform::invalid_descriptor) {
            impl.release();
            return fd;
        }
        adopt(fd);
        return fd;
    }

    // Holds `fd`, a socket made elsewhere (a connect attempt that won), instead of the previous
    // one. The descriptor is closed here if holding it fails.
    void adopt(std::int32_t fd) {
        socket_impl* fresh;
        try {
            fresh = new socket_impl(fd);
        } catch (...) {
            platform::close_socket(fd);
            throw;
        }
        impl = shared_ptr<socket_impl>(fresh);
    }

    // Closes the held descriptor and marks it -1; the holder stays, so a closed socket is not
    // reopened by connecting it again.
    virtual void close() {
        if (socket_impl* held = impl.get()) {
            platform::close_socket(held->descriptor);
            held->descriptor = platform::invalid_descriptor;
        }
    }

    // The held descriptor; -1 when there is none.
    std::int32_t descriptor() const {
        const socket_impl* held = impl.get();
        return held != nullptr ? held->descriptor : platform::invalid_descriptor;
    }

    shared_ptr<socket_impl> impl;
    basic_sockaddress<Family, 6> addr;
};

} // namespace quorvel

#endif // QUORVEL_SOCKET_RAWSOCKET_H
