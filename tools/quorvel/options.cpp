/*
 * Options are described by one table, and each entry carries a mask of the commands that accept
 * it, so one name can mean different things per command ("-s" is status-only for get and post but
 * silent for a URL request). parse_options walks the words and sorts them into operands and
 * options. An option is matched exactly, as "--name=VALUE", or as a group of joined short letters,
 * and each match calls the entry's setter on the shared settings. The curl options listed in the
 * second table are refused with advice instead of the generic unknown-option error. print_options
 * and print_not_offered write the same tables as help text, wrapped at a fixed column.
 */
#include "options.h"

#include <ostream>

namespace {

// Masks over the for_* command bits; an option reaches a command only when its mask shares a bit
// with it.
constexpr unsigned request_commands = for_get | for_post;
constexpr unsigned every_command = for_get | for_post | for_last | for_md5 | for_url;
// Help lines indent option names by two spaces, start their text at column 26 and wrap it before
// column 79.
constexpr std::size_t help_column = 26;
constexpr std::size_t line_width = 79;

// Every setter has the signature that option::apply expects; flag setters ignore the value, which
// is passed empty.
void set_body_only(settings& into, const std::string&) {
    into.form = output_form::body_only;
}
void set_status_only(settings& into, const std::string&) {
    into.form = output_form::status_only;
}
void set_output_file(settings& into, const std::string& file) {
    into.output_file = file;
}
void set_help(settings& into, const std::string&) {
    into.help = true;
}
void set_method(settings& into, const std::string& method) {
    into.method = method;
}
void add_header_line(settings& into, const std::string& line) {
    into.header_lines.push_back(line);
}
// The second member marks how the data is read: false for -d, true for --data-binary, which keeps
// every byte of @FILE and @-.
void add_data(settings& into, const std::string& data) {
    into.data.push_back({data, false});
}
void add_binary_data(settings& into, const std::string& data) {
    into.data.push_back({data, true});
}
void set_remote_name(settings& into, const std::string&) {
    into.remote_name = true;
}
void set_upload_file(settings& into, const std::string& file) {
    into.upload_file = file;
}
void add_json(settings& into, const std::string& data) {
    into.json.push_back(data);
}
void set_include_headers(settings& into, const std::string&) {
    into.include_headers = true;
}
void set_head(settings& into, const std::string&) {
    into.head = true;
}
void set_user(settings& into, const std::string& user) {
    into.user = user;
}
void set_user_agent(settings& into, const std::string& agent) {
    into.user_agent = agent;
}
void set_referer(settings& into, const std::string& referer) {
    into.referer = referer;
}
void set_show_error(settings& into, const std::string&) {
    into.show_error = true;
}
void set_fail_with_body(settings& into, const std::string&) {
    into.fail_with_body = true;
}
void set_max_time(settings& into, const std::string& seconds) {
    into.max_time = seconds;
}
void set_silent(settings& into, const std::string&) {
    into.silent = true;
}
void set_fail(settings& into, const std::string&) {
    into.fail = true;
}
void set_write_out(settings& into, const std::string& format) {
    into.write_out = format;
}

// "--output=FILE" gives FILE for "--output"; empty when `arg` is not that option with a value.
bool split_long_value(const std::string& arg, const option& o, std::string& value) {
    // Options without a long name never take the "=" form.
    if (o.long_name == nullptr)
        return false;
    const std::string name = o.long_name;
    // The word must start with the long name and have an '=' right after it: "--output=a.txt"
    // gives "a.txt", "--outputx" and "--output" give false. "--output=" gives true with an empty
    // value, which apply_value then refuses. `value` is written only when this returns true.
    if (arg.compare(0, name.size(), name) != 0 || arg.size() <= name.size() ||
        arg[name.size()] != '=')
        return false;
    value = arg.substr(name.size() + 1);
    return true;
}

std::string names_of(const option& o) {
    // Builds the left column of the help, such as "-o, --output FILE", or "--data-binary DATA" for
    // an option with no short name.
    std::string names = o.short_name != nullptr ? o.short_name : "";
    if (o.short_name != nullptr && o.long_name != nullptr)
        names += ", ";
    if (o.long_name != nullptr)
        names += o.long_name;
    if (o.takes == option::kind::value)
        names += std::string(" ") + o.value_name;
    return names;
}

// Writes `text` from the help column on, wrapped at word boundaries within the line width.
void write_wrapped(const std::string& text, std::ostream& out) {
    // The caller has already written the names and padding, so the text starts at the help column.
    std::size_t column = help_column;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::size_t length = end - start;
        // A word that would pass the line width starts a new indented line, but only when the line
        // already holds a word. A single word longer than the space left is still written whole.
        // For example, at column 36 a 45-letter word needs 36+1+45 = 82 > 79 columns, so it wraps.
        if (column > help_column && column + 1 + length > line_width) {
            out << '\n' << std::string(help_column, ' ');
            column = help_column;
        } else if (column > help_column) {
            out << ' ';
            ++column;
        }
        out << text.substr(start, length);
        column += length;
        // Skips the space just found. After the last word, end equals text.size(), so start moves
        // past the end and the loop stops.
        start = end + 1;
    }
    out << '\n';
}

} // namespace

// Order matters: find_option returns the first entry whose mask includes the command. "-o" and
// "-s" appear twice with masks that share no command, so each command sees one meaning. The "--"
// entry has no setter; parse_options handles it itself.
const option options[] = {
    {"-b", "--body-only", option::kind::flag, nullptr, request_commands,
     "print the body alone, as the library hands it over: text with every line ended by one LF "
     "(CR LF and a lone trailing CR become LF, a last line gets one), cut at the first zero byte",
     set_body_only},
    {"-s", "--status-only", option::kind::flag, nullptr, request_commands,
     "print the result code alone", set_status_only},
    {"-o", "--output", option::kind::value, "FILE", request_commands | for_last,
     "write the body to FILE instead of standard output (only when an answer came)",
     set_output_file},
    {"-X", "--request", option::kind::value, "METHOD", for_url,
     "send METHOD (any token, as written) instead of GET, or of POST when there is data",
     set_method},
    {"-H", "--header", option::kind::value, "'NAME: VALUE'", for_url,
     "send this header field as written; repeat for more. Host, Content-Length, "
     "Transfer-Encoding and Connection are the library's own; a User-Agent replaces the default",
     add_header_line},
    {"-d", "--data", option::kind::value, "DATA", for_url,
     "send DATA as the body, byte for byte (a POST unless -X says otherwise), as "
     "Content-Type: application/x-www-form-urlencoded unless -H names one; @FILE reads a file, "
     "@- standard input, either without its CR and LF bytes; several are joined by '&'",
     add_data},
    {nullptr, "--data-binary", option::kind::value, "DATA", for_url,
     "as -d, but @FILE and @- keep every byte; one @FILE alone is streamed from the file",
     add_binary_data},
    {"-T", "--upload-file", option::kind::value, "FILE", for_url,
     "send FILE as the body, streamed, any bytes (a PUT unless -X says otherwise); '-' is "
     "standard input",
     set_upload_file},
    {nullptr, "--json", option::kind::value, "DATA", for_url,
     "send DATA as a JSON body (a POST unless -X says otherwise), with Content-Type and Accept "
     "application/json unless -H names them; @FILE and @- as for -d; several are joined as they "
     "stand",
     add_json},
    {"-u", "--user", option::kind::value, "USER:PASSWORD", for_url,
     "authenticate with HTTP Basic (an Authorization field unless -H names one)", set_user},
    {"-A", "--user-agent", option::kind::value, "AGENT", for_url,
     "send User-Agent: AGENT instead of Quorvel/VERSION", set_user_agent},
    {"-e", "--referer", option::kind::value, "URL", for_url, "send Referer: URL", set_referer},
    {"-i", "--include", option::kind::flag, nullptr, for_url,
     "write the answer's header text (status line and fields as received, each line ended by "
     "CR LF) and an empty line before the body",
     set_include_headers},
    {"-I", "--head", option::kind::flag, nullptr, for_url,
     "send HEAD and write the answer's header text, as -i does", set_head},
    {"-o", "--output", option::kind::value, "FILE", for_url,
     "write to FILE instead of standard output, any bytes, streamed; FILE is replaced only when "
     "the whole answer came ('-' is standard output, every byte kept)",
     set_output_file},
    {"-O", "--remote-name", option::kind::flag, nullptr, for_url,
     "write to the file named by the last segment of the URL's path (not decoded), as -o does; "
     "refused, before anything is sent, when it is empty, '.' or '..', holds '/', '\\', ':' or a "
     "control character, or is a device name of Windows (CON, NUL, COM1, LPT1, ...)",
     set_remote_name},
    {"-m", "--max-time", option::kind::value, "SECONDS", for_url,
     "end the whole request after SECONDS (a decimal number, above 0)", set_max_time},
    {"-s", "--silent", option::kind::flag, nullptr, for_url,
     "write no message on standard error about a failed request", set_silent},
    {"-S", "--show-error", option::kind::flag, nullptr, for_url,
     "with -s, still say why a request failed (-sS)", set_show_error},
    {"-f", "--fail", option::kind::flag, nullptr, for_url,
     "on a status of 400 or more write no body and exit with 5", set_fail},
    {nullptr, "--fail-with-body", option::kind::flag, nullptr, for_url,
     "on a status of 400 or more write the body all the same and exit with 5", set_fail_with_body},
    {"-w", "--write-out", option::kind::value, "FORMAT", for_url,
     "after the body, write FORMAT to standard output: %{http_code} is the status in three "
     "digits (000 without an answer), \\n a line feed, \\t a tab, %% a percent sign",
     set_write_out},
    {"-h", "--help", option::kind::flag, nullptr, every_command, "show the help of this command",
     set_help},
    {nullptr, "--", option::kind::end_of_options, nullptr, request_commands | for_md5 | for_url,
     "end the options: what follows is taken as it stands (for DATA or TEXT beginning with '-')",
     nullptr},
};
// The count is derived from the array, so entries can be added without touching it.
const std::size_t option_count = sizeof options / sizeof options[0];

// curl's options that a curl user reaches for first, each with what to do here instead.
const not_offered_option not_offered_options[] = {
    {"-L", "--location",
     "redirects are not followed; request the Location that the 3xx answer names (-i shows it)"},
    {"-v", "--verbose", "use -i to see the answer's header text"},
    {"-k", "--insecure",
     "certificates are always verified; to trust a private CA, name it in SSL_CERT_FILE (Linux) "
     "or add it to the certificate store (Windows)"},
    {"-V", nullptr, "use 'quorvel --version' to see the version"},
    {nullptr, "--compressed",
     "the library asks for no compression and decodes none, so an answer comes as sent"},
    {nullptr, "--cacert",
     "trust a private CA through SSL_CERT_FILE=FILE (Linux) or the certificate store "
     "(Windows: certutil -addstore Root FILE)"},
    {nullptr, "--capath", "name the folder in SSL_CERT_DIR (Linux)"},
    {"-x", "--proxy",
     "name the proxy in the environment, as curl reads it: http_proxy, https_proxy or all_proxy "
     "(no_proxy for the servers reached directly)"},
    {"-b", "--cookie", "there is no cookie engine: send -H 'Cookie: NAME=VALUE'"},
    {"-c", "--cookie-jar", "there is no cookie engine: read Set-Cookie in the -i output"},
    {"-F", "--form",
     "multipart forms are not built: send -d 'a=1&b=2', or a multipart body of your own with "
     "-H 'Content-Type: multipart/form-data; boundary=...'"},
    {"-G", "--get", "put the data in the URL's query yourself: URL?a=1&b=2"},
    {nullptr, "--data-urlencode", "percent-encode the data yourself and send it with -d"},
    {nullptr, "--data-raw", "use -d, which sends DATA as it stands"},
    {nullptr, "--url", "give the URL as an argument"},
    {"-D", "--dump-header", "use -i to write the header text before the body"},
    {nullptr, "--connect-timeout", "use -m: it bounds the whole request, the connect included"},
    {nullptr, "--retry", "run the command again: its exit code says whether an answer came"},
    {"-r", "--range", "send -H 'Range: bytes=START-END'"},
    {"-C", "--continue-at", "send -H 'Range: bytes=OFFSET-'"},
    {nullptr, "--oauth2-bearer", "send -H 'Authorization: Bearer TOKEN'"},
    {nullptr, "--basic", "Basic is what -u sends"},
    {nullptr, "--digest", "only Basic authentication is offered (-u)"},
    {nullptr, "--ntlm", "only Basic authentication is offered (-u)"},
    {nullptr, "--negotiate", "only Basic authentication is offered (-u)"},
    {"-n", "--netrc", "give the credentials with -u USER:PASSWORD"},
    {"-6", "--ipv6", "there is no IPv6: IPv4 alone"},
    {"-4", "--ipv4", "IPv4 is the only protocol: drop the option"},
    {"-0", "--http1.0", "requests are HTTP/1.1"},
    {nullptr, "--http1.1", "HTTP/1.1 is the only version: drop the option"},
    {nullptr, "--http2", "requests are HTTP/1.1"},
    {nullptr, "--http3", "requests are HTTP/1.1"},
    {nullptr, "--tlsv1.2", "TLS 1.2 or newer is always required: drop the option"},
    {nullptr, "--tlsv1.3", "TLS 1.3 is used wherever the system has it: drop the option"},
    {"-E", "--cert", "there are no client certificates"},
    {nullptr, "--key", "there are no client certificates"},
    {nullptr, "--resolve", "name a dotted IPv4 address in the URL instead of the host name"},
    {nullptr, "--connect-to", "name the host and port you want in the URL"},
    {nullptr, "--unix-socket", "requests go over TCP/IP alone"},
    {"-K", "--config", "give the options on the command line"},
    {"-Z", "--parallel", "run one quorvel per URL"},
    {"-N", "--no-buffer", "the body is written once the answer is complete"},
    {"-#", "--progress-bar", "no progress is shown: the body is written once it is complete"},
    {nullptr, "--limit-rate", "the transfer runs at the speed the connection allows"},
    {nullptr, "--trace", "use -i to see the answer's header text"},
    {nullptr, "--trace-ascii", "use -i to see the answer's header text"},
};
const std::size_t not_offered_count = sizeof not_offered_options / sizeof not_offered_options[0];

namespace {

// The option of `command` that `arg` names exactly ("-o", "--output"), or whose long name it
// begins with "=" ("--output=FILE", the value then in `value`); nullptr when none does.
const option* find_option(unsigned command, const std::string& arg, std::string& value,
                          bool& value_given) {
    // Each entry is tried in table order, first by exact name, then, for value options only, by
    // the "--name=VALUE" form. So "--silent=x" matches nothing, because a flag never takes a
    // value.
    for (const option& o : options) {
        if ((o.commands & command) == 0)
            continue;
        if ((o.long_name != nullptr && arg == o.long_name) ||
            (o.short_name != nullptr && arg == o.short_name))
            return &o;
        if (o.takes == option::kind::value && split_long_value(arg, o, value)) {
            // Only the "=" form sets value_given; an exact match leaves the value to be read from
            // the next word.
            value_given = true;
            return &o;
        }
    }
    return nullptr;
}

// The curl option, not offered here, that `arg` names ("--location", "--location=x", "-L");
// nullptr when it names none, or when `command` is not a URL request.
const not_offered_option* find_not_offered(unsigned command, const std::string& arg) {
    // The advice concerns curl's request options, so other commands get the plain unknown-option
    // error.
    if ((command & for_url) == 0)
        return nullptr;
    // Long names are compared without any "=VALUE" part, while short names are compared with the
    // whole word. "--location=x" is therefore caught, but "-Lx" is not caught here.
    const std::string name = arg.substr(0, arg.find('='));
    for (const not_offered_option& o : not_offered_options) {
        if ((o.long_name != nullptr && name == o.long_name) ||
            (o.short_name != nullptr && arg == o.short_name))
            return &o;
    }
    return nullptr;
}

// The short option of `command` named by the letter `letter`; nullptr when none is.
const option* find_short_option(unsigned command, char letter) {
    for (const option& o : options) {
        // Only two-character names such as "-X" qualify; entries with no short name, like
        // "--data-binary", are skipped.
        if ((o.commands & command) != 0 && o.short_name != nullptr && o.short_name[1] == letter &&
            o.short_name[2] == '\0')
            return &o;
    }
    return nullptr;
}

bool refuse_not_offered(const not_offered_option& o, const std::string& arg, settings& out,
                        std::string& error) {
    // The error and the not_offered mark are both set, and the result is always false, so callers
    // can return this call directly.
    error = arg + " is not offered: " + o.instead;
    out.not_offered = true;
    return false;
}

// Takes the value of `o` (given in the word itself, or the next word) and applies it.
bool apply_value(const option& o, const std::string& arg, const arguments& args, std::size_t& i,
                 std::string value, bool value_given, settings& out, std::string& error) {
    // With no value in the word, the next word is consumed and `i` moves past it. "-o" as the last
    // word gives "option '-o' needs a FILE".
    if (!value_given) {
        if (i + 1 == args.size()) {
            error = "option '" + arg + "' needs a " + o.value_name;
            return false;
        }
        value = args[++i];
    }
    // An empty value is refused in every form: "--output=", "-o ''" and "-o" followed by an empty
    // word.
    if (value.empty()) {
        error = "option '" + arg + "' needs a " + o.value_name;
        return false;
    }
    o.apply(out, value);
    return true;
}

// "-si" as "-s -i", and "-XPUT" as "-X PUT": short options joined in one word, the last of them
// possibly taking the rest of the word as its value.
bool parse_short_group(unsigned command, const arguments& args, std::size_t& i, settings& out,
                       std::string& error) {
    const std::string& arg = args[i];
    // The scan starts at 1 to skip the '-'. Flags are applied one by one, and the first
    // value-taking letter ends the group. For a URL request, "-sSo out" gives silent and
    // show-error, then -o takes "out"; "-XPUT" gives -X the value "PUT".
    for (std::size_t at = 1; at < arg.size(); ++at) {
        const option* o = find_short_option(command, arg[at]);
        const std::string name = std::string("-") + arg[at];
        if (o == nullptr || o->takes == option::kind::end_of_options) {
            // A letter that names a refused curl option is reported by itself: "-sL" gives "-L is
            // not offered".
            if (const not_offered_option* missing = find_not_offered(command, name))
                return refuse_not_offered(*missing, name, out, error);
            // An unknown first letter reports the whole word ("unknown option '-zq'"); a later one
            // names the letter and the word ("unknown option '-q' in '-sq'"). Flags set before the
            // error stay set in `out`.
            error = "unknown option '" + (at == 1 ? arg : name + "' in '" + arg) + "'";
            return false;
        }
        if (o->takes == option::kind::flag) {
            o->apply(out, {});
            continue;
        }
        const bool rest_given = at + 1 < arg.size();
        return apply_value(*o, name, args, i, rest_given ? arg.substr(at + 1) : std::string(),
                           rest_given, out, error);
    }
    return true;
}

} // namespace

bool parse_options(unsigned command, const arguments& args, settings& out, arguments& operands,
                   std::string& error) {
    // Only the operand list is reset; `out` keeps whatever its caller put in it.
    operands.clear();
    bool reading_options = true;
    // Options and operands may be mixed in any order, so "URL -i" reads -i as an option. After
    // "--", every word, even a second "--", is an operand.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-" alone is an operand: md5 reads standard input for it.
        if (!reading_options || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        std::string value;
        bool value_given = false;
        // Matching runs in a fixed order: an offered option first, then curl's refused ones, then
        // an unknown long option, and last a group of short letters. So "-si" reaches the group
        // only because no entry names it exactly.
        const option* found = find_option(command, arg, value, value_given);
        if (found == nullptr) {
            if (const not_offered_option* missing = find_not_offered(command, arg))
                return refuse_not_offered(*missing, arg.substr(0, arg.find('=')), out, error);
            if (arg[1] == '-') {
                error = "unknown option '" + arg + "'";
                return false;
            }
            if (!parse_short_group(command, args, i, out, error))
                return false;
            continue;
        }
        switch (found->takes) {
        case option::kind::end_of_options:
            reading_options = false;
            // Records how many operands came before "--", which lets a command tell a literal "-"
            // from the one that means standard input.
            out.first_literal = operands.size();
            break;
        case option::kind::flag:
            found->apply(out, {});
            break;
        case option::kind::value:
            if (!apply_value(*found, arg, args, i, value, value_given, out, error))
                return false;
            break;
        }
    }
    return true;
}

void print_options(unsigned command, std::ostream& out) {
    // Only the options of `command` are listed, in table order.
    for (const option& o : options) {
        if ((o.commands & command) == 0)
            continue;
        const std::string names = names_of(o);
        out << "  " << names;
        // A left column shorter than 24 characters is padded to the help column. "-o, --output
        // FILE" (17 characters) gets 7 spaces. Longer names, such as the 26-character "-H,
        // --header 'NAME: VALUE'", get their text on the next line.
        if (names.size() + 2 < help_column)
            out << std::string(help_column - names.size() - 2, ' ');
        else
            out << '\n' << std::string(help_column, ' ');
        write_wrapped(o.help, out);
    }
}

void print_not_offered(std::ostream& out) {
    std::string names;
    for (const not_offered_option& o : not_offered_options) {
        // Every short and long name goes into one space-separated list, short before long, and
        // this list is wrapped under a single heading rather than one line per option.
        for (const char* name : {o.short_name, o.long_name}) {
            if (name != nullptr)
                names += std::string(names.empty() ? "" : " ") + name;
        }
    }
    out << "  curl's options not offered, each of which says what to do instead:\n"
        << std::string(help_column, ' ');
    write_wrapped(names, out);
}
