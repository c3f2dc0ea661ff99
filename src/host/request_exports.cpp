// HttpGetRequest, HttpPostRequest and HttpLastPostGet: the host's side of the HTTP client.
//
// Each request export reads its texts through IString, makes one exchange and writes its results
// back through IString. A host text "https://NAME" makes the exchange over TLS to NAME, and
// "http://NAME" a plain one; the Host field carries NAME alone either way. Every failure, out of
// memory, a refused certificate and a host object that fails included, becomes the result -1
// with empty texts, its reason kept for HttpLastError: nothing thrown below this layer ever
// reaches the host.
#include "quorvel/quorvel.h"

#include "client/request_text.h"
#include "client/transfer.h"
#include "client/url.h"
#include "host/answer_delivery.h"
#include "host/c_string.h"
#include "host/host_text.h"
#include "host/module.h"

#include <string>

namespace {

using quorvel::failure;
using quorvel::failure_code;
using quorvel::outcome;

// Host and path both go on lines of their own; either holding a line end would split them. A
// host that a resolver reads as a number other than a dotted-decimal address would be connected
// to and verified as two different addresses. The reason, or none when both can be sent.
failure unsendable(const std::string& host, const std::string& path) {
    if (!quorvel::is_single_line(host))
        return {failure_code::bad_url, "URL rejected: the host text holds CR or LF"};
    if (const char* ambiguous = quorvel::ambiguous_address(host))
        return {failure_code::bad_url, std::string("URL rejected: ") + ambiguous};
    if (!quorvel::is_single_line(path))
        return {failure_code::argument_refused, "Argument refused: the path holds CR or LF"};
    return {};
}

} // namespace

extern "C" {

QUORVEL_API int QUORVEL_CALL HttpGetRequest(IString* host, int port, IString* path,
                                            IString* headers, IString* body) {
    outcome out;
    try {
        const std::string path_text = quorvel::read_text(path);
        const quorvel::absolute_url where = quorvel::endpoint_of(quorvel::read_text(host), port);
        out.why = unsendable(where.host, path_text);
        if (!out.why.failed()) {
            out = quorvel::exchange(where, quorvel::get_request_text(where.host_text(), path_text),
                                    {quorvel::header_text::wanted});
        }
    } catch (...) {
        out = quorvel::outcome_of_thrown();
    }
    quorvel::deliver_and_record(headers, out, body, quorvel::zero_byte_check::skipped);
    return out.result;
}

QUORVEL_API int QUORVEL_CALL HttpPostRequest(IString* host, int port, IString* path, IString* data,
                                             IString* headers, IString* body) {
    outcome out;
    try {
        const std::string data_text = quorvel::read_text(data);
        const std::string path_text = quorvel::read_text(path);
        const quorvel::absolute_url where = quorvel::endpoint_of(quorvel::read_text(host), port);
        out.why = unsendable(where.host, path_text);
        if (!out.why.failed() && !quorvel::is_announceable_length(data_text.size())) {
            out.why = {failure_code::argument_refused,
                       "Argument refused: POST data of 4 GiB or more cannot be announced"};
        }
        if (!out.why.failed()) {
            out = quorvel::exchange(
                where, quorvel::post_request_text(where.host_text(), path_text, data_text),
                {quorvel::header_text::dropped});
        }
    } catch (...) {
        out = quorvel::outcome_of_thrown();
    }
    // Every POST leaves its body behind, all its bytes; a failed one leaves empty text. The
    // module takes over the buffer the body was received into, and the former last body goes
    // with `out`, outside the module's lock.
    if (quorvel::deliver_and_record(headers, out, body, quorvel::zero_byte_check::skipped))
        quorvel::store_last_post(out.body);
    else
        quorvel::clear_last_post();
    return out.result;
}

QUORVEL_API IString* QUORVEL_CALL HttpLastPostGet(void) {
    return &quorvel::refresh_last_post_string();
}

} // extern "C"
