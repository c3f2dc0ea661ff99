#include "socket/io_limits.h"

#include <atomic>
#include <cstdint>

namespace quorvel::io_limits {
namespace {

// Read by every blocking call on any thread; only a test's shortened_for_tests writes it.
std::atomic<std::int64_t> limit_ms{standard_limit.count()};

} // namespace

std::chrono::milliseconds current() {
    return std::chrono::milliseconds(limit_ms.load(std::memory_order_relaxed));
}

double current_seconds() {
    return std::chrono::duration<double>(current()).count();
}

shortened_for_tests::shortened_for_tests(std::chrono::milliseconds limit)
    : previous_(current()) {
    limit_ms.store(limit.count(), std::memory_order_relaxed);
}

shortened_for_tests::~shortened_for_tests() {
    limit_ms.store(previous_.count(), std::memory_order_relaxed);
}

} // namespace quorvel::io_limits
