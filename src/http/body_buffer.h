// The bytes of an answer's body, in pages of their own that grow without being copied.
//
// A body can be large and its size is often known only from the peer's word (Content-Length), or
// not at all. A string that doubles copies every byte into fresh memory at each step, and fresh
// memory is what a large body costs most: on many machines the first write to a page is a page
// fault, and a copy writes all the old bytes a second time. This buffer keeps its bytes in a run
// of pages from the system (http/body_pages.h) that grows in place, or by moving pages where the
// system can, and so never copies to grow.
//
// What it holds follows what arrived:
//   - memory is committed in steps, at most twice the bytes held (at least one first step), and
//     never more than the announced size and the two bytes a body may add to it (the LF a last
//     line is given and the terminating zero), rounded up to whole pages; from one huge page up
//     (2 MiB on Linux), to whole huge pages, each of which the system can back with one
//     (http/body_pages.h);
//   - an announced size only lets address space be reserved ahead, where that costs no memory:
//     on a roomy (64-bit) address space the whole announced size (up to a limit), on a small one
//     no more than a fixed multiple of the bytes held plus a few MiB (http/body_reserve.h). A
//     peer that announces a gigabyte and sends a byte claims a page of memory;
//   - a reservation that cannot be had is made smaller, down to just what the bytes need; only
//     when not even that is to be had does an append throw std::bad_alloc.
// Where pages cannot move and a reservation is outgrown (a small address space, or a body past
// the roomy limit), the bytes move once to a larger run; that is the only copy there is.
//
// The bytes are always followed by a zero, so c_str() can be handed to a host as its text.
#ifndef QUORVEL_HTTP_BODY_BUFFER_H
#define QUORVEL_HTTP_BODY_BUFFER_H

#include "http/body_pages.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel {

class body_buffer {
public:
    // The first step of memory committed for a body that may grow: one receive's worth.
    static constexpr std::size_t first_step = std::size_t(64) << 10;

    // A body announced no larger than this, or not announced at all, starts in a block of at most
    // this size from the heap instead of pages of its own. Mapping pages and giving them back costs
    // system calls, a page fault and, on a machine with many processors (above all a virtual one),
    // a round of messages that flushes the translation caches of every processor the process ran
    // on: for a short answer many times what the whole exchange costs otherwise. A body that
    // outgrows the block moves to pages once; that copy is never larger than this.
    static constexpr std::size_t small_body = first_step;

    // The most address space reserved ahead of a body's bytes where address space is roomy: an
    // announced size beyond it, or an unannounced body, reserves this much.
    static constexpr std::uint64_t roomy_reserve = std::uint64_t(64) << 30;

    body_buffer() noexcept
        : body_buffer(system_pages()) {}
    explicit body_buffer(page_source& pages) noexcept;
    ~body_buffer();

    body_buffer(body_buffer&& other) noexcept;
    body_buffer& operator=(body_buffer&& other) noexcept;
    body_buffer(const body_buffer&) = delete;
    body_buffer& operator=(const body_buffer&) = delete;

    // The size the peer announced for the body in bytes, 0 for none. It bounds the memory
    // committed and lets room be reserved ahead; it never makes the body shorter or longer.
    void expect(std::uint64_t announced) noexcept { announced_ = announced; }

    // Appends bytes. Throws std::bad_alloc when no memory can be had for them; the buffer then
    // holds what it held.
    void append(const char* data, std::size_t size);
    void append(const char* first, const char* last) {
        append(first, static_cast<std::size_t>(last - first));
    }
    body_buffer& operator+=(char c) {
        append(&c, 1);
        return *this;
    }

    // The bytes, followed by a zero; never null.
    const char* data() const noexcept { return run_.base != nullptr ? run_.base : ""; }
    const char* c_str() const noexcept { return data(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {data(), size_}; }

    // Bytes that can be held without committing more memory.
    std::size_t capacity() const noexcept { return run_.usable != 0 ? run_.usable - 1 : 0; }

    // Address space held for the bytes, committed or not.
    std::size_t reserved() const noexcept { return run_.reserved; }

    // Drops the bytes and gives the pages back; the announced size is forgotten too.
    void clear() noexcept;

private:
    // Makes `needed` bytes usable (the bytes, those to come, and the terminator).
    void make_room(std::size_t needed);
    std::size_t whole_pages(std::size_t size) const noexcept;
    std::size_t most(std::size_t needed) const noexcept;
    std::size_t next_step(std::size_t needed) const noexcept;
    std::size_t reservation_for(std::size_t usable) const noexcept;
    void move_to_new_run(std::size_t usable, std::size_t least);
    void release(page_run& run, bool on_heap) noexcept;

    page_source* pages_;
    page_run run_; // pages from pages_, or a block from the heap
    bool on_heap_ = false;
    std::size_t size_ = 0;
    std::uint64_t announced_ = 0;
};

// The reader makes room before each piece of a body it appends; a body buffer needs only the
// announced size, and grows by itself as the pieces come.
inline void reserve_body(body_buffer& body, std::size_t, std::uint64_t,
                         std::uint64_t announced) noexcept {
    body.expect(announced);
}

} // namespace quorvel

#endif // QUORVEL_HTTP_BODY_BUFFER_H
