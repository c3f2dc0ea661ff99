// A folder of a test's own under the system's temporary folder, removed with everything in it
// when the test is over, so that no test writes anywhere else. Names inside it are UTF-8 text, as
// the exports take them.
#ifndef QUORVEL_TESTS_SUPPORT_SCRATCH_FOLDER_H
#define QUORVEL_TESTS_SUPPORT_SCRATCH_FOLDER_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel::test {

class scratch_folder {
public:
    explicit scratch_folder(const std::string& purpose = "files") {
        static std::atomic<int> count{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ =
            std::filesystem::temp_directory_path() /
            ("quorvel-" + purpose + "-" + std::to_string(stamp) + "-" + std::to_string(count++));
        std::filesystem::create_directories(path_);
    }
    ~scratch_folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    // The UTF-8 name of `leaf` inside the folder.
    std::string name(const std::string& leaf) const {
        return (path_ / std::filesystem::u8path(leaf)).u8string();
    }

    // The UTF-8 names of everything in the folder `leaf` of this one (this one when empty),
    // sorted.
    std::vector<std::string> entries(const std::string& leaf = "") const {
        std::vector<std::string> names;
        const auto folder = leaf.empty() ? path_ : path_ / std::filesystem::u8path(leaf);
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().u8string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // How many entries the folder holds.
    std::size_t count() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_),
                                                      std::filesystem::directory_iterator()));
    }

private:
    std::filesystem::path path_;
};

} // namespace quorvel::test

#endif // QUORVEL_TESTS_SUPPORT_SCRATCH_FOLDER_H
