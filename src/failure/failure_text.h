// The messages of the failure reasons, worded once for every step that reports one: one line in
// English, with the host and port where they help, in curl's words where curl has a message for
// the same failure.
#ifndef QUORVEL_FAILURE_FAILURE_TEXT_H
#define QUORVEL_FAILURE_FAILURE_TEXT_H

#include "failure/failure.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace quorvel::failure_text {

// "NAME port N", as curl names a server.
std::string server(const std::string& host, int port);

// "Could not resolve host: NAME"
failure could_not_resolve(const std::string& host);

// "Failed to connect to NAME port N: TEXT", TEXT the system's words for `error`.
failure could_not_connect(const std::string& host, int port, int error);

// "Connection timed out after N milliseconds": the connect ran out of time.
failure connect_timed_out(std::chrono::milliseconds took);

// "Operation timed out after N milliseconds with M bytes received": a send or the answer ran out
// of time.
failure timed_out(std::chrono::milliseconds took, std::size_t received);

// "Send failure: TEXT"
failure send_failed(int error);

// "Recv failure: TEXT"
failure receive_failed(int error);

// "Empty reply from server": the server closed before the first byte of an answer.
failure empty_reply();

// "Weird server reply from NAME port N: WHAT": the answer is not HTTP/1.x.
failure not_http(const std::string& host, int port, const std::string& what);

} // namespace quorvel::failure_text

#endif // QUORVEL_FAILURE_FAILURE_TEXT_H
