// The test peers' socket calls over Winsock 2. Winsock has neither signals nor SIGPIPE, so every
// call is made once and sends need no flag; what this file adds is starting Winsock, and blocking
// mode for accepted sockets.
#include "support/socket_calls.h"

#include <winsock2.h>

namespace quorvel::test::socket_calls {
namespace {

using address_length = int;

SOCKET native(std::intptr_t s) {
    return static_cast<SOCKET>(s);
}

// Winsock counts its users, so the test peers start it for themselves whatever the library
// does, and stop it when the program ends.
struct winsock_user {
    winsock_user() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~winsock_user() { WSACleanup(); }
};

bool connect_under_way() {
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

// select's answer for the socket alone in the read or the write set.
int wait_for(std::intptr_t s, bool readable, int milliseconds) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(native(s), &set);
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::select(0, readable ? &set : nullptr, readable ? nullptr : &set, nullptr, &limit);
}

bool set_non_blocking(std::intptr_t s, bool non_blocking) {
    u_long mode = non_blocking ? 1 : 0;
    return ::ioctlsocket(native(s), FIONBIO, &mode) == 0;
}

} // namespace

std::intptr_t open_stream() {
    static winsock_user user;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? no_socket : static_cast<std::intptr_t>(s);
}

bool make_non_blocking(std::intptr_t s) {
    return set_non_blocking(s, true);
}

int wait_readable(std::intptr_t s, int milliseconds) {
    return wait_for(s, true, milliseconds);
}

int wait_writable(std::intptr_t s, int milliseconds) {
    return wait_for(s, false, milliseconds);
}

std::intptr_t accept_connection(std::intptr_t listener) {
    const SOCKET c = ::accept(native(listener), nullptr, nullptr);
    if (c == INVALID_SOCKET)
        return no_socket;
    // Winsock hands the listener's non-blocking mode on to the accepted socket.
    set_non_blocking(static_cast<std::intptr_t>(c), false);
    return static_cast<std::intptr_t>(c);
}

int receive_some(std::intptr_t s, char* buffer, int size) {
    return ::recv(native(s), buffer, size, 0);
}

int send_some(std::intptr_t s, const char* data, int size) {
    return ::send(native(s), data, size, 0);
}

void end_sending(std::intptr_t s) {
    ::shutdown(native(s), SD_SEND);
}

void close_socket(std::intptr_t s) {
    ::closesocket(native(s));
}

} // namespace quorvel::test::socket_calls

#include "support/bsd_socket_calls.inl"
