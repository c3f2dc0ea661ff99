// How the request exports hand an answer's two texts to the host.
#ifndef QUORVEL_HOST_ANSWER_DELIVERY_H
#define QUORVEL_HOST_ANSWER_DELIVERY_H

#include "host/host_text.h"
#include "host/http_exchange.h"

namespace quorvel {

// Hands both result texts to the host, headers first, one Set each; true when both were taken.
// When the headers' Set throws, the body gets a guarded Set("") instead of its text; when the
// body's Set throws, nothing more is written.
inline bool deliver(IString* headers, const answer& out, IString* body) noexcept {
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

} // namespace quorvel

#endif // QUORVEL_HOST_ANSWER_DELIVERY_H
