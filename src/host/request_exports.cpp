// HttpGetRequest, HttpPostRequest and HttpLastPostGet: the host's side of the HTTP client.
//
// Each request export reads its texts through IString, makes one exchange and writes its results
// back through IString. A host text "https://NAME" makes the exchange over TLS to NAME, and
// "http://NAME" a plain one; the Host field carries NAME alone either way. Every failure, out of
// memory, a refused certificate and a host object that fails included, becomes the result -1
// with empty texts: nothing thrown below this layer ever reaches the host.
#include "quorvel/quorvel.h"

#include "host/answer_delivery.h"
#include "host/c_string.h"
#include "host/host_text.h"
#include "host/http_exchange.h"
#include "host/module.h"
#include "host/request_text.h"

#include <string>

namespace {

using quorvel::answer;
using quorvel::deliver;

// Host and path both go on lines of their own; either holding a line end would split them.
bool is_sendable(const std::string& host, const std::string& path) noexcept {
    return quorvel::is_single_line(host) && quorvel::is_single_line(path);
}

} // namespace

extern "C" {

QUORVEL_API int QUORVEL_CALL HttpGetRequest(IString* host, int port, IString* path,
                                            IString* headers, IString* body) {
    answer out;
    try {
        const std::string path_text = quorvel::read_text(path);
        const quorvel::endpoint where = quorvel::endpoint_of(quorvel::read_text(host), port);
        if (is_sendable(where.host, path_text)) {
            out = quorvel::exchange(where, quorvel::get_request_text(where.host, path_text),
                                    {quorvel::header_text::wanted});
        }
    } catch (...) {
        out = answer{};
    }
    if (!deliver(headers, out, body))
        out.result = -1;
    return out.result;
}

QUORVEL_API int QUORVEL_CALL HttpPostRequest(IString* host, int port, IString* path, IString* data,
                                             IString* headers, IString* body) {
    answer out;
    std::string kept; // the body as the module keeps it, all its bytes
    try {
        const std::string data_text = quorvel::read_text(data);
        const std::string path_text = quorvel::read_text(path);
        const quorvel::endpoint where = quorvel::endpoint_of(quorvel::read_text(host), port);
        if (is_sendable(where.host, path_text) &&
            quorvel::is_announceable_length(data_text.size())) {
            out = quorvel::exchange(where,
                                    quorvel::post_request_text(where.host, path_text, data_text),
                                    {quorvel::header_text::dropped});
            kept.assign(out.body.data(), out.body.size());
        }
    } catch (...) {
        out = answer{};
        kept.clear();
    }
    // Every POST leaves its body behind, all its bytes; a failed one leaves empty text.
    if (deliver(headers, out, body)) {
        quorvel::store_last_post(kept);
    } else {
        quorvel::clear_last_post();
        out.result = -1;
    }
    return out.result;
}

QUORVEL_API IString* QUORVEL_CALL HttpLastPostGet(void) {
    return &quorvel::refresh_last_post_string();
}

} // extern "C"
