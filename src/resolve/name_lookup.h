// Looking up a host name's addresses, IPv6 and IPv4, within a deadline.
//
// The system's resolver may take as long as it likes, so a lookup runs where the call can leave
// it: each system has one file that implements `system_lookup` (name_lookup_posix.cpp with glibc's
// getaddrinfo_a, name_lookup_win32.cpp with GetAddrInfoExW's overlapped form). A lookup that
// outlives its call is cancelled where the system allows it, and otherwise finishes on the
// system's own threads into memory the library keeps for it and frees at a later lookup: it never
// touches the call's objects, and no code of the library runs for it.
#ifndef QUORVEL_RESOLVE_NAME_LOOKUP_H
#define QUORVEL_RESOLVE_NAME_LOOKUP_H

#include "text/ip_address.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::resolve {

using time_point = std::chrono::steady_clock::time_point;

// How a lookup ended.
enum class lookup_end {
    found,     // the addresses, in the order the system prefers them (RFC 6724)
    no_such,   // the name has no address, or the resolver failed
    timed_out, // the deadline came first
};

struct lookup_result {
    lookup_end end = lookup_end::no_such;
    std::vector<ip_address> addresses;
};

// The addresses of `name` (a host name, not an address text), TCP, both families; gives up at
// `deadline` (time_point::max() for none). Never throws but for memory.
lookup_result system_lookup(const std::string& name, time_point deadline);

// What looks names up: system_lookup, unless a test has put another in its place. Tests replace
// it so that no test sends a query to a real resolver.
using lookup_function = std::function<lookup_result(const std::string&, time_point)>;
lookup_result lookup(const std::string& name, time_point deadline);
void replace_lookup_for_tests(lookup_function replacement);

} // namespace quorvel::resolve

#endif // QUORVEL_RESOLVE_NAME_LOOKUP_H
