#include "support/pool_server.h"

#include "support/socket_calls.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace quorvel::test {
namespace {

using socket_calls::no_socket;

// Every wait is this long at most, so that a stop is noticed promptly.
constexpr int slice_ms = 10;
// Connections the system may hold while every worker is busy: the pool tests open many at once.
constexpr int listen_backlog = 256;

bool holds_request_end(const std::string& received) {
    return received.find("\n\n") != std::string::npos ||
           received.find("\r\n\r\n") != std::string::npos;
}

} // namespace

pool_server::pool_server(responder respond, int workers)
    : respond_(std::move(respond)) {
    listener_ = socket_calls::listen_on_loopback(listen_backlog, port_);
    // Several workers wait on the listener; the ones that lose the race must not block.
    if (listener_ != no_socket && !socket_calls::make_non_blocking(listener_)) {
        socket_calls::close_socket(listener_);
        listener_ = no_socket;
    }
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
        socket_calls::close_socket(listener_);
        listener_ = no_socket;
    }
}

void pool_server::work() {
    while (!stopping_) {
        if (socket_calls::wait_readable(listener_, slice_ms) <= 0)
            continue;
        const std::intptr_t connection = socket_calls::accept_connection(listener_);
        if (connection != no_socket) {
            serve(connection);
            socket_calls::close_socket(connection);
        }
    }
}

void pool_server::serve(std::intptr_t connection) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::seconds(10);
    std::string request;
    char chunk[4096];
    const int chunk_size = static_cast<int>(sizeof chunk);
    while (!holds_request_end(request)) {
        if (stopping_ || clock::now() >= deadline) {
            ++failed_;
            return;
        }
        const int ready = socket_calls::wait_readable(connection, slice_ms);
        if (ready < 0) {
            ++failed_;
            return;
        }
        if (ready == 0)
            continue;
        const int got = socket_calls::receive_some(connection, chunk, chunk_size);
        if (got <= 0) {
            ++failed_;
            return;
        }
        request.append(chunk, static_cast<std::size_t>(got));
    }

    const std::string answer = respond_(request);
    std::size_t sent = 0;
    while (sent < answer.size()) {
        const int ready = socket_calls::wait_writable(connection, slice_ms);
        if (stopping_ || ready < 0 || clock::now() >= deadline) {
            ++failed_;
            return;
        }
        if (ready == 0)
            continue;
        const int n = socket_calls::send_some(
            connection, answer.data() + sent,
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
    socket_calls::end_sending(connection);
    deadline = clock::now() + std::chrono::seconds(2);
    while (!stopping_ && clock::now() < deadline) {
        const int ready = socket_calls::wait_readable(connection, slice_ms);
        if (ready < 0 ||
            (ready > 0 && socket_calls::receive_some(connection, chunk, chunk_size) <= 0))
            break;
    }
}

} // namespace quorvel::test
