// Body pages on Windows: address space reserved with VirtualAlloc and committed a range at a time.
//
// Windows cannot move pages to grow a run, so a run reserves the room its body is expected to
// need (the buffer decides how much) and commits pages only as bytes arrive: reserved pages cost
// address space, not memory. A run that outgrows its reservation cannot be extended here; the
// buffer then opens a larger one and copies.
#include "http/body_pages.h"

#include <windows.h>

namespace quorvel {
namespace {

class virtual_pages final : public page_source {
public:
    std::size_t page_size() const noexcept override {
        static const std::size_t size = [] {
            SYSTEM_INFO info;
            GetSystemInfo(&info);
            return static_cast<std::size_t>(info.dwPageSize);
        }();
        return size;
    }

    bool roomy_address_space() const noexcept override { return sizeof(void*) >= 8; }

    bool moves_pages() const noexcept override { return false; }

    bool open(page_run& run, std::size_t usable, std::size_t reserve) noexcept override {
        void* base = VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_NOACCESS);
        if (base == nullptr)
            return false;
        if (usable != 0 && VirtualAlloc(base, usable, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
            VirtualFree(base, 0, MEM_RELEASE);
            return false;
        }
        run.base = static_cast<char*>(base);
        run.usable = usable;
        run.reserved = reserve;
        return true;
    }

    bool extend(page_run& run, std::size_t usable) noexcept override {
        if (usable > run.reserved)
            return false;
        if (VirtualAlloc(run.base + run.usable, usable - run.usable, MEM_COMMIT, PAGE_READWRITE) ==
            nullptr)
            return false;
        run.usable = usable;
        return true;
    }

    void close(page_run& run) noexcept override {
        if (run.base != nullptr)
            VirtualFree(run.base, 0, MEM_RELEASE);
        run = page_run{};
    }
};

} // namespace

page_source& system_pages() noexcept {
    static virtual_pages pages;
    return pages;
}

} // namespace quorvel
