#include "support/silent_listener.h"

// ---- The system calls the fixture needs, one small wrapper each. ----

#ifdef _WIN32
#include <winsock2.h>

namespace {

using socket_handle = std::intptr_t;
constexpr socket_handle no_socket = -1;

SOCKET native(socket_handle s) {
    return static_cast<SOCKET>(s);
}

// Winsock counts its users; the fixture is one for its own life.
struct winsock_user {
    winsock_user() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~winsock_user() { WSACleanup(); }
};

socket_handle open_stream() {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? no_socket : static_cast<socket_handle>(s);
}

void close_stream(socket_handle s) {
    ::closesocket(native(s));
}

bool make_non_blocking(socket_handle s) {
    u_long on = 1;
    return ::ioctlsocket(native(s), FIONBIO, &on) == 0;
}

bool connect_started(socket_handle s, const sockaddr_in& address) {
    if (::connect(native(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

// True when the connection completed within the time.
bool connected_within(socket_handle s, int milliseconds) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(native(s), &writable);
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::select(0, nullptr, &writable, nullptr, &limit) > 0;
}

using address_length = int;

} // namespace

#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

using socket_handle = std::intptr_t;
constexpr socket_handle no_socket = -1;

int native(socket_handle s) {
    return static_cast<int>(s);
}

struct winsock_user {};

socket_handle open_stream() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? no_socket : s;
}

void close_stream(socket_handle s) {
    ::close(native(s));
}

bool make_non_blocking(socket_handle s) {
    const int flags = ::fcntl(native(s), F_GETFL);
    return flags >= 0 && ::fcntl(native(s), F_SETFL, flags | O_NONBLOCK) == 0;
}

bool connect_started(socket_handle s, const sockaddr_in& address) {
    if (::connect(native(s), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return true;
    return errno == EINPROGRESS;
}

// True when the connection completed within the time (a signal counts as not yet).
bool connected_within(socket_handle s, int milliseconds) {
    pollfd entry{native(s), POLLOUT, 0};
    return ::poll(&entry, 1, milliseconds) > 0;
}

using address_length = socklen_t;

} // namespace
#endif

namespace quorvel::test {

namespace {

// How many connections the fill makes at most: with a backlog of 0 the queue holds one or two.
constexpr int most_fillers = 16;
// How long a filler's handshake may take before its SYN counts as dropped. Loopback handshakes
// take microseconds; the first retry of a dropped SYN comes after a second.
constexpr int handshake_wait_ms = 200;

} // namespace

silent_listener::silent_listener() {
    [[maybe_unused]] static winsock_user user;
    listener_ = open_stream();
    if (listener_ == no_socket)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address_length length = sizeof address;
    if (::bind(native(listener_), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(native(listener_), 0) != 0 ||
        ::getsockname(native(listener_), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < most_fillers && !drops_syns_; ++i) {
        const socket_handle filler = open_stream();
        if (filler == no_socket)
            return;
        fillers_.push_back(filler);
        if (!make_non_blocking(filler) || !connect_started(filler, address))
            return;
        drops_syns_ = !connected_within(filler, handshake_wait_ms);
    }
}

silent_listener::~silent_listener() {
    for (socket_handle filler : fillers_)
        close_stream(filler);
    if (listener_ != no_socket)
        close_stream(listener_);
}

} // namespace quorvel::test
