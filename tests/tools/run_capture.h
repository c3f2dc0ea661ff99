// Runs the host program's command line in this process, with its three streams captured.
#ifndef QUORVEL_TESTS_TOOLS_RUN_CAPTURE_H
#define QUORVEL_TESTS_TOOLS_RUN_CAPTURE_H

#include "commands.h"

#include <sstream>
#include <string>
#include <vector>

namespace quorvel::test {

struct captured_run {
    int code;
    std::string out;
    std::string err;
};

inline captured_run run_captured(const std::vector<std::string>& words,
                                 const std::string& input = {}) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    streams io{in, out, err};
    const int code = run_quorvel(words, io);
    return {code, out.str(), err.str()};
}

} // namespace quorvel::test

#endif // QUORVEL_TESTS_TOOLS_RUN_CAPTURE_H
