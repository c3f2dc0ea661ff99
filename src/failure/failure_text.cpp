#include "failure/failure_text.h"

#include "socket/platform.h"

namespace quorvel::failure_text {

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

failure connect_timed_out(std::chrono::milliseconds took) {
    return {failure_code::timed_out,
            "Connection timed out after " + std::to_string(took.count()) + " milliseconds"};
}

failure timed_out(std::chrono::milliseconds took, std::size_t received) {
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

} // namespace quorvel::failure_text
