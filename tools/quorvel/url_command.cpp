// quorvel [OPTIONS] URL: any request through HttpRequest, with the habits of curl's command line
// as far as they fit the library.
#include "call_reason.h"
#include "commands.h"
#include "host_string.h"
#include "own_file.h"
#include "remote_name.h"
#include "request_body.h"
#include "terminal.h"

#include "client/request_fields.h"
#include "client/url.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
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
    request_body body;
    std::string output_file; // -o FILE or -O; "-" for standard output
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

// True when one of the -H lines names the field `name` (in any letter case).
bool caller_sets(const settings& how, const std::string& name) {
    for (const std::string& line : how.header_lines) {
        const std::string given = line.substr(0, line.find(':'));
        if (given.size() == name.size() &&
            std::equal(given.begin(), given.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return true;
    }
    return false;
}

std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = bytes.size() - at;
        unsigned group = static_cast<unsigned char>(bytes[at]) << 16;
        if (left > 1)
            group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
        if (left > 2)
            group |= static_cast<unsigned char>(bytes[at + 2]);
        text += digits[(group >> 18) & 63];
        text += digits[(group >> 12) & 63];
        text += left > 1 ? digits[(group >> 6) & 63] : '=';
        text += left > 2 ? digits[group & 63] : '=';
    }
    return text;
}

// The fields the options imply, as curl sends them: -u, -A and -e before the -H lines, the
// body's Content-Type (and --json's Accept) after them; a -H line of the same name wins.
bool take_implied_fields(const settings& how, streams& io, std::string& before,
                         std::string& after) {
    for (const std::string* value : {&how.user, &how.user_agent, &how.referer}) {
        if (value->find_first_of("\r\n") != std::string::npos)
            return usage_error(io, "-u, -A and -e take no line ends");
    }
    if (!how.user.empty() && !caller_sets(how, "Authorization")) {
        if (how.user.find(':') == std::string::npos) {
            return usage_error(io, "-u '" + how.user +
                                       "': give USER:PASSWORD; quorvel asks for no password");
        }
        before += "Authorization: Basic " + base64(how.user) + "\n";
    }
    if (!how.user_agent.empty() && !caller_sets(how, "User-Agent"))
        before += "User-Agent: " + how.user_agent + "\n";
    if (!how.referer.empty() && !caller_sets(how, "Referer"))
        before += "Referer: " + how.referer + "\n";
    const char* content_type = !how.json.empty()   ? "application/json"
                               : !how.data.empty() ? "application/x-www-form-urlencoded"
                                                   : nullptr;
    if (content_type != nullptr && !caller_sets(how, "Content-Type"))
        after += std::string("Content-Type: ") + content_type + "\n";
    if (!how.json.empty() && !caller_sets(how, "Accept"))
        after += "Accept: application/json\n";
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

// -O: the last segment of the URL's path, as curl takes it, refused before anything is sent
// when it could name anything but a new file in the current folder.
bool take_remote_name(const std::string& url, streams& io, std::string& name) {
    const std::optional<quorvel::absolute_url> parsed = quorvel::parse_absolute_url(url);
    name = std::string(last_path_segment(parsed->target));
    if (const char* refusal = remote_name_refusal(name))
        return usage_error(io, std::string("-O: the URL's ") + refusal + "; name one with -o FILE");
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
    // A URL without a scheme is http, as curl takes it.
    plan.url = operands[0].find("://") == std::string::npos ? "http://" + operands[0] : operands[0];
    // Refused before any data is read, with the reason the export itself would give.
    std::string why;
    if (!quorvel::parse_absolute_url(plan.url, &why))
        return usage_error(io, why);
    const bool uploads = !how.upload_file.empty();
    const bool has_data = !how.data.empty() || !how.json.empty() || uploads;
    if (!how.data.empty() && !how.json.empty())
        return usage_error(io, "-d and --json both give the body: use one of them");
    if (uploads && (!how.data.empty() || !how.json.empty()))
        return usage_error(io, "-T and -d, --data-binary or --json all give the body: use one");
    if (how.head && has_data)
        return usage_error(io, "-I sends HEAD, which takes no data (-d, --json, -T)");
    if (how.fail && how.fail_with_body)
        return usage_error(io, "-f and --fail-with-body say opposite things: use one of them");
    if (how.remote_name && !how.output_file.empty())
        return usage_error(io, "-o and -O both name the output file: use one of them");
    plan.output_file = how.output_file;
    if (how.remote_name && !take_remote_name(plan.url, io, plan.output_file))
        return false;
    plan.method = !how.method.empty() ? how.method
                  : how.head          ? "HEAD"
                  : uploads           ? "PUT"
                  : has_data          ? "POST"
                                      : "GET";
    if (!quorvel::is_request_method(plan.method)) {
        return usage_error(io,
                           "-X '" + how.method + "': a method is a token of at most 32 characters");
    }
    std::string unused;
    std::string error;
    if (!expand_write_out(how.write_out, 0, unused, error))
        return usage_error(io, error);
    std::string before;
    std::string after;
    if (!take_headers(how, io, plan.headers) || !take_implied_fields(how, io, before, after))
        return false;
    plan.headers = before + plan.headers + after;
    return take_max_time(how, io, plan.timeout_ms) && plan.body.take(how, io);
}

// The header text as curl prints it: every line ended by CR LF, then the empty line. The
// library hands the lines over ended by LF alone.
std::string header_text_with_crlf(const std::string& lines) {
    std::string text;
    text.reserve(lines.size() + lines.size() / 16 + 2);
    for (const char c : lines) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    return text + "\r\n";
}

// The header text and body as -i and -f ask, to FILE or standard output.
bool write_output(const std::string& text, const std::string& file, streams& io) {
    if (file.empty() || file == "-") {
        write_received(io.out, text, io.terminal);
        return true;
    }
    std::ofstream out(std::filesystem::u8path(file), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        io.err << "quorvel: could not write " << file << '\n';
        return false;
    }
    return true;
}

// An answer whose body the library wrote to `staged`: `text` (the header text, if any) and the
// body go to FILE (which the whole takes the place of at once), to standard output every byte
// ("-"), or to standard output as a terminal may show it (no -o).
bool deliver_staged(const std::string& text, own_file& staged, const std::string& file,
                    streams& io) {
    const bool in_place = !file.empty() && file != "-" && written_in_place(file);
    if (!file.empty() && file != "-" && text.empty() && !in_place && staged.move_to(file))
        return true;
    std::ifstream body(std::filesystem::u8path(staged.name()), std::ios::binary);
    bool written = body.is_open();
    if (file.empty()) {
        std::string bytes = text;
        written = written && read_all(body, bytes);
        if (written)
            write_received(io.out, bytes, io.terminal);
    } else if (file == "-") {
        io.out.write(text.data(), static_cast<std::streamsize>(text.size()));
        written = written && copy_bytes(body, io.out);
    } else if (in_place) {
        std::ofstream out(std::filesystem::u8path(file), std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        written = written && copy_bytes(body, out) && (out.close(), static_cast<bool>(out));
    } else {
        own_file joined;
        joined.name_new(file);
        std::ofstream out(std::filesystem::u8path(joined.name()), std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        written = written && copy_bytes(body, out) && (out.close(), static_cast<bool>(out)) &&
                  joined.move_to(file);
    }
    if (!written)
        io.err << "quorvel: could not write " << (file.empty() ? "-" : file) << '\n';
    return written;
}

} // namespace

int run_url(const arguments& operands, const settings& how, streams& io) {
    request_plan plan;
    if (!make_plan(operands, how, io, plan))
        return exit_usage;

    host_string method(plan.method);
    host_string url(plan.url);
    host_string headers_in(plan.headers);
    host_string headers;
    host_string body;
    // Through files when a body is streamed from one, or the answer's goes to one: any bytes
    // then cross whole. FILE itself takes the body when nothing must come before it or decide
    // after it; otherwise the body waits in a file of its own (beside FILE, so that it can take
    // FILE's place).
    const bool header_text = how.include_headers || how.head;
    const bool through_files = plan.body.in_file() || !plan.output_file.empty();
    const bool to_file = !plan.output_file.empty() && plan.output_file != "-";
    const std::string output = to_file ? file_to_replace(plan.output_file) : plan.output_file;
    own_file staged;
    int result = 0;
    if (!through_files) {
        host_string data(plan.body.text());
        result = HttpRequest(&method, &url, &headers_in, &data, plan.timeout_ms, &headers, &body);
    } else {
        std::string data_file_name;
        if (!plan.body.file_text(io, data_file_name))
            return exit_failure;
        if (!to_file || header_text || how.fail)
            staged.name_new(to_file && !written_in_place(output) ? output : std::string());
        host_string data_file(data_file_name);
        host_string body_file(staged.name().empty() ? plan.output_file : staged.name());
        result = HttpRequestFile(&method, &url, &headers_in, &data_file, plan.timeout_ms, &headers,
                                 &body_file);
    }
    const call_reason why = call_reason::of_last_call();

    const bool failed_by_status =
        (how.fail || how.fail_with_body) && why.answered() && result >= first_error_status;
    if (!how.silent || how.show_error) {
        if (failed_by_status)
            io.err << "quorvel: the server answered with status " << result << '\n';
        else
            report(why, io.err);
    }

    if (why.answered() && (!failed_by_status || how.fail_with_body)) {
        const std::string text =
            header_text ? header_text_with_crlf(headers.text()) : std::string();
        if (!through_files) {
            if (!write_output(text + body.text(), plan.output_file, io))
                return exit_failure;
        } else if (!staged.name().empty() && !deliver_staged(text, staged, output, io)) {
            return exit_failure;
        }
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
