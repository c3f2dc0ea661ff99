// The platform layer over Winsock 2 and the multimedia timer (32-bit Windows).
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
// Descriptors travel as signed 32-bit values; SOCKET is 32 bits wide on this target, and
// INVALID_SOCKET read that way is -1.
static_assert(sizeof(SOCKET) == sizeof(std::int32_t), "a 32-bit Windows target is required");

SOCKET to_socket(std::int32_t descriptor) {
    return static_cast<SOCKET>(static_cast<std::uint32_t>(descriptor));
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
    return static_cast<std::int32_t>(handle);
}

int connect_socket(std::int32_t descriptor, const quorvel::sockaddr_in& address, int length) {
    ::sockaddr_in native;
    std::memcpy(&native, &address, sizeof native);
    return ::connect(to_socket(descriptor), reinterpret_cast<const ::sockaddr*>(&native), length);
}

int send_bytes(std::int32_t descriptor, const char* data, int length) {
    return ::send(to_socket(descriptor), data, length, 0);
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
