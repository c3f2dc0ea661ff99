#include "support/pool_server.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace quorvel::test {
namespace {

constexpr std::intptr_t no_socket = -1;

// Every wait is this long at most, so that a stop is noticed promptly.
constexpr int slice_ms = 10;

#ifdef _WIN32
struct winsock_user {
    winsock_user() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~winsock_user() { WSACleanup(); }
};

SOCKET native(std::intptr_t s) {
    return static_cast<SOCKET>(s);
}

void close_socket(std::intptr_t s) {
    ::closesocket(native(s));
}

// Positive when ready, 0 when the slice ran out, negative on failure.
int wait_for(std::intptr_t s, bool readable) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(native(s), &set);
    timeval limit{0, slice_ms * 1000};
    return ::select(0, readable ? &set : nullptr, readable ? nullptr : &set, nullptr, &limit);
}

void set_blocking(std::intptr_t s, bool blocking) {
    u_long mode = blocking ? 0 : 1;
    ::ioctlsocket(native(s), FIONBIO, &mode);
}

std::intptr_t accept_one(std::intptr_t listener) {
    SOCKET c = ::accept(native(listener), nullptr, nullptr);
    if (c == INVALID_SOCKET)
        return no_socket;
    set_blocking(static_cast<std::intptr_t>(c), true); // Winsock hands on the listener's mode
    return static_cast<std::intptr_t>(c);
}

int receive(std::intptr_t s, char* buffer, int size) {
    return ::recv(native(s), buffer, size, 0);
}

int send_some(std::intptr_t s, const char* data, int size) {
    return ::send(native(s), data, size, 0);
}

void end_sending(std::intptr_t s) {
    ::shutdown(native(s), SD_SEND);
}
#else
int native(std::intptr_t s) {
    return static_cast<int>(s);
}

void close_socket(std::intptr_t s) {
    ::close(native(s));
}

int wait_for(std::intptr_t s, bool readable) {
    pollfd entry{native(s), static_cast<short>(readable ? POLLIN : POLLOUT), 0};
    const int ready = ::poll(&entry, 1, slice_ms);
    return ready < 0 && errno == EINTR ? 0 : ready;
}

void set_blocking(std::intptr_t s, bool blocking) {
    const int flags = ::fcntl(native(s), F_GETFL);
    ::fcntl(native(s), F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Accepted sockets are blocking whatever the listener's mode.
std::intptr_t accept_one(std::intptr_t listener) {
    const int c = ::accept4(native(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return c < 0 ? no_socket : c;
}

int receive(std::intptr_t s, char* buffer, int size) {
    return static_cast<int>(::recv(native(s), buffer, static_cast<std::size_t>(size), 0));
}

int send_some(std::intptr_t s, const char* data, int size) {
    return static_cast<int>(::send(native(s), data, static_cast<std::size_t>(size), MSG_NOSIGNAL));
}

void end_sending(std::intptr_t s) {
    ::shutdown(native(s), SHUT_WR);
}
#endif

std::intptr_t listen_on_loopback(std::uint16_t& port) {
#ifdef _WIN32
    static winsock_user user;
    const SOCKET made = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const std::intptr_t s = made == INVALID_SOCKET ? no_socket : static_cast<std::intptr_t>(made);
    int length = sizeof(sockaddr_in);
#else
    const std::intptr_t s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof(sockaddr_in);
#endif
    if (s == no_socket)
        return no_socket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(native(s), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(native(s), 256) != 0 ||
        ::getsockname(native(s), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close_socket(s);
        return no_socket;
    }
    // Several workers wait on the listener; the ones that lose the race must not block.
    set_blocking(s, false);
    port = ntohs(address.sin_port);
    return s;
}

bool holds_request_end(const std::string& received) {
    return received.find("\n\n") != std::string::npos ||
           received.find("\r\n\r\n") != std::string::npos;
}

} // namespace

pool_server::pool_server(responder respond, int workers)
    : respond_(std::move(respond)) {
    listener_ = listen_on_loopback(port_);
    if (listener_ == no_socket)
        throw std::runtime_error("pool_server: cannot listen on 127.0.0.1");
    for (int i = 0; i < workers; ++i)
        workers_.emplace_back([this] { work(); });
}

pool_server::~pool_server() {
    stop();
}

void pool_server::stop() {
    stopping_ = true;
    for (auto& worker : workers_)
        if (worker.joinable())
            worker.join();
    if (listener_ != no_socket) {
        close_socket(listener_);
        listener_ = no_socket;
    }
}

void pool_server::work() {
    while (!stopping_) {
        if (wait_for(listener_, true) <= 0)
            continue;
        const std::intptr_t connection = accept_one(listener_);
        if (connection != no_socket) {
            serve(connection);
            close_socket(connection);
        }
    }
}

void pool_server::serve(std::intptr_t connection) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::seconds(10);
    std::string request;
    char chunk[4096];
    while (!holds_request_end(request)) {
        if (stopping_ || clock::now() >= deadline) {
            ++failed_;
            return;
        }
        const int ready = wait_for(connection, true);
        if (ready < 0) {
            ++failed_;
            return;
        }
        if (ready == 0)
            continue;
        const int got = receive(connection, chunk, static_cast<int>(sizeof chunk));
        if (got <= 0) {
            ++failed_;
            return;
        }
        request.append(chunk, static_cast<std::size_t>(got));
    }

    const std::string answer = respond_(request);
    std::size_t sent = 0;
    while (sent < answer.size()) {
        const int ready = wait_for(connection, false);
        if (stopping_ || ready < 0 || clock::now() >= deadline) {
            ++failed_;
            return;
        }
        if (ready == 0)
            continue;
        const int n =
            send_some(connection, answer.data() + sent,
                      static_cast<int>(std::min<std::size_t>(answer.size() - sent, 65536)));
        if (n <= 0) {
            ++failed_;
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
    ++answered_;

    // The client reads until we end our side; closing before it has closed its own could turn
    // into a reset, so wait (bounded) for its end of stream first.
    end_sending(connection);
    deadline = clock::now() + std::chrono::seconds(2);
    while (!stopping_ && clock::now() < deadline) {
        const int ready = wait_for(connection, true);
        if (ready < 0 ||
            (ready > 0 && receive(connection, chunk, static_cast<int>(sizeof chunk)) <= 0))
            break;
    }
}

} // namespace quorvel::test
