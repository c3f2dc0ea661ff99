// The host program's commands. Each takes the arguments after its name and returns the exit code.
#ifndef QUORVEL_TOOLS_COMMANDS_H
#define QUORVEL_TOOLS_COMMANDS_H

#include <string>
#include <vector>

using arguments = std::vector<std::string>;

// Exit codes shared by every command.
enum exit_code : int {
    exit_ok = 0,
    exit_failure = 1,
    exit_usage = 2,
};

int run_md5(const arguments& args);

#endif
