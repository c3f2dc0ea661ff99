#include "http/body_buffer.h"

#include "http/body_reserve.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace quorvel {
namespace {

constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();

// `size` rounded up to a whole number of `unit`; 0 when that does not fit in a size_t.
std::size_t round_up(std::size_t size, std::size_t unit) noexcept {
    const std::size_t rest = size % unit;
    if (rest == 0)
        return size;
    return size > largest - (unit - rest) ? 0 : size + (unit - rest);
}

std::size_t smaller(std::uint64_t a, std::size_t b) noexcept {
    return a < b ? static_cast<std::size_t>(a) : b;
}

} // namespace

body_buffer::body_buffer(page_source& pages) noexcept
    : pages_(&pages) {}

body_buffer::~body_buffer() {
    release(run_, on_heap_);
}

body_buffer::body_buffer(body_buffer&& other) noexcept
    : pages_(other.pages_)
    , run_(std::exchange(other.run_, page_run{}))
    , on_heap_(std::exchange(other.on_heap_, false))
    , size_(std::exchange(other.size_, 0))
    , announced_(std::exchange(other.announced_, 0)) {}

body_buffer& body_buffer::operator=(body_buffer&& other) noexcept {
    if (this != &other) {
        release(run_, on_heap_);
        pages_ = other.pages_;
        run_ = std::exchange(other.run_, page_run{});
        on_heap_ = std::exchange(other.on_heap_, false);
        size_ = std::exchange(other.size_, 0);
        announced_ = std::exchange(other.announced_, 0);
    }
    return *this;
}

void body_buffer::clear() noexcept {
    release(run_, on_heap_);
    on_heap_ = false;
    size_ = 0;
    announced_ = 0;
}

void body_buffer::release(page_run& run, bool on_heap) noexcept {
    if (on_heap) {
        delete[] run.base;
        run = page_run{};
    } else {
        pages_->close(run);
    }
}

void body_buffer::append(const char* data, std::size_t size) {
    if (size == 0)
        return;
    if (size > largest - size_ - 1)
        throw std::bad_alloc();
    make_room(size_ + size + 1);
    std::memcpy(run_.base + size_, data, size);
    size_ += size;
    run_.base[size_] = '\0';
}

// The most the body can come to: its announced size, the LF of a last line and the terminator.
// A body that has already run past that (the announcement was wrong) has no known end.
std::size_t body_buffer::most(std::size_t needed) const noexcept {
    if (announced_ == 0 || announced_ >= largest - 2 || needed > announced_ + 2)
        return largest;
    return static_cast<std::size_t>(announced_ + 2);
}

// Twice what is committed (the first step at least), but no more than the body can come to.
// Never less than `needed`.
std::size_t body_buffer::next_step(std::size_t needed) const noexcept {
    std::size_t step = run_.usable > largest / 2 ? largest : 2 * run_.usable;
    if (step < first_step)
        step = first_step;
    step = smaller(most(needed), step);
    return step > needed ? step : needed;
}

// The address space to reserve for a run that starts with `usable` bytes (`usable` at the
// least): where it is roomy, what the body can come to, up to the roomy limit that an unannounced
// body reserves too; where it is small, no more than the allowance for the bytes held.
std::size_t body_buffer::reservation_for(std::size_t usable) const noexcept {
    const std::size_t most = this->most(usable);
    std::size_t reserve = 0;
    if (pages_->roomy_address_space())
        reserve = smaller(roomy_reserve, most);
    else
        reserve = smaller(most, body_reserve_allowance(size_));
    return reserve > usable ? reserve : usable;
}

// `size` rounded up to whole pages, or to whole huge pages from one huge page up: the last huge
// page of a run can then be backed by one too, and so can the last of a body that ends where its
// announced size says (the LF a last line is given and the terminator fit in it). 0 when that
// does not fit in a size_t.
std::size_t body_buffer::whole_pages(std::size_t size) const noexcept {
    const std::size_t huge = pages_->huge_page_size();
    return round_up(size, size >= huge ? huge : pages_->page_size());
}

void body_buffer::make_room(std::size_t needed) {
    if (needed <= run_.usable)
        return;
    const std::size_t least = whole_pages(needed);
    if (least == 0)
        throw std::bad_alloc();
    std::size_t step = whole_pages(next_step(needed));
    if (step == 0)
        step = least;

    if (run_.base == nullptr && needed <= small_body &&
        (announced_ == 0 || most(needed) <= small_body)) {
        // A body announced as small, or not announced: room for all it can come to, up to the
        // small size, from the heap.
        const std::size_t room = smaller(most(needed), small_body);
        run_.base = new char[room];
        run_.usable = room;
        run_.reserved = room;
        on_heap_ = true;
        return;
    }
    if (run_.base == nullptr || on_heap_) {
        move_to_new_run(step, least);
        return;
    }
    // Within the reservation, or past it where pages move: the bytes stay where they are.
    if (pages_->moves_pages()) {
        if (pages_->extend(run_, step) || (least < step && pages_->extend(run_, least)))
            return;
        throw std::bad_alloc();
    }
    if (least <= run_.reserved) {
        const std::size_t within = step < run_.reserved ? step : run_.reserved;
        if (pages_->extend(run_, within) || (least < within && pages_->extend(run_, least)))
            return;
        throw std::bad_alloc();
    }
    move_to_new_run(step, least);
}

// Opens a run of `usable` bytes (`least` at the least) with as much room reserved as the policy
// allows, settling for less when the system refuses, and moves the bytes held into it. Throws
// std::bad_alloc when not even `least` bytes can be had.
void body_buffer::move_to_new_run(std::size_t usable, std::size_t least) {
    std::size_t reserve = whole_pages(reservation_for(usable));
    if (reserve == 0)
        reserve = usable;
    page_run fresh;
    const bool opened = pages_->open(fresh, usable, reserve) ||
                        (reserve > usable && pages_->open(fresh, usable, usable)) ||
                        (least < usable && pages_->open(fresh, least, least));
    if (!opened)
        throw std::bad_alloc();
    if (size_ != 0)
        std::memcpy(fresh.base, run_.base, size_);
    fresh.base[size_] = '\0';
    release(run_, on_heap_);
    on_heap_ = false;
    run_ = fresh;
}

} // namespace quorvel
