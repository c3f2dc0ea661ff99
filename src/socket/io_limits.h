// How long a connection may go without progress.
//
// Every blocking step of an exchange is bounded by one limit: connecting, each stretch of a send
// in which no byte is taken, each wait for the next byte of an answer, and the wait for the
// answer to begin. A peer that stalls thus ends the call after this long instead of holding the
// host's thread for good.
#ifndef QUORVEL_SOCKET_IO_LIMITS_H
#define QUORVEL_SOCKET_IO_LIMITS_H

#include <chrono>

namespace quorvel::io_limits {

// The limit: 20 seconds without progress.
inline constexpr std::chrono::milliseconds standard_limit = std::chrono::seconds(20);

// The limit in force: standard_limit, unless a test has shortened it.
std::chrono::milliseconds current();

// The same, in seconds, for waits that take their limit as a double.
double current_seconds();

// For tests only (the library never makes one): while an object of this class lives, current()
// is `limit` instead of standard_limit, so that tests of stalled peers end in a fraction of a
// second. Process-wide; make one at a time, and let it end before the test does.
class shortened_for_tests {
public:
    explicit shortened_for_tests(std::chrono::milliseconds limit);
    ~shortened_for_tests();
    shortened_for_tests(const shortened_for_tests&) = delete;
    shortened_for_tests& operator=(const shortened_for_tests&) = delete;

private:
    std::chrono::milliseconds previous_;
};

} // namespace quorvel::io_limits

#endif // QUORVEL_SOCKET_IO_LIMITS_H
