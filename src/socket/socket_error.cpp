/*
 * Each message() call rebuilds its text from what() and the platform's description of the stored
 * error code.
 */
#include "socket/socket_error.h"

namespace quorvel {

socket_error::socket_error(const std::string& call, std::int32_t error)
    : std::runtime_error(call)
    , code(error) {}

const char* socket_error::message() {
    message_text = std::string(what()) + ": " + platform::error_text(code);
    return message_text.c_str();
}

} // namespace quorvel
