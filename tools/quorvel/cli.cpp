// Reads the command line: the commands, --then between them, --help and --version.
#include "commands.h"
#include "wording.h"

#include "quorvel/quorvel.h"
#include "socket/io_limits.h"
#include "tls/tls.h"

#include <chrono>
#include <ostream>
#include <string>

namespace {

// One entry per command: the option bit that parse_options and print_options filter by, the usage
// lines, the help text and the function that runs it once options are parsed.
struct command {
    const char* name;
    unsigned bit;
    const char* synopsis; // one usage line per form, each ending in a line feed
    const char* description;
    int (*run)(const arguments&, const settings&, streams&);
};

// run_one matches the first word exactly against these names, in this order, and print_usage lists
// the synopses in the same order.
const command commands[] = {
    {"get", for_get,
     "quorvel get [OPTIONS] URL\n"
     "quorvel get [OPTIONS] HOST PORT PATH\n",
     "Fetches a resource through HttpGetRequest and prints 'status: N', the header lines (one\n"
     "'Name: value' per field, sorted by name), an empty line and the body. URL is\n"
     "[http://]HOST[:PORT][/PATH] or https://HOST[:PORT][/PATH], port 80 (443 for https) and\n"
     "path / when left out, read by the library's own URL parser; HOST and PATH of the second\n"
     "form go to the library as they stand. Over https the server's certificate is always\n"
     "verified; a refused one is named on standard error.\n",
     run_get},
    {"post", for_post,
     "quorvel post [OPTIONS] URL DATA\n"
     "quorvel post [OPTIONS] HOST PORT PATH DATA\n",
     "Posts DATA, already form-encoded, through HttpPostRequest and prints 'status: N', an empty\n"
     "line and the body (a POST hands back no header lines).\n",
     run_post},
    {"last", for_last, "quorvel last [OPTIONS]\n",
     "Prints what HttpLastPostGet returns: the body of the latest post of this run, so only\n"
     "after a post joined to it by --then.\n",
     run_last},
    {"md5", for_md5, "quorvel md5 [TEXT | -]\n",
     "Prints the MD5 digest of TEXT, or of standard input for '-' or no TEXT, as 32 lowercase\n"
     "hexadecimal digits. Only the bytes before a zero byte count, as for any text that\n"
     "crosses into the library. Standard input is read piece by piece, in constant memory;\n"
     "after '--', '-' is the text '-' itself.\n",
     run_md5},
};

// How a request's outcome shows, for the help of every form that makes one. The library's time
// limit is its own constant, so that the help can never name another.
void print_results_and_exit_codes(std::ostream& out) {
    // duration_cast to seconds truncates, so only whole seconds of the library's limit reach the
    // help text.
    const auto limit =
        std::chrono::duration_cast<std::chrono::seconds>(quorvel::io_limits::standard_limit);
    out << "The result code is the HTTP status, 0 when no answer began in time or it had no\n"
           "usable status line, -1 when the request failed. On 0 and -1 one line on standard\n"
           "error gives the library's reason for the call (HttpLastError), in curl's words\n"
           "where curl has them; a body handed over only up to a zero byte gets a warning. A\n"
           "step of a request (connecting, sending, each wait for the answer) that makes no\n"
           "progress for "
        << count_of(limit.count(), "second")
        << " ends the call. A call returns when its answer ends where\n"
           "its own framing says (Content-Length, the last chunk, no body for 204 and 304;\n"
           "interim 1xx answers are passed over); only an answer without framing waits for the\n"
           "server to close the connection. A body that the connection cuts short before its\n"
           "framed end is a failure: -1.\n"
           "\n"
           "Exit codes: 0 an answer came (whatever its status), 1 the output could not be\n"
           "written, 2 usage error, 3 result 0 (no answer), 4 result -1 (the request failed),\n"
           "5 with -f an answer whose status is 400 or more.\n";
}

const char* const url_synopsis = "quorvel [OPTIONS] URL\n";
const char* const url_description =
    "Sends any request through HttpRequest: GET, or POST when there is data, unless -X names\n"
    "the method. URL is [http://]HOST[:PORT][/PATH][?QUERY] or https://..., HOST a name or an\n"
    "IPv4 address; without a scheme it is http. Writes the body as it came (chunked coding\n"
    "removed), after the answer's header text with -i. A 3xx answer is not followed. On a\n"
    "terminal, control characters from the server are shown escaped (\\xHH); to a file or\n"
    "pipe the bytes go as they are.\n";

// Each line of a synopsis after `first`, the lines after the first one aligned under it.
void print_synopsis(const char* synopsis, const std::string& first, std::ostream& out) {
    // Relies on the table's rule that each synopsis line ends in a line feed. With "usage: " the
    // first line of get's synopsis starts with "usage: " and the second with seven spaces, so the
    // two forms line up.
    const std::string text = synopsis;
    std::string prefix = first;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        out << prefix << text.substr(start, end - start) << '\n';
        // From the second line on, the prefix is spaces as wide as `first`.
        prefix.assign(first.size(), ' ');
        start = end + 1;
    }
}

// Help for the command-less form, reached by a URL request whose options include the help flag.
void print_url_help(std::ostream& out) {
    print_synopsis(url_synopsis, "usage: ", out);
    out << '\n' << url_description << "\noptions:\n";
    print_options(for_url, out);
    print_not_offered(out);
    out << '\n';
    print_results_and_exit_codes(out);
}

void print_usage(std::ostream& out) {
    // Written to standard error when no words were given and to standard output for --help, so the
    // caller picks the stream.
    out << "usage: quorvel [OPTIONS] URL\n"
           "       quorvel COMMAND [ARGS...] [--then COMMAND [ARGS...]]...\n"
           "       quorvel --help | --version\n"
           "       quorvel COMMAND --help\n\n"
        << url_description << "\noptions of a URL request:\n";
    print_options(for_url, out);
    print_not_offered(out);
    out << "\ncommands:\n";
    for (const command& c : commands)
        print_synopsis(c.synopsis, "  ", out);
    out << "\noptions of the commands (quorvel COMMAND --help shows those of one):\n";
    // One listing with the bits of all four commands together, instead of one per command.
    print_options(for_get | for_post | for_last | for_md5, out);
    out << "\n--then runs the next command in the same process, so that 'last' sees the body of\n"
           "a 'post' before it: quorvel post http://127.0.0.1:8080/form a=1 --then last\n"
           "The run stops at the first command that does not exit 0. After '--' every word is\n"
           "an operand, '--then' too: quorvel post URL -- --then posts the text '--then'.\n\n";
    print_results_and_exit_codes(out);
}

void print_command_help(const command& c, std::ostream& out) {
    print_synopsis(c.synopsis, "usage: ", out);
    out << '\n' << c.description << "\noptions:\n";
    print_options(c.bit, out);
    // Only get and post make a request, so only their help explains result and exit codes; last
    // and md5 leave it out.
    if ((c.bit & (for_get | for_post)) != 0) {
        out << '\n';
        print_results_and_exit_codes(out);
    }
}

// quorvel [OPTIONS] URL: the words hold no command.
int run_url_request(const arguments& words, streams& io) {
    // The whole word list is parsed with for_url's bit, since no command word comes first.
    settings how;
    arguments operands;
    std::string error;
    if (!parse_options(for_url, words, how, operands, error)) {
        io.err << "quorvel: " << error;
        // When parse_options marks the option as one the program does not offer, the pointer to
        // --help is left off.
        if (!how.not_offered)
            io.err << " (quorvel --help lists the options)";
        io.err << '\n';
        return exit_usage;
    }
    // The help flag wins over the operands: nothing is sent, and the exit code says only whether
    // the help could be written.
    if (how.help) {
        print_url_help(io.out);
        return io.out.good() ? exit_ok : exit_failure;
    }
    return run_url(operands, how, io);
}

// A URL, or options first: a request of its own rather than a command. A URL may come without
// its scheme, as curl takes it: a word with a dot, a colon or a slash, or "localhost", names a
// host; any other word is meant as a command.
bool is_url_request(const std::string& first) {
    return first.find_first_of(".:/") != std::string::npos || first == "localhost" ||
           (first.size() > 1 && first[0] == '-');
}

// The caller guarantees at least one word, since run_quorvel rejects empty runs before any call
// here.
int run_one(const arguments& words, streams& io) {
    if (is_url_request(words[0]))
        return run_url_request(words, io);
    for (const command& c : commands) {
        if (words[0] != c.name)
            continue;
        settings how;
        arguments operands;
        std::string error;
        // The command word is dropped, and only options carrying this command's bit are accepted.
        if (!parse_options(c.bit, arguments(words.begin() + 1, words.end()), how, operands,
                           error)) {
            io.err << "quorvel " << c.name << ": " << error << " (quorvel " << c.name
                   << " --help lists them)\n";
            return exit_usage;
        }
        // As for a URL request, help comes before running the command, and its exit code comes
        // from the output stream.
        if (how.help) {
            print_command_help(c, io.out);
            return io.out.good() ? exit_ok : exit_failure;
        }
        return c.run(operands, how, io);
    }
    // Reached when no name in the table matched the word.
    io.err << "quorvel: unknown command '" << words[0]
           << "': the commands are get, post, last and md5, and a URL is "
              "[http://]HOST[:PORT]/PATH (quorvel --help)\n";
    return exit_usage;
}

} // namespace

int run_quorvel(const arguments& words, streams& io) {
    // No words at all: usage goes to standard error with the usage exit code.
    if (words.empty()) {
        print_usage(io.err);
        return exit_usage;
    }
    const std::string& first = words[0];
    // --help, -h, help and --version count only as the first word; a later --help is read by
    // parse_options for its own command.
    if (first == "--help" || first == "-h" || first == "help") {
        print_usage(io.out);
        return io.out.good() ? exit_ok : exit_failure;
    }
    if (first == "--version") {
        io.out << "quorvel " << QUORVEL_VERSION_STRING
               << " (TLS: " << quorvel::tls::backend_description() << ")\n";
        return io.out.good() ? exit_ok : exit_failure;
    }
    // Commands separated by --then run one after the other in this one process. "--" ends the
    // options and the chain with them: every word after it is an operand, "--then" too.
    std::vector<arguments> runs(1);
    bool operands_only = false;
    for (const std::string& word : words) {
        if (word == "--then" && !operands_only) {
            runs.emplace_back();
            continue;
        }
        if (word == "--")
            operands_only = true;
        runs.back().push_back(word);
    }
    // A leading or trailing --then, or two in a row, leaves an empty run. All runs are checked
    // before any executes, so a malformed chain sends nothing.
    for (const arguments& run : runs) {
        if (run.empty()) {
            io.err << "quorvel: --then needs a command on both sides\n";
            return exit_usage;
        }
    }
    // Runs go in order, and the first code other than exit_ok ends the chain and becomes the
    // program's exit code.
    for (const arguments& run : runs) {
        const int code = run_one(run, io);
        if (code != exit_ok)
            return code;
    }
    return exit_ok;
}
