// Waiting for a child made by fork, bounded: a child that does not end in time is killed, so a
// test that meets a hung child fails instead of hanging with it. POSIX only.
#ifndef QUORVEL_TESTS_SUPPORT_POSIX_CHILD_PROCESS_H
#define QUORVEL_TESTS_SUPPORT_POSIX_CHILD_PROCESS_H

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace quorvel::test {

// How the child ended, in words ("" when it exited with status 0).
inline std::string child_outcome(pid_t child, std::chrono::seconds bound) {
    // Polled briefly at first: most children end within a few milliseconds.
    std::chrono::milliseconds pause{1};
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    if (waited == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return "did not end within " + std::to_string(bound.count()) + " s (killed)";
    }
    if (waited != child)
        return "could not be waited for";
    if (WIFSIGNALED(status))
        return "died of signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "";
}

} // namespace quorvel::test

#endif // QUORVEL_TESTS_SUPPORT_POSIX_CHILD_PROCESS_H
