#include "support/pool_server.h"

#include "socket/io_limits.h"
#include "support/socket_calls.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace quorvel::test {
namespace {

using socket_calls::no_socket;
using clock = std::chrono::steady_clock;

// Every wait is this long at most, so that a stop is noticed promptly.
constexpr int slice_ms = 10;
// Connections the system may hold while every worker is busy: the pool tests open many at once.
constexpr int listen_backlog = 256;
// How long a connection may go without a byte moving before the peer drops it. The library gives
// up on any one wait after io_limits::standard_limit; waiting longer than that means a client
// that a loaded machine holds up fails by its own limit or not at all, never because its peer
// lost patience first.
constexpr clock::duration patience = 2 * io_limits::standard_limit;
// After the answer, the longest wait for the client's close (see serve).
constexpr clock::duration close_wait = std::chrono::seconds(2);

bool holds_request_end(const std::string& received) {
    return received.find("\n\n") != std::string::npos ||
           received.find("\r\n\r\n") != std::string::npos;
}

std::string seconds_text(clock::duration span) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(span).count()) + " s";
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

std::string pool_server::first_failure() const {
    const std::lock_guard<std::mutex> hold(failure_mutex_);
    return first_failure_;
}

void pool_server::fail(const std::string& why) {
    ++failed_;
    const std::lock_guard<std::mutex> hold(failure_mutex_);
    if (first_failure_.empty())
        first_failure_ = why;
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
    clock::time_point progress = clock::now(); // when a byte last moved
    std::string request;
    char chunk[4096];
    const int chunk_size = static_cast<int>(sizeof chunk);
    const auto so_far = [&] { return " after " + std::to_string(request.size()) + " bytes"; };
    while (!holds_request_end(request)) {
        if (stopping_) {
            fail("stopped while the request was coming" + so_far());
            return;
        }
        if (clock::now() - progress >= patience) {
            fail("no byte of the request for " + seconds_text(patience) + so_far());
            return;
        }
        const int ready = socket_calls::wait_readable(connection, slice_ms);
        if (ready < 0) {
            fail("the wait for the request failed" + so_far());
            return;
        }
        if (ready == 0)
            continue;
        const int got = socket_calls::receive_some(connection, chunk, chunk_size);
        if (got <= 0) {
            fail((got == 0 ? "the client closed" : "a receive failed") + so_far());
            return;
        }
        request.append(chunk, static_cast<std::size_t>(got));
        progress = clock::now();
    }

    const std::string answer = respond_(request);
    std::size_t sent = 0;
    while (sent < answer.size()) {
        if (stopping_ || clock::now() - progress >= patience) {
            fail((stopping_ ? "stopped" : "no room for " + seconds_text(patience)) + " with " +
                 std::to_string(sent) + " bytes of the answer sent");
            return;
        }
        const int ready = socket_calls::wait_writable(connection, slice_ms);
        if (ready < 0) {
            fail("the wait to send the answer failed");
            return;
        }
        if (ready == 0)
            continue;
        const int n = socket_calls::send_some(
            connection, answer.data() + sent,
            static_cast<int>(std::min<std::size_t>(answer.size() - sent, 65536)));
        if (n <= 0) {
            fail("a send failed with " + std::to_string(sent) + " bytes of the answer sent");
            return;
        }
        sent += static_cast<std::size_t>(n);
        progress = clock::now();
    }
    ++answered_;

    // The client reads until we end our side; closing before it has closed its own could turn
    // into a reset, so wait (bounded) for its end of stream first.
    socket_calls::end_sending(connection);
    const clock::time_point give_up = clock::now() + close_wait;
    while (!stopping_ && clock::now() < give_up) {
        const int ready = socket_calls::wait_readable(connection, slice_ms);
        if (ready < 0 ||
            (ready > 0 && socket_calls::receive_some(connection, chunk, chunk_size) <= 0))
            break;
    }
}

} // namespace quorvel::test
