#include "socket/happy_eyeballs.h"

#include <algorithm>
#include <utility>

namespace quorvel {

std::vector<ip_address> interleaved(const std::vector<ip_address>& addresses) {
    std::vector<ip_address> first_family;
    std::vector<ip_address> other_family;
    for (const ip_address& address : addresses) {
        if (address.family == addresses.front().family)
            first_family.push_back(address);
        else
            other_family.push_back(address);
    }
    std::vector<ip_address> order;
    order.reserve(addresses.size());
    for (std::size_t i = 0; i < std::max(first_family.size(), other_family.size()); ++i) {
        if (i < first_family.size())
            order.push_back(first_family[i]);
        if (i < other_family.size())
            order.push_back(other_family[i]);
    }
    return order;
}

namespace {

using steady = std::chrono::steady_clock;

// One connect under way. It owns its socket from the moment the connect starts, so a socket
// is closed whichever way the race ends, a thrown allocation failure included, unless it won
// and was released to the caller.
class attempt {
public:
    attempt(std::int32_t descriptor, const ip_address& address) noexcept
        : descriptor_(descriptor)
        , address_(address) {}
    ~attempt() { close(); }
    attempt(attempt&& other) noexcept
        : descriptor_(std::exchange(other.descriptor_, platform::invalid_descriptor))
        , address_(other.address_) {}
    attempt& operator=(attempt&& other) noexcept {
        if (this != &other) {
            close();
            descriptor_ = std::exchange(other.descriptor_, platform::invalid_descriptor);
            address_ = other.address_;
        }
        return *this;
    }
    attempt(const attempt&) = delete;
    attempt& operator=(const attempt&) = delete;

    std::int32_t descriptor() const noexcept { return descriptor_; }
    const ip_address& address() const noexcept { return address_; }

    // The connected socket, now the caller's.
    std::int32_t release() noexcept {
        return std::exchange(descriptor_, platform::invalid_descriptor);
    }

private:
    void close() noexcept {
        if (descriptor_ != platform::invalid_descriptor)
            platform::close_socket(descriptor_);
        descriptor_ = platform::invalid_descriptor;
    }

    std::int32_t descriptor_;
    ip_address address_;
};

} // namespace

race_outcome race_to_connect(const std::vector<ip_address>& addresses, int port,
                             const platform::io_bound& bound,
                             std::chrono::milliseconds attempt_delay) {
    race_outcome outcome;
    const steady::time_point give_up = bound.give_up_at(steady::now());
    std::vector<attempt> running;
    std::size_t next = 0;
    steady::time_point next_start = steady::now();
    for (;;) {
        // Start the next attempt when its time has come, or at once when none is running.
        const steady::time_point now = steady::now();
        if (next < addresses.size() && (running.empty() || now >= next_start)) {
            int error = 0;
            const std::int32_t descriptor = platform::start_connect(addresses[next], port, error);
            if (descriptor == platform::invalid_descriptor) {
                outcome.error = error;
            } else {
                attempt started(descriptor, addresses[next]);
                running.push_back(std::move(started));
            }
            ++next;
            next_start = steady::now() + attempt_delay;
            continue;
        }
        if (running.empty()) {
            // Every address was tried and failed.
            return outcome;
        }
        if (now >= give_up) {
            outcome.timed_out = true;
            return outcome;
        }
        steady::time_point wake = give_up;
        if (next < addresses.size() && next_start < wake)
            wake = next_start;
        std::vector<std::int32_t> descriptors;
        for (const attempt& each : running)
            descriptors.push_back(each.descriptor());
        std::size_t settled = 0;
        const int ready = platform::wait_connect_settled(
            descriptors, std::chrono::ceil<std::chrono::milliseconds>(wake - steady::now()),
            settled);
        if (ready <= 0)
            continue; // the wait ran out (or was cut short): start the next attempt or give up
        attempt finished = std::move(running[settled]);
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(settled));
        const int error = platform::finish_connect(finished.descriptor());
        if (error == 0) {
            // The attempts still running close as they go out of scope.
            outcome.address = finished.address();
            outcome.descriptor = finished.release();
            return outcome;
        }
        outcome.error = error;
        // A failed attempt lets the next one start at once (RFC 8305 §5).
        next_start = steady::now();
    }
}

} // namespace quorvel
