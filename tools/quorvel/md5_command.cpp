// quorvel md5 [TEXT | -]: the digest of TEXT, or of standard input for "-" or no TEXT.
//
// TEXT goes through StrToMD5, as a host's text would. Standard input is streamed instead: the
// export takes one whole text, so the input is digested piece by piece with the library's own MD5
// (the internal core the program links), in constant memory whatever its size. Either way only
// the bytes before a zero byte count, as for any text that crosses into the library.
#include "commands.h"
#include "host_string.h"

#include "digest/md5.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

namespace {

// How much of standard input is read at a time.
constexpr std::size_t input_piece = 64 * 1024;

void warn_zero_byte(std::ostream& err) {
    // Texts cross into the library zero-terminated: say so rather than digest a prefix silently.
    err << "quorvel md5: note: the input holds a zero byte; only the bytes before it are "
           "digested\n";
}

std::string digest_of_text(const std::string& text, std::ostream& err) {
    if (text.find('\0') != std::string::npos)
        warn_zero_byte(err);
    host_string input(text);
    host_string output;
    StrToMD5(&input, &output);
    return output.text();
}

// Reads the stream to its end (a writer into a pipe is never cut off) and digests the bytes
// before the first zero byte.
std::string digest_of_stream(std::istream& in, std::ostream& err) {
    quorvel::md5 digest;
    std::vector<char> piece(input_piece);
    bool zero_seen = false;
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
        auto length = static_cast<std::size_t>(in.gcount());
        if (zero_seen)
            continue;
        for (std::size_t i = 0; i < length; ++i) {
            if (piece[i] == '\0') {
                zero_seen = true;
                length = i;
                break;
            }
        }
        digest.update(piece.data(), static_cast<std::uint32_t>(length));
    }
    digest.finish();
    if (zero_seen)
        warn_zero_byte(err);
    return digest.to_string();
}

} // namespace

int run_md5(const arguments& operands, const settings& how, streams& io) {
    if (operands.size() > 1) {
        io.err << "quorvel md5: expected at most one TEXT argument\n";
        return exit_usage;
    }
    // "-" after "--" is the text "-" itself.
    const bool from_input = operands.empty() || (operands[0] == "-" && how.first_literal > 0);
    io.out << (from_input ? digest_of_stream(io.in, io.err) : digest_of_text(operands[0], io.err))
           << '\n';
    io.out.flush();
    return io.out.good() ? exit_ok : exit_failure;
}
