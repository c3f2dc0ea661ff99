// Module-wide state and the module's load and unload steps.
#ifndef QUORVEL_HOST_MODULE_H
#define QUORVEL_HOST_MODULE_H

#include <string>

class CString;

namespace quorvel {

// The body of the latest HttpPostRequest, all its bytes (empty after a result of 0 or -1).
// Touch it only through the functions below while other threads may be in the exports.
extern std::string LastPostResult;

// Makes `body` the last POST body under the module's lock; `body` gets the former one. Swapping
// allocates nothing, so storing cannot fail.
void store_last_post(std::string& body) noexcept;

// Empties the last POST body under the module's lock.
void clear_last_post() noexcept;

// Copies the last POST body, up to its first zero byte, into the one CString that
// HttpLastPostGet returns, under the module's lock; empty text when the copy cannot be made.
CString& refresh_last_post_string() noexcept;

} // namespace quorvel

#endif // QUORVEL_HOST_MODULE_H
