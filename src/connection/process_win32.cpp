/*
 * Reports the Windows process ID as the running process's number.
 */
#include "connection/process.h"

#include <windows.h>

namespace quorvel::process {

std::uint64_t current() noexcept {
    return static_cast<std::uint64_t>(::GetCurrentProcessId());
}

} // namespace quorvel::process
