// Connecting to a server that has several addresses, IPv6 and IPv4, as RFC 8305 (Happy Eyeballs
// version 2) asks: the addresses interleaved by family, each attempt given a head start before the
// next begins, the first connection made wins and the others are closed. A host whose IPv6 route
// is dead thus connects over IPv4 after one head start, not after a connect time limit.
#ifndef QUORVEL_SOCKET_HAPPY_EYEBALLS_H
#define QUORVEL_SOCKET_HAPPY_EYEBALLS_H

#include "socket/platform.h"
#include "text/ip_address.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace quorvel {

// How long an attempt runs alone before the next one starts (RFC 8305 §5 recommends 250 ms).
inline constexpr std::chrono::milliseconds connection_attempt_delay{250};

// The addresses in the order they are tried: alternating families, starting with the family of
// the first address, each family keeping the order the resolver gave it (RFC 8305 §4).
std::vector<ip_address> interleaved(const std::vector<ip_address>& addresses);

// How a race ended.
struct race_outcome {
    std::int32_t descriptor = platform::invalid_descriptor; // the connected socket, or none
    ip_address address;                                     // the address it reached
    int error = 0;          // when none connected: the error of the last attempt that failed
    bool timed_out = false; // when none connected: the bound ran out first
};

// Connects to `port` at the first of `addresses` (already in trying order) that answers, within
// `bound` counted from now. Attempts that lose are closed; the winner is the caller's to keep.
race_outcome race_to_connect(const std::vector<ip_address>& addresses, int port,
                             const platform::io_bound& bound,
                             std::chrono::milliseconds attempt_delay = connection_attempt_delay);

} // namespace quorvel

#endif // QUORVEL_SOCKET_HAPPY_EYEBALLS_H
