// quorvel get / post / last: the request exports, called as a host application calls them.
#include "body_check.h"
#include "call_reason.h"
#include "commands.h"
#include "host_string.h"
#include "target.h"
#include "terminal.h"

#include "quorvel/quorvel.h"

#include <fstream>
#include <ostream>
#include <string>

namespace {

void write_bytes(std::ostream& out, const std::string& bytes) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool write_file(const std::string& file, const std::string& bytes, streams& io) {
    // trunc replaces the contents of a file that is already there.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    write_bytes(out, bytes);
    out.close();
    if (!out) {
        io.err << "quorvel: could not write " << file << '\n';
        return false;
    }
    return true;
}

// Says on standard error what the result alone cannot: the library's reason for it, or that the
// body that came is shorter than what the server sent, a cut the GET and POST exports do not
// report themselves.
void report_outcome(int result, const call_reason& why, const std::string& headers,
                    const std::string& body, streams& io) {
    report(why, io.err);
    // No cut warning when the library has already reported a cut at a zero byte, or when no answer
    // came; otherwise body_probably_cut judges from the result, the headers and the body.
    if (why.code != QUORVEL_E_TEXT_CUT_AT_ZERO && why.answered() &&
        body_probably_cut(result, headers, body)) {
        io.err << "quorvel: warning: Content-Length says more arrived than the body holds; it was "
                  "probably cut at a zero byte, since texts end at the first one\n";
    }
}

// Prints the result and the texts as the options ask, after what report_outcome says.
int print_answer(int result, const call_reason& why, const std::string& headers,
                 const std::string& body, const settings& how, streams& io) {
    report_outcome(result, why, headers, body, io);
    const bool body_to_file = !how.output_file.empty();
    // The file is written only when an answer came, so a failed call leaves an existing -o file
    // untouched.
    if (body_to_file && why.answered() && !write_file(how.output_file, body, io))
        return exit_failure;
    switch (how.form) {
    case output_form::status_only:
        // With status_only only the result is printed, even when the body went to a file.
        io.out << result << '\n';
        break;
    case output_form::body_only:
        if (!body_to_file)
            write_received(io.out, body, io.terminal);
        break;
    case output_form::full:
        // The full form is a status line, the header text, a blank line, then the body unless -o
        // took it.
        io.out << "status: " << result << '\n';
        write_received(io.out, headers, io.terminal);
        io.out << '\n';
        if (!body_to_file)
            write_received(io.out, body, io.terminal);
        break;
    }
    io.out.flush();
    // A failed write to standard output overrides the exit code that the result and the reason
    // would give.
    return io.out.good() ? exit_code_of(result, why) : exit_failure;
}

// The target and what follows it: exactly `extra` more operands.
bool take_request(const char* command, const arguments& operands, std::size_t extra,
                  quorvel::absolute_url& where, arguments& rest, streams& io) {
    // The work is done on a copy; what take_target leaves in `rest` is what followed the target.
    rest = operands;
    std::string error;
    if (!take_target(rest, where, error)) {
        io.err << "quorvel " << command << ": " << error << '\n';
        return false;
    }
    // `extra` is 0 for get and 1 for post here, so a shortage can only be post's missing DATA.
    if (rest.size() < extra) {
        io.err << "quorvel " << command << ": expected DATA after the target\n";
        return false;
    }
    if (rest.size() > extra) {
        io.err << "quorvel " << command << ": unexpected argument '" << rest[extra] << "'\n";
        return false;
    }
    return true;
}

} // namespace

int run_get(const arguments& operands, const settings& how, streams& io) {
    quorvel::absolute_url where;
    arguments rest;
    if (!take_request("get", operands, 0, where, rest, io))
        return exit_usage;
    host_string host(export_host_text(where));
    host_string path(where.target);
    host_string headers;
    host_string body;
    const int result = HttpGetRequest(&host, where.port, &path, &headers, &body);
    // The reason is read right after the export and before print_answer, which needs it both to
    // report and for the exit code.
    const call_reason why = call_reason::of_last_call();
    return print_answer(result, why, headers.text(), body.text(), how, io);
}

int run_post(const arguments& operands, const settings& how, streams& io) {
    quorvel::absolute_url where;
    arguments rest;
    if (!take_request("post", operands, 1, where, rest, io))
        return exit_usage;
    host_string host(export_host_text(where));
    host_string path(where.target);
    // DATA is sent exactly as given on the command line: no @FILE is read here.
    host_string data(rest[0]);
    host_string headers;
    host_string body;
    const int result = HttpPostRequest(&host, where.port, &path, &data, &headers, &body);
    const call_reason why = call_reason::of_last_call();
    return print_answer(result, why, headers.text(), body.text(), how, io);
}

int run_last(const arguments& operands, const settings& how, streams& io) {
    if (!operands.empty()) {
        io.err << "quorvel last: takes no arguments\n";
        return exit_usage;
    }
    // The module's own object: read it, never destroy it.
    const std::string text = HttpLastPostGet()->Get();
    // last ignores the output form: no status line, only the text, to the -o file or to standard
    // output.
    if (!how.output_file.empty())
        return write_file(how.output_file, text, io) ? exit_ok : exit_failure;
    write_received(io.out, text, io.terminal);
    io.out.flush();
    return io.out.good() ? exit_ok : exit_failure;
}
