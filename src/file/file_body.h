// Bodies in files: a request body read from a file as it is sent, and an answer body written to a
// file that takes the place of the named one only once the whole body has come.
#ifndef QUORVEL_FILE_FILE_BODY_H
#define QUORVEL_FILE_FILE_BODY_H

#include "file/file.h"
#include "http/body_stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvel {

// The bytes of the file `name` as a request body, its size taken when it is opened. The file is
// read as the body is sent, never whole into memory. A file that is shorter or longer, when sent,
// than it was when opened fails the read before the body's last byte goes out.
class file_source final : public body_source {
public:
    // Opens the file. Throws failed (read_failed) when it cannot be opened, or its size cannot
    // be had, or it is no regular file (a folder, a FIFO, a device: the message says which),
    // which has no size to announce; a FIFO is refused at once, without waiting for a writer.
    explicit file_source(const std::string& name);

    std::uint64_t size() const override { return size_; }
    void rewind() override;
    std::size_t read(char* into, std::size_t size) override;
    void check_end() override;

private:
    [[noreturn]] void changed_size() const;

    std::string name_;
    files::file file_;
    std::uint64_t size_ = 0;
    std::uint64_t done_ = 0; // bytes read since the last rewind
};

// The answer body as the file `target`.
//
// A regular file, or none yet: the bytes go to a new file beside it (in the same folder, so the
// last step is a rename within one file system, never a copy), which only its owner may read
// while it is written and which commit() gives the target's permissions and owner (a new
// target's: what the umask leaves) and puts in the target's place. Until then the target is
// untouched, whatever it holds; a sink that is destroyed uncommitted removes its file, so a
// failed download leaves nothing behind. The replacement is a new file: other hard links to the
// target keep the old bytes.
//
// A symbolic link is followed to the file it names: the new file goes beside that file and takes
// its place, and the link stays a link. A link that names nothing, or a loop of links, is
// refused, as is a folder.
//
// A device or a FIFO (/dev/null, a named pipe a reader has open, on Windows NUL or CON) is
// opened and written as it is, with no new file: what it has taken stays taken, so a failure can
// leave part of the body there.
class file_sink final : public body_sink {
public:
    // The most bytes held back before they are written: small pieces (a chunked body's) are
    // gathered into one write, a piece at least half this size is written as it comes.
    static constexpr std::size_t write_buffer_size = std::size_t(64) << 10;

    // Makes the new file beside `target`, or opens the device. Throws failed (write_failed) when
    // it cannot be made or opened: the folder is missing or not writable, the name is refused,
    // the target is a folder, a dangling link or a loop of links, a FIFO no process reads.
    explicit file_sink(const std::string& target);
    ~file_sink();
    file_sink(const file_sink&) = delete;
    file_sink& operator=(const file_sink&) = delete;

    void write(const char* data, std::size_t size) override;
    void discard() override;

    // Writes what is held back, closes the file and renames it to the target, replacing a file
    // of that name (a device's file is only closed). Throws failed (write_failed); the new file
    // is then removed.
    void commit();

    // The name of the new file while it is written; empty for a device.
    const std::string& temporary_name() const { return temporary_; }

private:
    void flush();
    [[noreturn]] void write_failed(const files::file_error& error) const;

    std::string target_;    // links followed: the file the new one replaces, or the device
    std::string temporary_; // empty when the bytes go to the device itself
    files::file file_;
    std::unique_ptr<char[]> held_;
    std::size_t held_size_ = 0;
    bool committed_ = false;
};

} // namespace quorvel

#endif // QUORVEL_FILE_FILE_BODY_H
