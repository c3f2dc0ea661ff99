// The platform layer over Winsock 2 and the multimedia timer (32- and 64-bit Windows).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Order matters: winsock2.h before windows.h, and mmsystem.h needs windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <mmsystem.h>

#include "socket/platform.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace quorvel::platform {
namespace {

static_assert(sizeof(::sockaddr_in) == sizeof(quorvel::sockaddr_in));
static_assert(offsetof(::sockaddr_in, sin_family) == offsetof(quorvel::sockaddr_in, sin_family));
static_assert(offsetof(::sockaddr_in, sin_port) == offsetof(quorvel::sockaddr_in, sin_port));
static_assert(offsetof(::sockaddr_in, sin_addr) == offsetof(quorvel::sockaddr_in, sin_addr));
static_assert(offsetof(::sockaddr_in, sin_zero) == offsetof(quorvel::sockaddr_in, sin_zero));
using steady = std::chrono::steady_clock;

// How long one step of a send waits for room in the socket's buffers before it tries again.
constexpr std::chrono::microseconds send_wait_slice{100000};
// The longest single select of a bounded wait; a longer wait is several of them in a row.
constexpr std::chrono::microseconds longest_select{std::chrono::hours(1)};

// A descriptor back to Winsock's handle. Sign extension makes -1 INVALID_SOCKET on 32- and 64-bit
// targets alike, so calls on "no socket" fail with WSAENOTSOCK instead of naming a stray handle.
SOCKET to_socket(std::int32_t descriptor) {
    return static_cast<SOCKET>(static_cast<std::intptr_t>(descriptor));
}

// The time from now until `until` as select's timeval: rounded up to whole microseconds, so a
// wait never ends before its limit, and at most `cap`.
timeval time_left(steady::time_point until, std::chrono::microseconds cap) {
    const steady::time_point now = steady::now();
    std::chrono::microseconds left = cap;
    if (until <= now) {
        left = std::chrono::microseconds::zero();
    } else if (until - now < cap) {
        left = std::chrono::ceil<std::chrono::microseconds>(until - now);
    }
    return timeval{static_cast<long>(left.count() / 1000000),
                   static_cast<long>(left.count() % 1000000)};
}

// Waits in select until the socket is writable or failed (how a connect's outcome shows), or until
// `until` has come: positive when it is, 0 when the time ran out, SOCKET_ERROR on failure.
int select_until(SOCKET handle, steady::time_point until) {
    for (;;) {
        fd_set wanted;
        fd_set failed;
        FD_ZERO(&wanted);
        FD_ZERO(&failed);
        FD_SET(handle, &wanted);
        FD_SET(handle, &failed);
        timeval limit = time_left(until, longest_select);
        // Winsock ignores the first argument.
        const int ready = ::select(0, nullptr, &wanted, &failed, &limit);
        if (ready != 0 || steady::now() >= until) {
            return ready;
        }
    }
}

// Copies a host entry out of Winsock's per-thread storage before any other socket call can
// overwrite it.
bool copy_entry(const hostent* found, host_entry& entry) {
    if (found == nullptr) {
        return false;
    }
    entry.name = found->h_name != nullptr ? found->h_name : "";
    entry.length = found->h_length;
    entry.aliases.clear();
    for (char** alias = found->h_aliases; alias != nullptr && *alias != nullptr; ++alias) {
        entry.aliases.emplace_back(*alias);
    }
    entry.addresses.clear();
    for (char** address = found->h_addr_list; address != nullptr && *address != nullptr;
         ++address) {
        std::uint32_t value = 0;
        std::memcpy(&value, *address, sizeof value); // 4 bytes whatever h_length says
        entry.addresses.push_back(value);
    }
    return true;
}

} // namespace

void start_socket_service() {
    // The outcome shows at the first socket call, which then fails with WSANOTINITIALISED.
    WSADATA description;
    static_cast<void>(::WSAStartup(MAKEWORD(2, 0), &description));
}

void stop_socket_service() {
    static_cast<void>(::WSACleanup());
}

void raise_timer_resolution() {
    static_cast<void>(::timeBeginPeriod(1));
}

void restore_timer_resolution() {
    static_cast<void>(::timeEndPeriod(1));
}

std::int32_t open_socket(int family, int type, int protocol) {
    const SOCKET handle = ::socket(family, type, protocol);
    if (handle == INVALID_SOCKET) {
        return invalid_descriptor;
    }
    // Windows' close-on-exec: a child process that the host starts with inheritance on must not
    // keep the connection open. A failure here only means the socket may be inherited, so the
    // last error is kept as the socket call left it.
    const DWORD saved = ::GetLastError();
    if (!::SetHandleInformation(reinterpret_cast<HANDLE>(handle), HANDLE_FLAG_INHERIT, 0)) {
        ::SetLastError(saved);
    }
    const std::int32_t descriptor = narrow_descriptor(static_cast<std::uint64_t>(handle));
    if (descriptor == invalid_descriptor) {
        // A handle beyond 32 bits cannot travel as a descriptor: give it back and fail the way
        // socket() fails when no more sockets can be made.
        static_cast<void>(::closesocket(handle));
        ::WSASetLastError(WSAEMFILE);
    }
    return descriptor;
}

// Connecting waits in select, not inside connect: the socket is non-blocking for the connect
// call alone, so that the wait for the handshake is ours and bounded (Windows' own gives up only
// after some 21 seconds of SYN retries), and back in blocking mode at once, the mode every other
// call on it expects.
int connect_socket(std::int32_t descriptor, const quorvel::sockaddr_in& address, int length,
                   const io_bound& bound) {
    const steady::time_point start = steady::now();
    const SOCKET handle = to_socket(descriptor);
    ::sockaddr_in native;
    std::memcpy(&native, &address, sizeof native);
    u_long non_blocking = 1;
    if (::ioctlsocket(handle, FIONBIO, &non_blocking) != 0) {
        return SOCKET_ERROR;
    }
    int error = 0;
    if (::connect(handle, reinterpret_cast<const ::sockaddr*>(&native), length) != 0) {
        error = ::WSAGetLastError();
    }
    // In progress (WSAEALREADY: an earlier attempt on this socket still is): wait until the
    // handshake settles; a refusal shows in the failed set, its error number in SO_ERROR.
    if (error == WSAEWOULDBLOCK || error == WSAEALREADY) {
        const int ready = select_until(handle, bound.give_up_at(start));
        int outcome = 0;
        int size = sizeof outcome;
        if (ready == SOCKET_ERROR || ::getsockopt(handle, SOL_SOCKET, SO_ERROR,
                                                  reinterpret_cast<char*>(&outcome), &size) != 0) {
            error = ::WSAGetLastError();
        } else {
            error = ready == 0 ? WSAETIMEDOUT : outcome;
        }
    }
    u_long blocking = 0;
    static_cast<void>(::ioctlsocket(handle, FIONBIO, &blocking));
    if (error != 0) {
        ::WSASetLastError(error);
        return SOCKET_ERROR;
    }
    return 0;
}

int send_without_delay(std::int32_t descriptor) {
    const BOOL on = TRUE;
    return ::setsockopt(to_socket(descriptor), IPPROTO_TCP, TCP_NODELAY,
                        reinterpret_cast<const char*>(&on), sizeof on) == 0
               ? 0
               : -1;
}

int send_bytes(std::int32_t descriptor, const char* data, int length, const io_bound& bound) {
    const SOCKET handle = to_socket(descriptor);
    // A blocking send() larger than the socket's buffers waits inside Winsock for room, and
    // Wine's Winsock can miss a reset that arrives during that wait and stay blocked for good. So
    // the bytes go out in non-blocking steps: each step that finds no room waits (a bounded
    // slice) for it and tries again, and a reset shows as the failure of the next step whether
    // or not the wait noticed it. The caller still sees one call that sends everything, unless a
    // wait for room outlasts the bound (the idle limit since the last byte taken, or the
    // deadline): then it fails with WSAETIMEDOUT.
    u_long non_blocking = 1;
    if (::ioctlsocket(handle, FIONBIO, &non_blocking) != 0) {
        return ::send(handle, data, length, 0);
    }
    int total = 0;
    int failure = 0;
    steady::time_point progress = steady::now();
    while (total < length) {
        const int step = ::send(handle, data + total, length - total, 0);
        if (step != SOCKET_ERROR) {
            total += step;
            progress = steady::now();
            continue;
        }
        failure = ::WSAGetLastError();
        if (failure != WSAEWOULDBLOCK) {
            break;
        }
        const steady::time_point until = bound.give_up_at(progress);
        if (steady::now() >= until) {
            failure = WSAETIMEDOUT;
            break;
        }
        failure = 0;
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(handle, &writable);
        fd_set failed = writable;
        timeval slice = time_left(until, send_wait_slice);
        static_cast<void>(::select(0, nullptr, &writable, &failed, &slice));
    }
    u_long blocking = 0;
    static_cast<void>(::ioctlsocket(handle, FIONBIO, &blocking));
    if (failure != 0) {
        ::WSASetLastError(failure);
        return SOCKET_ERROR;
    }
    return total;
}

// A blocking recv with the receive timeout (SO_RCVTIMEO) set to the time the bound leaves: Winsock
// then fails it with WSAETIMEDOUT. Waiting inside recv rather than in select keeps the reset
// visible under Wine, whose select may take the error of a reset away so that the recv after it
// reads as the peer's close. A timeout of 0 would mean none, so the least is 1 ms. Windows deems
// a connection whose receive timed out unusable; the callers give it up there anyway. The
// timeout is set only when it differs from the one the socket's settings say it has: with no
// deadline nearer than the idle limit it is the same for every receive of a connection.
int receive_bytes(std::int32_t descriptor, char* buffer, int size, const io_bound& bound,
                  socket_settings* settings) {
    const SOCKET handle = to_socket(descriptor);
    const steady::time_point until = bound.give_up_at(steady::now());
    DWORD timeout = 0; // no timeout
    if (until != steady::time_point::max()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - steady::now()).count();
        timeout = static_cast<DWORD>(std::clamp<long long>(left, 1, MAXDWORD - 1));
    }
    if (settings == nullptr || settings->receive_timeout_ms != timeout) {
        if (settings != nullptr) {
            settings->receive_timeout_ms = socket_settings::unknown;
        }
        if (::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                         sizeof timeout) != 0) {
            return SOCKET_ERROR;
        }
        if (settings != nullptr) {
            settings->receive_timeout_ms = timeout;
        }
    }
    return ::recv(handle, buffer, size, 0);
}

int close_socket(std::int32_t descriptor) {
    return ::closesocket(to_socket(descriptor));
}

int wait_readable(std::int32_t descriptor, const io_bound& bound) {
    const SOCKET handle = to_socket(descriptor);
    const steady::time_point until = bound.give_up_at(steady::now());
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(handle, &readable);
        timeval limit = time_left(until, longest_select);
        // Winsock ignores the first argument; 64 is FD_SETSIZE, the capacity of its sets.
        const int ready = ::select(64, &readable, nullptr, nullptr, &limit);
        if (ready != 0 || steady::now() >= until) {
            return ready;
        }
    }
}

int last_error() {
    return ::WSAGetLastError();
}

int timed_out_error() {
    return WSAETIMEDOUT;
}

std::string error_text(int code) {
    // The C library's own table: Winsock numbers (10000 and up) get its text for unknown errors.
    char text[1024] = {};
    if (::strerror_s(text, sizeof text, code) != 0) {
        text[0] = '\0';
    }
    return std::string(text);
}

namespace {

// Winsock's numbers that a connect, send or receive reports, in the words POSIX systems use.
struct winsock_text {
    int code;
    const char* text;
};
constexpr winsock_text winsock_texts[] = {
    {WSAEINTR, "Interrupted system call"},
    {WSAEACCES, "Permission denied"},
    {WSAEMFILE, "Too many open files"},
    {WSAENOTSOCK, "Socket operation on non-socket"},
    {WSAEADDRINUSE, "Address already in use"},
    {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
    {WSAENETDOWN, "Network is down"},
    {WSAENETUNREACH, "Network is unreachable"},
    {WSAENETRESET, "Network dropped connection on reset"},
    {WSAECONNABORTED, "Software caused connection abort"},
    {WSAECONNRESET, "Connection reset by peer"},
    {WSAENOBUFS, "No buffer space available"},
    {WSAENOTCONN, "Transport endpoint is not connected"},
    {WSAESHUTDOWN, "Cannot send after transport endpoint shutdown"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAECONNREFUSED, "Connection refused"},
    {WSAEHOSTDOWN, "Host is down"},
    {WSAEHOSTUNREACH, "No route to host"},
};

} // namespace

std::string socket_error_text(int code) {
    for (const winsock_text& known : winsock_texts) {
        if (known.code == code)
            return known.text;
    }
    return error_text(code);
}

std::uint32_t inet_addr(const char* text) {
    return static_cast<std::uint32_t>(::inet_addr(text));
}

bool host_by_name(const char* name, host_entry& entry) {
    return copy_entry(::gethostbyname(name), entry);
}

bool host_by_address(std::uint32_t address, host_entry& entry) {
    return copy_entry(::gethostbyaddr(reinterpret_cast<const char*>(&address), 4, AF_INET), entry);
}

std::uint16_t htons(std::uint16_t value) {
    return ::htons(value);
}

// The attempts run non-blocking, so that several are under way at once; finish_connect puts the
// winner back in blocking mode, the mode every other call on a socket expects.
std::int32_t start_connect(const ip_address& address, int port, int& error) {
    ::sockaddr_storage record{};
    int length = 0;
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
    const std::int32_t descriptor = open_socket(record.ss_family, SOCK_STREAM, 0);
    if (descriptor == invalid_descriptor) {
        error = ::WSAGetLastError();
        return invalid_descriptor;
    }
    const SOCKET handle = to_socket(descriptor);
    u_long non_blocking = 1;
    if (::ioctlsocket(handle, FIONBIO, &non_blocking) == 0 &&
        (::connect(handle, reinterpret_cast<const ::sockaddr*>(&record), length) == 0 ||
         ::WSAGetLastError() == WSAEWOULDBLOCK))
        return descriptor;
    error = ::WSAGetLastError();
    close_socket(descriptor);
    return invalid_descriptor;
}

int wait_connect_settled(const std::vector<std::int32_t>& descriptors,
                         std::chrono::milliseconds wait, std::size_t& settled) {
    // A connect shows its outcome in select's writable set (connected) or failed set (refused).
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    for (std::size_t i = 0; i < descriptors.size() && i < FD_SETSIZE; ++i) {
        FD_SET(to_socket(descriptors[i]), &writable);
        FD_SET(to_socket(descriptors[i]), &failed);
    }
    const auto left = std::max<std::chrono::milliseconds::rep>(wait.count(), 0);
    timeval limit{};
    limit.tv_sec = static_cast<long>(left / 1000);
    limit.tv_usec = static_cast<long>((left % 1000) * 1000);
    const int ready = ::select(0, nullptr, &writable, &failed, &limit);
    if (ready <= 0)
        return ready == 0 ? 0 : -1;
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        const SOCKET handle = to_socket(descriptors[i]);
        if (FD_ISSET(handle, &writable) || FD_ISSET(handle, &failed)) {
            settled = i;
            return 1;
        }
    }
    return 0;
}

int finish_connect(std::int32_t descriptor) {
    const SOCKET handle = to_socket(descriptor);
    int error = 0;
    int size = sizeof error;
    if (::getsockopt(handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        return ::WSAGetLastError();
    if (error != 0)
        return error;
    u_long blocking = 0;
    if (::ioctlsocket(handle, FIONBIO, &blocking) != 0)
        return ::WSAGetLastError();
    return 0;
}

} // namespace quorvel::platform
