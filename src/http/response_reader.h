// Reading an HTTP/1.x answer over a connection it is handed: the wait for the answer to begin,
// the status line, the header lines up to the first empty one, and the body. The reader does no
// I/O of its own beyond the connection's wait and the stream buffer's receives, and keeps nothing
// between answers: what it read goes into a basic_response, whose keep_alive() then says whether
// the connection may carry another request.
//
// Lines end at LF; one CR before the LF is dropped, so CR LF and bare LF answers read alike.
// Where the body ends follows from the status and the field lines (http/message_framing.h), so a
// server that keeps the connection open after its answer does not hold the call. An interim 1xx
// answer is read and dropped, and the answer after it is read in its place. The phases share
// one line reader over one stream buffer, so bytes one phase has received are seen by the next;
// bytes received beyond the end of the answer stay in the buffer and are noted.
//
// Memory follows the bytes that came: the status line is taken apart as it streams past, keeping
// only its second and third words; a header line is held while it is split; the framing keeps
// no field line; chunk lines are never held.
#ifndef QUORVEL_HTTP_RESPONSE_READER_H
#define QUORVEL_HTTP_RESPONSE_READER_H

#include "failure/failure.h"
#include "http/answer_cut.h"
#include "http/line_reader.h"
#include "http/message_framing.h"
#include "http/response.h"
#include "socket/sockbuf.h"
#include "socket/socket_error.h"
#include "text/format_separator.h"
#include "text/lexical_cast.h"
#include "text/split.h"
#include "text/tokenizer.h"

#include <cstddef>
#include <locale>
#include <string_view>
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
            if (words_ == version_word && version_.size() < http11_version.size() + 1)
                version_ += c;
            else if (words_ == code_word)
                code += c;
            else if (words_ == reason_word)
                reason += c;
        }
    }

    // True when the line had at least version, code and reason.
    bool complete() const { return words_ >= reason_word; }

    // True when the line had at least version and code.
    bool has_code() const { return words_ >= code_word; }

    // True when the first word is "HTTP/1.1".
    bool http11() const { return version_ == http11_version; }

    // True when the line was empty once one CR is dropped.
    bool empty_line() const { return length_ == 0 || (length_ == 1 && last_ == '\r'); }

    std::string code;
    std::string reason;

private:
    static constexpr std::string_view http11_version = "HTTP/1.1";
    static constexpr int version_word = 1;
    static constexpr int code_word = 2;
    static constexpr int reason_word = 3;

    is_space space_;
    std::string version_; // as much of the first word as tells HTTP/1.1
    int words_ = 0;
    bool in_word_ = false;
    std::size_t length_ = 0;
    char last_ = 0;
};

} // namespace http_detail

// An empty body to read an answer into, of the kind `like` is. A body that holds its bytes starts
// anew; one that passes them on (http/body_stream.h) has its own, which keeps its destination.
template <class Body>
Body fresh_body(const Body&) {
    return Body();
}

// Reads answers for one connection into one basic_response. Connection is anything with
// wait_readable(long milliseconds), recv and truncated() in the manner of tcp::basic_socket, and
// timed_out(); Buffer is the basic_sockbuf its bytes come through.
template <class Connection, class Buffer, class Body>
class response_reader {
public:
    response_reader(Connection& from, Buffer& buffer, basic_response<Body>& into)
        : from_(from)
        , buffer_(buffer)
        , into_(into) {}

    // Waits at most `wait_ms` for the answer to begin (no wait when negative; bytes already in
    // the buffer need none), then reads it as into.form says into the response, whose fields are
    // cleared first. The answer ends where its framing says (http/message_framing.h has the
    // rule): interim 1xx answers are passed over, and only an answer without framing waits for
    // the peer's close. into.end says where the reading stopped.
    // True when a status line of at least three words (or two, as into.form allows) was read;
    // false when the wait ran out or no such line came. Throws answer_cut when the connection
    // ended before the framed end of the body (the fields then hold what came),
    // socket_error("select") when the wait fails and bad_lexical_cast when the status code is not
    // a number.
    bool read(long wait_ms);

private:
    using line_reader = basic_line_reader<Buffer>;

    bool read_status(line_reader& in, bool skip_empty_lines);
    bool read_headers(line_reader& in, framing_fields& framing);
    void read_body(line_reader& in, body_framer framer);
    void clear_answer();
    void spend_header_bytes(std::size_t bytes);

    Connection& from_;
    Buffer& buffer_;
    basic_response<Body>& into_;
    std::size_t header_left_ = largest_header_section; // of this read's header sections
};

// Counts bytes of a header section against the answer's budget; throws failed (too_large) once
// they would pass it, before they are kept.
template <class Connection, class Buffer, class Body>
void response_reader<Connection, Buffer, Body>::spend_header_bytes(std::size_t bytes) {
    if (bytes > header_left_)
        throw failed(failure_code::too_large, "Too large response headers: more than " +
                                                  std::to_string(largest_header_section) +
                                                  " bytes");
    header_left_ -= bytes;
}

template <class Connection, class Buffer, class Body>
void response_reader<Connection, Buffer, Body>::clear_answer() {
    into_.status = 0;
    into_.reason.clear();
    into_.headers.clear();
    into_.field_lines.clear();
    into_.http11 = false;
    into_.persistence = connection_fields();
}

template <class Connection, class Buffer, class Body>
bool response_reader<Connection, Buffer, Body>::read(long wait_ms) {
    clear_answer();
    into_.body.clear();
    into_.end = answer_end::not_read;
    into_.bytes_beyond = false;
    header_left_ = largest_header_section;

    if (wait_ms >= 0 && buffer_.get_next() == buffer_.get_end()) {
        const int ready = from_.wait_readable(wait_ms);
        if (ready < 0)
            throw socket_error("select");
        if (ready == 0) {
            into_.end = answer_end::wait_ran_out;
            return false;
        }
    }

    // Readable: data has arrived or the peer has closed. Every read from here on waits until
    // bytes come or the stream ends: the peer's close, a reset, or a receive that failed (its
    // time limit ran out). The end of the stream ends the answer as the framing rule says.
    line_reader in(buffer_);
    // Each pass reads one answer and takes at least one line off the stream.
    for (bool after_interim = false;; after_interim = true) {
        if (!read_status(in, after_interim)) {
            into_.field_lines.clear();
            return false;
        }
        framing_fields framing;
        const bool whole_head = read_headers(in, framing);
        if (!whole_head) {
            into_.end = answer_end::head_cut; // taken as far as it came
            return true;
        }
        if (!is_interim(into_.status)) {
            body_framer framer = framing.framer(into_.status, into_.http11);
            into_.persistence = framing.connection();
            read_body(in, framer);
            return true;
        }
        clear_answer();
    }
}

// Takes "<version> <code> <reason>..." apart at white space. A missing line or fewer than three
// words (two when the form makes the reason optional) leave status 0 and return false; a code
// that is not a number throws bad_lexical_cast.
// Between answers, empty lines are passed over first.
template <class Connection, class Buffer, class Body>
bool response_reader<Connection, Buffer, Body>::read_status(line_reader& in,
                                                            bool skip_empty_lines) {
    std::string& field_lines = into_.field_lines;
    const bool keep = into_.form.keep_field_lines;
    for (;;) {
        const std::size_t kept = field_lines.size();
        http_detail::status_words words;
        const bool got = in.read_line_in_runs([&](const char* data, std::size_t size) {
            spend_header_bytes(size);
            words(data, size);
            if (keep)
                field_lines.append(data, size);
        });
        if (!got) {
            into_.end = answer_end::nothing_came;
            return false;
        }
        spend_header_bytes(1); // its LF
        if (skip_empty_lines && words.empty_line()) {
            field_lines.resize(kept);
            continue;
        }
        if (keep) {
            if (field_lines.size() > kept && field_lines.back() == '\r')
                field_lines.pop_back();
            field_lines += '\n';
        }
        if (!(into_.form.reason_optional ? words.has_code() : words.complete())) {
            into_.end = answer_end::no_status_line;
            return false;
        }
        into_.status = lexical_cast<int>(words.code);
        into_.reason = std::move(words.reason);
        into_.http11 = words.http11();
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
template <class Connection, class Buffer, class Body>
bool response_reader<Connection, Buffer, Body>::read_headers(line_reader& in,
                                                             framing_fields& framing) {
    const format_separator<char> separator("%s: %s");
    basic_tokenizer<format_separator<char>, std::string, std::vector<std::string>> fields(
        separator);

    std::string line;
    const auto take_run = [&](const char* data, std::size_t size) {
        spend_header_bytes(size);
        line.append(data, size);
    };
    for (;;) {
        line.clear();
        if (!in.read_line_in_runs(take_run))
            break;
        spend_header_bytes(1); // its LF
        http_detail::drop_cr(line);
        if (line.empty())
            return !in.ended();
        if (into_.form.keep_field_lines)
            into_.field_lines.append(line).append(1, '\n');
        framing.add_line(line);
        const std::size_t separator = line.find(": ");
        if (separator == std::string::npos)
            continue; // no ": ", so never a name and a value
        if (line.find_first_of(" :") == separator && separator + 2 < line.size()) {
            // A plain line: the name is all before ": " and the value the whole rest. The line
            // itself becomes the value, so a long one is not copied.
            std::string name = line.substr(0, separator);
            line.erase(0, separator + 2);
            into_.headers[std::move(name)] = std::move(line);
            continue;
        }
        fields.assign(line);
        if (fields.size() == 2)
            into_.headers[std::move(fields.at(0))] = std::move(fields.at(1));
        fields.reset();
    }
    return false;
}

// Reads the body up to the end `framer` finds, or the end of the stream, as the form says. A body
// cut short throws answer_cut with the reason: the time limit, a stream cut off (a TLS stream
// without its closing alert), or the peer's close.
template <class Connection, class Buffer, class Body>
void response_reader<Connection, Buffer, Body>::read_body(line_reader& in, body_framer framer) {
    if (into_.form.no_body) {
        into_.end = answer_end::framed;
        into_.bytes_beyond = buffer_.get_next() != buffer_.get_end();
        return;
    }
    framer.limit_trailers(header_left_);
    Body collected = fresh_body(into_.body);
    if (into_.form.raw_body)
        in.read_raw_body(collected, framer);
    else
        in.read_body(collected, framer);
    into_.body = std::move(collected);
    if (framer.trailers_too_large())
        spend_header_bytes(header_left_ + 1);
    const bool complete = framer.complete();
    // A body cut short: by a receive that gave up for lack of time, a stream cut off (a TLS
    // stream without close_notify), the peer's close, or a chunked body that broke its framing.
    // The messages are curl's for the same failures.
    const bool cut_off = !complete && from_.truncated();
    if (framer.awaits_end() || (into_.form.raw_body && framer.broken()) || cut_off) {
        if (from_.timed_out())
            throw answer_cut(failure_code::timed_out, "Operation timed out");
        if (framer.awaits_end())
            throw answer_cut("transfer closed with outstanding read data remaining");
        if (cut_off)
            throw answer_cut(failure_code::receive_failed,
                             "Recv failure: the TLS stream ended without close_notify");
        throw answer_cut(failure_code::receive_failed,
                         "Malformed encoding found in chunked-encoding");
    }
    into_.end = complete ? answer_end::framed : answer_end::stream_end;
    into_.bytes_beyond = complete && buffer_.get_next() != buffer_.get_end();
}

} // namespace quorvel

#endif // QUORVEL_HTTP_RESPONSE_READER_H
