// Files on POSIX systems: descriptors, names taken as bytes.
//
// 64-bit offsets on 32-bit systems too: off_t is made 64 bits wide before any system header.
#define _FILE_OFFSET_BITS 64

#include "file/file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::files {

static_assert(sizeof(off_t) >= 8, "file offsets must be 64 bits wide");

namespace {

// A new file gets these permissions before the process's umask, as any file a program makes.
constexpr mode_t new_file_mode = 0666;

// The most bytes one read or write is asked for: POSIX leaves larger counts to the system.
constexpr std::size_t largest_call = std::size_t(1) << 30;

[[noreturn]] void fail(const std::string& doing, const std::string& name, int code) {
    throw file_error("cannot " + doing + " '" + name +
                         "': " + std::generic_category().message(code),
                     code, code == EEXIST);
}

int descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

} // namespace

file::~file() {
    release();
}

file::file(file&& other) noexcept
    : handle_(other.handle_)
    , name_(std::move(other.name_)) {
    other.handle_ = no_handle;
}

file& file::operator=(file&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        name_ = std::move(other.name_);
        other.handle_ = no_handle;
    }
    return *this;
}

void file::release() noexcept {
    if (handle_ != no_handle)
        ::close(descriptor(handle_));
    handle_ = no_handle;
}

file file::open_to_read(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("open", name, errno);
    file opened(fd, name);
    struct stat facts {};
    if (::fstat(fd, &facts) != 0)
        fail("examine", name, errno);
    if (!S_ISREG(facts.st_mode))
        throw file_error("cannot read '" + name + "': not a regular file", EINVAL);
    return opened;
}

file file::create_new(const std::string& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_file_mode);
    if (fd < 0)
        fail("create", name, errno);
    return file(fd, name);
}

std::uint64_t file::size() const {
    struct stat facts {};
    if (::fstat(descriptor(handle_), &facts) != 0)
        fail("examine", name_, errno);
    return static_cast<std::uint64_t>(facts.st_size);
}

std::size_t file::read(char* into, std::size_t size) {
    const std::size_t asked = size < largest_call ? size : largest_call;
    for (;;) {
        const ssize_t got = ::read(descriptor(handle_), into, asked);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            fail("read", name_, errno);
    }
}

void file::write(const char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t asked = size < largest_call ? size : largest_call;
        const ssize_t put = ::write(descriptor(handle_), data, asked);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            fail("write", name_, errno);
        }
        if (put == 0)
            fail("write", name_, ENOSPC);
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

void file::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
        ::lseek(descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) < 0)
        fail("seek in", name_, offset > static_cast<std::uint64_t>(INT64_MAX) ? EINVAL : errno);
}

void file::truncate() {
    seek(0);
    if (::ftruncate(descriptor(handle_), 0) != 0)
        fail("truncate", name_, errno);
}

void file::close() {
    const int fd = descriptor(handle_);
    handle_ = no_handle;
    // The descriptor is gone whatever close says; EINTR does not mean it is still open on Linux.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        fail("close", name_, errno);
}

void replace(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        fail("rename '" + from + "' to", to, errno);
}

void remove(const std::string& name) noexcept {
    ::unlink(name.c_str());
}

} // namespace quorvel::files
