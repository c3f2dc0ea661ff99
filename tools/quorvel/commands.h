// The host program's commands and the one entry point that reads a whole command line.
#ifndef QUORVEL_TOOLS_COMMANDS_H
#define QUORVEL_TOOLS_COMMANDS_H

#include "options.h"

#include <iosfwd>

// Exit codes shared by every command.
enum exit_code : int {
    exit_ok = 0,
    exit_failure = 1,
    exit_usage = 2,
    exit_no_answer = 3,      // a request's result 0: no answer began in time, or no status line
    exit_request_failed = 4, // a request's result -1: the request failed (HttpLastError says why)
    exit_http_error = 5,     // with -f: an answer whose status is 400 or more
};

// Where a run reads and writes; the program passes its standard streams, tests their own.
struct streams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool terminal = false; // `out` is a terminal: a server's control characters are escaped
};

// Runs the words after the program's name (commands joined by --then) and returns the exit code.
int run_quorvel(const arguments& words, streams& io);

// Each command takes its operands (options already read into `how`) and returns the exit code.
int run_get(const arguments& operands, const settings& how, streams& io);
int run_post(const arguments& operands, const settings& how, streams& io);
int run_last(const arguments& operands, const settings& how, streams& io);
int run_md5(const arguments& operands, const settings& how, streams& io);

// quorvel [OPTIONS] URL: any request through HttpRequest.
int run_url(const arguments& operands, const settings& how, streams& io);

#endif // QUORVEL_TOOLS_COMMANDS_H
