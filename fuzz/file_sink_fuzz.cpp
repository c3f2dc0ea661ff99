// The answer body's file sink, fed pieces of sizes taken from the input, against the plain
// concatenation of those pieces: the committed file holds every byte in the order it came, a
// discard drops everything before it, and nothing but the target is left beside it. A sink
// dropped uncommitted leaves nothing at all.
//
// Input: byte 0 picks what the bytes of the body are; then one step per 3 bytes: the first
// says what the step is, the other two its size. Sizes reach past the sink's buffer, so pieces
// that are held back, pieces written as they come and pieces that push out the held ones all
// meet in every order.
#include "file/file.h"
#include "file/file_body.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The most body bytes one input writes, so that each run stays quick.
constexpr std::size_t most_bytes = std::size_t(512) << 10;

// A folder of this process's own for the sink's files, removed when the process ends.
class scratch_folder {
public:
    scratch_folder() {
        path_ = fs::temp_directory_path() / ("quorvel-fuzz-sink-" + std::to_string(::getpid()));
        fs::create_directories(path_);
    }
    ~scratch_folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const fs::path& path() const { return path_; }
    std::size_t count() const {
        std::size_t entries = 0;
        for (auto it = fs::directory_iterator(path_); it != fs::directory_iterator(); ++it)
            ++entries;
        return entries;
    }

private:
    fs::path path_;
};

// A piece's size from the step's kind and two size bytes: mostly small, often around half the
// sink's buffer (where a piece is written as it comes) and past the whole buffer.
std::size_t piece_size(std::uint8_t kind, std::uint8_t high, std::uint8_t low) {
    const std::size_t value = std::size_t(high) << 8 | low;
    constexpr std::size_t buffer = quorvel::file_sink::write_buffer_size;
    switch (kind % 6) {
    case 0:
        return value % 64;
    case 1:
        return value;
    case 2:
        return buffer / 2 - 256 + value % 512;
    case 3:
        return buffer - 256 + value % 512;
    case 4:
        return value * 4; // up to 256 KiB
    default:
        return value % 4096;
    }
}

// The body's byte at `offset`: no two nearby stretches alike, so a piece out of place shows.
char body_byte(std::uint8_t salt, std::uint64_t offset) {
    std::uint64_t mixed = (offset + salt) * 0x9E3779B97F4A7C15u;
    mixed ^= mixed >> 29;
    return static_cast<char>(mixed >> 24);
}

std::string read_all(const std::string& name) {
    quorvel::files::file in = quorvel::files::file::open_to_read(name);
    std::string bytes;
    char buffer[65536];
    while (const std::size_t got = in.read(buffer, sizeof buffer))
        bytes.append(buffer, got);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static scratch_folder folder;
    if (size == 0)
        return 0;
    const std::uint8_t salt = data[0];
    const std::string target = (folder.path() / "body.bin").string();
    std::string expected;
    std::string piece;
    std::uint64_t offset = 0;
    bool commit = true;
    {
        quorvel::file_sink sink(target);
        std::size_t written = 0;
        for (std::size_t at = 1; at + 3 <= size; at += 3) {
            const std::uint8_t kind = data[at];
            if (kind == 0xFF) { // rare: the body starts again
                sink.discard();
                expected.clear();
                continue;
            }
            if (kind == 0xFE) { // rare: the call fails, nothing is committed
                commit = false;
                break;
            }
            std::size_t length = piece_size(kind, data[at + 1], data[at + 2]);
            if (length > most_bytes - written)
                length = most_bytes - written;
            piece.resize(length);
            for (char& byte : piece)
                byte = body_byte(salt, offset++);
            sink.write(piece.data(), piece.size());
            expected += piece;
            written += length;
        }
        if (commit)
            sink.commit();
    }
    if (!commit) {
        FUZZ_CHECK(folder.count() == 0);
        return 0;
    }
    FUZZ_CHECK(folder.count() == 1);
    FUZZ_CHECK(read_all(target) == expected);
    quorvel::files::remove(target);
    return 0;
}
