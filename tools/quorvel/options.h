// The options of the commands: one table that both reads the command line and writes --help.
#ifndef QUORVEL_TOOLS_OPTIONS_H
#define QUORVEL_TOOLS_OPTIONS_H

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

using arguments = std::vector<std::string>;

// Each command has one bit, so an option can name the commands that take it.
enum command_bit : unsigned {
    for_get = 1u << 0,
    for_post = 1u << 1,
    for_last = 1u << 2,
    for_md5 = 1u << 3,
};

enum class output_form { full, body_only, status_only };

// What the options of one command asked for.
struct settings {
    output_form form = output_form::full;
    std::string output_file; // the body goes here instead of standard output when not empty
    bool help = false;
};

struct option {
    enum class kind { flag, value, end_of_options };
    const char* short_name; // "-b", or nullptr
    const char* long_name;  // "--body-only"
    kind takes;
    const char* value_name; // shown in the help of an option that takes a value
    unsigned commands;      // command_bit values of the commands that take it
    const char* help;
    void (*apply)(settings& into, const std::string& value);
};

extern const option options[];
extern const std::size_t option_count;

// Reads the options of `command` (a command_bit) out of `args`, anywhere among the operands,
// until "--". Leaves the operands in `operands`; false with a message in `error` on an option
// that the command does not take or one whose value is missing.
bool parse_options(unsigned command, const arguments& args, settings& out, arguments& operands,
                   std::string& error);

// The options of `command`, one or more lines each, for --help.
void print_options(unsigned command, std::ostream& out);

#endif
