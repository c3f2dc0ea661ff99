#include "host/http_exchange.h"

#include "http/http.h"
#include "http/url_encode.h"
#include "socket/tcp_socket.h"

#include <utility>

namespace quorvel {

namespace {

// The longest wait for the first byte of an answer, in seconds.
constexpr double answer_wait = 20.0;

} // namespace

answer exchange(const std::string& host, int port, const std::string& request,
                header_text headers) {
    // Construction resolves the name and connects: one lookup per call.
    basic_http<tcp::basic_socket<2>> http(url_encode(host), port);
    http.send(request);
    http.read_response(answer_wait);

    answer out;
    out.result = http.status;
    if (headers == header_text::wanted) {
        for (const auto& field : http.headers) {
            out.headers.append(field.first).append(": ").append(field.second).append("\n");
        }
    }
    out.body = std::move(http.body);
    return out;
}

} // namespace quorvel
