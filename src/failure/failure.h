// Why a request failed: the library's one vocabulary of failure reasons.
//
// Each step of a request names its own failure where it happens (the lookup, the connect, the
// handshake, the send, the answer), as a code and a one-line message; nothing is worked out
// afterwards from what is left. The codes are stable: where libcurl has a code for the same
// failure the number is libcurl's (CURLcode), so that a host that knows curl reads it at once;
// reasons of the library's own are numbered from 1000 up, apart from libcurl's range. The numbers
// are the public header's, where hosts read them.
#ifndef QUORVEL_FAILURE_FAILURE_H
#define QUORVEL_FAILURE_FAILURE_H

#include "quorvel/quorvel.h"

#include <stdexcept>
#include <string>

namespace quorvel {

// The reasons; quorvel.h says what each one means.
enum class failure_code : int {
    none = QUORVEL_OK,
    bad_url = QUORVEL_E_URL,
    could_not_resolve_proxy = QUORVEL_E_RESOLVE_PROXY,
    could_not_resolve = QUORVEL_E_RESOLVE,
    could_not_connect = QUORVEL_E_CONNECT,
    not_http = QUORVEL_E_NOT_HTTP,
    partial_answer = QUORVEL_E_PARTIAL,
    write_failed = QUORVEL_E_WRITE,
    read_failed = QUORVEL_E_READ,
    out_of_memory = QUORVEL_E_OUT_OF_MEMORY,
    timed_out = QUORVEL_E_TIMED_OUT,
    tls_handshake = QUORVEL_E_TLS_HANDSHAKE,
    empty_reply = QUORVEL_E_EMPTY_REPLY,
    send_failed = QUORVEL_E_SEND,
    receive_failed = QUORVEL_E_RECEIVE,
    not_verified = QUORVEL_E_NOT_VERIFIED,
    too_large = QUORVEL_E_TOO_LARGE,
    argument_refused = QUORVEL_E_ARGUMENT,
    host_object_failed = QUORVEL_E_HOST_OBJECT,
    text_cut_at_zero = QUORVEL_E_TEXT_CUT_AT_ZERO,
    internal = QUORVEL_E_INTERNAL,
};

// A reason and its message: one line in English, in curl's words where curl has them.
struct failure {
    failure_code code = failure_code::none;
    std::string message;

    bool failed() const noexcept { return code != failure_code::none; }
};

// The exception that carries a failure up from the step that named it.
class failed : public std::runtime_error {
public:
    failed(failure_code code, const std::string& message)
        : std::runtime_error(message)
        , code_(code) {}
    explicit failed(const failure& why)
        : failed(why.code, why.message) {}

    failure_code code() const noexcept { return code_; }
    failure reason() const { return {code_, what()}; }

private:
    failure_code code_;
};

} // namespace quorvel

#endif // QUORVEL_FAILURE_FAILURE_H
