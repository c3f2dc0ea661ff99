// Body pages on Linux: private anonymous mappings, grown by mremap (a Linux call).
//
// mremap with MREMAP_MAYMOVE grows a mapping in place when the address space after it is free
// and otherwise moves its page tables to a free range: the pages themselves, and the bytes in
// them, stay where they are in memory. So nothing is ever reserved ahead, and a mapping is only
// as large as the buffer asks for; pages that were never written cost no memory at all.
//
// The mappings ask for transparent huge pages. A body is written once, front to back, into memory
// fresh from the system, and on many machines (virtual ones above all) that first write is paid
// page fault by page fault; a 2 MiB page takes one fault where 4 KiB pages take 512. The kernel
// backs only a huge-page-aligned range that the mapping covers whole, so a mapping of a huge page
// or more is always placed at an aligned address: where the kernel would pick another (a move of
// mremap, or an mmap whose size the kernel does not align) the mapping goes to a range found
// aligned here instead. Where the system does not offer huge pages the advice is ignored.
#include "http/body_pages.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace quorvel {
namespace {

// The transparent huge page of x86-64, and of arm64 with 4 KiB pages.
constexpr std::size_t huge_page = std::size_t(2) << 20;

bool aligned(const void* base) noexcept {
    return reinterpret_cast<std::uintptr_t>(base) % huge_page == 0;
}

// A mapping of `size` bytes with protection `protection` at an address aligned to a huge page, or
// MAP_FAILED. The kernel's own choice is tried first (recent kernels align a mapping whose size is
// a whole number of huge pages); otherwise a range a huge page larger is mapped and its unaligned
// ends given back.
void* map_aligned(std::size_t size, int protection) noexcept {
    constexpr int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    void* base = ::mmap(nullptr, size, protection, flags, -1, 0);
    if (base == MAP_FAILED || aligned(base))
        return base;
    ::munmap(base, size);
    const std::size_t span = size + huge_page;
    if (span < size)
        return MAP_FAILED;
    base = ::mmap(nullptr, span, protection, flags, -1, 0);
    if (base == MAP_FAILED)
        return base;
    char* const start = static_cast<char*>(base);
    const std::size_t head =
        (huge_page - reinterpret_cast<std::uintptr_t>(start) % huge_page) % huge_page;
    if (head != 0)
        ::munmap(start, head);
    ::munmap(start + head + size, span - head - size);
    return start + head;
}

class mapped_pages final : public page_source {
public:
    std::size_t page_size() const noexcept override {
        static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return size;
    }

    std::size_t huge_page_size() const noexcept override { return huge_page; }

    bool roomy_address_space() const noexcept override { return sizeof(void*) >= 8; }

    bool moves_pages() const noexcept override { return true; }

    bool open(page_run& run, std::size_t usable, std::size_t) noexcept override {
        if (usable >= huge_page)
            return settle(run, map_aligned(usable, PROT_READ | PROT_WRITE), usable);
        void* base =
            ::mmap(nullptr, usable, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return settle(run, base, usable);
    }

    bool extend(page_run& run, std::size_t usable) noexcept override {
        // The advice belongs to the mapping and goes with it; settle() gives it again, for a
        // mapping that the kernel could not merge with the grown part.
        if (usable < huge_page)
            return settle(run, ::mremap(run.base, run.usable, usable, MREMAP_MAYMOVE), usable);
        // In place only where the base is aligned already; otherwise, or when the space after
        // the mapping is taken, its pages move to an aligned range held for them.
        if (aligned(run.base)) {
            void* const grown = ::mremap(run.base, run.usable, usable, 0);
            if (grown != MAP_FAILED)
                return settle(run, grown, usable);
        }
        void* const target = map_aligned(usable, PROT_NONE);
        if (target != MAP_FAILED) {
            void* const moved =
                ::mremap(run.base, run.usable, usable, MREMAP_MAYMOVE | MREMAP_FIXED, target);
            if (moved != MAP_FAILED)
                return settle(run, moved, usable);
            ::munmap(target, usable);
        }
        // No aligned range to be had: anywhere will do, at the cost of 4 KiB pages.
        return settle(run, ::mremap(run.base, run.usable, usable, MREMAP_MAYMOVE), usable);
    }

    void close(page_run& run) noexcept override {
        if (run.base != nullptr)
            ::munmap(run.base, run.reserved);
        run = page_run{};
    }

private:
    // Makes `run` the mapping at `base` (what mmap or mremap returned), of `usable` bytes, with
    // the huge-page advice; false, and `run` untouched, when the call failed.
    static bool settle(page_run& run, void* base, std::size_t usable) noexcept {
        if (base == MAP_FAILED)
            return false;
        ::madvise(base, usable, MADV_HUGEPAGE);
        run.base = static_cast<char*>(base);
        run.usable = usable;
        run.reserved = usable;
        return true;
    }
};

} // namespace

page_source& system_pages() noexcept {
    static mapped_pages pages;
    return pages;
}

} // namespace quorvel
