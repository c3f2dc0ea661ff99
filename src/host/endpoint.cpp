/*
 * Turns the host text and port into an endpoint, with a leading scheme choosing TLS or plain HTTP.
 */
#include "host/endpoint.h"

#include "http/url.h"

#include <string_view>

namespace quorvel {

endpoint endpoint_of(const std::string& host_text, int port) {
    std::string_view name = host_text;
    bool secure = false;
    if (take_scheme(name, secure))
        return {std::string(name), port, secure};
    // Without a scheme, the whole text is the host, over plain HTTP.
    return {host_text, port, false};
}

} // namespace quorvel
