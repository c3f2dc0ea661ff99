#include "host/request_checks.h"

#include "proxy/proxy_choice.h"

#include <utility>

namespace quorvel {

namespace {

using steady = std::chrono::steady_clock;

// The moment a call with this time limit must be over, or max() when it has none.
steady::time_point deadline_of(int timeout_ms, steady::time_point start) {
    if (timeout_ms <= 0)
        return steady::time_point::max();
    return start + std::chrono::milliseconds(timeout_ms);
}

} // namespace

transfer_options request_options(int timeout_ms) {
    transfer_options options;
    options.started = steady::now();
    options.deadline = deadline_of(timeout_ms, options.started);
    options.raw_body = true;
    options.field_lines = true;
    options.reason_optional = true;
    return options;
}

std::optional<checked_request> check_request(const std::string& method, const std::string& url_text,
                                             const std::string& fields_text,
                                             const transfer_options& options, failure& why) {
    if (!is_request_method(method)) {
        why = {failure_code::argument_refused,
               "Argument refused: the method is not a token of 1 to 32 characters"};
        return std::nullopt;
    }
    std::string url_refusal;
    auto url = parse_absolute_url(url_text, &url_refusal);
    if (!url) {
        why = {failure_code::bad_url, std::move(url_refusal)};
        return std::nullopt;
    }
    auto fields = parse_request_fields(fields_text);
    if (!fields) {
        why = {failure_code::argument_refused,
               "Argument refused: the header lines must be 'Name: value' lines without control "
               "characters, and Host, Content-Length, Transfer-Encoding and Connection are the "
               "library's own"};
        return std::nullopt;
    }
    checked_request checked{method, std::move(*url), std::move(*fields), options};
    // The proxy is chosen anew for every call, before anything connects; a setting that cannot
    // be used fails the call rather than letting it go out directly.
    if (!proxy::choose({checked.url.secure, checked.url.host, checked.url.port},
                       checked.options.proxy, why))
        return std::nullopt;
    checked.options.no_body = method == "HEAD";
    checked.options.may_repeat = is_idempotent_method(method) || checked.fields.has_idempotency_key;
    return checked;
}

outcome failed_outcome(failure why) {
    outcome out;
    out.why = std::move(why);
    return out;
}

} // namespace quorvel
