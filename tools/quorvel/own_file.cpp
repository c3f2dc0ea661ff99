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

void own_file::name_new(const std::string& beside) {
    remove();
    static std::mt19937_64 random{std::random_device{}()};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(random()));
    if (!beside.empty()) {
        name_ = beside + suffix + ".quorvel";
    } else {
        std::error_code ignored;
        name_ = (std::filesystem::temp_directory_path(ignored) / (std::string("quorvel") + suffix))
                    .u8string();
    }
}

void own_file::remove() {
    if (name_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::u8path(name_), ignored);
    name_.clear();
}

bool own_file::move_to(const std::string& target) {
    std::error_code failed;
    std::filesystem::rename(std::filesystem::u8path(name_), std::filesystem::u8path(target),
                            failed);
    if (!failed)
        name_.clear();
    return !failed;
}

bool read_all(std::istream& in, std::string& text) {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool copy_bytes(std::istream& in, std::ostream& out) {
    char buffer[copy_piece];
    while (in) {
        in.read(buffer, sizeof buffer);
        out.write(buffer, in.gcount());
    }
    return !in.bad() && static_cast<bool>(out);
}
