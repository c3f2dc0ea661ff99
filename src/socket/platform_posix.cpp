// The platform layer over POSIX sockets (Linux and the like).
//
// Winsock's calls have close POSIX equivalents; where they differ this file gives the Winsock
// results the layers above rely on:
//   - closesocket is close, and the last error number is errno, read right after the failure;
//   - the wait uses poll, since an fd_set cannot hold a descriptor of 1024 or more;
//   - sending never raises SIGPIPE (MSG_NOSIGNAL);
//   - a signal never cuts connect, send, recv or the wait short (Winsock has no signals);
//   - sockets are made non-blocking and stay so: connect, send and recv wait in poll, bounded as
//     the caller asks, never inside the call, and no call switches modes on the way;
//   - lookups use the reentrant gethostbyname_r/gethostbyaddr_r, so any thread may resolve.
#include "socket/platform.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel::platform {

static_assert(sizeof(::sockaddr_in) == sizeof(quorvel::sockaddr_in), "address record size");
static_assert(offsetof(::sockaddr_in, sin_family) == offsetof(quorvel::sockaddr_in, sin_family) &&
                  offsetof(::sockaddr_in, sin_port) == offsetof(quorvel::sockaddr_in, sin_port) &&
                  offsetof(::sockaddr_in, sin_addr) == offsetof(quorvel::sockaddr_in, sin_addr),
              "address record layout");

namespace {

using steady = std::chrono::steady_clock;

// How long a send that found no room waits before it tries again even without word of room.
constexpr std::chrono::milliseconds send_retry_slice{100};

// Waits for `events` on the descriptor until `until` (time_point::max(): no end), carrying on
// through signals, with the time that is left recomputed after each one. poll's result: positive
// when ready (what happened in `revents`), 0 when the time ran out, -1 on failure.
int poll_until(int descriptor, short events, steady::time_point until, short& revents) {
    const bool forever = until == steady::time_point::max();
    for (;;) {
        int timeout = -1;
        if (!forever) {
            auto left = until - steady::now();
            if (left <= steady::duration::zero()) {
                timeout = 0;
            } else {
                // Round up, so a wait never ends before its limit.
                auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                timeout = static_cast<int>(std::min<long long>(ms, INT_MAX));
            }
        }
        pollfd entry{descriptor, events, 0};
        int result = ::poll(&entry, 1, timeout);
        revents = entry.revents;
        // Go on after a signal, and after a capped timeout (INT_MAX ms) short of the end.
        if (result > 0 || (result < 0 && errno != EINTR))
            return result;
        if (result == 0 && (forever || steady::now() >= until))
            return 0;
    }
}

// After a call found no data or no room (EAGAIN): waits for `events` until `until`. 1 when the
// call should be tried again, 0 when the time is up (errno ETIMEDOUT), -1 when the wait failed.
// The time is checked before the wait as well, so a descriptor that poll keeps reporting ready
// while the call keeps finding nothing cannot hold the caller beyond `until`.
int wait_to_retry(int descriptor, short events, steady::time_point until) {
    short revents = 0;
    const int ready = steady::now() >= until ? 0 : poll_until(descriptor, events, until, revents);
    if (ready == 0)
        errno = ETIMEDOUT;
    return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
}

bool would_block(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Copies a resolver entry into our own record.
void copy_entry(const ::hostent& from, host_entry& to) {
    to.name = from.h_name != nullptr ? from.h_name : "";
    to.length = static_cast<std::int16_t>(from.h_length);
    to.aliases.clear();
    for (char** alias = from.h_aliases; alias != nullptr && *alias != nullptr; ++alias)
        to.aliases.emplace_back(*alias);
    to.addresses.clear();
    for (char** address = from.h_addr_list; address != nullptr && *address != nullptr; ++address) {
        std::uint32_t value;
        std::memcpy(&value, *address, sizeof value);
        to.addresses.push_back(value);
    }
}

// Runs a reentrant lookup, growing its scratch buffer while the C library says it is too small
// (up to 1 MiB, more than any sane entry needs).
template <class Lookup>
bool run_lookup(Lookup lookup, host_entry& entry) {
    std::vector<char> scratch(1024);
    for (;;) {
        ::hostent result{};
        ::hostent* found = nullptr;
        int h_error = 0;
        int rc = lookup(&result, scratch.data(), scratch.size(), &found, &h_error);
        if (rc == ERANGE && scratch.size() < (1u << 20)) {
            scratch.resize(scratch.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr)
            return false;
        copy_entry(*found, entry);
        return true;
    }
}

// strerror_r comes in two shapes: the GNU one returns the text (possibly a static string, not
// the buffer), the XSI one fills the buffer and returns 0 or an error number. Overloading on the
// result type takes whichever this C library declares.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* strerror_result(int rc, const char* buffer) {
    return rc == 0 ? buffer : "Unknown error";
}

} // namespace

void start_socket_service() {}
void stop_socket_service() {}
void raise_timer_resolution() {}
void restore_timer_resolution() {}

// Non-blocking from the start, in the one call that makes the socket: every wait is poll's, so
// no call ever has to switch the mode (two fcntl calls around each connect, otherwise).
std::int32_t open_socket(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
}

// The socket is non-blocking (open_socket's), so the wait for the handshake is ours (poll,
// bounded) rather than the kernel's (about two minutes of SYN retries on Linux).
int connect_socket(std::int32_t descriptor, const sockaddr_in& address, int length,
                   const io_bound& bound) {
    const steady::time_point start = steady::now();
    ::sockaddr_in native;
    std::memcpy(&native, &address, sizeof native);
    if (::connect(descriptor, reinterpret_cast<const ::sockaddr*>(&native),
                  static_cast<socklen_t>(length)) == 0)
        return 0;
    // In progress (EINPROGRESS; EALREADY when an earlier attempt on this socket still is; EINTR
    // when a signal came first): the handshake goes on in the background. Wait until it settles.
    // A socket that became writable with no error or hang-up reported is connected; otherwise
    // SO_ERROR says how the handshake ended.
    if (errno != EINPROGRESS && errno != EALREADY && errno != EINTR)
        return -1;
    short revents = 0;
    const int ready = poll_until(descriptor, POLLOUT, bound.give_up_at(start), revents);
    if (ready > 0 && (revents & (POLLERR | POLLHUP | POLLNVAL)) == 0)
        return 0;
    int error = 0;
    socklen_t size = sizeof error;
    if (ready == 0)
        error = ETIMEDOUT;
    else if (ready < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error == 0)
        return 0;
    // A connect that failed in the background leaves the socket half-way (the next connect would
    // only report ECONNABORTED), and one that timed out leaves the handshake running. Dissolving
    // the association (connect to AF_UNSPEC) ends either, so that a later connect on this socket
    // starts afresh.
    ::sockaddr none{};
    none.sa_family = AF_UNSPEC;
    static_cast<void>(::connect(descriptor, &none, sizeof none));
    errno = error;
    return -1;
}

int send_without_delay(std::int32_t descriptor) {
    const int on = 1;
    return ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : -1;
}

int send_bytes(std::int32_t descriptor, const char* data, int length, const io_bound& bound) {
    // Each call takes what fits in the socket's buffers (MSG_DONTWAIT); when nothing fits, poll
    // waits for room, at most until the bound gives up counting from the latest progress. So the
    // caller sees one call that takes every byte, as a blocking send would, yet a peer that
    // stops reading cannot hold it for good, and a signal cannot cut it short either. A failure
    // after a partial send is reported as the count that did go out.
    const std::size_t total = static_cast<std::size_t>(std::max(length, 0));
    std::size_t done = 0;
    steady::time_point progress = steady::now();
    do {
        ssize_t sent = ::send(descriptor, data + done, total - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            progress = steady::now();
            continue;
        }
        if (sent == 0)
            break; // nothing was asked for
        if (errno == EINTR)
            continue;
        if (would_block(errno)) {
            const steady::time_point until = bound.give_up_at(progress);
            const steady::time_point now = steady::now();
            if (now >= until) {
                errno = ETIMEDOUT;
                return -1;
            }
            // poll reports room only once a good part of the send buffer has drained, which on
            // a slow path can take longer than the limit while bytes do flow; so try again after
            // each slice as well, and count any byte taken as progress.
            short revents = 0;
            if (poll_until(descriptor, POLLOUT, std::min(until, now + send_retry_slice), revents) >=
                0)
                continue;
        }
        if (done == 0)
            return -1;
        break;
    } while (done < total);
    return static_cast<int>(done);
}

int receive_bytes(std::int32_t descriptor, char* buffer, int size, const io_bound& bound,
                  socket_settings*) {
    // Bytes that are already there are taken at once; only when none are does the clock start
    // and poll wait for them.
    const std::size_t room = static_cast<std::size_t>(std::max(size, 0));
    bool waited = false;
    steady::time_point until{};
    for (;;) {
        ssize_t got = ::recv(descriptor, buffer, room, MSG_DONTWAIT);
        if (got >= 0)
            return static_cast<int>(got);
        if (errno == EINTR)
            continue;
        if (!would_block(errno))
            return -1;
        if (!waited) {
            until = bound.give_up_at(steady::now());
            waited = true;
        }
        if (wait_to_retry(descriptor, POLLIN, until) <= 0)
            return -1;
    }
}

int close_socket(std::int32_t descriptor) {
    // Closing is cleanup, often on the way out of a failure: it leaves errno as it was, so the
    // error being reported is not replaced by the close's own (say EBADF for -1). Not retried on
    // EINTR: Linux releases the descriptor even then, and a retry could close one that another
    // thread has just been given.
    const int saved = errno;
    const int result = ::close(descriptor);
    errno = saved;
    return result;
}

int wait_readable(std::int32_t descriptor, const io_bound& bound) {
    if (descriptor < 0) {
        // poll ignores a negative descriptor; select reports it as not a socket.
        errno = EBADF;
        return -1;
    }
    short revents = 0;
    int result = poll_until(descriptor, POLLIN, bound.give_up_at(steady::now()), revents);
    if (result > 0 && (revents & POLLNVAL) != 0) {
        // The descriptor is not open, which select reports as a failure.
        errno = EBADF;
        return -1;
    }
    return result;
}

int last_error() {
    return errno;
}

int timed_out_error() {
    return ETIMEDOUT;
}

std::string error_text(int code) {
    char buffer[1024] = {};
    std::string text = strerror_result(::strerror_r(code, buffer, sizeof buffer), buffer);
    if (text.size() > 1023)
        text.resize(1023);
    return text;
}

std::string socket_error_text(int code) {
    return error_text(code);
}

std::uint32_t inet_addr(const char* text) {
    return ::inet_addr(text);
}

bool host_by_name(const char* name, host_entry& entry) {
    return run_lookup(
        [name](::hostent* result, char* buffer, std::size_t size, ::hostent** found, int* error) {
            return ::gethostbyname_r(name, result, buffer, size, found, error);
        },
        entry);
}

bool host_by_address(std::uint32_t address, host_entry& entry) {
    return run_lookup(
        [&address](::hostent* result, char* buffer, std::size_t size, ::hostent** found,
                   int* error) {
            return ::gethostbyaddr_r(&address, sizeof address, AF_INET, result, buffer, size, found,
                                     error);
        },
        entry);
}

// The name is in parentheses because glibc makes htons a macro when optimising.
std::uint16_t(htons)(std::uint16_t value) {
    return ::htons(value);
}

std::int32_t start_connect(const ip_address& address, int port, int& error) {
    ::sockaddr_storage record{};
    socklen_t length = 0;
    const auto wire_port = ::htons(static_cast<std::uint16_t>(port & 0xFFFF));
    if (address.is_v6()) {
        auto& v6 = reinterpret_cast<::sockaddr_in6&>(record);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = wire_port;
        std::memcpy(&v6.sin6_addr, address.bytes.data(), 16);
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<::sockaddr_in&>(record);
        v4.sin_family = AF_INET;
        v4.sin_port = wire_port;
        std::memcpy(&v4.sin_addr, address.bytes.data(), 4);
        length = sizeof v4;
    }
    const int descriptor = open_socket(record.ss_family, SOCK_STREAM, 0);
    if (descriptor < 0) {
        error = errno;
        return invalid_descriptor;
    }
    if (::connect(descriptor, reinterpret_cast<const ::sockaddr*>(&record), length) == 0 ||
        errno == EINPROGRESS || errno == EINTR)
        return descriptor;
    error = errno;
    close_socket(descriptor);
    return invalid_descriptor;
}

int wait_connect_settled(const std::vector<std::int32_t>& descriptors,
                         std::chrono::milliseconds wait, std::size_t& settled) {
    std::vector<::pollfd> watched(descriptors.size());
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        watched[i] = ::pollfd{descriptors[i], POLLOUT, 0};
    const auto capped = std::min<std::chrono::milliseconds::rep>(
        std::max<std::chrono::milliseconds::rep>(wait.count(), 0), INT_MAX);
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(capped));
    if (ready <= 0)
        return ready < 0 && errno != EINTR ? -1 : 0;
    for (std::size_t i = 0; i < watched.size(); ++i) {
        if (watched[i].revents != 0) {
            settled = i;
            return 1;
        }
    }
    return 0;
}

int finish_connect(std::int32_t descriptor) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

} // namespace quorvel::platform
