// A scripted TCP server on 127.0.0.1 for tests that need a real peer.
//
// The server binds an ephemeral port, accepts at most a fixed number of connections and runs a
// test-supplied handler for each one on its own thread. Every wait inside it is bounded, and the
// destructor stops accepting, cuts every pending wait short and joins all its threads, so a test
// that fails halfway never hangs or leaks a thread.
//
//     quorvel::test::loopback_server server([](quorvel::test::peer_connection& peer) {
//         peer.receive_request("\r\n\r\n");
//         peer.send("HTTP/1.0 200 OK\r\n\r\nhello");
//         peer.close();
//     });
//     ... connect to 127.0.0.1:server.port() ...
//     EXPECT_EQ(server.requests().at(0), "GET / HTTP/1.0\r\n\r\n");
#ifndef QUORVEL_TESTS_SUPPORT_LOOPBACK_SERVER_H
#define QUORVEL_TESTS_SUPPORT_LOOPBACK_SERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

// 127.0.0.1, where every loopback_server listens, as a host-order IPv4 address.
inline constexpr std::uint32_t loopback_ipv4 = 0x7F000001;

// One accepted connection, as the handler sees it. Returning from the handler closes it at once
// (a plain close: the client sees the end of the stream, or a reset if bytes were left unread).
class peer_connection {
public:
    // `record` receives everything received so far when the exchange is over: at close() or
    // reset(), and once more when the handler returns.
    peer_connection(std::intptr_t socket, const std::atomic<bool>& stopping,
                    std::function<void(const std::string&)> record = {});
    ~peer_connection();
    peer_connection(const peer_connection&) = delete;
    peer_connection& operator=(const peer_connection&) = delete;

    // Reads until `terminator` has arrived and then `body_bytes` more, until the client shuts its
    // side down, or until `timeout` passes; returns the bytes that make up this request. An empty
    // terminator reads until the client shuts down. Bytes past the request stay for the next call.
    std::string receive_request(const std::string& terminator = "\r\n\r\n",
                                std::size_t body_bytes = 0,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The most bytes handed to the system in one send call unless a caller asks for more.
    static constexpr std::size_t default_slice = 16384;

    // Sends all of `bytes`, at most `slice` bytes to each send call of the system, and waits for
    // room before each; false when the connection failed first. A slice larger than the room in
    // the system's buffer waits until the client reads, so a larger slice is for a client that
    // keeps reading: it lets a test hand over a piece of the size it chose in one call.
    bool send(const std::string& bytes, std::size_t slice = default_slice);

    // Sleeps, waking early when the server is being stopped.
    void pause(int milliseconds);

    // Graceful close: ends our side, waits (bounded) for the client to close its side, then
    // closes. The exchange counts as over (for loopback_server::requests) once our side ends.
    void close();

    // Abortive close: the client's next call on the connection fails with a reset.
    void reset();

    // Everything received on this connection so far, in order.
    const std::string& received() const { return received_; }

private:
    // Receives once into received_; false on the client's end of stream, a failure or a stop.
    bool receive_some(std::chrono::steady_clock::time_point deadline);

    std::intptr_t socket_;
    const std::atomic<bool>& stopping_;
    std::function<void(const std::string&)> record_;
    std::string received_;
    std::size_t consumed_ = 0; // bytes of received_ already handed out by receive_request
};

class loopback_server {
public:
    using handler = std::function<void(peer_connection&)>;

    // Starts listening at once; serves at most `connections` connections.
    explicit loopback_server(handler on_connection, int connections = 1);
    ~loopback_server();
    loopback_server(const loopback_server&) = delete;
    loopback_server& operator=(const loopback_server&) = delete;

    std::uint16_t port() const { return port_; }

    // The bytes each accepted connection received, in order of acceptance. Waits (bounded) until
    // every connection accepted so far is over (its handler closed it or returned), so the
    // record is complete after the exchange.
    std::vector<std::string> requests();

    // Stops accepting, wakes every waiting handler and joins all threads. Idempotent.
    void stop();

    // A handler that reads one request ending in `terminator` and answers with `response`, then
    // closes gracefully.
    static handler reply(std::string response, std::string terminator = "\r\n\r\n");

private:
    void accept_loop(int connections);

    std::intptr_t listener_;
    std::uint16_t port_ = 0;
    handler handler_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<std::string> requests_;
    std::vector<bool> over_;  // per connection: the exchange has ended
    std::size_t running_ = 0; // connections not yet over
    bool accepting_ = true;   // until the accept loop has ended
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A loopback port on which nothing listens (bound once, then released), for refused connects.
std::uint16_t closed_port();

} // namespace quorvel::test

#endif // QUORVEL_TESTS_SUPPORT_LOOPBACK_SERVER_H
