// Reading an answer's lines straight from a basic_sockbuf's get area.
//
// Lines are found with memchr and copied in runs, not taken one character at a time through an
// input stream, but the buffer is refilled exactly as a stream read would refill it: only when
// its get area is used up and more bytes are needed, and never again once the stream has ended
// (the peer closed, or a receive failed) or once the body has ended where its framing says.
#ifndef QUORVEL_HTTP_LINE_READER_H
#define QUORVEL_HTTP_LINE_READER_H

#include "http/body_reserve.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorvel {

// Buffer is a basic_sockbuf, or anything with its get-area accessors and refill().
template <class Buffer>
class basic_line_reader {
public:
    explicit basic_line_reader(Buffer& buffer)
        : buffer_(buffer) {}

    // Replaces `line` with the bytes up to the next LF, which is consumed but not stored; at the
    // end of the stream a last run of bytes without LF is a line too. False, with `line` empty,
    // when the stream ends before any byte.
    bool read_line(std::string& line) {
        line.clear();
        return read_line_in_runs(
            [&line](const char* data, std::size_t size) { line.append(data, size); });
    }

    // Reads a line as read_line() does but keeps none of it: its bytes go to
    // `visit(const char*, std::size_t)` in runs as they lie in the buffer, so that a caller can
    // take what it needs of a line of any length. The LF is consumed and not handed on.
    template <class Visit>
    bool read_line_in_runs(Visit&& visit) {
        bool took = false;
        while (fill()) {
            const char* next = buffer_.get_next();
            const std::size_t size = available();
            const auto* lf = static_cast<const char*>(std::memchr(next, '\n', size));
            if (lf != nullptr) {
                const auto length = static_cast<std::size_t>(lf - next);
                visit(next, length);
                buffer_.advance(length + 1);
                return true;
            }
            visit(next, size);
            buffer_.advance(size);
            took = true;
        }
        return took;
    }

    // Appends the body that `framer` delimits to `out` as lines: each line with one trailing CR
    // dropped and one LF after it. In bytes, every CR LF becomes LF and a last line without LF
    // gets one (losing one trailing CR); every other byte, NUL and lone CR included, is kept.
    // The body ends where the framer says, or at the end of the stream if that comes first;
    // bytes after the framed end are left unread and nothing more is received once it is seen.
    // Text without CR goes over in whole refills, each scanned once.
    template <class Body, class Framer>
    void read_body(Body& out, Framer& framer) {
        bool held_cr = false; // a CR ended the last run; the next byte decides its fate
        bool mid_line = false;
        std::uint64_t received = 0;
        while (!framer.complete() && fill()) {
            const char* next = buffer_.get_next();
            const std::size_t size = framer.take(next, available());
            if (size == 0)
                break;
            received += size;
            reserve_body(out, size, received, framer.announced());
            if (held_cr && next[0] != '\n')
                out += '\r';
            held_cr = append_without_cr_before_lf(out, next, size);
            mid_line = next[size - 1] != '\n';
            buffer_.advance(size);
        }
        if (mid_line)
            out += '\n';
    }

    // Appends the body that `framer` delimits to `out` byte for byte as it came, line ends and
    // all, except that a chunked body gives only its chunk data (no size lines, no trailers).
    // Ends like read_body(), and also as soon as a chunked body breaks its structure.
    template <class Body, class Framer>
    void read_raw_body(Body& out, Framer& framer) {
        std::uint64_t received = 0;
        while (!framer.complete() && !framer.broken() && fill()) {
            const char* next = buffer_.get_next();
            const std::size_t size =
                framer.take(next, available(), [&](const char* data, std::size_t length) {
                    received += length;
                    reserve_body(out, length, received, framer.announced());
                    out.append(data, length);
                });
            if (size == 0)
                break;
            buffer_.advance(size);
        }
    }

    // True once the stream has ended; nothing more is received after that.
    bool ended() const { return ended_; }

private:
    // The number of bytes left in the get area.
    std::size_t available() const {
        return static_cast<std::size_t>(buffer_.get_end() - buffer_.get_next());
    }

    // Makes sure the get area holds a byte, refilling it when it is used up; false at the end.
    bool fill() {
        if (ended_)
            return false;
        if (available() == 0 && buffer_.refill() == 0)
            ended_ = true;
        return !ended_;
    }

    // Appends [data, data + size) to `out` without the CR of each CR LF inside it. A CR in the
    // last byte is held back and true returned: its LF, if any, comes with the next refill.
    template <class Body>
    static bool append_without_cr_before_lf(Body& out, const char* data, std::size_t size) {
        const char* end = data + size;
        const char* run = data;
        const char* from = data;
        while (const auto* cr =
                   static_cast<const char*>(std::memchr(from, '\r', std::size_t(end - from)))) {
            if (cr + 1 == end) {
                out.append(run, cr);
                return true;
            }
            if (cr[1] == '\n') {
                out.append(run, cr);
                run = cr + 1;
            }
            from = cr + 1;
        }
        out.append(run, end);
        return false;
    }

    Buffer& buffer_;
    bool ended_ = false;
};

} // namespace quorvel

#endif // QUORVEL_HTTP_LINE_READER_H
