// The platform layer over POSIX sockets (Linux and the like).
//
// Winsock's calls have close POSIX equivalents; where they differ this file gives the Winsock
// results the layers above rely on:
//   - closesocket is close, and the last error number is errno, read right after the failure;
//   - the wait uses poll, since an fd_set cannot hold a descriptor of 1024 or more;
//   - sending never raises SIGPIPE (MSG_NOSIGNAL);
//   - a signal never cuts connect, send, recv or the wait short (Winsock has no signals);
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

// Waits for `events` on the descriptor until `deadline` (none when `forever`), carrying on
// through signals, with the time that is left recomputed after each one. poll's result:
// positive when ready (what happened in `revents`), 0 when the time ran out, -1 on failure.
int poll_until(int descriptor, short events, bool forever, steady::time_point deadline,
               short& revents) {
    for (;;) {
        int timeout = -1;
        if (!forever) {
            auto left = deadline - steady::now();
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
        // Go on after a signal, and after a capped timeout (INT_MAX ms) short of the deadline.
        if (result > 0 || (result < 0 && errno != EINTR))
            return result;
        if (result == 0 && (forever || steady::now() >= deadline))
            return 0;
    }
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

std::int32_t open_socket(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int connect_socket(std::int32_t descriptor, const sockaddr_in& address, int length) {
    ::sockaddr_in native;
    std::memcpy(&native, &address, sizeof native);
    if (::connect(descriptor, reinterpret_cast<const ::sockaddr*>(&native),
                  static_cast<socklen_t>(length)) == 0)
        return 0;
    if (errno != EINTR)
        return -1;
    // An interrupted connect goes on in the background: wait until it settles, then take its
    // outcome from SO_ERROR.
    short revents = 0;
    if (poll_until(descriptor, POLLOUT, true, steady::time_point(), revents) < 0)
        return -1;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return -1;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int send_bytes(std::int32_t descriptor, const char* data, int length) {
    // A blocking Winsock send takes every byte or fails. A blocking POSIX send also takes every
    // byte, unless a signal arrives once some are in: it then returns the short count, and a
    // caller that sends its request in one call would lose the rest. So carry on until all is
    // accepted, and report a failure after a partial send as the count that did go out.
    const std::size_t total = static_cast<std::size_t>(std::max(length, 0));
    std::size_t done = 0;
    do {
        ssize_t sent = ::send(descriptor, data + done, total - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && done == 0) {
            return -1;
        } else {
            break;
        }
    } while (done < total);
    return static_cast<int>(done);
}

int receive_bytes(std::int32_t descriptor, char* buffer, int size) {
    for (;;) {
        ssize_t got = ::recv(descriptor, buffer, static_cast<std::size_t>(std::max(size, 0)), 0);
        if (got >= 0 || errno != EINTR)
            return static_cast<int>(got);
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

int wait_readable(std::int32_t descriptor, long seconds, long microseconds) {
    if (descriptor < 0) {
        // poll ignores a negative descriptor; select reports it as not a socket.
        errno = EBADF;
        return -1;
    }
    auto limit = std::chrono::seconds(std::max(seconds, 0L)) +
                 std::chrono::microseconds(std::max(microseconds, 0L));
    short revents = 0;
    int result = poll_until(descriptor, POLLIN, false, steady::now() + limit, revents);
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

std::string error_text(int code) {
    char buffer[1024] = {};
    std::string text = strerror_result(::strerror_r(code, buffer, sizeof buffer), buffer);
    if (text.size() > 1023)
        text.resize(1023);
    return text;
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

} // namespace quorvel::platform
