#include "support/loopback_server.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

// ---- The system calls, one small wrapper each. Sockets travel as std::intptr_t, -1 for none. ----

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

using socket_handle = std::intptr_t;
constexpr socket_handle no_socket = -1;

SOCKET native(socket_handle s) {
    return static_cast<SOCKET>(s);
}

// Winsock counts its users, so the fixture starts it for itself whatever the library does.
struct winsock_user {
    winsock_user() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~winsock_user() { WSACleanup(); }
};

void sys_start() {
    static winsock_user user;
}

socket_handle sys_listen(std::uint16_t& port) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return no_socket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(s);
        return no_socket;
    }
    port = ntohs(address.sin_port);
    return static_cast<socket_handle>(s);
}

// Positive when readable, 0 when the time ran out, negative on failure.
int sys_wait_readable(socket_handle s, int milliseconds) {
    fd_set read_set;
    FD_ZERO(&read_set);
    FD_SET(native(s), &read_set);
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::select(0, &read_set, nullptr, nullptr, &limit);
}

int sys_wait_writable(socket_handle s, int milliseconds) {
    fd_set write_set;
    FD_ZERO(&write_set);
    FD_SET(native(s), &write_set);
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return ::select(0, nullptr, &write_set, nullptr, &limit);
}

socket_handle sys_accept(socket_handle s) {
    SOCKET c = ::accept(native(s), nullptr, nullptr);
    return c == INVALID_SOCKET ? no_socket : static_cast<socket_handle>(c);
}

int sys_recv(socket_handle s, char* buffer, int size) {
    return ::recv(native(s), buffer, size, 0);
}
int sys_send(socket_handle s, const char* data, int size) {
    return ::send(native(s), data, size, 0);
}
void sys_shutdown_send(socket_handle s) {
    ::shutdown(native(s), SD_SEND);
}
void sys_linger_zero(socket_handle s) {
    linger option{1, 0};
    ::setsockopt(native(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option),
                 sizeof option);
}
void sys_close(socket_handle s) {
    ::closesocket(native(s));
}

} // namespace

#else
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using socket_handle = std::intptr_t;
constexpr socket_handle no_socket = -1;

// Tests fire signals at the process (any thread may take them): every call carries on through
// them. A wait restarted after a signal may last one slice longer, which does no harm.
template <class Call>
auto retry(Call call) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

int native(socket_handle s) {
    return static_cast<int>(s);
}

void sys_start() {}

socket_handle sys_listen(std::uint16_t& port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return no_socket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(s);
        return no_socket;
    }
    port = ntohs(address.sin_port);
    return s;
}

// Positive when readable, 0 when the time ran out, negative on failure.
int sys_wait_readable(socket_handle s, int milliseconds) {
    pollfd entry{native(s), POLLIN, 0};
    return retry([&] { return ::poll(&entry, 1, milliseconds); });
}

int sys_wait_writable(socket_handle s, int milliseconds) {
    pollfd entry{native(s), POLLOUT, 0};
    return retry([&] { return ::poll(&entry, 1, milliseconds); });
}

socket_handle sys_accept(socket_handle s) {
    int c = retry([&] { return ::accept4(native(s), nullptr, nullptr, SOCK_CLOEXEC); });
    return c < 0 ? no_socket : c;
}

int sys_recv(socket_handle s, char* buffer, int size) {
    return static_cast<int>(
        retry([&] { return ::recv(native(s), buffer, static_cast<std::size_t>(size), 0); }));
}
// MSG_NOSIGNAL: a client that has gone away must not kill the test program.
int sys_send(socket_handle s, const char* data, int size) {
    return static_cast<int>(retry(
        [&] { return ::send(native(s), data, static_cast<std::size_t>(size), MSG_NOSIGNAL); }));
}
void sys_shutdown_send(socket_handle s) {
    ::shutdown(native(s), SHUT_WR);
}
void sys_linger_zero(socket_handle s) {
    linger option{1, 0};
    ::setsockopt(native(s), SOL_SOCKET, SO_LINGER, &option, sizeof option);
}
void sys_close(socket_handle s) {
    ::close(native(s));
}

} // namespace
#endif

namespace quorvel::test {

namespace {

// Every wait is cut into slices this long so that a stop is noticed promptly.
constexpr int slice_ms = 10;

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, slice_ms));
}

} // namespace

peer_connection::peer_connection(std::intptr_t socket, const std::atomic<bool>& stopping,
                                 std::function<void(const std::string&)> record)
    : socket_(socket)
    , stopping_(stopping)
    , record_(std::move(record)) {}

peer_connection::~peer_connection() {
    if (socket_ != no_socket)
        sys_close(socket_);
}

bool peer_connection::receive_some(std::chrono::steady_clock::time_point deadline) {
    while (socket_ != no_socket && !stopping_) {
        int ready = sys_wait_readable(socket_, remaining_ms(deadline));
        if (ready < 0)
            return false;
        if (ready > 0) {
            char chunk[4096];
            int got = sys_recv(socket_, chunk, static_cast<int>(sizeof chunk));
            if (got <= 0)
                return false;
            received_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return false;
}

std::string peer_connection::receive_request(const std::string& terminator, std::size_t body_bytes,
                                             std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Where the request ends within received_, or npos while that is not yet known.
    auto request_end = [&]() -> std::size_t {
        if (terminator.empty())
            return std::string::npos;
        std::size_t at = received_.find(terminator, consumed_);
        if (at == std::string::npos)
            return std::string::npos;
        std::size_t end = at + terminator.size() + body_bytes;
        return end <= received_.size() ? end : std::string::npos;
    };
    std::size_t end = request_end();
    while (end == std::string::npos && receive_some(deadline))
        end = request_end();
    if (end == std::string::npos)
        end = received_.size();
    std::string request = received_.substr(consumed_, end - consumed_);
    consumed_ = end;
    return request;
}

bool peer_connection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size() && socket_ != no_socket && !stopping_) {
        // Waiting for room first keeps a client that stops reading from blocking a stop.
        int ready = sys_wait_writable(socket_, slice_ms);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 16384));
        int n = sys_send(socket_, bytes.data() + sent, chunk);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return sent == bytes.size();
}

void peer_connection::pause(int milliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!stopping_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(remaining_ms(deadline)));
}

void peer_connection::close() {
    if (socket_ == no_socket)
        return;
    // Closing with unread bytes would make the system send a reset, which may discard the
    // answer before the client reads it; so end our side and let the client close first.
    sys_shutdown_send(socket_);
    if (record_)
        record_(received_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (receive_some(deadline)) {
    }
    sys_close(socket_);
    socket_ = no_socket;
}

void peer_connection::reset() {
    if (socket_ == no_socket)
        return;
    sys_linger_zero(socket_);
    sys_close(socket_);
    socket_ = no_socket;
    if (record_)
        record_(received_);
}

loopback_server::loopback_server(handler on_connection, int connections)
    : handler_(std::move(on_connection)) {
    sys_start();
    listener_ = sys_listen(port_);
    if (listener_ == no_socket)
        throw std::runtime_error("loopback_server: cannot listen on 127.0.0.1");
    acceptor_ = std::thread([this, connections] { accept_loop(connections); });
}

loopback_server::~loopback_server() {
    stop();
}

void loopback_server::accept_loop(int connections) {
    for (int served = 0; served < connections && !stopping_;) {
        int ready = sys_wait_readable(listener_, slice_ms);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        // Accepting under the lock means requests() sees a connection either still waiting on
        // the listener or already running, never in between.
        std::lock_guard<std::mutex> lock(mutex_);
        socket_handle client = sys_accept(listener_);
        if (client == no_socket)
            continue;
        ++served;
        std::size_t index = requests_.size();
        requests_.emplace_back();
        over_.push_back(false);
        ++running_;
        workers_.emplace_back([this, client, index] {
            auto record = [this, index](const std::string& bytes) {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_[index] = bytes;
                if (!over_[index]) {
                    over_[index] = true;
                    --running_;
                    finished_.notify_all();
                }
            };
            peer_connection peer(client, stopping_, record);
            try {
                handler_(peer);
            } catch (...) {
                // A failing handler must not end the program; the test sees the missing
                // answer on its own side.
            }
            record(peer.received());
        });
    }
    std::lock_guard<std::mutex> lock(mutex_);
    accepting_ = false;
    finished_.notify_all();
}

std::vector<std::string> loopback_server::requests() {
    std::unique_lock<std::mutex> lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Done when no handler runs and no connection waits to be accepted.
    while (running_ != 0 || (accepting_ && sys_wait_readable(listener_, 0) > 0)) {
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        finished_.wait_for(lock, std::chrono::milliseconds(slice_ms));
    }
    return requests_;
}

void loopback_server::stop() {
    stopping_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    for (auto& worker : workers_)
        if (worker.joinable())
            worker.join();
    if (listener_ != no_socket) {
        sys_close(listener_);
        listener_ = no_socket;
    }
}

loopback_server::handler loopback_server::reply(std::string response, std::string terminator) {
    return [response = std::move(response),
            terminator = std::move(terminator)](peer_connection& peer) {
        peer.receive_request(terminator);
        peer.send(response);
        peer.close();
    };
}

std::uint16_t closed_port() {
    sys_start();
    std::uint16_t port = 0;
    socket_handle s = sys_listen(port);
    if (s == no_socket)
        throw std::runtime_error("closed_port: cannot bind 127.0.0.1");
    sys_close(s);
    return port;
}

} // namespace quorvel::test
