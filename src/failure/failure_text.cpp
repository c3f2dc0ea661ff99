/*
 * Builds each failure the library reports as a code plus a one-line message, so every step words
 * its failure the same way. server() gives the shared "NAME port N" part used by could_not_connect
 * and not_http. Socket error numbers become the system's words through
 * platform::socket_error_text, and caller-given names pass through ascii::controls_escaped. Some
 * codes differ from the function names: proxy_scheme_refused uses could_not_connect, proxy_syntax
 * uses could_not_resolve_proxy, and both tunnel failures use receive_failed.
 */
#include "failure/failure_text.h"

#include "socket/platform.h"
#include "text/ascii.h"

namespace quorvel::failure_text {

// Plain concatenation with no brackets added: ("h", 443) gives "h port 443".
std::string server(const std::string& host, int port) {
    return host + " port " + std::to_string(port);
}

failure could_not_resolve(const std::string& host) {
    return {failure_code::could_not_resolve, "Could not resolve host: " + host};
}

failure could_not_connect(const std::string& host, int port, int error) {
    return {failure_code::could_not_connect, "Failed to connect to " + server(host, port) + ": " +
                                                 platform::socket_error_text(error)};
}

failure resolve_timed_out(std::chrono::milliseconds took) {
    return {failure_code::timed_out,
            "Resolving timed out after " + std::to_string(took.count()) + " milliseconds"};
}

failure connect_timed_out(std::chrono::milliseconds took) {
    return {failure_code::timed_out,
            "Connection timed out after " + std::to_string(took.count()) + " milliseconds"};
}

// The count is formatted in full as a 64-bit number: 5000 ms and 0 bytes give "Operation timed out
// after 5000 milliseconds with 0 bytes received".
failure timed_out(std::chrono::milliseconds took, std::uint64_t received) {
    return {failure_code::timed_out, "Operation timed out after " + std::to_string(took.count()) +
                                         " milliseconds with " + std::to_string(received) +
                                         " bytes received"};
}

failure send_failed(int error) {
    return {failure_code::send_failed, "Send failure: " + platform::socket_error_text(error)};
}

failure receive_failed(int error) {
    return {failure_code::receive_failed, "Recv failure: " + platform::socket_error_text(error)};
}

failure empty_reply() {
    return {failure_code::empty_reply, "Empty reply from server"};
}

failure not_http(const std::string& host, int port, const std::string& what) {
    return {failure_code::not_http, "Weird server reply from " + server(host, port) + ": " + what};
}

// `what` names a file as the caller gave it, which may hold any byte: its control characters are
// escaped, so the message stays one line.
failure read_failed(const std::string& what) {
    return {failure_code::read_failed, "Failed to open/read local data from file/application: " +
                                           ascii::controls_escaped(what)};
}

// The name is escaped here too, so a control character in it cannot break the message into two
// lines.
failure write_failed(const std::string& what) {
    return {failure_code::write_failed,
            "Failure writing output to destination: " + ascii::controls_escaped(what)};
}

failure could_not_resolve_proxy(const std::string& host) {
    return {failure_code::could_not_resolve_proxy, "Could not resolve proxy: " + host};
}

// This is not a resolve failure, so it carries could_not_connect, not one of the proxy codes.
failure proxy_scheme_refused(const std::string& scheme, const std::string& source) {
    return {failure_code::could_not_connect, "Unsupported proxy scheme '" + scheme + "' in " +
                                                 source + ": only http:// proxies are supported"};
}

failure proxy_syntax(const std::string& source, const std::string& what) {
    return {failure_code::could_not_resolve_proxy,
            "Unsupported proxy syntax in " + source + ": " + what};
}

// There is no code for the tunnel itself, so this carries receive_failed; 407 gives "CONNECT
// tunnel failed, response 407".
failure tunnel_refused(int status) {
    return {failure_code::receive_failed,
            "CONNECT tunnel failed, response " + std::to_string(status)};
}

// Shares receive_failed with tunnel_refused, so only the message tells the two apart.
failure tunnel_aborted() {
    return {failure_code::receive_failed, "Proxy CONNECT aborted"};
}

} // namespace quorvel::failure_text
