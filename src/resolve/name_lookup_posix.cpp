// glibc's getaddrinfo_a: the lookup runs on the C library's own threads, and a call that runs out
// of time cancels it, or, when it is already under way, leaves it to finish into a record the
// library keeps and frees at a later lookup.
#include "resolve/name_lookup.h"

#include "process/process.h"
#include "resolve/abandoned_lookups.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvel::resolve {

namespace {

using steady = std::chrono::steady_clock;

// One request and everything the C library reads or writes while it runs.
struct pending_lookup {
    std::string name;
    addrinfo hints{};
    gaicb request{};

    explicit pending_lookup(const std::string& host)
        : name(host) {
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        request.ar_name = name.c_str();
        request.ar_request = &hints;
    }
    ~pending_lookup() {
        if (request.ar_result != nullptr)
            ::freeaddrinfo(request.ar_result);
    }
    pending_lookup(const pending_lookup&) = delete;
    pending_lookup& operator=(const pending_lookup&) = delete;
};

using kept_lookups = abandoned_lookups<pending_lookup>;

void free_finished_abandoned() {
    kept_lookups::free_finished(
        [](pending_lookup& lookup) { return ::gai_error(&lookup.request) != EAI_INPROGRESS; });
}

void abandon(std::unique_ptr<pending_lookup> lookup) {
    if (::gai_cancel(&lookup->request) == EAI_CANCELED)
        return; // never started: the C library holds nothing of it
    kept_lookups::keep(std::move(lookup));
}

std::vector<ip_address> addresses_of(const addrinfo* list) {
    std::vector<ip_address> found;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        ip_address address;
        if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            const auto* record = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
            address.family = ip_address::kind::v6;
            std::memcpy(address.bytes.data(), &record->sin6_addr, 16);
        } else if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* record = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            std::memcpy(address.bytes.data(), &record->sin_addr, 4);
        } else {
            continue;
        }
        if (std::find(found.begin(), found.end(), address) == found.end())
            found.push_back(address);
    }
    return found;
}

// The longest single wait, so that a deadline far off or none is still a valid timespec.
constexpr std::chrono::seconds longest_wait{3600};

// The process whose lookups went to getaddrinfo_a, as its fork generation plus one (0: none yet).
// A child made by fork inherits the C library's count of its lookup threads but not the threads,
// so its own requests could wait for ever: there it looks up the plain way, which the deadline
// cannot cut short.
std::atomic<std::uint64_t> lookup_owner{0};

lookup_result plain_lookup(const std::string& name) {
    pending_lookup plain(name);
    lookup_result result;
    if (::getaddrinfo(name.c_str(), nullptr, &plain.hints, &plain.request.ar_result) == 0) {
        result.addresses = addresses_of(plain.request.ar_result);
        if (!result.addresses.empty())
            result.end = lookup_end::found;
    }
    return result;
}

} // namespace

// ThreadSanitizer cannot follow the C library's own lookup threads (they start with no state of
// its own, and their first allocation crashes), so a build made for it looks names up the plain
// way; the build says so (CMakeLists.txt).
#ifndef QUORVEL_PLAIN_LOOKUPS
#define QUORVEL_PLAIN_LOOKUPS false
#endif
constexpr bool plain_lookups = QUORVEL_PLAIN_LOOKUPS;

lookup_result system_lookup(const std::string& name, time_point deadline) {
    std::uint64_t expected = 0;
    const std::uint64_t self = process::generation() + 1;
    if (plain_lookups ||
        (!lookup_owner.compare_exchange_strong(expected, self) && expected != self))
        return plain_lookup(name);
    free_finished_abandoned();
    auto lookup = std::make_unique<pending_lookup>(name);
    gaicb* list[1] = {&lookup->request};
    lookup_result result;
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0)
        return result;
    for (;;) {
        const int state = ::gai_error(&lookup->request);
        if (state != EAI_INPROGRESS) {
            if (state == 0) {
                result.addresses = addresses_of(lookup->request.ar_result);
                if (!result.addresses.empty())
                    result.end = lookup_end::found;
            }
            return result;
        }
        const steady::time_point now = steady::now();
        if (now >= deadline) {
            abandon(std::move(lookup));
            result.end = lookup_end::timed_out;
            return result;
        }
        const auto left = std::min<steady::duration>(deadline - now, longest_wait);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        timespec wait{};
        wait.tv_sec = static_cast<std::time_t>(seconds.count());
        wait.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
        const gaicb* const waiting[1] = {&lookup->request};
        // Returns when the lookup ended, the time ran out or a signal came; the loop tells which.
        static_cast<void>(::gai_suspend(waiting, 1, &wait));
    }
}

} // namespace quorvel::resolve
