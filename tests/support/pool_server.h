// A loopback HTTP peer for many clients at once: a fixed set of worker threads share one
// listener on 127.0.0.1:0, and each answers whole connections with the text a test-supplied
// function makes from the request.
//
// Every connection is served the same way: read until the request's empty line (LF LF or
// CR LF CR LF), send the answer, end our side, wait (bounded) for the client to close, close.
// The peer is never the one that gives up first: it drops a connection only after nothing has
// moved on it for longer than the library waits for anything, so on a loaded machine a call
// fails by its own limits or not at all. Every wait is cut into short slices, and the destructor
// stops the workers and joins them.
//
//     quorvel::test::pool_server server([](const std::string& request) {
//         return "HTTP/1.1 200 OK\r\n\r\n" + request.substr(0, request.find('\n'));
//     }, 8);
#ifndef QUORVEL_TESTS_SUPPORT_POOL_SERVER_H
#define QUORVEL_TESTS_SUPPORT_POOL_SERVER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

class pool_server {
public:
    // The answer to one request; called on the worker threads, so it must be safe to call
    // concurrently.
    using responder = std::function<std::string(const std::string& request)>;

    pool_server(responder respond, int workers);
    ~pool_server();
    pool_server(const pool_server&) = delete;
    pool_server& operator=(const pool_server&) = delete;

    std::uint16_t port() const { return port_; }

    // Connections answered so far.
    std::size_t answered() const { return answered_; }

    // Connections whose request never came whole, or whose answer could not be sent.
    std::size_t failed() const { return failed_; }

    // What went wrong with the first failed connection, for a test's failure message; empty
    // while none has failed.
    std::string first_failure() const;

    // Stops the workers and joins them; connections in progress are cut short. Idempotent.
    void stop();

private:
    void work();
    void serve(std::intptr_t connection);
    void fail(const std::string& why);

    std::intptr_t listener_;
    std::uint16_t port_ = 0;
    responder respond_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> answered_{0};
    std::atomic<std::size_t> failed_{0};
    mutable std::mutex failure_mutex_;
    std::string first_failure_;
    std::vector<std::thread> workers_;
};

} // namespace quorvel::test

#endif // QUORVEL_TESTS_SUPPORT_POOL_SERVER_H
