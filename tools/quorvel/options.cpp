#include "options.h"

#include <ostream>

namespace {

constexpr unsigned request_commands = for_get | for_post;
constexpr unsigned every_command = for_get | for_post | for_last | for_md5;
constexpr std::size_t help_column = 26;
constexpr std::size_t line_width = 79;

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

// "--output=FILE" gives FILE for "--output"; empty when `arg` is not that option with a value.
bool split_long_value(const std::string& arg, const option& o, std::string& value) {
    const std::string name = o.long_name;
    if (arg.compare(0, name.size(), name) != 0 || arg.size() <= name.size() ||
        arg[name.size()] != '=')
        return false;
    value = arg.substr(name.size() + 1);
    return true;
}

std::string names_of(const option& o) {
    std::string names = o.short_name != nullptr ? std::string(o.short_name) + ", " : "";
    names += o.long_name;
    if (o.takes == option::kind::value)
        names += std::string(" ") + o.value_name;
    return names;
}

// Writes `text` from the help column on, wrapped at word boundaries within the line width.
void write_wrapped(const std::string& text, std::ostream& out) {
    std::size_t column = help_column;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::size_t length = end - start;
        if (column > help_column && column + 1 + length > line_width) {
            out << '\n' << std::string(help_column, ' ');
            column = help_column;
        } else if (column > help_column) {
            out << ' ';
            ++column;
        }
        out << text.substr(start, length);
        column += length;
        start = end + 1;
    }
    out << '\n';
}

} // namespace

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
    {"-h", "--help", option::kind::flag, nullptr, every_command, "show the help of this command",
     set_help},
    {nullptr, "--", option::kind::end_of_options, nullptr, request_commands | for_md5,
     "end the options: what follows is taken as it stands (for DATA or TEXT beginning with '-')",
     nullptr},
};
const std::size_t option_count = sizeof options / sizeof options[0];

bool parse_options(unsigned command, const arguments& args, settings& out, arguments& operands,
                   std::string& error) {
    operands.clear();
    bool reading_options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-" alone is an operand: md5 reads standard input for it.
        if (!reading_options || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        const option* found = nullptr;
        std::string value;
        bool value_given = false;
        for (const option& o : options) {
            if ((o.commands & command) == 0)
                continue;
            if (arg == o.long_name || (o.short_name != nullptr && arg == o.short_name)) {
                found = &o;
                break;
            }
            if (o.takes == option::kind::value && split_long_value(arg, o, value)) {
                found = &o;
                value_given = true;
                break;
            }
        }
        if (found == nullptr) {
            error = "unknown option '" + arg + "'";
            return false;
        }
        switch (found->takes) {
        case option::kind::end_of_options:
            reading_options = false;
            break;
        case option::kind::flag:
            found->apply(out, {});
            break;
        case option::kind::value:
            if (!value_given) {
                if (i + 1 == args.size()) {
                    error = "option '" + arg + "' needs a " + found->value_name;
                    return false;
                }
                value = args[++i];
            }
            if (value.empty()) {
                error = "option '" + arg + "' needs a " + found->value_name;
                return false;
            }
            found->apply(out, value);
            break;
        }
    }
    return true;
}

void print_options(unsigned command, std::ostream& out) {
    for (const option& o : options) {
        if ((o.commands & command) == 0)
            continue;
        const std::string names = names_of(o);
        out << "  " << names;
        if (names.size() + 2 < help_column)
            out << std::string(help_column - names.size() - 2, ' ');
        else
            out << '\n' << std::string(help_column, ' ');
        write_wrapped(o.help, out);
    }
}
