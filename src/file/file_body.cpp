#include "file/file_body.h"

#include "failure/failure.h"
#include "failure/failure_text.h"
#include "text/quoted.h"

#include <atomic>
#include <chrono>
#include <cstring>

namespace quorvel {

namespace {

// How many names a new file beside the target tries before giving up: each is new with
// overwhelming odds, so a second try only ever meets a leftover of a crashed process.
constexpr int temporary_name_tries = 16;

// The new file's name around its number: short and fixed in length, so that it fits wherever
// the target's own name does, however long that is (within 255 bytes, the usual limit, whatever
// the target's); hidden from a plain listing on POSIX systems.
constexpr char temporary_prefix[] = ".qv";
constexpr char temporary_suffix[] = ".part";

// A name for the new file in `folder`: a number unlikely to be taken by any other call in any
// process (the clock's ticks, a count of the calls of this process, and where this process keeps
// its count, mixed), in 16 hex digits.
std::string temporary_name_in(const std::string& folder) {
    static std::atomic<std::uint64_t> calls{0};
    std::uint64_t mixed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (calls.fetch_add(1) * 0x9E3779B97F4A7C15u) ^
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&calls));
    // splitmix64's finaliser: every bit of the input moves every bit of the name.
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    mixed ^= mixed >> 31;
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = folder + temporary_prefix;
    for (int shift = 60; shift >= 0; shift -= 4)
        name += hex[(mixed >> shift) & 0xF];
    return name + temporary_suffix;
}

} // namespace

file_source::file_source(const std::string& name)
    : name_(name) {
    try {
        file_ = files::file::open_to_read(name);
        size_ = file_.size();
    } catch (const files::file_error& error) {
        throw failed(failure_text::read_failed(error.what()));
    }
}

void file_source::changed_size() const {
    throw failed(failure_text::read_failed(quoted(name_) + " changed size while it was sent"));
}

void file_source::rewind() {
    try {
        file_.seek(0);
    } catch (const files::file_error& error) {
        throw failed(failure_text::read_failed(error.what()));
    }
    done_ = 0;
}

std::size_t file_source::read(char* into, std::size_t size) {
    const std::uint64_t left = size_ - done_;
    if (left == 0 || size == 0)
        return 0;
    const std::size_t asked = left < size ? static_cast<std::size_t>(left) : size;
    std::size_t got = 0;
    try {
        got = file_.read(into, asked);
    } catch (const files::file_error& error) {
        throw failed(failure_text::read_failed(error.what()));
    }
    if (got == 0)
        changed_size(); // shorter than when it was opened
    done_ += got;
    return got;
}

void file_source::check_end() {
    char beyond = 0;
    std::size_t more = 0;
    try {
        more = file_.read(&beyond, 1);
    } catch (const files::file_error& error) {
        throw failed(failure_text::read_failed(error.what()));
    }
    if (done_ != size_ || more != 0)
        changed_size();
}

file_sink::file_sink(const std::string& target)
    : held_(new char[write_buffer_size]) {
    files::write_target where;
    try {
        where = files::find_write_target(target);
    } catch (const files::file_error& error) {
        write_failed(error);
    }
    target_ = std::move(where.name);
    switch (where.kind) {
    case files::file_kind::missing:
    case files::file_kind::regular:
        break;
    case files::file_kind::folder:
        throw failed(failure_text::write_failed("cannot write to " + quoted(target) + ": " +
                                                files::what_it_is(where.kind)));
    default:
        // Nothing to replace: a device or a FIFO takes the bytes as they come.
        try {
            file_ = files::file::open_to_write(target_);
        } catch (const files::file_error& error) {
            write_failed(error);
        }
        return;
    }
    const std::string folder = files::folder_part(target_);
    for (int attempt = 1;; ++attempt) {
        std::string name = temporary_name_in(folder);
        try {
            file_ = files::file::create_new(name);
            temporary_ = std::move(name);
            return;
        } catch (const files::file_error& error) {
            if (!error.already_exists() || attempt == temporary_name_tries)
                write_failed(error);
        }
    }
}

file_sink::~file_sink() {
    if (committed_ || temporary_.empty())
        return;
    file_ = files::file(); // closed first: Windows removes no open file
    files::remove(temporary_);
}

void file_sink::write_failed(const files::file_error& error) const {
    throw failed(failure_text::write_failed(error.what()));
}

void file_sink::flush() {
    if (held_size_ == 0)
        return;
    try {
        file_.write(held_.get(), held_size_);
    } catch (const files::file_error& error) {
        write_failed(error);
    }
    held_size_ = 0;
}

void file_sink::write(const char* data, std::size_t size) {
    // What is held came before this piece: it goes out first, whether this piece is held after
    // it or written as it comes.
    const bool written_as_it_comes = size >= write_buffer_size / 2;
    if (written_as_it_comes || held_size_ + size > write_buffer_size)
        flush();
    if (written_as_it_comes) {
        try {
            file_.write(data, size);
        } catch (const files::file_error& error) {
            write_failed(error);
        }
        return;
    }
    std::memcpy(held_.get() + held_size_, data, size);
    held_size_ += size;
}

void file_sink::discard() {
    held_size_ = 0;
    try {
        file_.truncate();
    } catch (const files::file_error& error) {
        write_failed(error);
    }
}

void file_sink::commit() {
    flush();
    try {
        if (!temporary_.empty())
            file_.take_permissions_of(target_);
        file_.close();
        if (!temporary_.empty())
            files::replace(temporary_, target_);
    } catch (const files::file_error& error) {
        write_failed(error);
    }
    committed_ = true;
}

} // namespace quorvel
