// The calling thread's last failure reason, as HttpLastError hands it to the host.
//
// Each thread has its own record, so no lock is taken, and it is a fixed array: recording and
// reading allocate nothing and cannot fail, and nothing is left to free when a thread ends or
// the module is unloaded.
#ifndef QUORVEL_HOST_LAST_ERROR_H
#define QUORVEL_HOST_LAST_ERROR_H

#include "failure/failure.h"

namespace quorvel::last_error {

// The longest message kept, in bytes; a longer one is cut there.
inline constexpr unsigned longest_message = 511;

// Makes `why` the calling thread's last reason; failure_code::none for a call that succeeded.
// A failure without a message (one that could not be worded for lack of memory) gets the fixed
// words of its code.
void record(const failure& why) noexcept;

// The calling thread's last reason and its message (empty for none).
failure_code code() noexcept;
const char* message() noexcept;

} // namespace quorvel::last_error

#endif // QUORVEL_HOST_LAST_ERROR_H
