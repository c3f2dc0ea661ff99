// The one place where Quorvel meets the operating system's socket service and timer.
//
// Everything above this header speaks in the library's own terms (signed 32-bit descriptors, -1 for
// none, the 16-byte IPv4 address record) and includes no system header. Each platform has one file
// that implements these functions: platform_posix.cpp and platform_win32.cpp.
#ifndef QUORVEL_SOCKET_PLATFORM_H
#define QUORVEL_SOCKET_PLATFORM_H

#include "socket/io_limits.h"
#include "text/ip_address.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

// The platform's IPv4 socket address record, byte for byte (each platform file checks the
// layout against its own sockaddr_in).
struct sockaddr_in {
    std::uint16_t sin_family; // host byte order
    std::uint16_t sin_port;   // network byte order
    std::uint32_t sin_addr;   // network byte order
    unsigned char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16, "sockaddr_in is 16 bytes on every platform");

namespace platform {

constexpr std::int32_t invalid_descriptor = -1;
constexpr std::int32_t largest_descriptor = 0x7FFFFFFF;

// Descriptors travel as signed 32-bit values even where the platform's handle is wider (a 64-bit
// Windows SOCKET). Windows keeps socket handles within 32 bits so that 32- and 64-bit programs
// can share them, so the narrowing is lossless in practice; it is still checked, and a handle
// that would not survive it is reported as no descriptor at all, never truncated.
constexpr std::int32_t narrow_descriptor(std::uint64_t handle) {
    return handle <= static_cast<std::uint64_t>(largest_descriptor)
               ? static_cast<std::int32_t>(handle)
               : invalid_descriptor;
}
constexpr std::uint32_t inaddr_none = 0xFFFFFFFFu;

// A host entry copied out of the resolver's answer; nothing points into the platform's memory.
struct host_entry {
    std::string name;
    std::vector<std::string> aliases;
    std::int16_t length = 0;
    std::vector<std::uint32_t> addresses; // 4 bytes each, network byte order, platform's order
};

using steady_clock = std::chrono::steady_clock;

// How long one blocking call (connect, send, receive) may take. It gives up once `idle` has
// passed without progress (the connection made, a byte taken or received) or once `deadline` has
// come, whichever is first; it then fails with timed_out_error() as the last error.
struct io_bound {
    std::chrono::milliseconds idle = io_limits::standard_limit;
    steady_clock::time_point deadline = steady_clock::time_point::max(); // max(): none

    // The moment to give up for a call whose latest progress was at `since`; time_point::max()
    // when nothing bounds it. Never overflows, whatever the two bounds are.
    steady_clock::time_point give_up_at(steady_clock::time_point since) const {
        if (deadline <= since)
            return deadline;
        return deadline - since <= idle ? deadline : since + idle;
    }
};

// Module load and unload. Windows starts Winsock 2.0 and raises the timer resolution to 1 ms;
// platforms without either have nothing to do.
void start_socket_service();
void stop_socket_service();
void raise_timer_resolution();
void restore_timer_resolution();

// What a socket's holder keeps beside its descriptor (socket/rawsocket.h), so that a call can
// leave alone what an earlier one set. Windows keeps the receive timeout it last set; POSIX, whose
// calls set nothing on the socket, keeps nothing here.
struct socket_settings {
    static constexpr std::uint32_t unknown = 0xFFFFFFFFu;
    std::uint32_t receive_timeout_ms = unknown; // as last set; `unknown` before that
};

// socket(family, type, protocol); the new descriptor, or -1. Created close-on-exec where the
// platform has the notion. The mode is the one this platform's calls wait in for good: POSIX
// sockets are non-blocking (every wait is poll's), Windows sockets blocking (a receive waits
// inside recv).
std::int32_t open_socket(int family, int type, int protocol);

// connect(); 0 or -1. Waits until connected or refused, but not beyond the bound; a signal does
// not cut it short. The socket is open_socket's, and in open_socket's mode after the call.
int connect_socket(std::int32_t descriptor, const sockaddr_in& address, int length,
                   const io_bound& bound = io_bound());

// Turns off the delay that holds a small send back until the peer acknowledges the earlier one
// (TCP_NODELAY); 0 or -1. A TLS client needs it: after its last handshake message it sends the
// request at once, and a server that resumed an earlier handshake waits for that request without
// acknowledging the handshake message soon.
int send_without_delay(std::int32_t descriptor);

// send() with flags 0: takes every byte, waiting for room as long as the bound allows; the count
// taken, or -1. Once the bound runs out it fails with timed_out_error(), even when some bytes went
// out before: the rest of the stream cannot follow them. Another failure after some bytes went
// out reports their count. Never raises SIGPIPE.
int send_bytes(std::int32_t descriptor, const char* data, int length,
               const io_bound& bound = io_bound());

// recv() with flags 0: bytes received, 0 when the peer closed, or -1; at most the bound's idle
// time without a byte, then -1 with timed_out_error(). `settings`, when given, are the socket's
// own, kept by its holder for every receive on it.
int receive_bytes(std::int32_t descriptor, char* buffer, int size,
                  const io_bound& bound = io_bound(), socket_settings* settings = nullptr);

// closesocket(); the result is of no interest to callers.
int close_socket(std::int32_t descriptor);

// Waits until the descriptor is readable (data or the peer's close), at most as long as the bound
// allows from now: positive when readable, 0 when the time ran out, negative on failure (with
// last_error set). A bound with no time left polls.
int wait_readable(std::int32_t descriptor, const io_bound& bound);

// The error number of the latest failing call on this thread (WSAGetLastError or errno).
int last_error();

// The error number of a call that gave up because its bound ran out (WSAETIMEDOUT, ETIMEDOUT).
int timed_out_error();

// The C library's text for an error number, at most 1023 bytes.
std::string error_text(int code);

// The words for a socket call's error number as people read them ("Connection refused"), for
// failure messages: the C library's text, and on Windows, whose C library has no text for
// Winsock's own numbers, the system's words for those.
std::string socket_error_text(int code);

// Dotted IPv4 text to an address in network byte order; inaddr_none when the text is not one.
std::uint32_t inet_addr(const char* text);

// Forward and reverse lookups; false when the resolver has no entry. Safe on any thread.
bool host_by_name(const char* name, host_entry& entry);
bool host_by_address(std::uint32_t address, host_entry& entry);

std::uint16_t htons(std::uint16_t value);

// ---- connect attempts that run side by side (connection/happy_eyeballs.h) ----

// Opens a TCP socket of the address's family (open_socket's flags) and starts connecting it to
// `port` there without waiting: the descriptor, its connect under way or done, or -1 with the
// error number in `error` when it failed at once (no route, say).
std::int32_t start_connect(const ip_address& address, int port, int& error);

// Waits at most `wait` until one of the sockets that start_connect gave has connected or failed:
// 1, its index in `settled`; 0 when the time ran out first (or a signal came); -1 on failure.
int wait_connect_settled(const std::vector<std::int32_t>& descriptors,
                         std::chrono::milliseconds wait, std::size_t& settled);

// How a settled connect ended: 0 when connected, the socket then in open_socket's mode, or the
// error number of its failure.
int finish_connect(std::int32_t descriptor);

} // namespace platform
} // namespace quorvel

#endif // QUORVEL_SOCKET_PLATFORM_H
