// Calls the request exports the way a host does, with recording string objects, and keeps what
// each call handed back: the result, both output texts and the log of Get and Set calls.
#ifndef QUORVEL_TESTS_HOST_EXPORT_CALL_H
#define QUORVEL_TESTS_HOST_EXPORT_CALL_H

#include "quorvel/quorvel.h"
#include "support/recording_string.h"

#include <cstddef>
#include <string>

namespace quorvel::test {

// Sizes of bodies and limits in the tests.
inline constexpr std::size_t mib = 1024 * 1024;

struct export_call {
    int result = 12345;
    std::string headers;
    std::string body;
    call_log log;
};

// The outputs start with text of their own, so an export that skips a Set is caught.
inline export_call call_get(const std::string& host, int port, const std::string& path) {
    export_call call;
    recording_string host_text("host", call.log, host);
    recording_string path_text("path", call.log, path);
    recording_string headers("headers", call.log, "stale headers");
    recording_string body("body", call.log, "stale body");
    call.result = HttpGetRequest(&host_text, port, &path_text, &headers, &body);
    call.headers = headers.text();
    call.body = body.text();
    return call;
}

inline export_call call_post(const std::string& host, int port, const std::string& path,
                             const std::string& data) {
    export_call call;
    recording_string host_text("host", call.log, host);
    recording_string path_text("path", call.log, path);
    recording_string data_text("data", call.log, data);
    recording_string headers("headers", call.log, "stale headers");
    recording_string body("body", call.log, "stale body");
    call.result = HttpPostRequest(&host_text, port, &path_text, &data_text, &headers, &body);
    call.headers = headers.text();
    call.body = body.text();
    return call;
}

inline export_call call_request(const std::string& method, const std::string& url,
                                const std::string& headers, const std::string& data,
                                int timeout_ms = 0) {
    export_call call;
    recording_string method_text("method", call.log, method);
    recording_string url_text("url", call.log, url);
    recording_string headers_text("headers", call.log, headers);
    recording_string data_text("data", call.log, data);
    recording_string headers_out("headersOut", call.log, "stale headers");
    recording_string body_out("bodyOut", call.log, "stale body");
    call.result = HttpRequest(&method_text, &url_text, &headers_text, &data_text, timeout_ms,
                              &headers_out, &body_out);
    call.headers = headers_out.text();
    call.body = body_out.text();
    return call;
}

// What HttpLastError says on the calling thread right now.
struct reason {
    int code = -12345;
    std::string message;
};

inline reason last_reason() {
    host_string message("stale message");
    reason now;
    now.code = HttpLastError(&message);
    now.message = message.text();
    return now;
}

inline const call_log get_calls{"path.Get", "host.Get", "headers.Set", "body.Set"};
inline const call_log post_calls{"data.Get", "path.Get", "host.Get", "headers.Set", "body.Set"};
inline const call_log request_calls{"method.Get", "url.Get",        "headers.Get",
                                    "data.Get",   "headersOut.Set", "bodyOut.Set"};

// Both requests end their header with an empty line of CR LF.
inline const std::string get_request_end = "\r\n\r\n";
inline const std::string post_header_end = "\r\n\r\n";

} // namespace quorvel::test

#endif // QUORVEL_TESTS_HOST_EXPORT_CALL_H
