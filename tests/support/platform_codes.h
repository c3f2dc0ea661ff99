// The error numbers that the platform layer reports (platform::last_error, socket_error::code)
// for the failures tests provoke: errno values on POSIX, Winsock's own numbers on Windows, where
// WSAGetLastError answers with 10000 + the BSD number rather than the C library's errno.
#ifndef QUORVEL_TESTS_SUPPORT_PLATFORM_CODES_H
#define QUORVEL_TESTS_SUPPORT_PLATFORM_CODES_H

#ifndef _WIN32
#include <cerrno>
#endif

namespace quorvel::test {

// HttpLastError's reasons for an answer that the peer's reset ended before its first byte: a
// failed receive (56). Wine's Winsock reports such a reset as the peer's close, an empty reply
// (52), so a Windows build accepts either.
#ifdef _WIN32
inline constexpr int reset_before_answer_reasons[] = {56, 52};
#else
inline constexpr int reset_before_answer_reasons[] = {56};
#endif

#ifdef _WIN32
// connect() to a loopback port on which nothing listens.
constexpr int expected_refused_code() {
    return 10061;
} // WSAECONNREFUSED
// A receive after the peer's abortive close.
constexpr int expected_reset_code() {
    return 10054;
} // WSAECONNRESET
// A call on the descriptor -1.
constexpr int expected_not_a_socket_code() {
    return 10038;
} // WSAENOTSOCK
// A send after the peer's abortive close, where the system reports it as an aborted connection.
constexpr int expected_aborted_code() {
    return 10053;
} // WSAECONNABORTED
// A bounded call that ran out.
constexpr int expected_timed_out_code() {
    return 10060;
} // WSAETIMEDOUT
#else
constexpr int expected_refused_code() {
    return ECONNREFUSED;
}
constexpr int expected_reset_code() {
    return ECONNRESET;
}
constexpr int expected_not_a_socket_code() {
    return EBADF;
}
constexpr int expected_aborted_code() {
    return EPIPE;
}
constexpr int expected_timed_out_code() {
    return ETIMEDOUT;
}
#endif

} // namespace quorvel::test

#endif // QUORVEL_TESTS_SUPPORT_PLATFORM_CODES_H
