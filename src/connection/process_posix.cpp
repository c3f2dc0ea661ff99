/*
 * Reports the POSIX process ID, which differs in each forked child.
 */
#include "connection/process.h"

#include <unistd.h>

namespace quorvel::process {

std::uint64_t current() noexcept {
    return static_cast<std::uint64_t>(::getpid());
}

} // namespace quorvel::process
