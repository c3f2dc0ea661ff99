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
    for_url = 1u << 4, // quorvel [OPTIONS] URL: any request through HttpRequest
};

enum class output_form { full, body_only, status_only };

// One -d or --data-binary as given (@FILE and @- still unread).
struct data_piece {
    std::string given;
    bool binary = false; // --data-binary: a file's bytes as they are (-d drops CR and LF)
};

// What the options of one command asked for.
struct settings {
    output_form form = output_form::full;
    std::string output_file; // the body goes here instead of standard output when not empty
    bool help = false;

    // quorvel [OPTIONS] URL
    std::string method;                    // -X; empty: POST with data, else GET
    std::vector<std::string> header_lines; // -H, in order
    std::vector<data_piece> data;          // -d and --data-binary, in order
    std::vector<std::string> json;         // --json, each as given (@FILE and @- still unread)
    bool include_headers = false;          // -i
    bool head = false;                     // -I: HEAD, the header text shown
    std::string user;                      // -u USER:PASSWORD, for Basic authentication
    std::string user_agent;                // -A
    std::string referer;                   // -e
    std::string max_time;                  // -m, as given
    bool silent = false;                   // -s
    bool show_error = false;               // -S: failures are told even with -s
    bool fail = false;                     // -f
    bool fail_with_body = false;           // --fail-with-body
    std::string write_out;                 // -w, as given
    bool remote_name = false;              // -O: the body to the file the URL's path names
    std::string upload_file;               // -T: the body of a PUT, streamed from this file

    bool not_offered = false; // parse_options met an option this program does not have

    // The operands from this index on came after "--", to be taken as they stand (md5's "-" is
    // then a text, not standard input); the most a size can be when there was no "--".
    std::size_t first_literal = static_cast<std::size_t>(-1);
};

struct option {
    enum class kind { flag, value, end_of_options };
    const char* short_name; // "-b", or nullptr
    const char* long_name;  // "--body-only", or nullptr when there is only the short name
    kind takes;
    const char* value_name; // shown in the help of an option that takes a value
    unsigned commands;      // command_bit values of the commands that take it
    const char* help;
    void (*apply)(settings& into, const std::string& value);
};

extern const option options[];
extern const std::size_t option_count;

// An option of curl's that this program does not have, and what to do instead: using it is an
// error whose message is `instead`. Only a URL request reads these (its options are curl's).
struct not_offered_option {
    const char* short_name; // "-L", or nullptr
    const char* long_name;  // "--location", or nullptr
    const char* instead;
};

extern const not_offered_option not_offered_options[];
extern const std::size_t not_offered_count;

// Reads the options of `command` (a command_bit) out of `args`, anywhere among the operands,
// until "--". A short option's value may follow in the same word ("-XPUT"), and short flags may
// be joined ("-si"). Leaves the operands in `operands`; false with a message in `error` on an
// option that the command does not take, one whose value is missing, or one not offered.
bool parse_options(unsigned command, const arguments& args, settings& out, arguments& operands,
                   std::string& error);

// The options of `command`, one or more lines each, for --help.
void print_options(unsigned command, std::ostream& out);

// The names of curl's options that a URL request does not offer, for --help.
void print_not_offered(std::ostream& out);

#endif // QUORVEL_TOOLS_OPTIONS_H
