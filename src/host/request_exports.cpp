// HttpGetRequest, HttpPostRequest and HttpLastPostGet: the host's side of the HTTP client.
//
// Each request export reads its texts through IString, makes one exchange and writes its results
// back through IString. Every failure of the exchange, out of memory included, becomes the result
// -1 with empty texts: nothing thrown below this layer ever reaches the host.
#include "quorvel/quorvel.h"

#include "host/c_string.h"
#include "host/host_text.h"
#include "host/http_exchange.h"
#include "host/module.h"
#include "host/request_text.h"

#include <string>

namespace {

using quorvel::answer;

// Hands both result texts to the host, headers first, one Set each. Nothing the host's objects
// throw leaves the export.
void deliver(IString* headers, const answer& out, IString* body) noexcept {
    try {
        quorvel::write_text(headers, out.headers);
    } catch (...) {
    }
    try {
        quorvel::write_text(body, out.body);
    } catch (...) {
    }
}

} // namespace

extern "C" {

QUORVEL_API int QUORVEL_CALL HttpGetRequest(IString* host, int port, IString* path,
                                            IString* headers, IString* body) {
    answer out;
    try {
        const std::string path_text = quorvel::read_text(path);
        const std::string host_text = quorvel::read_text(host);
        if (quorvel::is_single_line_target(path_text)) {
            out =
                quorvel::exchange(host_text, port, quorvel::get_request_text(host_text, path_text),
                                  quorvel::header_text::wanted);
        }
    } catch (...) {
        out = answer{};
    }
    deliver(headers, out, body);
    return out.result;
}

QUORVEL_API int QUORVEL_CALL HttpPostRequest(IString* host, int port, IString* path, IString* data,
                                             IString* headers, IString* body) {
    answer out;
    try {
        const std::string data_text = quorvel::read_text(data);
        const std::string path_text = quorvel::read_text(path);
        const std::string host_text = quorvel::read_text(host);
        if (quorvel::is_single_line_target(path_text)) {
            out = quorvel::exchange(host_text, port,
                                    quorvel::post_request_text(host_text, path_text, data_text),
                                    quorvel::header_text::dropped);
        }
        // Every POST leaves its body behind, all its bytes; a failed one leaves empty text.
        quorvel::LastPostResult = out.body;
    } catch (...) {
        out = answer{};
        quorvel::LastPostResult.clear();
    }
    deliver(headers, out, body);
    return out.result;
}

QUORVEL_API IString* QUORVEL_CALL HttpLastPostGet(void) {
    CString& last = quorvel::last_post_string();
    try {
        // The host reads the body only as far as its first zero byte.
        last.assign_until_nul(quorvel::LastPostResult);
    } catch (...) {
        last.Set("");
    }
    return &last;
}

} // extern "C"
