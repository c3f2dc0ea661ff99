// HttpRequest: any method, the caller's own fields and data, http or https, and a time limit for
// the whole call.
//
// The export reads its four texts with one Get each, checks them all before anything connects,
// makes one exchange and writes its two results with one Set each. Whatever it refuses, and every
// failure below it, becomes the result -1 with empty texts; nothing thrown below reaches the host.
// It keeps nothing between calls.
#include "quorvel/quorvel.h"

#include "host/answer_delivery.h"
#include "host/host_text.h"
#include "host/http_exchange.h"
#include "host/http_request_text.h"
#include "http/request_fields.h"
#include "http/url.h"

#include <chrono>
#include <string>

namespace {

using steady = std::chrono::steady_clock;

// The moment a call with this time limit must be over, or max() when it has none.
steady::time_point deadline_of(int timeout_ms, steady::time_point start) {
    if (timeout_ms <= 0)
        return steady::time_point::max();
    return start + std::chrono::milliseconds(timeout_ms);
}

// The exchange a request asks for, or the failed answer when anything in it is refused: the
// checks all come first, so a refused request sends nothing.
quorvel::answer request(const std::string& method, const std::string& url_text,
                        const std::string& fields_text, const std::string& data,
                        steady::time_point deadline) {
    const auto url = quorvel::parse_absolute_url(url_text);
    const auto fields = quorvel::parse_request_fields(fields_text);
    if (!quorvel::is_request_method(method) || !url || !fields)
        return {};
    quorvel::exchange_options options;
    options.raw_body = true;
    options.field_lines = true;
    options.no_body = method == "HEAD";
    options.deadline = deadline;
    return quorvel::exchange({url->host, url->port, url->secure},
                             quorvel::http_request_text(method, *url, *fields, data), options);
}

} // namespace

extern "C" {

QUORVEL_API int QUORVEL_CALL HttpRequest(IString* method, IString* url, IString* headers,
                                         IString* data, int timeoutMs, IString* headersOut,
                                         IString* bodyOut) {
    const steady::time_point deadline = deadline_of(timeoutMs, steady::now());
    quorvel::answer out;
    try {
        const std::string method_text = quorvel::read_text(method);
        const std::string url_text = quorvel::read_text(url);
        const std::string headers_text = quorvel::read_text(headers);
        const std::string data_text = quorvel::read_text(data);
        out = request(method_text, url_text, headers_text, data_text, deadline);
    } catch (...) {
        out = quorvel::answer{};
    }
    if (!quorvel::deliver(headersOut, out, bodyOut))
        out.result = -1;
    return out.result;
}

} // extern "C"
