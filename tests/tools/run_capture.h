// Runs the host program's command line in this process, with its three streams captured.
#ifndef QUORVEL_TESTS_TOOLS_RUN_CAPTURE_H
#define QUORVEL_TESTS_TOOLS_RUN_CAPTURE_H

#include "commands.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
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

// The whole content of the file `name` ("" when it cannot be read).
inline std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces every {PORT} in `text`: expectations name the peer's port before it is known.
inline std::string with_port(std::string text, std::uint16_t port) {
    for (std::size_t at = text.find("{PORT}"); at != std::string::npos; at = text.find("{PORT}"))
        text.replace(at, 6, std::to_string(port));
    return text;
}

} // namespace quorvel::test

#endif // QUORVEL_TESTS_TOOLS_RUN_CAPTURE_H
