// quorvel [OPTIONS] URL: any request through HttpRequest, with the habits of curl's command line
// as far as they fit the library.
#include "call_reason.h"
#include "commands.h"
#include "host_string.h"
#include "terminal.h"

#include "client/request_fields.h"
#include "client/url.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// The lowest status that -f counts as a failure.
constexpr int first_error_status = 400;

// Everything a request needs, read from the options before anything is sent.
struct request_plan {
    std::string method;
    std::string url;
    std::string headers;
    std::string data;
    int timeout_ms = 0;
};

bool usage_error(streams& io, const std::string& message) {
    io.err << "quorvel: " << message << '\n';
    return false;
}

bool is_command_name(const std::string& word) {
    for (const char* name : {"get", "post", "last", "md5"}) {
        if (word == name)
            return true;
    }
    return false;
}

bool read_all(std::istream& in, std::string& text) {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// -d DATA, @FILE or @-; several are joined by '&', as form fields are.
bool take_data(const settings& how, streams& io, std::string& data) {
    for (const std::string& given : how.data) {
        std::string piece = given;
        if (!given.empty() && given[0] == '@') {
            const std::string file = given.substr(1);
            bool read = false;
            if (file == "-") {
                read = read_all(io.in, piece);
            } else {
                std::ifstream in(file, std::ios::binary);
                read = in.is_open() && read_all(in, piece);
            }
            if (!read)
                return usage_error(io, "cannot read the data file " + file);
        }
        if (!data.empty())
            data += '&';
        data += piece;
    }
    if (data.find('\0') != std::string::npos) {
        return usage_error(io, "the data holds a zero byte: texts cross into the library "
                               "zero-terminated, so it would be cut there");
    }
    return true;
}

// -H lines: each checked alone, so that a message can name the one at fault.
bool take_headers(const settings& how, streams& io, std::string& headers) {
    for (const std::string& line : how.header_lines) {
        if (line.find_first_of(std::string("\r\n\0", 3)) != std::string::npos ||
            !quorvel::parse_request_fields(line)) {
            const std::string name = line.substr(0, line.find(':'));
            if (quorvel::is_framing_field(name)) {
                return usage_error(io, "-H '" + line + "': the library sends " + name +
                                           " itself and accepts no other");
            }
            return usage_error(io, "-H '" + line +
                                       "': expected 'Name: value', the name a token, no line ends");
        }
        headers.append(line).append("\n");
    }
    return true;
}

// -m SECONDS: a decimal number above 0, as milliseconds rounded up (at least 1), for the
// export's timeoutMs; the library alone decides what it bounds.
bool take_max_time(const settings& how, streams& io, int& timeout_ms) {
    timeout_ms = 0;
    if (how.max_time.empty())
        return true;
    std::istringstream text(how.max_time);
    text.imbue(std::locale::classic());
    double seconds = 0;
    text >> seconds;
    if (!text || !text.eof() || !(seconds > 0))
        return usage_error(io, "-m needs a number of seconds above 0, not '" + how.max_time + "'");
    const double ms = std::ceil(seconds * 1000.0);
    timeout_ms = ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
    return true;
}

// Only the codes a request's outcome has; anything else in a %{...} is refused before sending.
bool expand_write_out(const std::string& format, int result, std::string& text,
                      std::string& error) {
    text.clear();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '%' && format.compare(i, 2, "%%") == 0) {
            text += '%';
            ++i;
        } else if (c == '%' && format.compare(i, 2, "%{") == 0) {
            const std::size_t end = format.find('}', i);
            const std::string name = format.substr(i + 2, end - i - 2);
            if (end == std::string::npos || (name != "http_code" && name != "response_code")) {
                error = "-w knows %{http_code} alone, not '" + format.substr(i) + "'";
                return false;
            }
            char code[8];
            std::snprintf(code, sizeof code, "%03d", result > 0 && result < 1000 ? result : 0);
            text += code;
            i = end;
        } else if (c == '\\' && i + 1 < format.size() &&
                   (format[i + 1] == 'n' || format[i + 1] == 't' || format[i + 1] == '\\')) {
            text += format[i + 1] == 'n' ? '\n' : format[i + 1] == 't' ? '\t' : '\\';
            ++i;
        } else {
            text += c;
        }
    }
    return true;
}

bool make_plan(const arguments& operands, const settings& how, streams& io, request_plan& plan) {
    if (operands.empty())
        return usage_error(io, "missing the URL (http://HOST[:PORT]/PATH or https://...)");
    if (is_command_name(operands[0])) {
        // quorvel -b get URL: options come after their command.
        return usage_error(io, "options go after the command: quorvel " + operands[0] +
                                   " [OPTIONS] ... (quorvel " + operands[0] + " --help)");
    }
    if (operands.size() > 1)
        return usage_error(io, "one URL at a time; unexpected argument '" + operands[1] + "'");
    plan.url = operands[0];
    // Refused before any data is read, with the reason the export itself would give.
    std::string why;
    if (!quorvel::parse_absolute_url(plan.url, &why))
        return usage_error(io, why);
    plan.method = !how.method.empty() ? how.method : (how.data.empty() ? "GET" : "POST");
    if (!quorvel::is_request_method(plan.method)) {
        return usage_error(io,
                           "-X '" + how.method + "': a method is a token of at most 32 characters");
    }
    std::string unused;
    std::string error;
    if (!expand_write_out(how.write_out, 0, unused, error))
        return usage_error(io, error);
    return take_headers(how, io, plan.headers) && take_max_time(how, io, plan.timeout_ms) &&
           take_data(how, io, plan.data);
}

// The header text and body as -i and -f ask, to FILE or standard output.
bool write_output(const std::string& text, const settings& how, streams& io) {
    if (how.output_file.empty() || how.output_file == "-") {
        write_received(io.out, text, io.terminal);
        return true;
    }
    std::ofstream out(how.output_file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        io.err << "quorvel: could not write " << how.output_file << '\n';
        return false;
    }
    return true;
}

} // namespace

int run_url(const arguments& operands, const settings& how, streams& io) {
    request_plan plan;
    if (!make_plan(operands, how, io, plan))
        return exit_usage;

    host_string method(plan.method);
    host_string url(plan.url);
    host_string headers_in(plan.headers);
    host_string data(plan.data);
    host_string headers;
    host_string body;
    const int result =
        HttpRequest(&method, &url, &headers_in, &data, plan.timeout_ms, &headers, &body);
    const call_reason why = call_reason::of_last_call();

    const bool failed_by_status = how.fail && why.answered() && result >= first_error_status;
    if (!how.silent) {
        if (failed_by_status)
            io.err << "quorvel: the server answered with status " << result << '\n';
        else
            report(why, io.err);
    }

    if (why.answered() && !failed_by_status) {
        std::string text = how.include_headers ? headers.text() + "\n" : std::string();
        text += body.text();
        if (!write_output(text, how, io))
            return exit_failure;
    }
    if (!how.write_out.empty()) {
        std::string text;
        std::string error;
        expand_write_out(how.write_out, result, text, error);
        io.out << text;
    }
    io.out.flush();
    if (!io.out.good())
        return exit_failure;
    return failed_by_status ? exit_http_error : exit_code_of(result, why);
}
