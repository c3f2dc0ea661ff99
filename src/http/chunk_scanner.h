// Finds where a chunked body ends, without decoding it.
//
// A chunked body is a run of chunks, each a line holding the chunk's size in hexadecimal
// (optionally followed by extensions after ';') and then that many bytes of data and a line end;
// a chunk of size 0 is the last, and after it come trailer lines up to an empty line. The reader
// hands the body on raw, so the scanner only follows this structure to tell which bytes still
// belong to the message: size lines and trailers are examined byte by byte, chunk data is skipped
// by count. Line ends may be CR LF or a bare LF.
//
// A size line that is not a hexadecimal number (or one too large for 64 bits), or chunk data not
// followed by a line end, makes the framing unusable: from there on every byte belongs to the
// message and only the peer's close ends it.
#ifndef QUORVEL_HTTP_CHUNK_SCANNER_H
#define QUORVEL_HTTP_CHUNK_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvel {

class chunk_scanner {
public:
    // Consumes bytes of the body from `data` and returns how many belong to the message: all
    // `size` of them, or fewer when the message ends among them (complete() is then true).
    std::size_t scan(const char* data, std::size_t size) {
        std::size_t at = 0;
        while (at < size && state_ != state::complete) {
            if (state_ == state::malformed)
                return size;
            if (state_ == state::data) {
                at += skip_data(size - at);
                continue;
            }
            if (state_ == state::extension || state_ == state::trailer_line) {
                at += skip_to_line_end(data + at, size - at);
                continue;
            }
            step(data[at]);
            ++at;
        }
        return at;
    }

    // True once the empty line after the last chunk's trailers has been consumed.
    bool complete() const { return state_ == state::complete; }

    // True once the body has broken the chunked structure and only a close can end it.
    bool malformed() const { return state_ == state::malformed; }

private:
    enum class state {
        size_digits,   // in the hexadecimal size, digits_ of them so far
        size_tail,     // blanks after the size
        extension,     // after ';', up to the line's LF
        size_cr,       // a CR that must be followed by LF
        data,          // remaining_ bytes of chunk data to go
        data_end,      // the line end after chunk data
        data_cr,       // a CR after chunk data, LF expected
        trailer_start, // the first byte of a trailer line, or of the final empty line
        trailer_cr,    // a CR that began a trailer line
        trailer_line,  // the rest of a non-empty trailer line
        complete,
        malformed,
    };

    static constexpr int max_size_digits = 16; // significant hex digits that fit in 64 bits

    static bool is_blank(char c) { return c == ' ' || c == '\t'; }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // One byte of a size line, of the line end after data or of the start of a trailer line.
    void step(char c) {
        switch (state_) {
        case state::size_digits:
            size_digit(c);
            break;
        case state::size_tail:
            if (c == ';')
                state_ = state::extension;
            else if (c == '\r')
                state_ = state::size_cr;
            else if (c == '\n')
                end_size_line();
            else if (!is_blank(c))
                state_ = state::malformed;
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

    void size_digit(char c) {
        const int digit = hex_value(c);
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

    // Consumes up to and including the next LF, or everything when there is none.
    std::size_t skip_to_line_end(const char* data, std::size_t size) {
        const auto* lf = static_cast<const char*>(std::memchr(data, '\n', size));
        if (lf == nullptr)
            return size;
        if (state_ == state::extension)
            end_size_line();
        else
            state_ = state::trailer_start;
        return static_cast<std::size_t>(lf - data) + 1;
    }

    state state_ = state::size_digits;
    std::uint64_t remaining_ = 0; // the chunk size being read, then the data bytes still to come
    int digits_ = 0;
    int significant_ = 0;
};

} // namespace quorvel

#endif // QUORVEL_HTTP_CHUNK_SCANNER_H
