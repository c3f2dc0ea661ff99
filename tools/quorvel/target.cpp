#include "target.h"

#include "text/ascii.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

const char* const target_forms = "[http[s]://]HOST[:PORT][/PATH] or HOST PORT PATH";

namespace {

namespace ascii = quorvel::ascii;

constexpr std::uint64_t highest_port = 65535;

// A TCP port in decimal, 1 to 65535; nothing else is accepted.
bool parse_port(const std::string& text, int& port) {
    std::uint64_t value = 0;
    if (!ascii::parse_decimal(text, value, highest_port) || value == 0)
        return false;
    port = static_cast<int>(value);
    return true;
}

// Whether `text` begins with "SCHEME://", a scheme being a letter followed by letters, digits,
// '+', '-' and '.': any scheme, so that the library names one it does not support instead of
// the program reading "ftp" as a host.
bool has_scheme(const std::string& text) {
    const std::size_t end = text.find("://");
    if (end == std::string::npos || end == 0 || !ascii::is_alpha(text[0]))
        return false;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
        return ascii::is_alpha(c) || ascii::is_digit(c) || c == '+' || c == '-' || c == '.';
    });
}

// A first word that could only be a host, as in HOST PORT PATH.
bool is_bare_host(const std::string& word) {
    return !word.empty() && word.find_first_of(":/?#[@") == std::string::npos;
}

bool is_digits(const std::string& word) {
    return !word.empty() && std::all_of(word.begin(), word.end(), ascii::is_digit);
}

} // namespace

std::optional<quorvel::absolute_url> read_url(const std::string& text, std::string& why) {
    return quorvel::parse_absolute_url(has_scheme(text) ? text : "http://" + text, &why);
}

bool take_target(std::vector<std::string>& args, quorvel::absolute_url& out, std::string& error) {
    if (args.empty()) {
        error = std::string("missing the target (") + target_forms + ")";
        return false;
    }
    if (args.size() >= 2 && is_bare_host(args[0]) && is_digits(args[1])) {
        if (args.size() < 3) {
            error = "expected HOST PORT PATH, the PATH is missing";
            return false;
        }
        quorvel::absolute_url words;
        if (!parse_port(args[1], words.port)) {
            error = "not a port number (1 to 65535): " + args[1];
            return false;
        }
        words.host = args[0];
        words.target = args[2];
        out = std::move(words);
        args.erase(args.begin(), args.begin() + 3);
        return true;
    }
    auto url = read_url(args[0], error);
    if (!url)
        return false;
    out = std::move(*url);
    args.erase(args.begin());
    return true;
}

std::string export_host_text(const quorvel::absolute_url& where) {
    return where.secure ? "https://" + where.host : where.host;
}
