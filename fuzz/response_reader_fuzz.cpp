// The response reader on arbitrary answers, delivered by a scripted socket in pieces whose sizes
// come from the input itself, so that lines, CR LF pairs and the putback bytes straddle refills.
//
// Input: byte 0 holds the piece count in its low 3 bits and, in bit 7, whether the socket ends
// with a failed receive instead of a close; then one byte per piece size (size = byte + 1, the
// last size repeating); the rest is the answer.
//
// Each answer is read three times (the derived pieces, whole, one byte at a time) and every read
// must equal a plain reference reading of the same bytes: lines end at LF; the status line needs
// three words of non-white-space; the code reads like strtol in decimal within 32 bits; header
// lines run to the first line that is empty once one CR is dropped; the body is every later line
// with one CR dropped and an LF added.
#include "fuzz_check.h"
#include "http/http.h"
#include "support/scripted_socket.h"
#include "text/lexical_cast.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using quorvel::test::scripted_socket;
using http = quorvel::basic_http<scripted_socket>;

enum class result { yes, no, bad_cast };

struct outcome {
    result returned = result::no;
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers; // in map order
    std::string body;

    bool operator==(const outcome& other) const {
        return returned == other.returned && status == other.status && reason == other.reason &&
               headers == other.headers && body == other.body;
    }
};

outcome read_answer(const std::string& answer, std::vector<std::size_t> pieces, bool fail_at_end) {
    http client("fuzz.test", 80);
    client.script(answer, std::move(pieces), fail_at_end);
    outcome out;
    try {
        out.returned = client.read_response(-1) ? result::yes : result::no;
    } catch (const quorvel::bad_lexical_cast&) {
        out.returned = result::bad_cast;
    }
    out.status = client.status;
    out.reason = client.reason;
    out.headers.assign(client.headers.begin(), client.headers.end());
    out.body = client.body;
    return out;
}

bool classic_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void drop_cr(std::string& line) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

// Decimal number at the start of a word without white space: optional sign, at least one digit,
// within the 32-bit range. False when there is none.
bool read_code(const std::string& word, int& code) {
    std::size_t at = 0;
    bool negative = false;
    if (at < word.size() && (word[at] == '+' || word[at] == '-'))
        negative = word[at++] == '-';
    long long value = 0;
    std::size_t digits = 0;
    for (; at < word.size() && word[at] >= '0' && word[at] <= '9'; ++at, ++digits) {
        value = value * 10 + (word[at] - '0');
        if (value > 2147483648LL)
            value = 2147483648LL * 2; // out of range whatever follows
    }
    if (digits == 0)
        return false;
    if (negative)
        value = -value;
    if (value < -2147483648LL || value > 2147483647LL)
        return false;
    code = static_cast<int>(value);
    return true;
}

// A header line the reference can take apart by hand: a name free of blanks and colons, ": ",
// and a value that is not empty. Such a line is the name and the whole rest.
bool plain_header(const std::string& line, std::string& name, std::string& value) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos || colon + 2 == line.size())
        return false;
    name = line.substr(0, colon);
    if (name.find_first_of(" :") != std::string::npos)
        return false;
    value = line.substr(colon + 2);
    return true;
}

// The reference reading. `headers_known` is false when some header line is neither plain nor
// free of colons, so that only the structural properties of the headers can be checked.
outcome reference(const std::string& answer, bool& headers_known) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < answer.size()) {
        const std::size_t end = answer.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(answer.substr(start));
            break;
        }
        lines.push_back(answer.substr(start, end - start));
        start = end + 1;
    }

    outcome out;
    headers_known = true;
    if (lines.empty())
        return out;
    std::vector<std::string> words;
    std::string word;
    for (char c : lines[0] + " ") {
        if (!classic_space(c)) {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    if (words.size() < 3)
        return out;
    int code = 0;
    if (!read_code(words[1], code)) {
        out.returned = result::bad_cast;
        return out;
    }
    out.returned = result::yes;
    out.status = code;
    out.reason = words[2];

    std::map<std::string, std::string, quorvel::header_name_less> headers;
    std::size_t at = 1;
    for (; at < lines.size(); ++at) {
        std::string line = lines[at];
        drop_cr(line);
        if (line.empty()) {
            ++at;
            break;
        }
        std::string name;
        std::string value;
        if (plain_header(line, name, value))
            headers[name] = value;
        else if (line.find(':') != std::string::npos)
            headers_known = false;
    }
    out.headers.assign(headers.begin(), headers.end());
    for (; at < lines.size(); ++at) {
        std::string line = lines[at];
        drop_cr(line);
        out.body += line;
        out.body += '\n';
    }
    return out;
}

// A body line that ended in two CRs keeps one, so "\r\n" may appear in a body only where the
// answer held "\r\r\n" or ended in "\r\r".
void check_shape(const outcome& got, const std::string& answer) {
    if (got.returned != result::yes) {
        FUZZ_CHECK(got.status == 0);
        FUZZ_CHECK(got.reason.empty());
        FUZZ_CHECK(got.headers.empty());
        FUZZ_CHECK(got.body.empty());
    }
    FUZZ_CHECK(got.body.empty() || got.body.back() == '\n');
    const bool doubled_cr =
        answer.find("\r\r\n") != std::string::npos ||
        (answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "\r\r") == 0);
    if (!doubled_cr)
        FUZZ_CHECK(got.body.find("\r\n") == std::string::npos);
    for (const auto& [name, value] : got.headers) {
        FUZZ_CHECK(name.find('\n') == std::string::npos);
        FUZZ_CHECK(value.find('\n') == std::string::npos);
        FUZZ_CHECK(!value.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t count = std::min<std::size_t>(data[0] & 7u, size - 1);
    const bool fail_at_end = (data[0] & 0x80u) != 0;
    std::vector<std::size_t> pieces;
    for (std::size_t i = 1; i <= count; ++i)
        pieces.push_back(std::size_t{data[i]} + 1);
    const std::string answer(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);

    const outcome split = read_answer(answer, pieces, fail_at_end);
    check_shape(split, answer);
    FUZZ_CHECK(read_answer(answer, {}, false) == split);
    FUZZ_CHECK(read_answer(answer, {1}, !fail_at_end) == split);

    bool headers_known = true;
    const outcome expected = reference(answer, headers_known);
    FUZZ_CHECK(split.returned == expected.returned);
    FUZZ_CHECK(split.status == expected.status);
    FUZZ_CHECK(split.reason == expected.reason);
    FUZZ_CHECK(split.body == expected.body);
    if (headers_known)
        FUZZ_CHECK(split.headers == expected.headers);
    return 0;
}
