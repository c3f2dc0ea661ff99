// The exception of a socket call that failed while creating, connecting or waiting.
#ifndef QUORVEL_SOCKET_SOCKET_ERROR_H
#define QUORVEL_SOCKET_SOCKET_ERROR_H

#include "socket/platform.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quorvel {

// what() is the bare name of the failing call ("socket", "connect", "select"); code is the
// platform's error number for it. Throw it right after the failing call, so that nothing else
// overwrites the error number first: the default argument reads it before the exception is
// built.
class socket_error : public std::runtime_error {
public:
    explicit socket_error(const std::string& call, std::int32_t error = platform::last_error());

    // The call name, ": " and the C library's text for code. The pointer stays valid until the
    // next call of message() or the end of the exception.
    virtual const char* message();

    std::int32_t code;
    std::string message_text;
};

} // namespace quorvel

#endif // QUORVEL_SOCKET_SOCKET_ERROR_H
