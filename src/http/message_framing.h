// Where an answer ends: the framing rule, stated here once for the whole library.
//
// HTTP/1.1 lets a server keep the connection open after an answer, so the end of each answer
// must come from the answer itself:
//   1. An answer with a 1xx status ends at the empty line after its header section. A 1xx other
//      than 101 is interim: the reader drops it and reads the next answer on the connection as
//      the answer (empty lines between them are skipped). 101 is handed back with an empty body,
//      since the connection no longer speaks HTTP after it.
//   2. A 204 (No Content) or 304 (Not Modified) answer, and any answer to a HEAD request, has no
//      body at all.
//   3. A Transfer-Encoding whose final coding is "chunked" ends with the last chunk and the
//      trailer section's empty line, whatever Content-Length says (RFC 9112 §6.3). Such an
//      answer may be an attempt at response splitting, so its connection is not kept.
//   4. Another Transfer-Encoding leaves only the close to end the body, and so does any
//      Transfer-Encoding in an answer that is not HTTP/1.1: an HTTP/1.0 server cannot have sent
//      one, so its framing is faulty and the connection closes after it (RFC 9112 §6.1).
//   5. Otherwise Content-Length gives the body's size in bytes as they come on the wire, when
//      every Content-Length value in the answer (each field, each element of a list) is the same
//      decimal number.
//   6. Otherwise (no framing, an invalid length, differing lengths) the body runs until the peer
//      closes the connection or a receive fails.
// The same field lines say whether the connection outlives the answer (RFC 9112 §9.3): the
// Connection field's "close" and "keep-alive" options are gathered beside the framing fields.
// Framing reads every field line of the header section as it comes, not the header map: field
// names are matched without regard to letter case, the blanks after the colon are optional, a
// line beginning with a blank continues the field before it (obsolete line folding), and several
// Transfer-Encoding fields form one list of codings in the order they came.
//
// A framed body (rules 3 and 5) that the connection's end cuts short, before its last byte or
// its trailers' empty line, is a failure (answer_cut), not an answer. An answer read to the
// close is whole when the close comes, except on a stream that reports it was cut off (a TLS
// stream that ended without its closing alert), which fails the same way. A header section that
// the close cuts short is taken as far as it came.
#ifndef QUORVEL_HTTP_MESSAGE_FRAMING_H
#define QUORVEL_HTTP_MESSAGE_FRAMING_H

#include "http/chunk_scanner.h"
#include "text/ascii.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

namespace framing_detail {

// Drops the blanks at both ends of `text`.
inline std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && ascii::is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && ascii::is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The elements of a comma-separated field value, each without the blanks around it; calls
// `each(element)` for every element and stops early when it returns false.
template <class Each>
bool for_each_element(std::string_view value, Each each) {
    for (;;) {
        const std::size_t comma = value.find(',');
        if (!each(trim_blanks(value.substr(0, comma))))
            return false;
        if (comma == std::string_view::npos)
            return true;
        value.remove_prefix(comma + 1);
    }
}

} // namespace framing_detail

// The byte count of a Content-Length value: one or more decimal digits that fit in 64 bits, or a
// list of such numbers that are all equal. False for anything else (signs, blanks inside a
// number, empty elements, differing numbers).
inline bool parse_content_length(std::string_view value, std::uint64_t& length) {
    bool first = true;
    std::uint64_t agreed = 0;
    const bool valid = framing_detail::for_each_element(value, [&](std::string_view element) {
        std::uint64_t number = 0;
        if (!ascii::parse_decimal(element, number) || (!first && number != agreed))
            return false;
        agreed = number;
        first = false;
        return true;
    });
    if (valid)
        length = agreed;
    return valid;
}

// The status codes and classes the framing rule names (RFC 9110 §15).
namespace status_code {
inline constexpr int first_informational = 100;
inline constexpr int switching_protocols = 101;
inline constexpr int first_final = 200;
inline constexpr int no_content = 204;
inline constexpr int not_modified = 304;
} // namespace status_code

// True for a 1xx status: an answer that ends at its header section (rule 1).
inline bool is_informational(int status) {
    return status >= status_code::first_informational && status < status_code::first_final;
}

// True for an interim answer, a 1xx other than 101, which only precedes the answer (rule 1).
inline bool is_interim(int status) {
    return is_informational(status) && status != status_code::switching_protocols;
}

// True for a status whose answers never have a body: 1xx, 204 (No Content), 304 (Not Modified).
inline bool status_without_body(int status) {
    return is_informational(status) || status == status_code::no_content ||
           status == status_code::not_modified;
}

// Follows one answer's body to its end, as the status and header fields frame it.
class body_framer {
public:
    enum class kind { empty, length, chunked, until_close };

    static body_framer empty() { return body_framer(kind::empty, 0); }
    static body_framer until_close() { return body_framer(kind::until_close, 0); }
    static body_framer length(std::uint64_t bytes) { return body_framer(kind::length, bytes); }
    static body_framer chunked() { return body_framer(kind::chunked, 0); }

    kind framing() const { return kind_; }

    // The body's announced size in bytes for a Content-Length framing, else 0.
    std::uint64_t announced() const { return kind_ == kind::length ? announced_ : 0; }

    // True once the body has ended without waiting for the close; nothing more is read then.
    bool complete() const {
        switch (kind_) {
        case kind::empty:
            return true;
        case kind::length:
            return remaining_ == 0;
        case kind::chunked:
            return chunks_.complete();
        case kind::until_close:
            break;
        }
        return false;
    }

    // True when the body's own framing announced an end that has not come: called once the
    // stream has ended, this means the body was cut short. A chunked body whose structure broke
    // has no announced end left.
    bool awaits_end() const {
        return (kind_ == kind::length || kind_ == kind::chunked) && !complete() &&
               !chunks_.malformed() && !chunks_.trailers_too_large();
    }

    // True when a chunked body has broken its structure: its data can no longer be told from
    // its framing.
    bool broken() const { return kind_ == kind::chunked && chunks_.malformed(); }

    // Bounds a chunked body's trailer section to `bytes`, line ends included: what is left of
    // the answer's header budget once its status line and fields are in.
    void limit_trailers(std::uint64_t bytes) { chunks_.limit_trailers(bytes); }

    // True when a chunked body's trailer section ran past its limit; nothing more was taken.
    bool trailers_too_large() const {
        return kind_ == kind::chunked && chunks_.trailers_too_large();
    }

    // Of `size` bytes that have arrived, how many still belong to the answer (the rest come
    // after its end and are not part of it). The body's content among them, the chunk data of a
    // chunked body and every byte of any other, goes to `content(const char*, std::size_t)`.
    template <class Content>
    std::size_t take(const char* data, std::size_t size, Content&& content) {
        switch (kind_) {
        case kind::empty:
            return 0;
        case kind::length: {
            const std::size_t taken =
                remaining_ < size ? static_cast<std::size_t>(remaining_) : size;
            remaining_ -= taken;
            content(data, taken);
            return taken;
        }
        case kind::chunked:
            return chunks_.scan(data, size, content);
        case kind::until_close:
            break;
        }
        content(data, size);
        return size;
    }

    std::size_t take(const char* data, std::size_t size) {
        return take(data, size, [](const char*, std::size_t) {});
    }

private:
    body_framer(kind k, std::uint64_t bytes)
        : kind_(k)
        , announced_(bytes)
        , remaining_(bytes) {}

    kind kind_;
    std::uint64_t announced_;
    std::uint64_t remaining_;
    chunk_scanner chunks_;
};

// What an answer's fields say about keeping its connection after it: the options of its
// Connection fields (names in any letter case), and framing that obliges the client to close.
struct connection_fields {
    bool close = false;      // "close": the server ends the connection after this answer
    bool keep_alive = false; // "keep-alive": an HTTP/1.0 server keeps it
    // Transfer-Encoding beside Content-Length, or in an answer that is not HTTP/1.1 (rules 3
    // and 4): whatever Connection says, the connection is closed after the answer.
    bool faulty_framing = false;
};

// What a header section says about framing and the connection, gathered one field line at a time as
// the lines come, so that no line needs to be kept. Only the field being read (to join folded lines
// to it) is held, and only when it is one of the two framing fields.
class framing_fields {
public:
    // One field line, its line end removed.
    void add_line(std::string_view line) {
        if (!line.empty() && ascii::is_blank(line.front())) {
            // A fold: more of the value before it, joined with one blank.
            if (current_ != field::other) {
                value_ += ' ';
                value_.append(framing_detail::trim_blanks(line));
            }
            return;
        }
        end_field();
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return;
        const std::string_view name = line.substr(0, colon);
        if (ascii::equals_ignoring_case(name, "content-length"))
            current_ = field::content_length;
        else if (ascii::equals_ignoring_case(name, "transfer-encoding"))
            current_ = field::transfer_encoding;
        else if (ascii::equals_ignoring_case(name, "connection"))
            current_ = field::connection;
        else
            return;
        value_.assign(framing_detail::trim_blanks(line.substr(colon + 1)));
    }

    // How the body of an answer with `status` and these fields ends, `http11` when its status
    // line says HTTP/1.1. Call after the last field line.
    body_framer framer(int status, bool http11) {
        end_field();
        connection_.faulty_framing = codings_ && (lengths_ || !http11);
        if (status_without_body(status))
            return body_framer::empty();
        if (codings_)
            return final_coding_chunked_ && http11 ? body_framer::chunked()
                                                   : body_framer::until_close();
        if (lengths_ && !lengths_differ_)
            return body_framer::length(length_);
        return body_framer::until_close();
    }

    // The Connection options seen so far; whole once framer() has been called.
    const connection_fields& connection() const { return connection_; }

private:
    enum class field { other, content_length, transfer_encoding, connection };

    // Takes the field just read into account, now that no fold can add to it.
    void end_field() {
        if (current_ == field::content_length) {
            std::uint64_t length = 0;
            if (!parse_content_length(value_, length) || (lengths_ && length != length_))
                lengths_differ_ = true;
            length_ = length;
            lengths_ = true;
        } else if (current_ == field::transfer_encoding) {
            codings_ = true;
            // Empty elements of a list count for nothing.
            framing_detail::for_each_element(value_, [this](std::string_view coding) {
                if (!coding.empty())
                    final_coding_chunked_ = ascii::equals_ignoring_case(coding, "chunked");
                return true;
            });
        } else if (current_ == field::connection) {
            framing_detail::for_each_element(value_, [this](std::string_view option) {
                if (ascii::equals_ignoring_case(option, "close"))
                    connection_.close = true;
                else if (ascii::equals_ignoring_case(option, "keep-alive"))
                    connection_.keep_alive = true;
                return true;
            });
        }
        current_ = field::other;
        value_.clear();
    }

    field current_ = field::other;
    std::string value_;                 // the current framing field's value, folds joined
    bool lengths_ = false;              // a Content-Length came
    bool lengths_differ_ = false;       // one was invalid, or two differed
    std::uint64_t length_ = 0;          // the last valid one
    bool codings_ = false;              // a Transfer-Encoding came
    bool final_coding_chunked_ = false; // the last coding of all is "chunked"
    connection_fields connection_;
};

} // namespace quorvel

#endif // QUORVEL_HTTP_MESSAGE_FRAMING_H
