// quorvel: a command-line host for the Quorvel library. It calls the library's exported functions
// through its own IString objects, exactly as a host application does.
#include "commands.h"

#include <iostream>

namespace {

struct command {
    const char* name;
    int (*run)(const arguments&);
    const char* synopsis;
};

const command commands[] = {
    {"get", run_get,
     "get [-b|-s] HOST PORT PATH  HTTP GET through HttpGetRequest\n"
     "  get [-b|-s] URL             the same with http://HOST[:PORT][/PATH] (port 80, path /)"},
    {"post", run_post,
     "post [-b|-s] HOST PORT PATH DATA\n"
     "  post [-b|-s] URL DATA       HTTP POST of form-encoded DATA through HttpPostRequest"},
    {"last", run_last,
     "last                        the body of the latest POST of this run (HttpLastPostGet)"},
    {"md5", run_md5,
     "md5 [TEXT]                  MD5 of TEXT (or of standard input) as 32 hex digits"},
};

void print_usage(std::ostream& out) {
    out << "usage: quorvel COMMAND [ARGS...] [--then COMMAND [ARGS...]]...\n\ncommands:\n";
    for (const command& c : commands) {
        out << "  " << c.synopsis << '\n';
    }
    out << "\n  --help                      show this text\n"
           "\noptions of get and post:\n"
           "  (none)                      'status: N', the header lines, an empty line, the body\n"
           "  -b, --body-only             the body alone, byte for byte\n"
           "  -s, --status-only           the result code alone\n"
           "  --                          ends the options (for DATA that begins with '-')\n"
           "\nThe result code is the HTTP status, 0 when no answer began within 20 seconds or it\n"
           "had no usable status line, -1 when the request failed. A call returns only when the\n"
           "server closes the connection.\n"
           "\n--then runs the next command in the same process, so that 'last' sees the body of a\n"
           "'post' before it: quorvel post http://127.0.0.1:8080/form a=1 --then last\n"
           "The run stops at the first command that does not exit 0.\n"
           "\nexit codes: 0 success (an answer came, whatever its status), 1 failure (output "
           "could\n"
           "not be written), 2 usage error, 3 no answer (result 0), 4 request failed (result -1)\n";
}

int run_one(const arguments& words) {
    const std::string& name = words[0];
    for (const command& c : commands) {
        if (name == c.name) {
            return c.run(arguments(words.begin() + 1, words.end()));
        }
    }
    std::cerr << "quorvel: unknown command '" << name << "'\n";
    print_usage(std::cerr);
    return exit_usage;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        print_usage(std::cerr);
        return exit_usage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_usage(std::cout);
        return exit_ok;
    }
    // Commands separated by --then run one after the other in this one process.
    std::vector<arguments> runs(1);
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--then") {
            runs.emplace_back();
        } else {
            runs.back().push_back(word);
        }
    }
    for (const arguments& words : runs) {
        if (words.empty()) {
            std::cerr << "quorvel: --then needs a command on both sides\n";
            return exit_usage;
        }
    }
    for (const arguments& words : runs) {
        const int code = run_one(words);
        if (code != exit_ok)
            return code;
    }
    return exit_ok;
}
