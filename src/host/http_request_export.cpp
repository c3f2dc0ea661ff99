// HttpRequest: any method, the caller's own fields and data, http or https, and a time limit for
// the whole call.
//
// The export reads its four texts with one Get each, checks them all before anything connects,
// makes one transfer and writes its two results with one Set each. Whatever it refuses, and
// every failure below it, becomes the result -1 with empty texts, its reason kept for
// HttpLastError; nothing thrown below reaches the host. It keeps nothing between calls.
#include "quorvel/quorvel.h"

#include "client/http_request_text.h"
#include "client/transfer.h"
#include "host/answer_delivery.h"
#include "host/host_text.h"
#include "host/request_checks.h"

#include <string>
#include <utility>

namespace {

using quorvel::outcome;

// The transfer a request asks for, or the failed outcome with its reason when anything in it is
// refused: the checks all come first, so a refused request sends nothing.
outcome request(const std::string& method, const std::string& url_text,
                const std::string& fields_text, const std::string& data,
                const quorvel::transfer_options& options) {
    quorvel::failure why;
    const auto checked = quorvel::check_request(method, url_text, fields_text, options, why);
    if (!checked)
        return quorvel::failed_outcome(std::move(why));
    return quorvel::transfer(
        checked->url,
        quorvel::http_request_text(method, checked->url, checked->fields, data,
                                   checked->options.proxy ? &*checked->options.proxy : nullptr),
        checked->options);
}

} // namespace

extern "C" {

QUORVEL_API int QUORVEL_CALL HttpRequest(IString* method, IString* url, IString* headers,
                                         IString* data, int timeoutMs, IString* headersOut,
                                         IString* bodyOut) {
    const quorvel::transfer_options options = quorvel::request_options(timeoutMs);
    outcome out;
    try {
        const std::string method_text = quorvel::read_text(method);
        const std::string url_text = quorvel::read_text(url);
        const std::string headers_text = quorvel::read_text(headers);
        const std::string data_text = quorvel::read_text(data);
        out = request(method_text, url_text, headers_text, data_text, options);
    } catch (...) {
        out = quorvel::outcome_of_thrown();
    }
    quorvel::deliver_and_record(headersOut, out, bodyOut, quorvel::zero_byte_check::made);
    return out.result;
}

} // extern "C"
