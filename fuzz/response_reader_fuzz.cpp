// The response reader on arbitrary answers, delivered by a scripted socket in pieces whose sizes
// come from the input itself, so that lines, CR LF pairs and the putback bytes straddle refills.
//
// Input: byte 0 holds the piece count in its low 3 bits and, in bit 7, whether the socket ends
// with a failed receive instead of a close; then one byte per piece size (size = byte + 1, the
// last size repeating); the rest is the answer.
//
// Each answer is read three times (the derived pieces, whole, one byte at a time from a peer that
// then holds the connection open) and every read must equal a plain reference reading of the
// same bytes: lines end at LF; the status line needs three words of non-white-space; the code
// reads like strtol in decimal within 32 bits; header lines run to the first line that is empty
// once one CR is dropped; the body is the bytes its framing gives (none for 204 and 304, the
// chunks up to the last one and its trailers, the Content-Length, else everything to the close),
// taken as lines with one CR dropped and an LF added. When the framing ends the answer before the
// bytes run out, the held-open read must take exactly the bytes up to that end, one receive
// each, and never ask for more.
#include "fuzz_check.h"
#include "http/http.h"
#include "support/scripted_socket.h"
#include "text/lexical_cast.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using quorvel::test::script_end;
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

struct reading {
    outcome got;
    std::size_t receives = 0;
    int past_held_end = 0;
};

reading read_answer(const std::string& answer, std::vector<std::size_t> pieces, script_end end) {
    http client("fuzz.test", 80);
    client.script(answer, std::move(pieces), end);
    reading out;
    try {
        out.got.returned = client.read_response(-1) ? result::yes : result::no;
    } catch (const quorvel::bad_lexical_cast&) {
        out.got.returned = result::bad_cast;
    }
    out.got.status = client.status;
    out.got.reason = client.reason;
    out.got.headers.assign(client.headers.begin(), client.headers.end());
    out.got.body = client.body;
    out.receives = client.recv_sizes.size();
    out.past_held_end = client.recv_past_held_end;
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

// The next line of `text` from `at` (without its LF) and the offset after it; false at the end.
bool next_line(const std::string& text, std::size_t& at, std::string& line) {
    if (at >= text.size())
        return false;
    const std::size_t lf = text.find('\n', at);
    const std::size_t end = lf == std::string::npos ? text.size() : lf;
    line = text.substr(at, end - at);
    at = lf == std::string::npos ? text.size() : lf + 1;
    return true;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string trim_blanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> comma_list(const std::string& value) {
    std::vector<std::string> elements;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        elements.push_back(trim_blanks(value.substr(start, comma - start)));
        if (comma == std::string::npos)
            return elements;
        start = comma + 1;
    }
}

// A Content-Length value: equal numbers of 1 to 20 digits that fit in 64 bits.
bool content_length(const std::string& value, std::uint64_t& length) {
    std::string agreed;
    for (const std::string& element : comma_list(value)) {
        if (element.empty() || element.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const std::size_t first = element.find_first_not_of('0');
        const std::string digits = first == std::string::npos ? "0" : element.substr(first);
        if (digits.size() > 20 || (digits.size() == 20 && digits > "18446744073709551615"))
            return false;
        if (!agreed.empty() && digits != agreed)
            return false;
        agreed = digits;
    }
    length = std::stoull(agreed);
    return true;
}

// How many bytes of `rest` a chunked body takes; false when its chunks are malformed or do not
// end within `rest`, so that only the close ends it.
bool chunked_end(const std::string& rest, std::size_t& end) {
    std::size_t at = 0;
    std::string line;
    for (;;) {
        if (rest.find('\n', at) == std::string::npos || !next_line(rest, at, line))
            return false;
        drop_cr(line);
        // Hexadecimal digits, then blanks, then nothing or ';' and extensions.
        const std::size_t digits =
            std::min(line.find_first_not_of("0123456789abcdefABCDEF"), line.size());
        if (digits == 0)
            return false;
        const std::size_t after_blanks = line.find_first_not_of(" \t", digits);
        if (after_blanks != std::string::npos && line[after_blanks] != ';')
            return false;
        const std::string hex = line.substr(0, digits);
        const std::size_t significant = hex.find_first_not_of('0');
        if (significant != std::string::npos && hex.size() - significant > 16)
            return false;
        const std::uint64_t size =
            significant == std::string::npos ? 0 : std::stoull(hex, nullptr, 16);
        if (size == 0)
            break;
        if (rest.size() - at <= size)
            return false;
        at += size;
        if (rest[at] == '\r') {
            if (at + 1 >= rest.size() || rest[at + 1] != '\n')
                return false;
            at += 2;
        } else if (rest[at] == '\n') {
            at += 1;
        } else {
            return false;
        }
    }
    // Trailer lines up to an empty one.
    for (;;) {
        if (rest.find('\n', at) == std::string::npos || !next_line(rest, at, line))
            return false;
        if (line.empty() || line == "\r") {
            end = at;
            return true;
        }
    }
}

// The body's bytes among `rest`, the bytes after the header section, for an answer with
// `status` and `headers`: how many, and whether the framing ended the answer before the close.
std::size_t framed_size(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                        const std::string& rest, bool& framed) {
    framed = false;
    if (status == 204 || status == 304) {
        framed = true;
        return 0;
    }
    if (status >= 100 && status <= 199)
        return rest.size();
    std::vector<std::string> codings;
    std::vector<std::string> lengths;
    for (const auto& [name, value] : headers) {
        if (lower(name) == "transfer-encoding")
            codings.push_back(value);
        else if (lower(name) == "content-length")
            lengths.push_back(value);
    }
    if (!codings.empty()) {
        std::size_t end = 0;
        if (codings.size() == 1 && lower(comma_list(codings[0]).back()) == "chunked" &&
            chunked_end(rest, end)) {
            framed = true;
            return end;
        }
        return rest.size();
    }
    std::uint64_t length = 0;
    if (lengths.size() == 1 && content_length(lengths[0], length) && length <= rest.size()) {
        framed = true;
        return static_cast<std::size_t>(length);
    }
    return rest.size();
}

// The reference reading. `headers_known` is false when some header line is neither plain nor
// free of colons, so that only the structural properties of the headers can be checked; the body
// is then framed by `reader_headers`, what the reader made of them. `body_start` is the offset
// of the body (the end of the answer when the header section did not end), `framed_end` the
// offset where the framing ended the answer, 0 when only the close ends it.
outcome reference(const std::string& answer,
                  const std::vector<std::pair<std::string, std::string>>& reader_headers,
                  bool& headers_known, std::size_t& framed_end) {
    outcome out;
    headers_known = true;
    framed_end = 0;
    std::size_t at = 0;
    std::string status_line;
    if (!next_line(answer, at, status_line))
        return out;
    std::vector<std::string> words;
    std::string word;
    for (char c : status_line + " ") {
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
    bool ended = false;
    std::string line;
    while (next_line(answer, at, line)) {
        drop_cr(line);
        if (line.empty()) {
            ended = true;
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
    // An empty line without its LF ends the header section only because the bytes ended.
    if (!ended || answer[at - 1] != '\n')
        return out;

    const std::string rest = answer.substr(at);
    bool framed = false;
    const std::size_t size =
        framed_size(code, headers_known ? out.headers : reader_headers, rest, framed);
    if (framed)
        framed_end = at + size;
    const std::string body = rest.substr(0, size);
    std::size_t body_at = 0;
    while (next_line(body, body_at, line)) {
        drop_cr(line);
        out.body += line;
        out.body += '\n';
    }
    return out;
}

// A body line that ended in two CRs keeps one, so "\r\n" may appear in a body only where the
// answer held "\r\r".
void check_shape(const outcome& got, const std::string& answer) {
    if (got.returned != result::yes) {
        FUZZ_CHECK(got.status == 0);
        FUZZ_CHECK(got.reason.empty());
        FUZZ_CHECK(got.headers.empty());
        FUZZ_CHECK(got.body.empty());
    }
    FUZZ_CHECK(got.body.empty() || got.body.back() == '\n');
    // A body cut short by its framing may end in two CRs anywhere in the answer.
    const bool doubled_cr = answer.find("\r\r") != std::string::npos;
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

    const reading split =
        read_answer(answer, pieces, fail_at_end ? script_end::fail : script_end::close);
    check_shape(split.got, answer);
    FUZZ_CHECK(read_answer(answer, {}, script_end::close).got == split.got);
    const reading held = read_answer(answer, {1}, script_end::hold_open);
    FUZZ_CHECK(held.got == split.got);

    bool headers_known = true;
    std::size_t framed_end = 0;
    const outcome expected = reference(answer, split.got.headers, headers_known, framed_end);
    FUZZ_CHECK(split.got.returned == expected.returned);
    FUZZ_CHECK(split.got.status == expected.status);
    FUZZ_CHECK(split.got.reason == expected.reason);
    FUZZ_CHECK(split.got.body == expected.body);
    if (headers_known)
        FUZZ_CHECK(split.got.headers == expected.headers);
    if (framed_end != 0) {
        FUZZ_CHECK(held.past_held_end == 0);
        FUZZ_CHECK(held.receives == framed_end);
    } else if (expected.returned == result::yes) {
        FUZZ_CHECK(held.past_held_end > 0);
    }
    return 0;
}
