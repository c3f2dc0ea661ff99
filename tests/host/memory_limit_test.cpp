// Running out of memory during a request. A child process limits its own address space, fetches
// a body larger than the limit and then makes an ordinary request: the first must end in -1 with
// empty texts, the second must succeed, and nothing may abort on the way. The child reports
// through its exit status, so that the test process itself never runs short of memory.
//
// Sanitizers reserve far more address space than any limit allows and turn allocation failures
// into reports, so this test runs in the plain builds only.
#include "export_call.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define QUORVEL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEL_TEST_SANITIZED 1
#endif

#if !defined(_WIN32)
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#endif

namespace quorvel::test {
namespace {

#if !defined(_WIN32) && !defined(QUORVEL_TEST_SANITIZED)

// What the child found, as its exit status.
enum child_status {
    passed = 0,
    limit_not_set = 10,
    big_body_not_failed = 11,
    big_body_texts_not_empty = 12,
    big_body_wrong_calls = 13,
    next_request_failed = 14,
    next_request_wrong_texts = 15,
    threw = 16,
    lying_length_not_failed = 17,
};

// The address space the process holds now, in bytes; 0 when it cannot be read.
std::size_t address_space_in_use() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return 0;
    unsigned long pages = 0;
    const int read = std::fscanf(statm, "%lu", &pages);
    std::fclose(statm);
    return read == 1 ? pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

int child_run() {
    // Room for the peer's threads and the ordinary request, but not for the body.
    const std::size_t in_use = address_space_in_use();
    const rlimit limit{in_use + 256 * mib, in_use + 256 * mib};
    if (in_use == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
        return limit_not_set;

    // 1 GiB of body in 4 MiB sends, made from one chunk; the peer stops once the client has
    // gone away.
    loopback_server big([](peer_connection& peer) {
        peer.receive_request(get_request_end);
        if (!peer.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"))
            return;
        std::string chunk;
        for (int line = 0; line < 4096; ++line)
            chunk += std::string(1023, 'x') + "\n";
        for (int i = 0; i < 256 && peer.send(chunk); ++i) {
        }
        peer.close();
    });
    const export_call failed = call_get("127.0.0.1", big.port(), "/big");
    big.stop();
    if (failed.result != -1)
        return big_body_not_failed;
    if (!failed.headers.empty() || !failed.body.empty())
        return big_body_texts_not_empty;
    if (failed.log != get_calls)
        return big_body_wrong_calls;

    // Its Content-Length claims more than the address space holds, then the peer closes after a
    // few bytes: the room reserved follows what arrived, not the claim, so the call ends in the
    // failure of a cut body rather than in running out of memory (both are -1, so the next
    // request, which must work, is what shows that nothing was left claimed).
    loopback_server lying(loopback_server::reply(
        "HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\nServer: small\r\n\r\nfine\r\n",
        get_request_end));
    const export_call cut = call_get("127.0.0.1", lying.port(), "/lying");
    if (cut.result != -1 || !cut.headers.empty() || !cut.body.empty())
        return lying_length_not_failed;

    loopback_server small(loopback_server::reply(
        "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nServer: small\r\n\r\nfine\r\n", get_request_end));
    const export_call next = call_get("127.0.0.1", small.port(), "/small");
    if (next.result != 200)
        return next_request_failed;
    if (next.headers != "Content-Length: 6\nServer: small\n" || next.body != "fine\n")
        return next_request_wrong_texts;
    return passed;
}

TEST(MemoryLimit, ABodyBeyondTheAddressSpaceFailsCleanlyAndTheNextRequestWorks) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        int status = threw;
        try {
            status = child_run();
        } catch (...) {
        }
        ::_exit(status);
    }

    // Bounded wait: a child that hangs is killed and the test fails.
    int status = 0;
    pid_t waited = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((waited = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waited == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child did not finish within 120 seconds";
    }
    ASSERT_EQ(waited, child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the child died of signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), passed);
}

#else

TEST(MemoryLimit, ABodyBeyondTheAddressSpaceFailsCleanlyAndTheNextRequestWorks) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs fork and an address-space limit (POSIX)";
#else
    GTEST_SKIP() << "sanitizer builds reserve more address space than the limit allows; the "
                    "release stage runs this test";
#endif
}

#endif

} // namespace
} // namespace quorvel::test
