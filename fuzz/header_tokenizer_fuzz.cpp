// The "%s: %s" tokenizer on arbitrary lines, one tokenizer reused across all lines of the input
// as the response reader uses it, and compared with a fresh one for every line.
//
// What holds for any non-empty line S, derived from the separator's rules:
// - it yields one or two tokens;
// - the name (token 0) never holds a blank: match attempts pass over blanks before a ':';
// - the name is S with its blanks and some of its colons dropped, so dropping every blank and
//   colon from S leaves exactly what dropping the colons leaves of the name (with two tokens,
//   the same holds for the part of S before the ": " that ended the name);
// - with two tokens, S ends in ": " followed by the value, which is not empty and is the whole
//   rest of the line, unchanged.
#include "fuzz_check.h"
#include "text/format_separator.h"
#include "text/tokenizer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using tokenizer = quorvel::basic_tokenizer<quorvel::format_separator<char>, std::string,
                                           std::vector<std::string>>;

std::string without(const std::string& text, const char* bytes) {
    std::string kept;
    for (char c : text)
        if (std::string(bytes).find(c) == std::string::npos)
            kept += c;
    return kept;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void check_line(tokenizer& reused, const std::string& line) {
    reused.assign(line);
    tokenizer fresh(quorvel::format_separator<char>("%s: %s"));
    fresh.assign(line);
    FUZZ_CHECK(reused.size() == fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i)
        FUZZ_CHECK(reused.at(i) == fresh.at(i));

    if (line.empty()) // assign of nothing changes nothing
        return;
    FUZZ_CHECK(fresh.size() == 1 || fresh.size() == 2);
    const std::string& name = fresh.at(0);
    FUZZ_CHECK(name.find(' ') == std::string::npos);
    std::string before = line;
    if (fresh.size() == 2) {
        const std::string& value = fresh.at(1);
        FUZZ_CHECK(!value.empty());
        FUZZ_CHECK(ends_with(line, ": " + value));
        before = line.substr(0, line.size() - value.size() - 2);
    }
    FUZZ_CHECK(without(before, " :") == without(name, ":"));
    reused.reset();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    tokenizer reused(quorvel::format_separator<char>("%s: %s"));
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = input.find('\n', start);
        check_line(reused, input.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return 0;
}
