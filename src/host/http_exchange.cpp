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
    basic_http<tcp::basic_socket<2>> http(url_encode(host), port);
    // The address is set once more from the object's own host and port; the socket is already
    // connected, so connect keeps the connection that construction made.
    http.addr.assign(http.host.c_str(), http.port);
    http.connect();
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
