// Follows a chunked body to its end, and hands on its chunk data when asked to.
//
// A chunked body is a run of chunks, each a line holding the chunk's size in hexadecimal, then
// that many bytes of data and a line end; a chunk of size 0 is the last, and after it come
// trailer lines up to an empty line. A size may be followed by extensions:
//
//   size [ BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] ]...
//
// where BWS is optional blanks, a name is a token, and a quoted string runs between double
// quotes with a backslash taking the byte after it literally; neither holds a line end. Size
// lines and extensions are examined byte by byte, chunk data is skipped by count and trailer
// lines are skipped to their LF, so the scanner keeps no line in memory. Line ends may be CR LF
// or a bare LF.
//
// A size line that breaks this form (no hexadecimal digit, a size too large for 64 bits, a bad
// extension) or chunk data not followed by a line end makes the framing unusable: malformed()
// turns true, and from there on every byte belongs to the message and only the peer's close
// ends it. A trailer section longer than its limit (limit_trailers) stops the scan:
// trailers_too_large() turns true and no further byte is taken.
#ifndef QUORVEL_HTTP_CHUNK_SCANNER_H
#define QUORVEL_HTTP_CHUNK_SCANNER_H

#include "text/ascii.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel {

class chunk_scanner {
public:
    // Consumes bytes of the body from `data` and returns how many belong to the message: all
    // `size` of them, or fewer when the message ends among them (complete() is then true).
    // Every run of chunk data among them is handed to `data_sink(const char*, std::size_t)`.
    template <class DataSink>
    std::size_t scan(const char* data, std::size_t size, DataSink&& data_sink) {
        std::size_t at = 0;
        while (at < size && state_ != state::complete) {
            if (state_ == state::malformed)
                return size;
            if (state_ == state::too_large)
                return at;
            if (in_trailers()) {
                at += scan_trailers(data + at, size - at);
                continue;
            }
            if (state_ == state::data) {
                const std::size_t taken = skip_data(size - at);
                data_sink(data + at, taken);
                at += taken;
                continue;
            }
            step(data[at]);
            ++at;
        }
        return at;
    }

    std::size_t scan(const char* data, std::size_t size) {
        return scan(data, size, [](const char*, std::size_t) {});
    }

    // True once the empty line after the last chunk's trailers has been consumed.
    bool complete() const { return state_ == state::complete; }

    // True once the body has broken the chunked structure and only a close can end it.
    bool malformed() const { return state_ == state::malformed; }

    // Bounds the trailer section, line ends included, to `bytes`; unbounded until called.
    void limit_trailers(std::uint64_t bytes) { trailer_limit_ = bytes; }

    // True once the trailer section has run past its limit; the scan then takes nothing more.
    bool trailers_too_large() const { return state_ == state::too_large; }

private:
    enum class state {
        size_digits,     // in the hexadecimal size, digits_ of them so far
        size_tail,       // blanks after the size or after an extension's value
        ext_start,       // after ';': blanks, then an extension's name
        ext_name,        // in an extension's name
        ext_after_name,  // blanks after a name: '=', ';' or the line end may follow
        ext_value_start, // after '=': blanks, then a token or a quoted string
        ext_token,       // in a token value
        ext_quoted,      // inside a quoted string
        ext_quoted_pair, // the byte after a backslash inside a quoted string
        size_cr,         // a CR that must be followed by LF
        data,            // remaining_ bytes of chunk data to go
        data_end,        // the line end after chunk data
        data_cr,         // a CR after chunk data, LF expected
        trailer_start,   // the first byte of a trailer line, or of the final empty line
        trailer_cr,      // a CR that began a trailer line
        trailer_line,    // the rest of a non-empty trailer line
        complete,
        malformed,
        too_large, // the trailer section ran past its limit
    };

    static constexpr int max_size_digits = 16; // significant hex digits that fit in 64 bits

    // The bytes a quoted string may hold as they stand: HTAB, SP, visible ASCII but '"' and
    // '\', and every byte from 0x80 up.
    static bool is_quoted_text(char c) { return is_escapable(c) && c != '"' && c != '\\'; }

    // What a backslash inside a quoted string may stand before: HTAB, SP, visible ASCII, and
    // bytes from 0x80 up.
    static bool is_escapable(char c) {
        return ascii::is_blank(c) || static_cast<unsigned char>(c) >= 0x80 || ascii::is_visible(c);
    }

    // One byte of a size line, of the line end after data or of the start of a trailer line.
    void step(char c) {
        switch (state_) {
        case state::size_digits:
            size_digit(c);
            break;
        case state::size_tail:
        case state::ext_after_name:
            if (c == ';')
                state_ = state::ext_start;
            else if (c == '=' && state_ == state::ext_after_name)
                state_ = state::ext_value_start;
            else if (!ascii::is_blank(c))
                line_end(c);
            break;
        case state::ext_start:
            if (ascii::is_token_char(c))
                state_ = state::ext_name;
            else if (!ascii::is_blank(c))
                state_ = state::malformed;
            break;
        case state::ext_name:
            if (!ascii::is_token_char(c)) {
                state_ = state::ext_after_name;
                step(c);
            }
            break;
        case state::ext_value_start:
            if (c == '"')
                state_ = state::ext_quoted;
            else if (ascii::is_token_char(c))
                state_ = state::ext_token;
            else if (!ascii::is_blank(c))
                state_ = state::malformed;
            break;
        case state::ext_token:
            if (!ascii::is_token_char(c)) {
                state_ = state::size_tail;
                step(c);
            }
            break;
        case state::ext_quoted:
            if (c == '"')
                state_ = state::size_tail;
            else if (c == '\\')
                state_ = state::ext_quoted_pair;
            else if (!is_quoted_text(c))
                state_ = state::malformed;
            break;
        case state::ext_quoted_pair:
            state_ = is_escapable(c) ? state::ext_quoted : state::malformed;
            break;
        case state::size_cr:
            if (c == '\n')
                end_size_line();
            else
                state_ = state::malformed;
            break;
        case state::data_end:
            if (c == '\r')
                state_ = state::data_cr;
            else if (c == '\n')
                start_size_line();
            else
                state_ = state::malformed;
            break;
        case state::data_cr:
            if (c == '\n')
                start_size_line();
            else
                state_ = state::malformed;
            break;
        case state::trailer_start:
            state_ = c == '\n'   ? state::complete
                     : c == '\r' ? state::trailer_cr
                                 : state::trailer_line;
            break;
        case state::trailer_cr:
            // "\r\n" is the empty line; a line that only starts with CR is a trailer line.
            state_ = c == '\n' ? state::complete : state::trailer_line;
            break;
        default:
            break;
        }
    }

    // Where a size line may end: CR LF or LF; anything else breaks it.
    void line_end(char c) {
        if (c == '\r')
            state_ = state::size_cr;
        else if (c == '\n')
            end_size_line();
        else
            state_ = state::malformed;
    }

    void size_digit(char c) {
        const int digit = ascii::hex_value(c);
        if (digit >= 0) {
            // Leading zeros do not count toward the limit.
            if (remaining_ != 0 || digit != 0) {
                if (++significant_ > max_size_digits) {
                    state_ = state::malformed;
                    return;
                }
            }
            remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(digit);
            ++digits_;
            return;
        }
        if (digits_ == 0) {
            state_ = state::malformed;
            return;
        }
        state_ = state::size_tail;
        step(c);
    }

    void start_size_line() {
        state_ = state::size_digits;
        remaining_ = 0;
        digits_ = 0;
        significant_ = 0;
    }

    // After a size line: its data, or for size 0 the trailer section.
    void end_size_line() { state_ = remaining_ == 0 ? state::trailer_start : state::data; }

    std::size_t skip_data(std::size_t size) {
        const std::size_t take = remaining_ < size ? static_cast<std::size_t>(remaining_) : size;
        remaining_ -= take;
        if (remaining_ == 0)
            state_ = state::data_end;
        return take;
    }

    bool in_trailers() const {
        return state_ == state::trailer_start || state_ == state::trailer_cr ||
               state_ == state::trailer_line;
    }

    // Takes trailer bytes (a line's first bytes one at a time, the rest of a line up to its LF
    // at once) and counts them against the limit, without keeping any; stops at the end of the
    // section, or before the byte that would pass the limit.
    std::size_t scan_trailers(const char* data, std::size_t size) {
        std::size_t at = 0;
        while (at < size && in_trailers()) {
            std::size_t taken = 1;
            if (state_ == state::trailer_line) {
                const auto* lf = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
                taken = lf != nullptr ? static_cast<std::size_t>(lf - (data + at)) + 1 : size - at;
            }
            if (taken > trailer_limit_ - trailer_bytes_) {
                state_ = state::too_large;
                return at;
            }
            trailer_bytes_ += taken;
            if (state_ != state::trailer_line)
                step(data[at]);
            else if (data[at + taken - 1] == '\n')
                state_ = state::trailer_start;
            at += taken;
        }
        return at;
    }

    state state_ = state::size_digits;
    std::uint64_t remaining_ = 0; // the chunk size being read, then the data bytes still to come
    int digits_ = 0;
    int significant_ = 0;
    std::uint64_t trailer_bytes_ = 0;
    std::uint64_t trailer_limit_ = UINT64_MAX;
};

} // namespace quorvel

#endif // QUORVEL_HTTP_CHUNK_SCANNER_H
