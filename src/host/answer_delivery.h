// How the request exports hand an answer's two texts to the host, and what the calling thread's
// last reason then says.
#ifndef QUORVEL_HOST_ANSWER_DELIVERY_H
#define QUORVEL_HOST_ANSWER_DELIVERY_H

#include "client/transfer.h"
#include "host/host_text.h"
#include "host/last_error.h"

#include <cstring>
#include <new>
#include <string>

namespace quorvel {

// The reason of a host object whose Get handed back no text, or whose Set threw.
inline failure host_object_failure(const char* what) {
    return {failure_code::host_object_failed, std::string("The host's string object ") + what};
}

// The failed outcome of an export step that threw before or around its transfer; call it only
// inside a catch block. A host object's missing text, memory, or a defect.
inline outcome outcome_of_thrown() noexcept {
    outcome out;
    try {
        throw;
    } catch (const missing_host_text&) {
        try {
            out.why = host_object_failure("returned no text from Get");
        } catch (...) {
            out.why = {failure_code::host_object_failed, {}};
        }
    } catch (const std::bad_alloc&) {
        out.why.code = failure_code::out_of_memory;
    } catch (...) {
        out.why.code = failure_code::internal;
    }
    return out;
}

// The reason of a call whose answer came whole but a text of which the host gets only up to its
// first zero byte; none when neither text holds one.
inline failure zero_byte_failure(const outcome& out) {
    const char* body = out.body.data();
    const void* zero = std::memchr(body, 0, out.body.size());
    if (zero != nullptr) {
        const auto offset = static_cast<const char*>(zero) - body;
        return {failure_code::text_cut_at_zero, "The body holds a zero byte at offset " +
                                                    std::to_string(offset) +
                                                    ": the text handed over ends there"};
    }
    const std::size_t in_headers = out.headers.find('\0');
    if (in_headers != std::string::npos) {
        return {failure_code::text_cut_at_zero, "The header text holds a zero byte at offset " +
                                                    std::to_string(in_headers) +
                                                    ": the text handed over ends there"};
    }
    return {};
}

// Hands both result texts to the host, headers first, one Set each; true when both were taken.
// When the headers' Set throws, the body gets a guarded Set("") instead of its text; when the
// body's Set throws, nothing more is written.
inline bool deliver(IString* headers, const outcome& out, IString* body) noexcept {
    try {
        write_text(headers, out.headers);
    } catch (...) {
        write_empty_text(body);
        return false;
    }
    try {
        write_text(body, out.body);
    } catch (...) {
        return false;
    }
    return true;
}

// Whether a delivered answer's texts are searched for a zero byte, which cuts the host's copy.
// HttpRequest's callers are told (its bodies are byte for byte, and may be anything); the GET and
// POST exports hand over text, and spare their bodies, up to hundreds of MiB, that extra pass.
enum class zero_byte_check { made, skipped };

// Delivers the outcome's texts and records the call's reason for HttpLastError: the outcome's
// own, or a host object that failed, or, when `check` says so, a text of an answer cut at a zero
// byte. True when both texts were taken; otherwise the outcome's result becomes -1.
inline bool deliver_and_record(IString* headers, outcome& out, IString* body,
                               zero_byte_check check) noexcept {
    const bool delivered = deliver(headers, out, body);
    if (!delivered) {
        out.result = -1;
        try {
            out.why = host_object_failure("threw from Set");
        } catch (...) {
            out.why = {failure_code::host_object_failed, {}};
        }
    } else if (!out.why.failed() && check == zero_byte_check::made) {
        try {
            out.why = zero_byte_failure(out);
        } catch (...) {
            out.why = {failure_code::out_of_memory, {}};
        }
    }
    last_error::record(out.why);
    return delivered;
}

} // namespace quorvel

#endif // QUORVEL_HOST_ANSWER_DELIVERY_H
