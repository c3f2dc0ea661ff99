// Fork on POSIX systems: pthread_atfork handlers take every fork_safe_mutex before a fork, release
// them after it in both processes, and move the child's generation on. The C library removes the
// handlers when the library is unloaded.
#include "process/process.h"

#include <pthread.h>

#include <atomic>

namespace quorvel::process {

namespace {

std::atomic<std::uint64_t> current_generation{0};

} // namespace

// The list of live mutexes, and the handlers that walk it. Its lock and head are constant
// initialised, so a mutex made by any static initialiser of the library finds them ready.
class fork_watch {
public:
    // Sets the handlers once. Without them (the C library could not note them) a fork is no safer
    // than it was and the generation does not move; the library works on in the parent as
    // before, and the next mutex made tries again.
    static bool watch() noexcept {
        const std::lock_guard<std::mutex> hold(list_lock_);
        set_handlers();
        return handlers_set_;
    }

    static void enlist(fork_safe_mutex& added) noexcept {
        const std::lock_guard<std::mutex> hold(list_lock_);
        set_handlers();
        added.next_ = first_;
        if (first_ != nullptr)
            first_->previous_ = &added;
        first_ = &added;
    }

    static void delist(fork_safe_mutex& removed) noexcept {
        const std::lock_guard<std::mutex> hold(list_lock_);
        if (removed.previous_ != nullptr)
            removed.previous_->next_ = removed.next_;
        else
            first_ = removed.next_;
        if (removed.next_ != nullptr)
            removed.next_->previous_ = removed.previous_;
    }

private:
    static void set_handlers() noexcept {
        if (!handlers_set_)
            handlers_set_ =
                ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
    }

    // The list's lock is held from before the fork to after it, so no mutex comes or goes
    // in between.
    static void before_fork() noexcept {
        list_lock_.lock();
        for (fork_safe_mutex* each = first_; each != nullptr; each = each->next_)
            each->inner_.lock();
    }

    static void after_fork_in_parent() noexcept {
        for (fork_safe_mutex* each = first_; each != nullptr; each = each->next_)
            each->inner_.unlock();
        list_lock_.unlock();
    }

    static void after_fork_in_child() noexcept {
        current_generation.fetch_add(1, std::memory_order_relaxed);
        after_fork_in_parent();
    }

    static inline std::mutex list_lock_;
    static inline fork_safe_mutex* first_ = nullptr;
    static inline bool handlers_set_ = false;
};

namespace {

// The handlers are set when the library is loaded, whether or not any lock is made by then:
// whoever reads the generation links this file, and so this object.
const bool watching = fork_watch::watch();

} // namespace

fork_safe_mutex::fork_safe_mutex() noexcept {
    fork_watch::enlist(*this);
}

fork_safe_mutex::~fork_safe_mutex() {
    fork_watch::delist(*this);
}

std::uint64_t generation() noexcept {
    return current_generation.load(std::memory_order_relaxed);
}

} // namespace quorvel::process
