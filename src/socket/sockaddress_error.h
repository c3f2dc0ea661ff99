// The exception of a host text that yields no IPv4 address.
#ifndef QUORVEL_SOCKET_SOCKADDRESS_ERROR_H
#define QUORVEL_SOCKET_SOCKADDRESS_ERROR_H

#include <exception>
#include <string>

namespace quorvel {

// Deliberately not a socket_error: a failed lookup is a bad host, not a failed socket call.
// what() is the standard library's default text; message() says which host failed.
class sockaddress_error : public std::exception {
public:
    explicit sockaddress_error(const char* host);

    // The host text followed by ": Non-existent address or service".
    virtual const char* message() const;

    std::string address;
    std::string message_text;
};

} // namespace quorvel

#endif // QUORVEL_SOCKET_SOCKADDRESS_ERROR_H
