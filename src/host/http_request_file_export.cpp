// HttpRequestFile: HttpRequest with both bodies in files, so that bodies of any bytes and any
// size pass, in memory that stays small whatever their size.
//
// The export reads its five texts with one Get each (the two file names among them), makes the
// same checks as HttpRequest, opens the data file (a regular file only) and makes the new file
// beside the body file (beside the file it names, when it is a symbolic link) or opens the
// device or FIFO it is, all before anything connects, so that whatever they cannot be is
// refused with nothing sent; then it makes one transfer whose request body is read from the
// data file and whose answer body is written to the new file. Only an answer that came whole
// (as its framing says) puts the new file in the body file's place; on any failure the new file
// is removed and the body file is left as it was (a device keeps what it took). headersOut gets one
// Set, after the file is in place; its reason goes to HttpLastError as HttpRequest's does.
#include "quorvel/quorvel.h"

#include "client/http_request_text.h"
#include "client/transfer.h"
#include "file/file_body.h"
#include "host/answer_delivery.h"
#include "host/host_text.h"
#include "host/last_error.h"
#include "host/request_checks.h"

#include <optional>
#include <string>
#include <utility>

namespace {

using quorvel::failure;
using quorvel::failure_code;
using quorvel::outcome;

// The names the call was given, as UTF-8 text.
struct file_names {
    std::string data; // empty: no request body
    std::string body;
};

// An answer that may take the body file's place: it came whole and carries a status.
bool succeeded(const outcome& out) {
    return !out.why.failed() && out.result != 0 && out.result != -1;
}

// How a call ended, and whether headersOut has had its one Set.
struct file_call {
    outcome out;
    bool headers_taken = false;
};

// Makes the request and, when it succeeded, hands its headers to the host and puts the body in
// place. The file sink lives only here, so on every way out but a commit its file is removed.
file_call request_file(const std::string& method, const std::string& url_text,
                       const std::string& fields_text, const file_names& names,
                       const quorvel::transfer_options& options, IString* headers_out) {
    file_call call;
    failure why;
    const auto checked = quorvel::check_request(method, url_text, fields_text, options, why);
    if (!checked) {
        call.out = quorvel::failed_outcome(std::move(why));
        return call;
    }
    if (names.body.empty()) {
        call.out = quorvel::failed_outcome(
            {failure_code::argument_refused, "Argument refused: the body file's name is empty"});
        return call;
    }
    std::optional<quorvel::file_source> data;
    std::optional<quorvel::file_sink> body;
    try {
        if (!names.data.empty())
            data.emplace(names.data);
        body.emplace(names.body);
    } catch (const quorvel::failed& refused) {
        call.out = quorvel::failed_outcome(refused.reason());
        return call;
    }
    const std::string head =
        quorvel::http_request_head(method, checked->url, checked->fields, data ? data->size() : 0,
                                   checked->options.proxy ? &*checked->options.proxy : nullptr);
    call.out =
        quorvel::transfer(checked->url, head, data ? &*data : nullptr, *body, checked->options);
    if (!succeeded(call.out)) {
        call.out.headers.clear();
        return call;
    }
    // The host takes the headers before the file moves: a host object that throws then leaves
    // the body file as it was, as every other failure does.
    call.headers_taken = true;
    try {
        quorvel::write_text(headers_out, call.out.headers);
    } catch (...) {
        call.out = quorvel::failed_outcome(quorvel::host_object_failure("threw from Set"));
        return call;
    }
    try {
        body->commit();
    } catch (const quorvel::failed& not_stored) {
        call.out = quorvel::failed_outcome(not_stored.reason());
        quorvel::write_empty_text(headers_out); // the host's headers describe no file now
        return call;
    }
    try {
        call.out.why = quorvel::zero_byte_failure(call.out); // the header text's, as HttpRequest
    } catch (...) {
        call.out.why = {failure_code::out_of_memory, {}};
    }
    return call;
}

} // namespace

extern "C" {

QUORVEL_API int QUORVEL_CALL HttpRequestFile(IString* method, IString* url, IString* headers,
                                             IString* dataFile, int timeoutMs, IString* headersOut,
                                             IString* bodyFile) {
    const quorvel::transfer_options options = quorvel::request_options(timeoutMs);
    file_call call;
    try {
        const std::string method_text = quorvel::read_text(method);
        const std::string url_text = quorvel::read_text(url);
        const std::string headers_text = quorvel::read_text(headers);
        file_names names;
        names.data = quorvel::read_text(dataFile);
        names.body = quorvel::read_text(bodyFile);
        call = request_file(method_text, url_text, headers_text, names, options, headersOut);
    } catch (...) {
        call.out = quorvel::outcome_of_thrown();
    }
    if (!call.headers_taken) {
        try {
            quorvel::write_text(headersOut, "");
        } catch (...) {
            call.out.result = -1;
            try {
                call.out.why = quorvel::host_object_failure("threw from Set");
            } catch (...) {
                call.out.why = {failure_code::host_object_failed, {}};
            }
        }
    }
    quorvel::last_error::record(call.out.why);
    return call.out.result;
}

} // extern "C"
