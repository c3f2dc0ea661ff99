// Reading an HTTP/1.x answer into basic_http: the wait for the answer to begin, the status line,
// the header lines up to the first empty one, and the body.
//
// Lines end at LF; one CR before the LF is dropped, so CR LF and bare LF answers read alike.
// Where the body ends follows from the status and the field lines (http/message_framing.h), so a
// server that keeps the connection open after its answer does not hold the call. An interim 1xx
// answer is read and dropped, and the answer after it is read in its place. The phases share
// one line reader over one stream buffer, so bytes one phase has received are seen by the next;
// bytes received beyond the end of the answer are ignored.
//
// Memory follows the bytes that came: the status line is taken apart as it streams past, keeping
// only its second and third words; a header line is held while it is split; the framing keeps
// no field line; chunk lines are never held.
// Included by http/http.h only.

#include "http/answer_cut.h"
#include "http/line_reader.h"
#include "http/message_framing.h"
#include "socket/platform.h"
#include "socket/sockbuf.h"
#include "socket/socket_error.h"
#include "text/format_separator.h"
#include "text/lexical_cast.h"
#include "text/split.h"
#include "text/tokenizer.h"

#include <cstddef>
#include <locale>
#include <utility>
#include <vector>

namespace quorvel {
namespace http_detail {

// Drops one trailing CR, the rest of a CR LF line end.
inline void drop_cr(std::string& line) {
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

// The words of a status line handed over in runs, split at white space as the classic locale
// has it (blank, tab, LF, VT, FF, CR). Only the second word (the code) and the third (the
// reason) are kept; the first is only counted, and after the third nothing is looked at.
class status_words {
public:
    status_words()
        : space_(std::locale::classic()) {}

    void operator()(const char* data, std::size_t size) {
        if (size == 0)
            return;
        length_ += size;
        last_ = data[size - 1];
        for (std::size_t i = 0; i < size && words_ <= reason_word; ++i) {
            const char c = data[i];
            if (space_(c)) {
                in_word_ = false;
                continue;
            }
            if (!in_word_) {
                in_word_ = true;
                ++words_;
            }
            if (words_ == code_word)
                code += c;
            else if (words_ == reason_word)
                reason += c;
        }
    }

    // True when the line had at least version, code and reason.
    bool complete() const { return words_ >= reason_word; }

    // True when the line was empty once one CR is dropped.
    bool empty_line() const { return length_ == 0 || (length_ == 1 && last_ == '\r'); }

    std::string code;
    std::string reason;

private:
    static constexpr int code_word = 2;
    static constexpr int reason_word = 3;

    is_space space_;
    int words_ = 0;
    bool in_word_ = false;
    std::size_t length_ = 0;
    char last_ = 0;
};

} // namespace http_detail

template <class Socket, class Body>
bool basic_http<Socket, Body>::read_response(double seconds) {
    status = 0;
    reason.clear();
    headers.clear();
    body.clear();
    field_lines.clear();

    // NaN fails this test as well as negative limits: both read at once without waiting.
    if (seconds >= 0) {
        const wait_limit limit = split_wait_limit(seconds);
        const int ready = this->wait_readable(wait_milliseconds(limit));
        if (ready < 0)
            throw socket_error("select");
        if (ready == 0)
            return false;
    }

    // Readable: data has arrived or the peer has closed. Every read from here on waits until
    // bytes come or the stream ends: the peer's close, a reset, or a receive that failed (its
    // time limit ran out). The end of the stream ends the answer as the framing rule says.
    basic_sockbuf<Socket> buffer(*this);
    line_reader in(buffer);
    // Each pass reads one answer and takes at least one line off the stream.
    for (bool after_interim = false;; after_interim = true) {
        if (!read_status(in, after_interim)) {
            field_lines.clear();
            return false;
        }
        framing_fields framing;
        const bool whole_head = read_headers(in, framing);
        if (!whole_head)
            return true; // cut short in its header section: taken as far as it came
        if (!is_interim(status)) {
            read_body(in, framing.framer(status));
            return true;
        }
        status = 0;
        reason.clear();
        headers.clear();
        field_lines.clear();
    }
}

// Takes "<version> <code> <reason>..." apart at white space. A missing line or fewer than three
// words leave status 0 and return false; a code that is not a number throws bad_lexical_cast.
// Between answers, empty lines are passed over first.
template <class Socket, class Body>
bool basic_http<Socket, Body>::read_status(line_reader& in, bool skip_empty_lines) {
    for (;;) {
        const std::size_t kept = field_lines.size();
        http_detail::status_words words;
        const bool got = in.read_line_in_runs([&](const char* data, std::size_t size) {
            words(data, size);
            if (form.keep_field_lines)
                field_lines.append(data, size);
        });
        if (!got)
            return false;
        if (skip_empty_lines && words.empty_line()) {
            field_lines.resize(kept);
            continue;
        }
        if (form.keep_field_lines) {
            if (field_lines.size() > kept && field_lines.back() == '\r')
                field_lines.pop_back();
            field_lines += '\n';
        }
        if (!words.complete())
            return false;
        status = lexical_cast<int>(words.code);
        reason = std::move(words.reason);
        return true;
    }
}

// Stores each "Name: value" line up to the first empty line (or the end of the connection), split
// by the format "%s: %s": the value is everything after the first ": ", so values may hold ": "
// themselves; lines that do not give exactly a name and a non-empty value are passed over. Two
// kinds of line need no tokenizer, which gives them the same reading: one without ": " never
// splits in two, and a plain one (a name free of blanks and colons, ": ", a value) splits there.
// Every line also goes to `framing`. True when the section ended with its empty line, LF
// included.
template <class Socket, class Body>
bool basic_http<Socket, Body>::read_headers(line_reader& in, framing_fields& framing) {
    const format_separator<char> separator("%s: %s");
    basic_tokenizer<format_separator<char>, std::string, std::vector<std::string>> fields(
        separator);

    std::string line;
    while (in.read_line(line)) {
        http_detail::drop_cr(line);
        if (line.empty())
            return !in.ended();
        if (form.keep_field_lines)
            field_lines.append(line).append(1, '\n');
        framing.add_line(line);
        const std::size_t separator = line.find(": ");
        if (separator == std::string::npos)
            continue; // no ": ", so never a name and a value
        if (line.find_first_of(" :") == separator && separator + 2 < line.size()) {
            // A plain line: the name is all before ": " and the value the whole rest. The line
            // itself becomes the value, so a long one is not copied.
            std::string name = line.substr(0, separator);
            line.erase(0, separator + 2);
            headers[std::move(name)] = std::move(line);
            continue;
        }
        fields.assign(line);
        if (fields.size() == 2)
            headers[std::move(fields.at(0))] = std::move(fields.at(1));
        fields.reset();
    }
    return false;
}

// Reads the body up to the end `framer` finds, or the end of the stream, as `form` says.
template <class Socket, class Body>
void basic_http<Socket, Body>::read_body(line_reader& in, body_framer framer) {
    if (form.no_body)
        return;
    Body collected;
    if (form.raw_body)
        in.read_raw_body(collected, framer);
    else
        in.read_body(collected, framer);
    body = std::move(collected);
    if (framer.awaits_end())
        throw answer_cut("the connection ended before the framed end of the body");
    if (form.raw_body && framer.broken())
        throw answer_cut("the chunked body broke its framing");
    if (!framer.complete() && this->truncated())
        throw answer_cut("the stream was cut off before the body's end");
}

} // namespace quorvel
