// quorvel get / post / last: the request exports, called as a host application calls them.
#include "commands.h"
#include "host_string.h"
#include "target.h"

#include <iostream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

enum class output_form { full, body_only, status_only };

// Takes -b/--body-only and -s/--status-only out of `args`; false on an unknown option. After
// "--" every argument is taken as it stands, so DATA may begin with '-'.
bool take_output_form(arguments& args, output_form& form, const char* command) {
    form = output_form::full;
    arguments rest;
    bool options = true;
    for (const std::string& arg : args) {
        if (!options) {
            rest.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (arg == "-b" || arg == "--body-only") {
            form = output_form::body_only;
        } else if (arg == "-s" || arg == "--status-only") {
            form = output_form::status_only;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            std::cerr << "quorvel " << command << ": unknown option '" << arg << "'\n";
            return false;
        } else {
            rest.push_back(arg);
        }
    }
    args.swap(rest);
    return true;
}

// Bodies are written byte for byte, also where the C library would turn LF into CR LF.
void binary_stdout() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// An answer of any status exits 0; no answer (0) and failure (-1) have codes of their own.
int exit_for(int result) {
    if (result == 0)
        return exit_no_answer;
    if (result == -1)
        return exit_request_failed;
    return exit_ok;
}

int print_answer(int result, const std::string& headers, const std::string& body,
                 output_form form) {
    binary_stdout();
    switch (form) {
    case output_form::status_only:
        std::cout << result << '\n';
        break;
    case output_form::body_only:
        std::cout.write(body.data(), static_cast<std::streamsize>(body.size()));
        break;
    case output_form::full:
        std::cout << "status: " << result << '\n';
        std::cout.write(headers.data(), static_cast<std::streamsize>(headers.size()));
        std::cout << '\n';
        std::cout.write(body.data(), static_cast<std::streamsize>(body.size()));
        break;
    }
    std::cout.flush();
    return std::cout.good() ? exit_for(result) : exit_failure;
}

} // namespace

int run_get(const arguments& given) {
    arguments args = given;
    output_form form;
    if (!take_output_form(args, form, "get"))
        return exit_usage;
    target where;
    std::string error;
    if (!take_target(args, where, error)) {
        std::cerr << "quorvel get: " << error << '\n';
        return exit_usage;
    }
    if (!args.empty()) {
        std::cerr << "quorvel get: unexpected argument '" << args[0] << "'\n";
        return exit_usage;
    }
    host_string host(where.host);
    host_string path(where.path);
    host_string headers;
    host_string body;
    const int result = HttpGetRequest(&host, where.port, &path, &headers, &body);
    return print_answer(result, headers.text(), body.text(), form);
}

int run_post(const arguments& given) {
    arguments args = given;
    output_form form;
    if (!take_output_form(args, form, "post"))
        return exit_usage;
    target where;
    std::string error;
    if (!take_target(args, where, error)) {
        std::cerr << "quorvel post: " << error << '\n';
        return exit_usage;
    }
    if (args.size() != 1) {
        std::cerr << "quorvel post: expected exactly one DATA argument after the target\n";
        return exit_usage;
    }
    host_string host(where.host);
    host_string path(where.path);
    host_string data(args[0]);
    host_string headers;
    host_string body;
    const int result = HttpPostRequest(&host, where.port, &path, &data, &headers, &body);
    return print_answer(result, headers.text(), body.text(), form);
}

int run_last(const arguments& args) {
    if (!args.empty()) {
        std::cerr << "quorvel last: takes no arguments\n";
        return exit_usage;
    }
    binary_stdout();
    // The module's own object: read it, never destroy it.
    const std::string text = HttpLastPostGet()->Get();
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    return std::cout.good() ? exit_ok : exit_failure;
}
