// quorvel md5 [TEXT | -]: the digest of TEXT, or of standard input for "-" or no TEXT.
#include "commands.h"
#include "host_string.h"

#include <istream>
#include <iterator>
#include <ostream>

int run_md5(const arguments& operands, const settings&, streams& io) {
    if (operands.size() > 1) {
        io.err << "quorvel md5: expected at most one TEXT argument\n";
        return exit_usage;
    }
    std::string text;
    if (operands.empty() || operands[0] == "-") {
        text.assign(std::istreambuf_iterator<char>(io.in), std::istreambuf_iterator<char>());
    } else {
        text = operands[0];
    }
    if (text.find('\0') != std::string::npos) {
        // Texts cross into the library zero-terminated: say so rather than digest a prefix.
        io.err << "quorvel md5: note: the input holds a zero byte; only the bytes before it are "
                  "digested\n";
    }
    host_string input(text);
    host_string output;
    StrToMD5(&input, &output);
    io.out << output.text() << '\n';
    io.out.flush();
    return io.out.good() ? exit_ok : exit_failure;
}
