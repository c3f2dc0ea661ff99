// Windows has no list of a process's descriptors like /proc/self/fd to count, so there is no
// count here and callers skip it.
#include "support/open_descriptors.h"

namespace quorvel::test {

int open_descriptors() {
    return -1;
}

} // namespace quorvel::test
