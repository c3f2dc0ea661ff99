/*
 * Sends each lookup to the replacement a test installed, or else to system_lookup; the replacement
 * sits behind a fork-safe lock.
 */
#include "resolve/name_lookup.h"

#include "process/process.h"

#include <mutex>
#include <utility>

namespace quorvel::resolve {

namespace {

process::fork_safe_mutex replacement_lock;

lookup_function& replacement() {
    static lookup_function installed;
    return installed;
}

} // namespace

lookup_result lookup(const std::string& name, time_point deadline) {
    lookup_function chosen;
    {
        const std::lock_guard<process::fork_safe_mutex> hold(replacement_lock);
        // Copied under the lock and called outside it, so a slow lookup never holds the lock.
        chosen = replacement();
    }
    return chosen ? chosen(name, deadline) : system_lookup(name, deadline);
}

void replace_lookup_for_tests(lookup_function replacement_function) {
    const std::lock_guard<process::fork_safe_mutex> hold(replacement_lock);
    replacement() = std::move(replacement_function);
}

} // namespace quorvel::resolve
