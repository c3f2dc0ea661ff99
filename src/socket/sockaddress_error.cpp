/*
 * Builds the failed host's message once at construction; message() just returns that stored text.
 */
#include "socket/sockaddress_error.h"

namespace quorvel {

sockaddress_error::sockaddress_error(const char* host)
    : address(host)
    , message_text(address + ": Non-existent address or service") {}

const char* sockaddress_error::message() const {
    return message_text.c_str();
}

} // namespace quorvel
