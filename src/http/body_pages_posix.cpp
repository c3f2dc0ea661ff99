// Body pages on Linux: private anonymous mappings, grown by mremap (a Linux call).
//
// mremap with MREMAP_MAYMOVE grows a mapping in place when the address space after it is free
// and otherwise moves its page tables to a free range: the pages themselves, and the bytes in
// them, stay where they are in memory. So nothing is ever reserved ahead, and a mapping is only
// as large as the buffer asks for; pages that were never written cost no memory at all.
//
// The mappings ask for transparent huge pages. A body is written once, front to back, into memory
// fresh from the system, and on many machines (virtual ones above all) that first write is paid
// page fault by page fault; a 2 MiB page takes one fault where 4 KiB pages take 512. Where the
// system does not offer huge pages the advice is ignored.
#include "http/body_pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace quorvel {
namespace {

class mapped_pages final : public page_source {
public:
    std::size_t page_size() const noexcept override {
        static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        return size;
    }

    bool roomy_address_space() const noexcept override { return sizeof(void*) >= 8; }

    bool moves_pages() const noexcept override { return true; }

    bool open(page_run& run, std::size_t usable, std::size_t) noexcept override {
        void* base =
            ::mmap(nullptr, usable, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return settle(run, base, usable);
    }

    bool extend(page_run& run, std::size_t usable) noexcept override {
        // The advice belongs to the mapping and goes with it; settle() gives it again, for a
        // mapping that the kernel could not merge with the grown part.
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
