// The response reader on arbitrary answers, delivered by a scripted socket in pieces whose sizes
// come from the input itself, so that lines, CR LF pairs and the putback bytes straddle refills.
//
// Input: byte 0 holds the piece count in its low 3 bits, and the reading in its others: bit 3
// keeps the field lines, bit 4 reads the answer to a HEAD (no body), bit 5 takes the body raw,
// bit 6 makes the socket report its stream cut off, bit 7 ends the script with a failed receive
// instead of a close. Then one byte per piece size (size = byte + 1, the last size repeating);
// the rest is the answer.
//
// Each answer is read three times (the derived pieces, whole, one byte at a time from a peer that
// then holds the connection open) and every read must equal a plain reference reading of the
// same bytes, made line by line over the whole answer: lines end at LF; the status line needs
// three words of non-white-space (two in HttpRequest's form, raw body and field lines, where the
// reason is optional); the code reads like strtol in decimal within 32 bits; header
// lines run to the first line that is empty once one CR is dropped; a 1xx other than 101 whose
// header section ended is dropped, and the next answer read after any empty lines; the body is
// the bytes its framing gives (none for 1xx, 204, 304 and HEAD, the chunks up to the last one
// and its trailers in an HTTP/1.1 answer, the Content-Length when no Transfer-Encoding came, else
// everything to the close), taken as lines with one
// CR dropped and an LF added, or raw with chunked bodies decoded. The framing is found from the
// field lines themselves: names in any case, blanks after the colon optional, folded lines
// joined, every Content-Length value equal. A framed body the bytes end before its end, a raw
// chunked body that breaks its structure, and a body read to the close of a stream cut off all
// fail as cut. When the framing ends the answer before the bytes run out, the held-open read
// must take exactly the bytes up to that end, one receive each, and never ask for more.
#include "fuzz_check.h"
#include "http/answer_cut.h"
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

enum class result { yes, no, bad_cast, cut };

struct outcome {
    result returned = result::no;
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers; // in map order
    std::string body;
    std::string field_lines;

    bool operator==(const outcome& other) const {
        return returned == other.returned && status == other.status && reason == other.reason &&
               headers == other.headers && body == other.body && field_lines == other.field_lines;
    }
};

struct reading {
    outcome got;
    std::size_t receives = 0;
    int past_held_end = 0;
};

reading read_answer(const std::string& answer, std::vector<std::size_t> pieces, script_end end,
                    const quorvel::answer_form& form, bool truncated) {
    http client("fuzz.test", 80);
    client.script(answer, std::move(pieces), end);
    client.truncated_end = truncated;
    client.form = form;
    reading out;
    out.receives = 0;
    try {
        out.got.returned = client.read_response(-1) ? result::yes : result::no;
        out.got.status = client.status;
        out.got.reason = client.reason;
        out.got.headers.assign(client.headers.begin(), client.headers.end());
        out.got.body = client.body;
        out.got.field_lines = client.field_lines;
    } catch (const quorvel::bad_lexical_cast&) {
        out.got.returned = result::bad_cast;
        FUZZ_CHECK(client.status == 0);
    } catch (const quorvel::answer_cut&) {
        out.got.returned = result::cut; // nothing of a cut answer is handed on
    }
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

bool is_token_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

// What a piece of text is worth as the start of some construct.
enum class verdict { whole, prefix, bad };

// Checks the extensions after a chunk size, from `i` to the end of `text` (the line without its
// line end): whole when they are complete as they stand, prefix when more bytes could still make
// them complete, bad when nothing can.
verdict check_extensions(const std::string& text, std::size_t i) {
    const std::size_t n = text.size();
    const auto skip_blanks = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t'))
            ++i;
    };
    for (;;) {
        skip_blanks();
        if (i == n)
            return verdict::whole;
        if (text[i] != ';')
            return verdict::bad;
        ++i;
        skip_blanks();
        if (i == n)
            return verdict::prefix;
        if (!is_token_char(text[i]))
            return verdict::bad;
        while (i < n && is_token_char(text[i]))
            ++i;
        skip_blanks();
        if (i == n)
            return verdict::whole;
        if (text[i] != '=')
            continue;
        ++i;
        skip_blanks();
        if (i == n)
            return verdict::prefix;
        if (text[i] == '"') {
            for (++i;;) {
                if (i == n)
                    return verdict::prefix;
                const auto c = static_cast<unsigned char>(text[i]);
                if (c == '"') {
                    ++i;
                    break;
                }
                const bool visible = c == '\t' || c == ' ' || c >= 0x80 || (c > 0x20 && c < 0x7F);
                if (!visible)
                    return verdict::bad;
                if (c == '\\' && ++i == n)
                    return verdict::prefix;
                if (c == '\\') {
                    const auto escaped = static_cast<unsigned char>(text[i]);
                    if (!(escaped == '\t' || escaped == ' ' || escaped >= 0x80 ||
                          (escaped > 0x20 && escaped < 0x7F)))
                        return verdict::bad;
                }
                ++i;
            }
        } else if (is_token_char(text[i])) {
            while (i < n && is_token_char(text[i]))
                ++i;
        } else {
            return verdict::bad;
        }
    }
}

// A chunk-size line without its LF (`complete` false: the bytes ended before one came): whole,
// prefix or bad as above, and the size when whole.
verdict check_size_line(std::string line, bool complete, std::uint64_t& size) {
    if (complete) {
        drop_cr(line);
    } else if (!line.empty() && line.back() == '\r') {
        // The start of the line end: only LF may follow, so the line is worth what it would be
        // with that LF (its one CR dropped there, never a second one before it).
        return check_size_line(line, true, size) == verdict::whole ? verdict::prefix : verdict::bad;
    }
    const std::size_t digits =
        std::min(line.find_first_not_of("0123456789abcdefABCDEF"), line.size());
    const std::string hex = line.substr(0, digits);
    const std::size_t significant = hex.find_first_not_of('0');
    if (significant != std::string::npos && hex.size() - significant > 16)
        return verdict::bad;
    if (digits == 0)
        return !complete && line.empty() ? verdict::prefix : verdict::bad;
    const verdict rest = check_extensions(line, digits);
    if (rest == verdict::bad || (complete && rest == verdict::prefix))
        return verdict::bad;
    size = significant == std::string::npos ? 0 : std::stoull(hex, nullptr, 16);
    return complete ? verdict::whole : verdict::prefix;
}

// How a chunked body in `rest` ends: whole (`end` bytes of `rest`, its data in `data`), prefix
// (the bytes end before the chunks do) or bad (its structure breaks, so only the close ends it).
verdict chunked_end(const std::string& rest, std::size_t& end, std::string& data) {
    std::size_t at = 0;
    std::string line;
    for (;;) {
        const bool complete = rest.find('\n', at) != std::string::npos;
        line = rest.substr(at, complete ? rest.find('\n', at) - at : std::string::npos);
        std::uint64_t size = 0;
        const verdict size_line = check_size_line(line, complete, size);
        if (size_line != verdict::whole)
            return size_line;
        at += line.size() + 1;
        if (size == 0)
            break;
        if (rest.size() - at < size)
            return verdict::prefix;
        data += rest.substr(at, size);
        at += size;
        if (at == rest.size() || (rest[at] == '\r' && at + 1 == rest.size()))
            return verdict::prefix;
        if (rest[at] == '\r' && rest[at + 1] == '\n')
            at += 2;
        else if (rest[at] == '\n')
            at += 1;
        else
            return verdict::bad;
    }
    // Trailer lines up to an empty one.
    for (;;) {
        if (rest.find('\n', at) == std::string::npos || !next_line(rest, at, line))
            return verdict::prefix;
        if (line.empty() || line == "\r") {
            end = at;
            return verdict::whole;
        }
    }
}

// What the field lines of one header section say about framing.
struct framing_lines {
    std::vector<std::pair<std::string, std::string>> fields; // lower-case name, value; folds joined

    void add(const std::string& line) {
        if (line[0] == ' ' || line[0] == '\t') {
            if (!fields.empty() && !fields.back().first.empty())
                fields.back().second += " " + trim_blanks(line);
            return;
        }
        const std::size_t colon = line.find(':');
        const std::string name = colon == std::string::npos ? "" : lower(line.substr(0, colon));
        if (name == "content-length" || name == "transfer-encoding")
            fields.emplace_back(name, trim_blanks(line.substr(colon + 1)));
        else
            fields.emplace_back("", "");
    }
};

// How the body of an answer ends, for `status`, its field lines and the bytes `rest` after its
// header section.
struct body_end {
    enum { empty, length, chunked, close } how = close;
    std::uint64_t size = 0;
};

body_end frame(int status, bool http11, const framing_lines& lines) {
    body_end out;
    if ((status >= 100 && status <= 199) || status == 204 || status == 304) {
        out.how = body_end::empty;
        return out;
    }
    bool codings = false;
    std::string final_coding;
    bool lengths = false;
    bool lengths_agree = true;
    for (const auto& [name, value] : lines.fields) {
        if (name == "transfer-encoding") {
            codings = true;
            for (const std::string& coding : comma_list(value))
                if (!coding.empty())
                    final_coding = lower(coding);
        } else if (name == "content-length") {
            std::uint64_t length = 0;
            if (!content_length(value, length) || (lengths && length != out.size))
                lengths_agree = false;
            out.size = length;
            lengths = true;
        }
    }
    // Transfer-Encoding in an answer that is not HTTP/1.1 is faulty framing: to the close.
    if (codings)
        out.how = final_coding == "chunked" && http11 ? body_end::chunked : body_end::close;
    else if (lengths && lengths_agree)
        out.how = body_end::length;
    return out;
}

// The body as lines with one CR dropped and an LF after each.
std::string as_lines(const std::string& bytes) {
    std::string out;
    std::string line;
    std::size_t at = 0;
    while (next_line(bytes, at, line)) {
        drop_cr(line);
        out += line;
        out += '\n';
    }
    return out;
}

struct reading_options {
    quorvel::answer_form form;
    bool truncated = false;
};

// The reference reading. `headers_known` is false when some header line is neither plain nor
// free of colons, so that only the structural properties of the headers can be checked.
// `framed_end` is the offset where the answer ended without the close, 0 when only the close
// ends it; `reads_to_close` is false when the reading gives up before the close.
outcome reference(const std::string& answer, const reading_options& how, bool& headers_known,
                  std::size_t& framed_end, bool& reads_to_close) {
    const outcome cut{result::cut, 0, "", {}, "", ""};
    outcome out;
    framed_end = 0;
    reads_to_close = true;
    std::size_t at = 0;
    for (bool after_interim = false;; after_interim = true) {
        out = outcome{};
        headers_known = true;
        std::string status_line;
        do {
            if (!next_line(answer, at, status_line))
                return outcome{};
        } while (after_interim && (status_line.empty() || status_line == "\r"));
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
        if (words.size() < (how.form.reason_optional ? 2u : 3u))
            return outcome{};
        int code = 0;
        if (!read_code(words[1], code))
            return outcome{result::bad_cast, 0, "", {}, "", ""};
        out.returned = result::yes;
        out.status = code;
        out.reason = words.size() > 2 ? words[2] : "";
        if (how.form.keep_field_lines) {
            drop_cr(status_line);
            out.field_lines = status_line + "\n";
        }

        std::map<std::string, std::string, quorvel::header_name_less> headers;
        framing_lines lines;
        bool ended = false;
        std::string line;
        while (next_line(answer, at, line)) {
            drop_cr(line);
            if (line.empty()) {
                ended = true;
                break;
            }
            if (how.form.keep_field_lines)
                out.field_lines += line + "\n";
            lines.add(line);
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
        if (code >= 100 && code <= 199 && code != 101)
            continue;

        const std::string rest = answer.substr(at);
        body_end end = frame(code, words[0] == "HTTP/1.1", lines);
        if (how.form.no_body)
            end.how = body_end::empty;
        std::string raw;
        switch (end.how) {
        case body_end::empty:
            framed_end = at;
            return out;
        case body_end::length:
            if (rest.size() < end.size)
                return cut;
            framed_end = at + end.size;
            raw = rest.substr(0, end.size);
            out.body = how.form.raw_body ? raw : as_lines(raw);
            return out;
        case body_end::chunked: {
            std::size_t size = 0;
            std::string data;
            const verdict chunks = chunked_end(rest, size, data);
            if (chunks == verdict::prefix)
                return cut;
            if (chunks == verdict::bad && how.form.raw_body) {
                reads_to_close = false; // it gives up where the structure broke
                return cut;
            }
            if (chunks == verdict::whole) {
                framed_end = at + size;
                out.body = how.form.raw_body ? data : as_lines(rest.substr(0, size));
                return out;
            }
            break; // only the close ends it
        }
        case body_end::close:
            break;
        }
        if (how.truncated)
            return cut;
        out.body = how.form.raw_body ? rest : as_lines(rest);
        return out;
    }
}

// A body line that ended in two CRs keeps one, so "\r\n" may appear in a body only where the
// answer held "\r\r".
void check_shape(const outcome& got, const std::string& answer, const reading_options& how) {
    if (got.returned != result::yes) {
        FUZZ_CHECK(got.status == 0);
        FUZZ_CHECK(got.reason.empty());
        FUZZ_CHECK(got.headers.empty());
        FUZZ_CHECK(got.body.empty());
        FUZZ_CHECK(got.field_lines.empty());
    }
    if (!how.form.raw_body) {
        FUZZ_CHECK(got.body.empty() || got.body.back() == '\n');
        // A body cut short by its framing may end in two CRs anywhere in the answer.
        const bool doubled_cr = answer.find("\r\r") != std::string::npos;
        if (!doubled_cr)
            FUZZ_CHECK(got.body.find("\r\n") == std::string::npos);
    }
    FUZZ_CHECK(got.body.size() <= answer.size() + 1);
    FUZZ_CHECK(got.field_lines.empty() || got.field_lines.back() == '\n');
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
    reading_options how;
    how.form.keep_field_lines = (data[0] & 0x08u) != 0;
    how.form.no_body = (data[0] & 0x10u) != 0;
    how.form.raw_body = (data[0] & 0x20u) != 0;
    // HttpRequest's form: the body raw, the field lines kept, the reason phrase optional.
    how.form.reason_optional = how.form.raw_body && how.form.keep_field_lines;
    how.truncated = (data[0] & 0x40u) != 0;
    const bool fail_at_end = (data[0] & 0x80u) != 0;
    std::vector<std::size_t> pieces;
    for (std::size_t i = 1; i <= count; ++i)
        pieces.push_back(std::size_t{data[i]} + 1);
    const std::string answer(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);

    const reading split =
        read_answer(answer, pieces, fail_at_end ? script_end::fail : script_end::close, how.form,
                    how.truncated);
    check_shape(split.got, answer, how);
    FUZZ_CHECK(read_answer(answer, {}, script_end::close, how.form, how.truncated).got ==
               split.got);
    const reading held = read_answer(answer, {1}, script_end::hold_open, how.form, how.truncated);
    FUZZ_CHECK(held.got == split.got);

    bool headers_known = true;
    std::size_t framed_end = 0;
    bool reads_to_close = true;
    const outcome expected = reference(answer, how, headers_known, framed_end, reads_to_close);
    FUZZ_CHECK(split.got.returned == expected.returned);
    FUZZ_CHECK(split.got.status == expected.status);
    FUZZ_CHECK(split.got.reason == expected.reason);
    FUZZ_CHECK(split.got.body == expected.body);
    FUZZ_CHECK(split.got.field_lines == expected.field_lines);
    if (headers_known)
        FUZZ_CHECK(split.got.headers == expected.headers);
    if (framed_end != 0) {
        FUZZ_CHECK(held.past_held_end == 0);
        FUZZ_CHECK(held.receives == framed_end);
    } else if (reads_to_close &&
               (expected.returned == result::yes || expected.returned == result::cut)) {
        FUZZ_CHECK(held.past_held_end > 0);
    }
    return 0;
}
