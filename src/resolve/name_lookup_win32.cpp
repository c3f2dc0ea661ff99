// GetAddrInfoExW in its overlapped form: the lookup runs on the system's threads and signals an
// event when done; a call that runs out of time cancels it and leaves it to finish into a record
// the library keeps and frees at a later lookup. No completion routine: no code of the library
// runs for a lookup the call has left, even after the library is unloaded.
// Order matters: winsock2.h before anything that may bring in windows.h.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <windows.h>

#include "resolve/name_lookup.h"

#include "resolve/abandoned_lookups.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// Both are in ws2_32 (Windows 8 and later, and Wine), but not in every toolchain's headers.
extern "C" {
DECLSPEC_IMPORT INT WSAAPI GetAddrInfoExCancel(LPHANDLE handle);
DECLSPEC_IMPORT INT WSAAPI GetAddrInfoExOverlappedResult(LPOVERLAPPED overlapped);
}

namespace quorvel::resolve {

namespace {

using steady = std::chrono::steady_clock;

struct pending_lookup {
    std::wstring name;
    ADDRINFOEXW hints{};
    PADDRINFOEXW result = nullptr;
    OVERLAPPED overlapped{};
    HANDLE cancel = nullptr;

    explicit pending_lookup(const std::string& host)
        : name(host.begin(), host.end()) { // host names are ASCII
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~pending_lookup() {
        if (result != nullptr)
            ::FreeAddrInfoExW(result);
        if (overlapped.hEvent != nullptr)
            ::CloseHandle(overlapped.hEvent);
    }
    pending_lookup(const pending_lookup&) = delete;
    pending_lookup& operator=(const pending_lookup&) = delete;

    bool done() const { return ::WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0; }
};

using kept_lookups = abandoned_lookups<pending_lookup>;

void free_finished_abandoned() {
    kept_lookups::free_finished([](const pending_lookup& lookup) { return lookup.done(); });
}

void abandon(std::unique_ptr<pending_lookup> lookup) {
    static_cast<void>(::GetAddrInfoExCancel(&lookup->cancel));
    kept_lookups::keep(std::move(lookup));
}

std::vector<ip_address> addresses_of(const ADDRINFOEXW* list) {
    std::vector<ip_address> found;
    // The next-pointer's declared type differs from ADDRINFOEXW in some toolchains' headers,
    // though it is the same record.
    for (const ADDRINFOEXW* entry = list; entry != nullptr;
         entry = reinterpret_cast<const ADDRINFOEXW*>(entry->ai_next)) {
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

// The longest single wait, so that no deadline overflows a DWORD of milliseconds.
constexpr DWORD longest_wait_ms = 3600 * 1000;

} // namespace

lookup_result system_lookup(const std::string& name, time_point deadline) {
    free_finished_abandoned();
    lookup_result result;
    auto lookup = std::make_unique<pending_lookup>(name);
    if (lookup->overlapped.hEvent == nullptr)
        return result;
    const INT started =
        ::GetAddrInfoExW(lookup->name.c_str(), nullptr, NS_DNS, nullptr, &lookup->hints,
                         &lookup->result, nullptr, &lookup->overlapped, nullptr, &lookup->cancel);
    if (started != WSA_IO_PENDING) {
        // Answered at once (or failed at once): nothing runs on.
        if (started == NO_ERROR) {
            result.addresses = addresses_of(lookup->result);
            if (!result.addresses.empty())
                result.end = lookup_end::found;
        }
        return result;
    }
    for (;;) {
        const steady::time_point now = steady::now();
        if (now >= deadline) {
            abandon(std::move(lookup));
            result.end = lookup_end::timed_out;
            return result;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        const DWORD wait = left > static_cast<long long>(longest_wait_ms)
                               ? longest_wait_ms
                               : static_cast<DWORD>(left);
        if (::WaitForSingleObject(lookup->overlapped.hEvent, wait) == WAIT_OBJECT_0)
            break;
    }
    if (::GetAddrInfoExOverlappedResult(&lookup->overlapped) == NO_ERROR) {
        result.addresses = addresses_of(lookup->result);
        if (!result.addresses.empty())
            result.end = lookup_end::found;
    }
    return result;
}

} // namespace quorvel::resolve
