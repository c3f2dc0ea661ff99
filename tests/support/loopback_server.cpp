/*
 * Runs the scripted loopback server. One accept thread takes up to a fixed number of connections
 * and starts a worker thread for each one. Each worker wraps its socket in a peer_connection and
 * runs the handler. Under mutex_, each worker stores the bytes its connection received in
 * requests_, marks the connection over and lowers running_, which wakes requests(). Every
 * peer_connection reads the shared stopping_ flag, so its waits end early once stop() sets it;
 * stop() then joins the acceptor, then the workers, and only then closes the listener.
 */
#include "support/loopback_server.h"

#include "support/socket_calls.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quorvel::test {

namespace {

using socket_calls::no_socket;

// Every wait is cut into slices this long so that a stop is noticed promptly.
constexpr int slice_ms = 10;
// Connections the system may hold for the accept loop before it refuses more.
constexpr int listen_backlog = 16;

// Clamps the time left to the range 0 to slice_ms, so a wait never goes past one slice or below
// zero: 3 ms left gives 3, 500 ms gives 10, and a passed deadline gives 0.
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
        socket_calls::close_socket(socket_);
}

// Waits in slices so stopping_ is checked at least every slice_ms, and returns true after the
// first chunk, so callers loop for more.
bool peer_connection::receive_some(std::chrono::steady_clock::time_point deadline) {
    while (socket_ != no_socket && !stopping_) {
        int ready = socket_calls::wait_readable(socket_, remaining_ms(deadline));
        if (ready < 0)
            return false;
        if (ready > 0) {
            char chunk[4096];
            int got = socket_calls::receive_some(socket_, chunk, static_cast<int>(sizeof chunk));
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

// Each search starts at consumed_, so an earlier request is never matched again. For example, a
// "\r\n\r\n" found at offset 20 with body_bytes 5 gives an end of 29, which counts only once 29
// bytes have arrived.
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
    // With no complete request (timeout, end of stream or stop), hands out whatever arrived past
    // consumed_, possibly nothing, so the next call starts after it.
    if (end == std::string::npos)
        end = received_.size();
    std::string request = received_.substr(consumed_, end - consumed_);
    consumed_ = end;
    return request;
}

// A stop or a closed socket leaves sent short of the size, so the result is false.
bool peer_connection::send(const std::string& bytes, std::size_t slice) {
    std::size_t sent = 0;
    while (sent < bytes.size() && socket_ != no_socket && !stopping_) {
        // Waiting for room first keeps a client that stops reading from blocking a stop.
        int ready = socket_calls::wait_writable(socket_, slice_ms);
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, slice));
        int n = socket_calls::send_some(socket_, bytes.data() + sent, chunk);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return sent == bytes.size();
}

// Sleeps in steps of at most slice_ms and rechecks stopping_; a zero or negative duration returns
// at once.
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
    socket_calls::end_sending(socket_);
    // Recording before the drain makes requests() see the exchange as over as soon as our side
    // ends. Bytes drained afterwards are stored by the worker's final record call.
    if (record_)
        record_(received_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Discards input until end of stream, a failure, a stop or two seconds.
    while (receive_some(deadline)) {
    }
    socket_calls::close_socket(socket_);
    socket_ = no_socket;
}

void peer_connection::reset() {
    if (socket_ == no_socket)
        return;
    socket_calls::reset_socket(socket_);
    // Clearing socket_ makes a later close(), reset() or the destructor do nothing.
    socket_ = no_socket;
    if (record_)
        record_(received_);
}

loopback_server::loopback_server(handler on_connection, int connections)
    : handler_(std::move(on_connection)) {
    // port_ receives the bound port, as closed_port also relies on.
    listener_ = socket_calls::listen_on_loopback(listen_backlog, port_);
    if (listener_ == no_socket)
        throw std::runtime_error("loopback_server: cannot listen on 127.0.0.1");
    // The thread starts only once the listener exists, so a throw above leaves no thread to join.
    acceptor_ = std::thread([this, connections] { accept_loop(connections); });
}

loopback_server::~loopback_server() {
    stop();
}

void loopback_server::accept_loop(int connections) {
    // Only successful accepts use up one of the allowed connections.
    for (int served = 0; served < connections && !stopping_;) {
        int ready = socket_calls::wait_readable(listener_, slice_ms);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        // Accepting under the lock means requests() sees a connection either still waiting on
        // the listener or already running, never in between.
        std::lock_guard<std::mutex> lock(mutex_);
        std::intptr_t client = socket_calls::accept_connection(listener_);
        if (client == no_socket)
            continue;
        ++served;
        // The worker keeps an index rather than a reference, since requests_ may reallocate as
        // more connections arrive; every access to it happens under mutex_.
        std::size_t index = requests_.size();
        requests_.emplace_back();
        over_.push_back(false);
        ++running_;
        workers_.emplace_back([this, client, index] {
            // record can run more than once per connection (at close or reset, then on return).
            // over_ lets running_ drop only once, while requests_[index] keeps the latest bytes.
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
            // Covers handlers that neither close nor reset; the peer's destructor closes the
            // socket after this.
            record(peer.received());
        });
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // From here requests() stops polling the listener for waiting connections.
    accepting_ = false;
    finished_.notify_all();
}

std::vector<std::string> loopback_server::requests() {
    std::unique_lock<std::mutex> lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Done when no handler runs and no connection waits to be accepted.
    while (running_ != 0 || (accepting_ && socket_calls::wait_readable(listener_, 0) > 0)) {
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        finished_.wait_for(lock, std::chrono::milliseconds(slice_ms));
    }
    return requests_;
}

void loopback_server::stop() {
    // Joining the acceptor first means workers_ no longer grows while the loop below joins it.
    stopping_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    for (auto& worker : workers_)
        if (worker.joinable())
            worker.join();
    if (listener_ != no_socket) {
        socket_calls::close_socket(listener_);
        listener_ = no_socket;
    }
}

loopback_server::handler loopback_server::reply(std::string response, std::string terminator) {
    return [response = std::move(response),
            terminator = std::move(terminator)](peer_connection& peer) {
        // The answer is sent even if the request timed out or came incomplete.
        peer.receive_request(terminator);
        peer.send(response);
        peer.close();
    };
}

std::uint16_t closed_port() {
    std::uint16_t port = 0;
    // port is filled with the ephemeral port that was bound; once the socket closes, nothing
    // listens there.
    const std::intptr_t s = socket_calls::listen_on_loopback(listen_backlog, port);
    if (s == no_socket)
        throw std::runtime_error("closed_port: cannot bind 127.0.0.1");
    socket_calls::close_socket(s);
    return port;
}

} // namespace quorvel::test
