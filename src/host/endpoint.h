// Where a request export's call goes: the host text and port the host passed, read once.
#ifndef QUORVEL_HOST_ENDPOINT_H
#define QUORVEL_HOST_ENDPOINT_H

#include <string>

namespace quorvel {

// A host name or dotted IPv4 address, a port, and whether the connection is secured with TLS.
struct endpoint {
    std::string host;
    int port = 0;
    bool secure = false;
};

// Reads a host text: "https://" (the scheme in any letter case) asks for TLS to the rest of the
// text, "http://" for plain HTTP to it, and any other text is the host itself, as it always was.
// What follows the scheme is taken whole, so a port, a path or user information after it stays
// in the host and fails as it would without the scheme. The port is the caller's.
endpoint endpoint_of(const std::string& host_text, int port);

} // namespace quorvel

#endif // QUORVEL_HOST_ENDPOINT_H
