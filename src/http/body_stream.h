// Bodies that pass through instead of being held: a request body read from a source as it is
// sent, and an answer body handed to a sink as it is received. Memory then stays the size of the
// buffers in between, whatever the size of the body.
#ifndef QUORVEL_HTTP_BODY_STREAM_H
#define QUORVEL_HTTP_BODY_STREAM_H

#include <cstddef>
#include <cstdint>

namespace quorvel {

// Where the bytes of a request body come from.
class body_source {
public:
    // The number of bytes the body has, announced before any of them is sent.
    virtual std::uint64_t size() const = 0;

    // Goes back to the first byte: a request sent again sends its body whole again.
    virtual void rewind() = 0;

    // Reads at most `size` bytes of the body into `into`: how many came, 0 once all size() bytes
    // have. Throws failed when the bytes cannot be read, or end before size().
    virtual std::size_t read(char* into, std::size_t size) = 0;

    // Called once all size() bytes are read and before the last of them is sent: throws failed
    // when the source holds more than it announced, so that a changed body is never sent as a
    // whole request.
    virtual void check_end() = 0;

protected:
    ~body_source() = default;
};

// Where the bytes of an answer body go.
class body_sink {
public:
    // Takes the next bytes. Throws failed when they cannot be stored.
    virtual void write(const char* data, std::size_t size) = 0;

    // Drops every byte taken so far: the body begins again.
    virtual void discard() = 0;

protected:
    ~body_sink() = default;
};

// The response reader's Body (http/response_reader.h) over a sink: every piece goes on to the
// sink at once, and only the count stays.
class sink_body {
public:
    sink_body() noexcept = default;
    explicit sink_body(body_sink& sink) noexcept
        : sink_(&sink) {}

    void append(const char* data, std::size_t size) {
        if (size == 0)
            return;
        sink_->write(data, size);
        size_ += size;
    }
    void append(const char* first, const char* last) {
        append(first, static_cast<std::size_t>(last - first));
    }
    sink_body& operator+=(char c) {
        append(&c, 1);
        return *this;
    }

    void clear() {
        if (size_ != 0)
            sink_->discard();
        size_ = 0;
    }

    std::uint64_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    // The body to read the next answer into: the same sink, nothing counted yet.
    friend sink_body fresh_body(const sink_body& like) noexcept { return sink_body(*like.sink_); }

private:
    body_sink* sink_ = nullptr;
    std::uint64_t size_ = 0;
};

// The reader makes room before each piece it appends; a sink needs none.
inline void reserve_body(sink_body&, std::size_t, std::uint64_t, std::uint64_t) noexcept {}

} // namespace quorvel

#endif // QUORVEL_HTTP_BODY_STREAM_H
