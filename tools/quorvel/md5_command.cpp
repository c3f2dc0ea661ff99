// quorvel md5 [TEXT]: the digest of TEXT, or of standard input when TEXT is absent.
#include "commands.h"
#include "host_string.h"

#include <cstdio>
#include <iostream>
#include <iterator>

int run_md5(const arguments& args) {
    if (args.size() > 1) {
        std::cerr << "quorvel md5: expected at most one TEXT argument\n";
        return exit_usage;
    }
    std::string text;
    if (args.empty()) {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        text = args[0];
    }
    if (text.find('\0') != std::string::npos) {
        // Texts cross into the library zero-terminated: say so rather than digest a prefix.
        std::cerr << "quorvel md5: note: the input holds a zero byte; only the bytes before it "
                     "are digested\n";
    }
    host_string input(text);
    host_string output;
    StrToMD5(&input, &output);
    std::cout << output.text() << '\n';
    return std::cout.good() ? exit_ok : exit_failure;
}
