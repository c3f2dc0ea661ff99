// The calling thread's last failure reason, as HttpLastError hands it to the host.
//
// Each thread has its own record (host/thread_record.h), so no lock is taken to write or read it,
// and it is a fixed array: recording and reading cannot fail. On Linux it is part of the thread's
// own storage and nothing is ever allocated; on Windows a thread's record is allocated at its
// first failure and freed when the thread ends or the DLL is unloaded, and when that allocation
// fails the thread's reason reads as out of memory. No record is left behind either way.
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
