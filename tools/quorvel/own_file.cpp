/*
 * Manages a file that this program names and owns: name_new picks a fresh random name, either
 * beside a given file or in the temporary folder, and remove deletes it. move_to renames it over a
 * target, carrying the target's permissions, after which the destructor leaves it alone. The free
 * helpers decide whether an output is written in place or replaced, and follow a link to the file
 * it names. read_all and copy_bytes move a stream's contents.
 */
#include "own_file.h"

#include <cstdio>
#include <filesystem>
#include <istream>
#include <iterator>
#include <ostream>
#include <random>

namespace {

// Bytes moved at a time between streams.
constexpr std::size_t copy_piece = 1 << 14;

} // namespace

// Any earlier file is removed first, so one own_file holds at most one name; "out.txt" becomes
// "out.txt.", then 16 hex digits, then ".quorvel".
void own_file::name_new(const std::string& beside) {
    remove();
    // Static, so it is seeded once and shared by every own_file.
    static std::mt19937_64 random{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
    if (!beside.empty()) {
        name_ = beside + suffix + ".quorvel";
    } else {
        // When the temporary folder cannot be found the path is empty, and the name becomes a
        // relative "quorvel.<hex>" in the current folder.
        std::error_code ignored;
        name_ = (std::filesystem::temp_directory_path(ignored) / (std::string("quorvel") + suffix))
                    .u8string();
    }
}

void own_file::remove() {
    if (name_.empty())
        return;
    std::error_code ignored;
    // A failed removal is ignored, but the name is still cleared so the destructor does not try
    // again.
    std::filesystem::remove(std::filesystem::u8path(name_), ignored);
    name_.clear();
}

bool own_file::move_to(const std::string& target) {
    std::error_code failed;
    const auto replaced = std::filesystem::status(std::filesystem::u8path(target), failed);
    if (std::filesystem::is_regular_file(replaced))
        std::filesystem::permissions(std::filesystem::u8path(name_), replaced.permissions(),
                                     failed);
    // `failed` may come from status or from permissions; a missing target is let through, since
    // there is nothing to take permissions from.
    if (failed && failed != std::errc::no_such_file_or_directory)
        return false;
    failed.clear();
    std::filesystem::rename(std::filesystem::u8path(name_), std::filesystem::u8path(target),
                            failed);
    // Only a successful rename gives up the file; after a failure it is still removed when this
    // object goes.
    if (!failed)
        name_.clear();
    return !failed;
}

bool written_in_place(const std::string& file) {
    using std::filesystem::file_type;
    std::error_code unknown;
    // status follows links, so a link to a device counts as in place; an error yields a type not
    // listed here, hence false.
    const file_type type = std::filesystem::status(std::filesystem::u8path(file), unknown).type();
    return type == file_type::character || type == file_type::block || type == file_type::fifo ||
           type == file_type::socket;
}

std::string file_to_replace(const std::string& file) {
    std::error_code unknown;
    const auto name = std::filesystem::u8path(file);
    // symlink_status does not follow the link; on an error it reports no link, and `file` is
    // returned as given.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(name, unknown)))
        return file;
    // canonical resolves the whole chain and fails when the file at its end does not exist, in
    // which case the link's own name is kept.
    const auto followed = std::filesystem::canonical(name, unknown);
    return unknown ? file : followed.u8string();
}

bool read_all(std::istream& in, std::string& text) {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end sets eof and fail, so only badbit counts as a failed read.
    return !in.bad();
}

bool copy_bytes(std::istream& in, std::ostream& out) {
    char buffer[copy_piece];
    while (in) {
        // The last read is short and sets failbit, but gcount still holds its bytes, so they are
        // written before the loop ends.
        in.read(buffer, sizeof buffer);
        out.write(buffer, in.gcount());
    }
    return !in.bad() && static_cast<bool>(out);
}
