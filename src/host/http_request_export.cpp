// HttpRequest: any method, the caller's own fields and data, http or https, and a time limit for
// the whole call.
//
// The export reads its four texts with one Get each, checks them all before anything connects,
// makes one transfer and writes its two results with one Set each. Whatever it refuses, and
// every failure below it, becomes the result -1 with empty texts, its reason kept for
// HttpLastError; nothing thrown below reaches the host. It keeps nothing between calls.
#include "quorvel/quorvel.h"

#include "client/http_request_text.h"
#include "client/request_fields.h"
#include "client/transfer.h"
#include "client/url.h"
#include "host/answer_delivery.h"
#include "host/host_text.h"

#include <chrono>
#include <string>

namespace {

using steady = std::chrono::steady_clock;
using quorvel::failure_code;
using quorvel::outcome;

// The moment a call with this time limit must be over, or max() when it has none.
steady::time_point deadline_of(int timeout_ms, steady::time_point start) {
    if (timeout_ms <= 0)
        return steady::time_point::max();
    return start + std::chrono::milliseconds(timeout_ms);
}

outcome refused(failure_code code, std::string message) {
    outcome out;
    out.why = {code, std::move(message)};
    return out;
}

// The transfer a request asks for, or the failed outcome with its reason when anything in it is
// refused: the checks all come first, so a refused request sends nothing.
outcome request(const std::string& method, const std::string& url_text,
                const std::string& fields_text, const std::string& data,
                const quorvel::transfer_options& options) {
    if (!quorvel::is_request_method(method)) {
        return refused(failure_code::argument_refused,
                       "Argument refused: the method is not a token of 1 to 32 characters");
    }
    std::string why;
    const auto url = quorvel::parse_absolute_url(url_text, &why);
    if (!url)
        return refused(failure_code::bad_url, why);
    const auto fields = quorvel::parse_request_fields(fields_text);
    if (!fields) {
        return refused(
            failure_code::argument_refused,
            "Argument refused: the header lines must be 'Name: value' lines without control "
            "characters, and Host, Content-Length, Transfer-Encoding and Connection are the "
            "library's own");
    }
    quorvel::transfer_options how = options;
    how.no_body = method == "HEAD";
    how.may_repeat = quorvel::is_idempotent_method(method) || fields->has_idempotency_key;
    return quorvel::transfer(*url, quorvel::http_request_text(method, *url, *fields, data), how);
}

} // namespace

extern "C" {

QUORVEL_API int QUORVEL_CALL HttpRequest(IString* method, IString* url, IString* headers,
                                         IString* data, int timeoutMs, IString* headersOut,
                                         IString* bodyOut) {
    quorvel::transfer_options options;
    options.started = steady::now();
    options.deadline = deadline_of(timeoutMs, options.started);
    options.raw_body = true;
    options.field_lines = true;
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
