// What HttpRequest and HttpRequestFile share: the checks of a request's method, URL and header
// lines, all made before anything connects, and the options of the transfer that follow from
// them and from the call's time limit.
#ifndef QUORVEL_HOST_REQUEST_CHECKS_H
#define QUORVEL_HOST_REQUEST_CHECKS_H

#include "client/request_fields.h"
#include "client/transfer.h"
#include "client/url.h"
#include "failure/failure.h"

#include <chrono>
#include <optional>
#include <string>

namespace quorvel {

// The options of a call that began now with the time limit `timeout_ms` (none when 0 or below):
// the body byte for byte, the field lines as received, a status line whose reason is left out
// taken as the answer it is.
transfer_options request_options(int timeout_ms);

// A request that passed every check.
struct checked_request {
    std::string method;
    absolute_url url;
    request_fields fields;
    transfer_options options; // the call's, with what the method decides
};

// Checks the method, the URL and the header lines: the request, or nothing with the reason of
// the first refusal in `why`. The options gain what the request decides: a HEAD answer has no
// body, a request that may be sent twice may be repeated, and the proxy it goes through
// (proxy/proxy_choice.h; a proxy setting that cannot be used is a refusal too).
std::optional<checked_request> check_request(const std::string& method, const std::string& url_text,
                                             const std::string& fields_text,
                                             const transfer_options& options, failure& why);

// The failed outcome of a refusal, or of a step that named its failure before any transfer.
outcome failed_outcome(failure why);

} // namespace quorvel

#endif // QUORVEL_HOST_REQUEST_CHECKS_H
