// The messages of the failure reasons, worded once for every step that reports one: one line in
// English, with the host and port where they help, in curl's words where curl has a message for
// the same failure.
#ifndef QUORVEL_FAILURE_FAILURE_TEXT_H
#define QUORVEL_FAILURE_FAILURE_TEXT_H

#include "failure/failure.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::failure_text {

// "NAME port N", as curl names a server.
std::string server(const std::string& host, int port);

// "Could not resolve host: NAME"
failure could_not_resolve(const std::string& host);

// "Resolving timed out after N milliseconds": the name lookup ran out of time.
failure resolve_timed_out(std::chrono::milliseconds took);

// "Failed to connect to NAME port N: TEXT", TEXT the system's words for `error`.
failure could_not_connect(const std::string& host, int port, int error);

// "Connection timed out after N milliseconds": the connect ran out of time.
failure connect_timed_out(std::chrono::milliseconds took);

// "Operation timed out after N milliseconds with M bytes received": a send or the answer ran out
// of time.
failure timed_out(std::chrono::milliseconds took, std::uint64_t received);

// "Send failure: TEXT"
failure send_failed(int error);

// "Recv failure: TEXT"
failure receive_failed(int error);

// "Empty reply from server": the server closed before the first byte of an answer.
failure empty_reply();

// "Weird server reply from NAME port N: WHAT": the answer is not HTTP/1.x.
failure not_http(const std::string& host, int port, const std::string& what);

// "Failed to open/read local data from file/application: WHAT": the body to send could not be
// read as it was announced. WHAT may name a file: its control characters are shown as "\xHH".
failure read_failed(const std::string& what);

// "Failure writing output to destination: WHAT": the answer's body could not be stored; WHAT is
// shown as for read_failed.
failure write_failed(const std::string& what);

// "Could not resolve proxy: NAME"
failure could_not_resolve_proxy(const std::string& host);

// "Unsupported proxy scheme 'SCHEME' in SOURCE: only http:// proxies are supported": a proxy
// setting for another kind of proxy (curl's code for it: could_not_connect).
failure proxy_scheme_refused(const std::string& scheme, const std::string& source);

// "Unsupported proxy syntax in SOURCE: WHAT": a proxy setting that cannot be read.
failure proxy_syntax(const std::string& source, const std::string& what);

// "CONNECT tunnel failed, response N": the proxy refused the tunnel with that status.
failure tunnel_refused(int status);

// "Proxy CONNECT aborted": the proxy ended the connection before it answered the CONNECT.
failure tunnel_aborted();

} // namespace quorvel::failure_text

#endif // QUORVEL_FAILURE_FAILURE_TEXT_H
