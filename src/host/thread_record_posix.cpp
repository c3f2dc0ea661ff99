// A thread_local record: with the C library's native thread-local storage it is part of each
// thread's own block, so writing and reading it allocate nothing and it goes with its thread.
#include "host/thread_record.h"

namespace quorvel::last_error {

namespace {

// Constant initialised: a thread that never calls an export costs nothing.
thread_local record_of_thread last = no_record;

} // namespace

record_of_thread* writable_record(bool) noexcept {
    return &last;
}

const record_of_thread& readable_record() noexcept {
    return last;
}

void end_thread_record() noexcept {}

} // namespace quorvel::last_error
