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
    {"md5", run_md5,
     "md5 [TEXT]                 MD5 of TEXT (or of standard input) as 32 hex digits"},
};

void print_usage(std::ostream& out) {
    out << "usage: quorvel COMMAND [ARGS...]\n\ncommands:\n";
    for (const command& c : commands) {
        out << "  " << c.synopsis << '\n';
    }
    out << "\n  --help                     show this text\n"
           "\nexit codes: 0 success, 1 failure, 2 usage error\n";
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
    for (const command& c : commands) {
        if (name == c.name) {
            return c.run(arguments(argv + 2, argv + argc));
        }
    }
    std::cerr << "quorvel: unknown command '" << name << "'\n";
    print_usage(std::cerr);
    return exit_usage;
}
