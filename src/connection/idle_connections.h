// The library's one store of idle connections (connection/idle_pool.h holds its rules): a call
// takes a kept connection to its server from here and gives it back when its answer left the
// connection fit for another request.
#ifndef QUORVEL_CONNECTION_IDLE_CONNECTIONS_H
#define QUORVEL_CONNECTION_IDLE_CONNECTIONS_H

#include "connection/connection.h"

#include <chrono>
#include <memory>
#include <string>

namespace quorvel::idle_connections {

using time_point = std::chrono::steady_clock::time_point;

// A kept connection to `server` that still looks usable (connection::stale() is false), or
// null. Every stale one met on the way is closed.
std::unique_ptr<connection> take(const std::string& server);

// Keeps `link` for `server` until `until` (closed at once when that has passed).
void give_back(const std::string& server, std::unique_ptr<connection> link, time_point until);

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
