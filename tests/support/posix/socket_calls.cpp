// The test peers' socket calls over POSIX sockets: sockets are close-on-exec, sends never raise
// SIGPIPE, and the calls that wait or move bytes carry on through signals.
#include "support/socket_calls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace quorvel::test::socket_calls {
namespace {

using address_length = socklen_t;

int native(std::intptr_t s) {
    return static_cast<int>(s);
}

// Tests fire signals at the process (any thread may take them): the call is made again after one.
template <class Call>
auto retry(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

bool connect_under_way() {
    return errno == EINPROGRESS;
}

int wait_for(std::intptr_t s, short events, int milliseconds) {
    pollfd entry{native(s), events, 0};
    return retry([&] { return ::poll(&entry, 1, milliseconds); });
}

} // namespace

std::intptr_t open_stream() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? no_socket : s;
}

bool make_non_blocking(std::intptr_t s) {
    const int flags = ::fcntl(native(s), F_GETFL);
    return flags >= 0 && ::fcntl(native(s), F_SETFL, flags | O_NONBLOCK) == 0;
}

int wait_readable(std::intptr_t s, int milliseconds) {
    return wait_for(s, POLLIN, milliseconds);
}

int wait_writable(std::intptr_t s, int milliseconds) {
    return wait_for(s, POLLOUT, milliseconds);
}

// An accepted socket never takes the listener's O_NONBLOCK, so it blocks already.
std::intptr_t accept_connection(std::intptr_t listener) {
    const int c =
        retry([&] { return ::accept4(native(listener), nullptr, nullptr, SOCK_CLOEXEC); });
    return c < 0 ? no_socket : c;
}

int receive_some(std::intptr_t s, char* buffer, int size) {
    return static_cast<int>(
        retry([&] { return ::recv(native(s), buffer, static_cast<std::size_t>(size), 0); }));
}

// MSG_NOSIGNAL: a peer that has gone away makes the call fail with EPIPE instead of raising
// SIGPIPE, which would kill the test program.
int send_some(std::intptr_t s, const char* data, int size) {
    return static_cast<int>(retry(
        [&] { return ::send(native(s), data, static_cast<std::size_t>(size), MSG_NOSIGNAL); }));
}

void end_sending(std::intptr_t s) {
    ::shutdown(native(s), SHUT_WR);
}

void close_socket(std::intptr_t s) {
    ::close(native(s));
}

} // namespace quorvel::test::socket_calls

#include "support/bsd_socket_calls.inl"
