// The pages under an answer's body: address space taken straight from the system, so that a body
// can grow without being copied.
//
// Two systems, two ways to grow without a copy:
//   - Linux moves pages: a mapping grows with mremap, in place when the address space after it
//     is free, or else by moving its page tables to a larger range; the bytes stay where they
//     are in memory either way. No room has to be reserved ahead.
//   - Windows cannot move pages, but it can reserve address space without committing memory to
//     it, and commit the reserved pages one range at a time as bytes arrive. Growth within the
//     reservation is free; beyond it a new run must be opened and the bytes copied over.
// One implementation per system: body_pages_posix.cpp and body_pages_win32.cpp. Tests put a
// page_source of their own in its place to refuse memory on purpose, or to act as a system with
// a small address space.
#ifndef QUORVEL_HTTP_BODY_PAGES_H
#define QUORVEL_HTTP_BODY_PAGES_H

#include <cstddef>

namespace quorvel {

// A run of pages: the first `usable` bytes at `base` may be read and written (memory is
// committed to them), inside `reserved` bytes of address space held for the run. An empty run
// has no base and no size.
struct page_run {
    char* base = nullptr;
    std::size_t usable = 0;
    std::size_t reserved = 0;
};

class page_source {
public:
    virtual ~page_source() = default;

    // The size of one page; every size handed to open and extend is a multiple of it.
    virtual std::size_t page_size() const noexcept = 0;

    // The size of the system's huge page, where a run's memory can be backed by them; page_size()
    // where it cannot. A run of at least this size is asked for in whole huge pages, and the
    // source keeps the base of such a run aligned to one: a huge page is used only for an aligned
    // range the run covers whole, so a run that is not aligned takes its memory 4 KiB at a time.
    virtual std::size_t huge_page_size() const noexcept { return page_size(); }

    // True where address space is plentiful (64-bit programs): a run may reserve room for a whole
    // announced body ahead of its bytes, since the reservation itself costs no memory.
    virtual bool roomy_address_space() const noexcept = 0;

    // True where extend() can grow a run past its reservation without copying (by moving pages).
    virtual bool moves_pages() const noexcept = 0;

    // Opens an empty `run`: reserves at least `reserve` bytes of address space and makes the first
    // `usable` of them usable (usable <= reserve). A system that moves pages may reserve no more
    // than `usable`. False, with `run` left empty, when the system refuses.
    virtual bool open(page_run& run, std::size_t usable, std::size_t reserve) noexcept = 0;

    // Makes the first `usable` bytes of `run` usable (more than now), keeping its content and
    // copying nothing: within the reservation, or past it where pages move (the run's base may
    // then change). False, with `run` as it was, when that cannot be done.
    virtual bool extend(page_run& run, std::size_t usable) noexcept = 0;

    // Gives a run back to the system and leaves it empty; an empty run is left alone.
    virtual void close(page_run& run) noexcept = 0;
};

// This system's pages.
page_source& system_pages() noexcept;

} // namespace quorvel

#endif // QUORVEL_HTTP_BODY_PAGES_H
