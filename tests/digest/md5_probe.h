// An md5 whose fields tests may read and set: what update keeps in the buffer, the byte count,
// and a chosen starting point for the count and the chaining values.
#ifndef QUORVEL_TESTS_DIGEST_MD5_PROBE_H
#define QUORVEL_TESTS_DIGEST_MD5_PROBE_H

#include "digest/md5.h"

namespace quorvel::test {

class md5_probe : public md5 {
public:
    using md5::buffer;
    using md5::count;
    using md5::digest;
    using md5::state;
};

} // namespace quorvel::test

#endif // QUORVEL_TESTS_DIGEST_MD5_PROBE_H
