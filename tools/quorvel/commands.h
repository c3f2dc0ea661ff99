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
    exit_no_answer = 3,      // a request's result 0: no answer began within 20 s, or no status
    exit_request_failed = 4, // a request's result -1: no connection, no address, a bad status
};

int run_md5(const arguments& args);
int run_get(const arguments& args);
int run_post(const arguments& args);
int run_last(const arguments& args);

#endif
