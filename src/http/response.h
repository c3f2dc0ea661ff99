// One answer as a reader leaves it: status, reason, header fields and body, how it was asked to
// be taken, and how it ended, which tells whether its connection may carry another request.
#ifndef QUORVEL_HTTP_RESPONSE_H
#define QUORVEL_HTTP_RESPONSE_H

#include "http/message_framing.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace quorvel {

// Orders header names byte by byte as unsigned bytes; a name that is a prefix of another sorts
// first. Letter case is significant, so "Host" and "host" are two names and "Host" comes first.
struct header_name_less {
    bool operator()(const std::string& a, const std::string& b) const noexcept {
        const std::size_t common = a.size() < b.size() ? a.size() : b.size();
        // memcmp compares as unsigned char, so 0x80 and above sort after every ASCII byte.
        const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
        return order != 0 ? order < 0 : a.size() < b.size();
    }
};

using header_map = std::map<std::string, std::string, header_name_less>;

// The most bytes the header sections of one answer may take, line ends included: the status
// line and field lines of the answer and of any interim answers before it, the empty lines
// between them, and a chunked body's trailers. A server that sends more fails the call, so no
// answer holds more of its fields in memory than this (curl allows about as much).
inline constexpr std::size_t largest_header_section = std::size_t(256) << 10;

// How an answer is taken. The default is how the GET and POST exports take it.
struct answer_form {
    // The body byte for byte as it came, its line ends untouched; a chunked body decoded (its
    // chunk data only, trailers dropped). Without it every body line ends in one LF, CR LF
    // becomes LF, and a chunked body is kept as it came, size lines and trailers included.
    bool raw_body = false;
    // The answer to a HEAD request: it has no body, whatever its fields announce.
    bool no_body = false;
    // Fills field_lines with the status line and every field line of the answer as it came, in
    // order (repeated and folded lines included), each ending in LF with the CR before it
    // dropped. The header map keeps its own rules.
    bool keep_field_lines = false;
    // A status line may end after its code ("HTTP/1.1 204", "HTTP/1.1 204 "): the reason phrase
    // is optional (RFC 9112 §4), and such a line is the answer it is, with an empty reason.
    // Without it a status line of fewer than three words is no answer, the rule the GET and POST
    // exports have always kept.
    bool reason_optional = false;
};

// Where reading an answer stopped.
enum class answer_end {
    not_read,       // no read yet, or one that ended by an exception
    wait_ran_out,   // nothing came within the wait for the answer to begin
    nothing_came,   // the stream ended before the first byte of a status line
    no_status_line, // the first line is not a status line of three words (two, the reason
                    // being optional)
    head_cut,       // the stream ended inside the header section: taken as far as it came
    framed,         // the answer ended where its framing says, before the stream's end
    stream_end,     // the body ran to the end of the stream, its framing giving no end
};

// The parts of one answer. Body is a std::string, or anything with its append, += and clear
// (the exports use http/body_buffer.h).
template <class Body = std::string>
struct basic_response {
    std::int32_t status = 0; // 0 until a status line has been taken
    std::string reason;      // third word of the status line only ("Not" of "Not Found")
    header_map headers;      // "Name: value" lines; a later line with a name replaces the value
    Body body;               // as `form` says: every line ends in LF (CR LF turned into LF), or raw
    answer_form form;        // how the next read takes its answer
    std::string field_lines; // with form.keep_field_lines: the status line and field lines

    answer_end end = answer_end::not_read;
    bool http11 = false;           // the status line's version is HTTP/1.1
    connection_fields persistence; // what Connection said
    bool bytes_beyond = false;     // bytes came after the answer's framed end

    // True when the connection the answer came on may carry another request (RFC 9112 §9.3):
    // the answer ended by its framing, not by the close; HTTP/1.1 without "Connection: close",
    // or HTTP/1.0 with "Connection: keep-alive"; not a 101, after which the connection speaks
    // another protocol; no byte came beyond the answer's end; and its framing fields were not
    // faulty (RFC 9112 §6.1, §6.3).
    bool keep_alive() const {
        if (end != answer_end::framed || bytes_beyond ||
            status == status_code::switching_protocols || persistence.faulty_framing)
            return false;
        return http11 ? !persistence.close : persistence.keep_alive && !persistence.close;
    }
};

} // namespace quorvel

#endif // QUORVEL_HTTP_RESPONSE_H
