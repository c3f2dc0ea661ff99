// Module-wide state and the module's load and unload steps.
#ifndef QUORVEL_HOST_MODULE_H
#define QUORVEL_HOST_MODULE_H

#include "http/body_buffer.h"

#include <string_view>

class CString;

namespace quorvel {

// The body of the latest POST, all its bytes. It is the body buffer the answer was received into,
// taken over whole: keeping a body copies none of its bytes, so HttpLastPostGet's copy is the
// only one between the buffer and the host.
class post_body {
public:
    // Replaces the bytes with every byte of `text`. Throws std::bad_alloc, the bytes then empty.
    post_body& operator=(std::string_view text);

    // Swaps the bytes with `body`'s; allocates nothing.
    void swap(body_buffer& body) noexcept;

    void clear() noexcept { bytes_.clear(); }
    std::string_view view() const noexcept { return bytes_.view(); }

    friend bool operator==(const post_body& body, std::string_view text) noexcept {
        return body.view() == text;
    }

private:
    body_buffer bytes_;
};

// The body of the latest HttpPostRequest, all its bytes (empty after a result of 0 or -1).
// Touch it only through the functions below while other threads may be in the exports.
extern post_body LastPostResult;

// Makes `body` the last POST body under the module's lock; `body` gets the former one, to be
// given back outside the lock. Swapping allocates nothing, so storing cannot fail.
void store_last_post(body_buffer& body) noexcept;

// Empties the last POST body under the module's lock.
void clear_last_post() noexcept;

// Copies the last POST body, up to its first zero byte, into the one CString that
// HttpLastPostGet returns, under the module's lock; empty text when the copy cannot be made.
CString& refresh_last_post_string() noexcept;

} // namespace quorvel

#endif // QUORVEL_HOST_MODULE_H
