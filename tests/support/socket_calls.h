// The socket calls the test peers make (loopback_server, pool_server, silent_listener), one small
// wrapper each, so that the peers hold no system header and no platform test. Each platform has
// one file that implements them: posix/socket_calls.cpp and win32/socket_calls.cpp.
//
// Sockets travel as std::intptr_t, wide enough for a Windows SOCKET, and no_socket stands for
// none. On Windows the first socket opened starts Winsock for the peers, which count as one user
// of their own for the life of the process, whatever the library does. On POSIX every call that
// waits or moves bytes carries on through signals (tests fire them at the process, and any thread
// may take one); a wait restarted after a signal may last its time once more.
#ifndef QUORVEL_TESTS_SUPPORT_SOCKET_CALLS_H
#define QUORVEL_TESTS_SUPPORT_SOCKET_CALLS_H

#include <cstdint>

namespace quorvel::test::socket_calls {

constexpr std::intptr_t no_socket = -1;

// A new TCP socket over IPv4, blocking, and close-on-exec where the system has the notion;
// no_socket on failure.
std::intptr_t open_stream();

// A TCP socket listening on 127.0.0.1 at a port the system picks, which is stored in `port`, with
// room for `backlog` connections that are not yet accepted; no_socket on failure.
std::intptr_t listen_on_loopback(int backlog, std::uint16_t& port);

// Puts the socket into non-blocking mode; false on failure.
bool make_non_blocking(std::intptr_t s);

// Starts connecting a non-blocking socket to 127.0.0.1:`port`; true when the connection is made
// or under way (wait_writable tells when it is made).
bool start_connect(std::intptr_t s, std::uint16_t port);

// Positive when readable, 0 when the time ran out, negative on failure.
int wait_readable(std::intptr_t s, int milliseconds);

// Positive when writable (for a connect under way: made), 0 when the time ran out, negative on
// failure.
int wait_writable(std::intptr_t s, int milliseconds);

// The next connection waiting on the listener, as a blocking socket whatever the listener's mode;
// no_socket when there is none or the call failed.
std::intptr_t accept_connection(std::intptr_t listener);

// Receives up to `size` bytes: how many, 0 at the peer's end of stream, negative on failure.
int receive_some(std::intptr_t s, char* buffer, int size);

// Sends up to `size` bytes: how many, negative on failure. A peer that has gone away makes the
// call fail; it never ends the test program.
int send_some(std::intptr_t s, const char* data, int size);

// Ends our sending side; the peer sees the end of the stream once it has read what came before.
void end_sending(std::intptr_t s);

// Plain close.
void close_socket(std::intptr_t s);

// Abortive close: the peer's next call on the connection fails with a reset.
void reset_socket(std::intptr_t s);

} // namespace quorvel::test::socket_calls

#endif // QUORVEL_TESTS_SUPPORT_SOCKET_CALLS_H
