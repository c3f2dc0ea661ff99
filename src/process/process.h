// What the library needs to know about the process it runs in, and the lock that survives a fork.
// One file per system implements this header: process_posix.cpp, and process_win32.cpp, where no
// process is ever made by fork.
#ifndef QUORVEL_PROCESS_PROCESS_H
#define QUORVEL_PROCESS_PROCESS_H

#include <cstdint>
#include <mutex>

namespace quorvel::process {

// Which copy of the library's memory is running: 0 in the process that loaded the library, one
// more in each child made by fork than in the process it was made from. State that belongs to one
// process (its sockets, with a TLS stream's position in them) is stamped with the generation that
// made it, so a child tells what it inherited from what it made itself without asking the system.
// A plain memory load: no system call.
std::uint64_t generation() noexcept;

// A mutex that a fork leaves fit for use in the child. A child starts with the forking thread
// alone, so a lock that another thread held at the fork would be held for ever there, and what it
// guards left half changed. Every fork_safe_mutex is therefore taken by the forking thread just
// before the fork, which waits until no other thread holds it, and released just after it, in the
// parent and in the child alike.
//
// Hold one only around bookkeeping: never across I/O, a call into the host, or while taking
// another fork_safe_mutex (the fork takes them all, in an order of its own).
class fork_safe_mutex {
public:
    fork_safe_mutex() noexcept;
    ~fork_safe_mutex();
    fork_safe_mutex(const fork_safe_mutex&) = delete;
    fork_safe_mutex& operator=(const fork_safe_mutex&) = delete;

    void lock() { inner_.lock(); }
    bool try_lock() { return inner_.try_lock(); }
    void unlock() { inner_.unlock(); }

private:
    friend class fork_watch;

    std::mutex inner_;
    // The system file's list of every live fork_safe_mutex (unused where there is no fork).
    fork_safe_mutex* previous_ = nullptr;
    fork_safe_mutex* next_ = nullptr;
};

} // namespace quorvel::process

#endif // QUORVEL_PROCESS_PROCESS_H
