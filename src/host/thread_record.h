// The calling thread's record of its last failure reason, one file per system behind this header:
// thread_record_posix.cpp (a thread_local record) and thread_record_win32.cpp (a slot of the
// system's thread-local storage, as the compiler's thread_local is emulated there: each thread's
// first use would allocate behind a lock, abort the process when that fails, and leak once the
// DLL is unloaded).
#ifndef QUORVEL_HOST_THREAD_RECORD_H
#define QUORVEL_HOST_THREAD_RECORD_H

#include "failure/failure.h"
#include "host/last_error.h"

namespace quorvel::last_error {

struct record_of_thread {
    failure_code code;
    char message[longest_message + 1];
};

// What a thread reads while it has no record: no failure.
inline constexpr record_of_thread no_record = {failure_code::none, {}};

// What a thread reads when its record could not be made for lack of memory: its last reason was
// lost, and running out of memory is the reason.
inline constexpr record_of_thread lost_record = {failure_code::out_of_memory, "Out of memory"};

// The calling thread's record to write into. A thread without one gets one when `needed` (a
// failure is to be kept); when it cannot be made the thread reads lost_record until a later call
// makes one, and the result is null. Null too when not needed and the thread has none: it then
// reads no_record again.
record_of_thread* writable_record(bool needed) noexcept;

// The calling thread's record as it reads now: its own, no_record or lost_record.
const record_of_thread& readable_record() noexcept;

// Frees the calling thread's record, for a thread that is ending (where the system says so).
void end_thread_record() noexcept;

} // namespace quorvel::last_error

#endif // QUORVEL_HOST_THREAD_RECORD_H
