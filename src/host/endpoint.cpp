#include "host/endpoint.h"

#include "text/ascii.h"

#include <string_view>

namespace quorvel {

namespace {

constexpr std::string_view secure_scheme = "https://";
constexpr std::string_view plain_scheme = "http://";

} // namespace

endpoint endpoint_of(const std::string& host_text, int port) {
    if (ascii::starts_with_ignoring_case(host_text, secure_scheme))
        return {host_text.substr(secure_scheme.size()), port, true};
    if (ascii::starts_with_ignoring_case(host_text, plain_scheme))
        return {host_text.substr(plain_scheme.size()), port, false};
    return {host_text, port, false};
}

} // namespace quorvel
