// How many descriptors the process holds open, for tests that check that nothing leaks one.
#ifndef QUORVEL_TESTS_SUPPORT_OPEN_DESCRIPTORS_H
#define QUORVEL_TESTS_SUPPORT_OPEN_DESCRIPTORS_H

namespace quorvel::test {

// The number of open descriptors other than pipes, from /proc/self/fd (the one used to list it
// included, which is the same on every call); -1 where the system has no such list (Windows),
// and callers then skip the count. Pipes are left out because the sanitizer runtimes open a pair
// to their symbolizer at the first report they print or suppress; the library never opens one.
int open_descriptors();

} // namespace quorvel::test

#endif // QUORVEL_TESTS_SUPPORT_OPEN_DESCRIPTORS_H
