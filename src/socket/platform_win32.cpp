// The platform layer over Winsock 2 and the multimedia timer (32- and 64-bit Windows).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// Order matters: winsock2.h before windows.h, and mmsystem.h needs windows.h.
#include <winsock2.h>

#include <windows.h>

#include <mmsystem.h>

#include "socket/platform.h"

#include <cstddef>
#include <cstring>

namespace quorvel::platform {
namespace {

static_assert(sizeof(::sockaddr_in) == sizeof(quorvel::sockaddr_in));
static_assert(offsetof(::sockaddr_in, sin_family) == offsetof(quorvel::sockaddr_in, sin_family));
static_assert(offsetof(::sockaddr_in, sin_port) == offsetof(quorvel::sockaddr_in, sin_port));
static_assert(offsetof(::sockaddr_in, sin_addr) == offsetof(quorvel::sockaddr_in, sin_addr));
static_assert(offsetof(::sockaddr_in, sin_zero) == offsetof(quorvel::sockaddr_in, sin_zero));
// How long one step of a send waits for room in the socket's buffers before it tries again.
constexpr long send_wait_slice_us = 100000;

// A descriptor back to Winsock's handle. Sign extension makes -1 INVALID_SOCKET on 32- and 64-bit
// targets alike, so calls on "no socket" fail with WSAENOTSOCK instead of naming a stray handle.
SOCKET to_socket(std::int32_t descriptor) {
    return static_cast<SOCKET>(static_cast<std::intptr_t>(descriptor));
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

int connect_socket(std::int32_t descriptor, const quorvel::sockaddr_in& address, int length) {
    ::sockaddr_in native;
    std::memcpy(&native, &address, sizeof native);
    return ::connect(to_socket(descriptor), reinterpret_cast<const ::sockaddr*>(&native), length);
}

int send_bytes(std::int32_t descriptor, const char* data, int length) {
    const SOCKET handle = to_socket(descriptor);
    // A blocking send() larger than the socket's buffers waits inside Winsock for room, and
    // Wine's Winsock can miss a reset that arrives during that wait and stay blocked for good. So
    // the bytes go out in non-blocking steps: each step that finds no room waits (a bounded
    // slice) for it and tries again, and a reset shows as the failure of the next step whether
    // or not the wait noticed it. The caller still sees one blocking call that sends everything.
    u_long non_blocking = 1;
    if (::ioctlsocket(handle, FIONBIO, &non_blocking) != 0) {
        return ::send(handle, data, length, 0);
    }
    int total = 0;
    int failure = 0;
    while (total < length) {
        const int step = ::send(handle, data + total, length - total, 0);
        if (step != SOCKET_ERROR) {
            total += step;
            continue;
        }
        failure = ::WSAGetLastError();
        if (failure != WSAEWOULDBLOCK) {
            break;
        }
        failure = 0;
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(handle, &writable);
        fd_set failed = writable;
        timeval slice{0, send_wait_slice_us};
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

int receive_bytes(std::int32_t descriptor, char* buffer, int size) {
    return ::recv(to_socket(descriptor), buffer, size, 0);
}

int close_socket(std::int32_t descriptor) {
    return ::closesocket(to_socket(descriptor));
}

int wait_readable(std::int32_t descriptor, long seconds, long microseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(to_socket(descriptor), &readable);
    timeval limit{seconds, microseconds};
    // Winsock ignores the first argument; 64 is FD_SETSIZE, the capacity of its sets.
    return ::select(64, &readable, nullptr, nullptr, &limit);
}

int last_error() {
    return ::WSAGetLastError();
}

std::string error_text(int code) {
    // The C library's own table: Winsock numbers (10000 and up) get its text for unknown errors.
    char text[1024] = {};
    if (::strerror_s(text, sizeof text, code) != 0) {
        text[0] = '\0';
    }
    return std::string(text);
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

} // namespace quorvel::platform
