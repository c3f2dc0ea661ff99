// Windows makes no process by fork: the generation never moves and a fork_safe_mutex is a plain
// mutex.
#include "process/process.h"

namespace quorvel::process {

fork_safe_mutex::fork_safe_mutex() noexcept = default;

fork_safe_mutex::~fork_safe_mutex() = default;

std::uint64_t generation() noexcept {
    return 0;
}

} // namespace quorvel::process
