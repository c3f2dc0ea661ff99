// A stream buffer over a connected socket, so that answers can be read with an input stream.
//
// Input goes through one 64 KiB buffer, refilled with a single recv per refill; the last few
// characters read are kept in front of each refill so that they can still be put back. Output is
// not buffered: every write goes straight to send. The buffer uses the socket, never owns it.
//
//   byte 0..7      putback area: up to 8 characters from before the refill
//   byte 8..65534  one recv of at most 65527 bytes
//   byte 65535     never filled
#ifndef QUORVEL_SOCKET_SOCKBUF_H
#define QUORVEL_SOCKET_SOCKBUF_H

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <streambuf>
#include <string>
#include <type_traits>

namespace quorvel {

// Socket is any class with virtual recv(char*, int) and send(const char*, int) in the manner of
// tcp::basic_socket: one call each, a count, 0 for the peer's close (recv), or -1.
template <class Socket, class Char = char, class Traits = std::char_traits<Char>>
class basic_sockbuf : public std::basic_streambuf<Char, Traits> {
    static_assert(std::is_same<Char, char>::value, "a socket moves bytes");

public:
    using char_type = Char;
    using traits_type = Traits;
    using int_type = typename Traits::int_type;

    static constexpr std::size_t buffer_size = 65536;
    static constexpr std::size_t putback_size = 8;
    static constexpr int receive_size = static_cast<int>(buffer_size - putback_size - 1);

    explicit basic_sockbuf(Socket& socket)
        : sock(&socket)
        , buffer(new char_type[buffer_size]) {
        // Only the putback area is cleared, as the one part a reader can see before a receive has
        // written it: clearing all 64 KiB for every answer cost a short answer more than parsing.
        char_type* start = buffer.get();
        std::memset(start, 0, putback_size);
        this->setg(start, start + putback_size, start + putback_size);
    }

    basic_sockbuf(const basic_sockbuf&) = delete;
    basic_sockbuf& operator=(const basic_sockbuf&) = delete;

    // Fast path for readers that scan the get area themselves (say with memchr) instead of
    // taking one character at a time: read [get_next(), get_end()), then advance() past what
    // was taken; when the area is used up, refill() brings the next block in exactly as a
    // stream read would, putback bytes included, so stream reads and scans can be mixed.
    const char_type* get_begin() const { return this->eback(); }
    const char_type* get_next() const { return this->gptr(); }
    const char_type* get_end() const { return this->egptr(); }
    void advance(std::size_t n) { this->gbump(static_cast<int>(n)); }

    // Receives the next block when the get area is used up; returns how many characters the
    // area now holds, 0 at the end of the stream (the peer closed, or the receive failed).
    int refill() {
        if (this->gptr() == this->egptr() && traits_type::eq_int_type(underflow(), eof()))
            return 0;
        return static_cast<int>(this->egptr() - this->gptr());
    }

    Socket* sock;

protected:
    int_type underflow() override {
        if (this->gptr() < this->egptr())
            return traits_type::to_int_type(*this->gptr());
        char_type* start = buffer.get();
        char_type* receive_at = start + putback_size;
        // Keep the last characters read in front of the new block, for putback.
        const std::size_t keep = std::min<std::size_t>(
            static_cast<std::size_t>(this->gptr() - this->eback()), putback_size);
        std::memmove(receive_at - keep, this->gptr() - keep, keep);
        const int received = sock->recv(receive_at, receive_size);
        if (received <= 0) {
            // The peer's close and a failed receive both end the stream; the area stays empty,
            // so a later read asks the socket again.
            this->setg(receive_at - keep, receive_at, receive_at);
            return eof();
        }
        this->setg(receive_at - keep, receive_at, receive_at + received);
        return traits_type::to_int_type(*receive_at);
    }

    // Sends until everything is accepted or a send accepts nothing or fails; the count sent.
    std::streamsize xsputn(const char_type* data, std::streamsize count) override {
        std::streamsize total = 0;
        while (total < count) {
            const int chunk = static_cast<int>(std::min<std::streamsize>(count - total, INT_MAX));
            const int sent = sock->send(data + total, chunk);
            if (sent <= 0)
                break;
            total += sent;
        }
        return total;
    }

    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, eof()))
            return int_type(0);
        const char_type one = traits_type::to_char_type(c);
        return this->xsputn(&one, 1) == 1 ? c : eof();
    }

    // Nothing is ever held back, so there is nothing to flush.
    int sync() override { return traits_type::eq_int_type(this->overflow(eof()), eof()) ? -1 : 0; }

private:
    static int_type eof() { return traits_type::eof(); }

    std::unique_ptr<char_type[]> buffer;
};

} // namespace quorvel

#endif // QUORVEL_SOCKET_SOCKBUF_H
