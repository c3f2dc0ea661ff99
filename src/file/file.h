// The one place where Quorvel meets the operating system's files.
//
// Names are UTF-8 text on every system: POSIX takes the bytes as they are, Windows converts them
// to UTF-16 for its wide-character calls, so a name in any script works on both. Sizes and
// offsets are 64-bit everywhere, so a file of more than 4 GiB reads and writes as any other, in a
// 32-bit process too. Each platform has one file that implements this header: file_posix.cpp
// and file_win32.cpp; nothing above it includes a system header.
#ifndef QUORVEL_FILE_FILE_H
#define QUORVEL_FILE_FILE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel::files {

// What a name leads to, as far as reading or writing a body is concerned.
enum class file_kind {
    missing, // nothing there (yet)
    regular,
    folder,
    fifo,
    character_device,
    block_device,
    socket,
    other,
};

// What a file of that kind is, for messages: "is a folder", "is a FIFO", ...
inline const char* what_it_is(file_kind kind) noexcept {
    switch (kind) {
    case file_kind::missing:
        return "does not exist";
    case file_kind::regular:
        return "is a regular file";
    case file_kind::folder:
        return "is a folder";
    case file_kind::fifo:
        return "is a FIFO";
    case file_kind::character_device:
        return "is a character device";
    case file_kind::block_device:
        return "is a block device";
    case file_kind::socket:
        return "is a socket";
    case file_kind::other:
        break;
    }
    return "is no regular file";
}

// A file call that failed. what() says what was tried on which file and the system's words for
// why ("cannot open 'a.bin': No such file or directory").
class file_error : public std::runtime_error {
public:
    file_error(const std::string& what, int code, bool already_exists = false)
        : std::runtime_error(what)
        , code_(code)
        , already_exists_(already_exists) {}

    // The system's error number (errno, or GetLastError() on Windows).
    int code() const noexcept { return code_; }

    // True when a file that was to be made new exists already.
    bool already_exists() const noexcept { return already_exists_; }

private:
    int code_;
    bool already_exists_;
};

// An open file, read or written from its current offset, closed when it goes out of scope.
class file {
public:
    file() noexcept = default;
    ~file();
    file(file&& other) noexcept;
    file& operator=(file&& other) noexcept;
    file(const file&) = delete;
    file& operator=(const file&) = delete;

    // Opens an existing regular file for reading, from its first byte. Throws file_error: the
    // name cannot be opened, or names a folder or another kind of file that has no size (the
    // message says which). Never waits: a FIFO is refused at once, whether a writer has it open
    // or not.
    static file open_to_read(const std::string& name);

    // Makes a new, empty file for writing that only the calling user may read or write (until
    // take_permissions_of); never opens one that exists (already_exists() then says so). Throws
    // file_error.
    static file create_new(const std::string& name);

    // Opens an existing file that is no regular file (a device, a FIFO, a console) to write to
    // it as it is: nothing is made, moved or cut short. Never waits for a reader: a FIFO that no
    // process has open for reading is refused. Throws file_error.
    static file open_to_write(const std::string& name);

    bool is_open() const noexcept { return handle_ != no_handle; }

    // The file's size in bytes now. Throws file_error.
    std::uint64_t size() const;

    // Reads at most `size` bytes into `into`: how many came, 0 at the end of the file. Throws
    // file_error.
    std::size_t read(char* into, std::size_t size);

    // Writes all `size` bytes. Throws file_error (the disk full, a quota, an I/O error).
    void write(const char* data, std::size_t size);

    // Reads or writes from `offset` on: 0 to read a file again from its start; past the end, a
    // write leaves a gap that reads as zero bytes. Throws file_error.
    void seek(std::uint64_t offset);

    // Drops every byte: the file is empty and written again from its start.
    void truncate();

    // Gives this file, made by create_new, what the file `like` has, so that putting it in that
    // file's place changes no one's access: its permission bits, and its owner and group where
    // the process may set them. When `like` does not exist, the permissions any new file made
    // by this process gets. On Windows replace() keeps the replaced file's attributes and
    // security itself, and a new file has its folder's. Throws file_error.
    void take_permissions_of(const std::string& like);

    // Closes the file, throwing file_error when the system reports that bytes written earlier
    // could not be stored after all; the file is closed either way.
    void close();

private:
    static constexpr std::intptr_t no_handle = -1;

    explicit file(std::intptr_t handle, std::string name, bool stream = false) noexcept
        : handle_(handle)
        , name_(std::move(name))
        , stream_(stream) {}
    void release() noexcept;

    std::intptr_t handle_ = no_handle; // a descriptor, or a HANDLE on Windows
    std::string name_;                 // for the messages
    bool stream_ = false;              // opened by open_to_write: its reader may go away
};

// Where a body written to `name` goes.
struct write_target {
    std::string name; // the file itself, symbolic links followed (as the name was, for devices)
    file_kind kind = file_kind::missing;
};

// Follows `name` to what a write reaches: through symbolic links to the file they name, so that
// a file replacing it lies beside that file and the links stay links. A device or FIFO keeps the
// name as given, to be opened through it. Throws file_error: a link that names nothing (a new
// file would be made at a place the caller never named), a loop of links.
write_target find_write_target(const std::string& name);

// `name` up to and including its last folder separator: the folder a file made beside it goes
// to; empty for a name without one (the current folder).
std::string folder_part(const std::string& name);

// Renames `from` to `to` in one step, replacing a file named `to`: a reader sees the old file
// or the new one, never a mixture. A link named `to` is itself replaced, so `to` is the file
// find_write_target found. A file with other hard links is parted from them: they keep the old
// bytes. Throws file_error.
void replace(const std::string& from, const std::string& to);

// Removes the file `name`; a file that cannot be removed is left.
void remove(const std::string& name) noexcept;

} // namespace quorvel::files

#endif // QUORVEL_FILE_FILE_H
