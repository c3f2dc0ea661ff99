// The library's one store of idle connections (connection/idle_pool.h holds its rules): a call
// takes a kept connection to its server from here and gives it back when its answer left the
// connection fit for another request.
#ifndef QUORVEL_CONNECTION_IDLE_CONNECTIONS_H
#define QUORVEL_CONNECTION_IDLE_CONNECTIONS_H

#include "connection/connection.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace quorvel::idle_connections {

using time_point = std::chrono::steady_clock::time_point;

// A kept connection to `server` that still looks usable (connection::stale() is false), or
// null. Every stale one met on the way is closed. Begins one use of a connection to `server`
// (the store keeps as many idle as were in use at once lately): give_back() or end_use() ends it.
std::unique_ptr<connection> take(const std::string& server);

// Keeps `link` for `server` until `until` (closed at once when that has passed).
void give_back(const std::string& server, std::unique_ptr<connection> link, time_point until);

// Ends the use take() began when the call keeps no connection.
void end_use(const std::string& server) noexcept;

// One call's use of a connection to its server, from take() until the connection is given back
// or, when it is not kept, until this goes out of scope.
class call_use {
public:
    explicit call_use(const std::string& server)
        : server_(server) {}
    call_use(const call_use&) = delete;
    call_use& operator=(const call_use&) = delete;
    ~call_use() {
        if (begun_)
            end_use(server_);
    }

    std::unique_ptr<connection> take() {
        begun_ = true;
        return idle_connections::take(server_);
    }
    void give_back(std::unique_ptr<connection> link, time_point until) {
        idle_connections::give_back(server_, std::move(link), until);
        begun_ = false;
    }

private:
    const std::string& server_;
    bool begun_ = false;
};

// How a library that is being unloaded leaves its idle connections.
enum class departure {
    goodbye, // each one closed as usual: close_notify over TLS, then the TCP close
    quiet,   // each descriptor released, no byte sent
    nothing, // nothing touched: the process is ending and the system reclaims every handle
};
void leave(departure how) noexcept;

// How many connections are idle now.
std::size_t count();

} // namespace quorvel::idle_connections

#endif // QUORVEL_CONNECTION_IDLE_CONNECTIONS_H
