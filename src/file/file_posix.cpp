// Files on POSIX systems: descriptors, names taken as bytes.
//
// 64-bit offsets on 32-bit systems too: off_t is made 64 bits wide before any system header.
#define _FILE_OFFSET_BITS 64

#include "file/file.h"
#include "text/ascii.h"
#include "text/quoted.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::files {

static_assert(sizeof(off_t) >= 8, "file offsets must be 64 bits wide");

namespace {

// A file a program makes gets these permissions before the process's umask.
constexpr mode_t new_file_mode = 0666;

// A new file of the library's own is its user's alone until it takes the place of another.
constexpr mode_t private_file_mode = 0600;

// The umask assumed when the process's own cannot be read: the usual one.
constexpr mode_t assumed_umask = 022;

// Where the kernel tells a process its umask (Linux 4.7 on), and how much of it is read.
constexpr char process_status[] = "/proc/self/status";
constexpr std::size_t process_status_limit = 16384;

// The most bytes one read or write is asked for: POSIX leaves larger counts to the system.
constexpr std::size_t largest_call = std::size_t(1) << 30;

[[noreturn]] void fail(const std::string& doing, const std::string& name, int code) {
    throw file_error("cannot " + doing + " " + quoted(name) + ": " +
                         std::generic_category().message(code),
                     code, code == EEXIST);
}

// A refusal that is no system call's failure: "cannot DOING 'NAME': WHY".
[[noreturn]] void refuse(const std::string& doing, const std::string& name, const char* why,
                         int code) {
    throw file_error("cannot " + doing + " " + quoted(name) + ": " + why, code);
}

file_kind kind_of(mode_t mode) {
    if (S_ISREG(mode))
        return file_kind::regular;
    if (S_ISDIR(mode))
        return file_kind::folder;
    if (S_ISFIFO(mode))
        return file_kind::fifo;
    if (S_ISCHR(mode))
        return file_kind::character_device;
    if (S_ISBLK(mode))
        return file_kind::block_device;
    if (S_ISSOCK(mode))
        return file_kind::socket;
    return file_kind::other;
}

// Opened without O_NONBLOCK's waits (a FIFO's for its other end), the descriptor is made to
// wait as any other from here on.
void clear_nonblocking(int fd, const std::string& name) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        fail("set up", name, errno);
}

// The umask in the text of /proc/self/status: the octal number of its line "Umask:\t0022".
std::optional<mode_t> umask_in_status(std::string_view status) {
    constexpr std::string_view label = "Umask:";
    for (std::size_t line = 0; line < status.size();) {
        std::size_t end = status.find('\n', line);
        if (end == std::string_view::npos)
            end = status.size();
        std::string_view text = status.substr(line, end - line);
        line = end + 1;
        if (text.substr(0, label.size()) != label)
            continue;
        text.remove_prefix(label.size());
        while (!text.empty() && ascii::is_blank(text.front()))
            text.remove_prefix(1);
        if (text.empty() || text.size() > 4)
            return std::nullopt;
        mode_t mask = 0;
        for (const char c : text) {
            if (!ascii::is_digit(c) || c > '7')
                return std::nullopt;
            mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(c - '0'));
        }
        return mask & 0777;
    }
    return std::nullopt;
}

// The process's umask, read rather than asked for: umask() sets it to ask, and a file another
// thread makes meanwhile would get the wrong permissions.
mode_t process_umask() {
    const int fd = ::open(process_status, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return assumed_umask;
    std::string status(process_status_limit, '\0');
    std::size_t got = 0;
    while (got < status.size()) {
        const ssize_t more = ::read(fd, &status[got], status.size() - got);
        if (more < 0 && errno == EINTR)
            continue;
        if (more <= 0)
            break;
        got += static_cast<std::size_t>(more);
    }
    ::close(fd);
    status.resize(got);
    return umask_in_status(status).value_or(assumed_umask);
}

// SIGPIPE blocked on this thread for one write to a FIFO: a reader that went away raises it, and
// its default action would end the host's process. The write fails with EPIPE instead (or, when
// the reader left halfway, writes less, and the next write fails). A SIGPIPE the write raised is
// taken back before the mask is restored; one that was pending before is left for the host.
class sigpipe_held {
public:
    sigpipe_held() {
        ::sigemptyset(&pipe_only_);
        ::sigaddset(&pipe_only_, SIGPIPE);
        was_pending_ = pending();
        ::pthread_sigmask(SIG_BLOCK, &pipe_only_, &before_);
    }
    ~sigpipe_held() {
        if (!was_pending_ && pending()) {
            const timespec now{0, 0};
            while (::sigtimedwait(&pipe_only_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    sigpipe_held(const sigpipe_held&) = delete;
    sigpipe_held& operator=(const sigpipe_held&) = delete;

private:
    static bool pending() {
        sigset_t signals;
        ::sigemptyset(&signals);
        return ::sigpending(&signals) == 0 && ::sigismember(&signals, SIGPIPE) == 1;
    }

    sigset_t pipe_only_;
    sigset_t before_;
    bool was_pending_ = false;
};

int descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// One write(); on a FIFO with SIGPIPE held. As write(): -1 and errno on failure.
ssize_t write_once(int fd, const char* data, std::size_t size, bool stream) {
    if (!stream)
        return ::write(fd, data, size);
    ssize_t put = 0;
    int code = 0;
    {
        const sigpipe_held held;
        put = ::write(fd, data, size);
        code = errno;
    }
    errno = code;
    return put;
}

} // namespace

file::~file() {
    release();
}

file::file(file&& other) noexcept
    : handle_(other.handle_)
    , name_(std::move(other.name_))
    , stream_(other.stream_) {
    other.handle_ = no_handle;
}

file& file::operator=(file&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        name_ = std::move(other.name_);
        stream_ = other.stream_;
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
    // Looked at before it is opened, so that no device is opened at all (opening one may do
    // something), and again once open, as the name may have changed in between.
    struct stat facts {};
    if (::stat(name.c_str(), &facts) != 0)
        fail("open", name, errno);
    if (!S_ISREG(facts.st_mode))
        refuse("read", name, what_it_is(kind_of(facts.st_mode)), EINVAL);
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fail("open", name, errno);
    file opened(fd, name);
    if (::fstat(fd, &facts) != 0)
        fail("examine", name, errno);
    if (!S_ISREG(facts.st_mode))
        refuse("read", name, what_it_is(kind_of(facts.st_mode)), EINVAL);
    clear_nonblocking(fd, name);
    return opened;
}

file file::create_new(const std::string& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_file_mode);
    if (fd < 0)
        fail("create", name, errno);
    return file(fd, name);
}

file file::open_to_write(const std::string& name) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        struct stat facts {};
        if (code == ENXIO && ::stat(name.c_str(), &facts) == 0 && S_ISFIFO(facts.st_mode))
            refuse("write to", name, "no process reads the FIFO", code);
        fail("open", name, code);
    }
    file opened(fd, name, true);
    struct stat facts {};
    if (::fstat(fd, &facts) != 0)
        fail("examine", name, errno);
    // Found to be a device, it became a regular file since: written as it is, it would keep
    // whatever it held past the body's end.
    if (S_ISREG(facts.st_mode) || S_ISDIR(facts.st_mode))
        refuse("write to", name, "it changed while it was opened", EINVAL);
    clear_nonblocking(fd, name);
    return opened;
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
        const ssize_t put = write_once(descriptor(handle_), data, asked, stream_);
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

void file::take_permissions_of(const std::string& like) {
    const int fd = descriptor(handle_);
    struct stat target {};
    mode_t mode = new_file_mode & ~process_umask();
    if (::stat(like.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        mode = target.st_mode & 07777;
        struct stat own {};
        if (::fstat(fd, &own) != 0)
            fail("examine", name_, errno);
        // The owner first: a change of owner clears the set-user-ID and set-group-ID bits.
        // Only a privileged process may give a file away; any process may keep its own user and
        // give the file a group it belongs to.
        if (own.st_uid != target.st_uid || own.st_gid != target.st_gid) {
            if (::fchown(fd, target.st_uid, target.st_gid) != 0) {
                if (errno != EPERM)
                    fail("give the owner of " + quoted(like) + " to", name_, errno);
                if (::fchown(fd, own.st_uid, target.st_gid) != 0 && errno != EPERM)
                    fail("give the group of " + quoted(like) + " to", name_, errno);
            }
            if (::fstat(fd, &own) != 0)
                fail("examine", name_, errno);
        }
        // Bits that would now grant more than they did: the group's to another group, the
        // set-ID bits to another user or group.
        if (own.st_uid != target.st_uid)
            mode &= ~static_cast<mode_t>(S_ISUID);
        if (own.st_gid != target.st_gid)
            mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
    }
    if (::fchmod(fd, mode) != 0)
        fail("set the permissions of", name_, errno);
}

void file::close() {
    const int fd = descriptor(handle_);
    handle_ = no_handle;
    // The descriptor is gone whatever close says; EINTR does not mean it is still open on Linux.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        fail("close", name_, errno);
}

write_target find_write_target(const std::string& name) {
    struct stat facts {};
    if (::stat(name.c_str(), &facts) != 0) {
        const int code = errno;
        if (code == ELOOP)
            refuse("write to", name, "a loop of symbolic links", code);
        struct stat link {};
        if (code == ENOENT && ::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            refuse("write to", name, "a dangling symbolic link (it names no file)", code);
        // Nothing there, or a name the making of the new file will fail with its own reason.
        return {name, file_kind::missing};
    }
    const file_kind kind = kind_of(facts.st_mode);
    struct stat link {};
    if (kind != file_kind::regular || (::lstat(name.c_str(), &link) == 0 && !S_ISLNK(link.st_mode)))
        return {name, kind};
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name.c_str(), nullptr),
                                                               &std::free);
    if (!resolved)
        fail("follow the links of", name, errno);
    return {resolved.get(), kind};
}

std::string folder_part(const std::string& name) {
    const std::size_t separator = name.rfind('/');
    return separator == std::string::npos ? std::string() : name.substr(0, separator + 1);
}

void replace(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        fail("rename " + quoted(from) + " to", to, errno);
}

void remove(const std::string& name) noexcept {
    ::unlink(name.c_str());
}

} // namespace quorvel::files
