// Lookups a call has left behind, kept until the system is done with them. A lookup that outlives
// its call may still be written to by the system's own threads, so its record is freed only once
// the system says it has finished, at a later lookup. The list is made at the first abandoned
// lookup and never destroyed: one still running when the library is unloaded stays the system's.
#ifndef QUORVEL_RESOLVE_ABANDONED_LOOKUPS_H
#define QUORVEL_RESOLVE_ABANDONED_LOOKUPS_H

#include "process/process.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel::resolve {

template <class Pending>
class abandoned_lookups {
public:
    static void keep(std::unique_ptr<Pending> lookup) {
        const std::lock_guard<process::fork_safe_mutex> hold(lock_);
        if (list_ == nullptr)
            list_ = new std::vector<Pending*>();
        list_->push_back(lookup.get());
        static_cast<void>(lookup.release());
    }

    // Frees every kept lookup that `finished` says the system is done with.
    template <class Finished>
    static void free_finished(Finished finished) {
        const std::lock_guard<process::fork_safe_mutex> hold(lock_);
        if (list_ == nullptr)
            return;
        list_->erase(std::remove_if(list_->begin(), list_->end(),
                                    [&finished](Pending* lookup) {
                                        if (!finished(*lookup))
                                            return false;
                                        delete lookup;
                                        return true;
                                    }),
                     list_->end());
    }

private:
    static inline process::fork_safe_mutex lock_;
    static inline std::vector<Pending*>* list_ = nullptr;
};

} // namespace quorvel::resolve

#endif // QUORVEL_RESOLVE_ABANDONED_LOOKUPS_H
