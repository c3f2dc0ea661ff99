// Which process is running: one file per system implements this header (process_posix.cpp,
// process_win32.cpp).
#ifndef QUORVEL_CONNECTION_PROCESS_H
#define QUORVEL_CONNECTION_PROCESS_H

#include <cstdint>

namespace quorvel::process {

// The running process's number. A child made by fork has a number of its own, which is how
// state inherited from the parent (its sockets) is told apart from the child's own.
std::uint64_t current() noexcept;

} // namespace quorvel::process

#endif // QUORVEL_CONNECTION_PROCESS_H
