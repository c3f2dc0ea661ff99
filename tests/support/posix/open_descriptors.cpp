// The descriptor count from the process's descriptor list, /proc/self/fd. Where the system has no
// such list (a POSIX system without /proc), the list does not open and the answer is -1.
#include "support/open_descriptors.h"

#include <dirent.h>
#include <unistd.h>

#include <string>

namespace quorvel::test {

int open_descriptors() {
    DIR* list = ::opendir("/proc/self/fd");
    if (list == nullptr)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(list)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        char target[64] = {};
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length > 0 &&
            std::string(target, static_cast<std::size_t>(length)).rfind("pipe:", 0) == 0)
            continue;
        ++count;
    }
    ::closedir(list);
    return count;
}

} // namespace quorvel::test
