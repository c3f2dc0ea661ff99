// Memory follows the bytes that came, whatever their shape: a call holds at most a small multiple
// of the bytes it took in resident memory at its peak, and a header section takes no more than
// its limit (256 KiB) before the call fails. Each shape is 16 MiB of one kind of line (a status
// line of millions of words, one long field line, millions of field lines, folded lines, chunk
// lines, interim answers, a body), fed by a scripted socket; the peak is the process's own
// high-water mark, reset just before the read.
//
// Linux only (the mark is in /proc); sanitizers hold memory of their own, so the plain builds
// only.
#include "answer_outcome.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define QUORVEL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEL_TEST_SANITIZED 1
#endif

#if defined(__linux__) && !defined(QUORVEL_TEST_SANITIZED)

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvel {
namespace {

using test::scripted_http;

constexpr std::size_t mib = 1024 * 1024;
constexpr std::size_t shape_size = 16 * mib;
// Peak resident bytes per byte received. A status line is taken apart as it streams past, so it
// costs next to nothing. Anything kept whole (a long line, the body) grows as a string: while it
// copies into a larger buffer it holds both, and the allocator may keep the smaller ones it
// freed, about 3x at the worst moment.
constexpr std::size_t status_line_per_byte = 3;
constexpr std::size_t most_per_byte = 4;
// A header map entry: a tree node holding two strings, and the allocator's own words.
constexpr std::size_t map_entry_cost = 128;
// What any read holds whatever it takes: the stream buffer and the allocator's first blocks.
constexpr std::size_t fixed_cost = 256 * 1024;

// A /proc/self/status figure in bytes ("VmRSS", "VmHWM"), 0 when it cannot be read.
std::size_t status_figure(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0)
            return static_cast<std::size_t>(std::stoull(line.substr(prefix.size()))) * 1024;
    }
    return 0;
}

// Sets the high-water mark back to what the process holds now.
bool reset_peak() {
    std::FILE* refs = std::fopen("/proc/self/clear_refs", "w");
    if (refs == nullptr)
        return false;
    const bool written = std::fputs("5", refs) >= 0;
    return std::fclose(refs) == 0 && written;
}

// `unit` repeated until `size` bytes at least.
std::string repeated(const std::string& unit, std::size_t size) {
    std::string text;
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    return text;
}

// Millions of distinct short names: "h" and a number, each its own field line.
std::string distinct_field_lines(std::size_t size) {
    std::string text;
    text.reserve(size + 32);
    for (unsigned long n = 0; text.size() < size; ++n)
        text += "h" + std::to_string(n) + ": v\r\n";
    return text;
}

struct shape {
    const char* what;
    std::function<std::string()> answer;
    bool header_section; // the shape is one header section, which its limit cuts short
    std::size_t per_byte = most_per_byte;
};

std::vector<shape> shapes() {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    return {
        {"status line of millions of words",
         [] { return "HTTP/1.1 200" + repeated(" w", shape_size) + "\r\n\r\n"; }, true,
         status_line_per_byte},
        {"one field line", [ok] { return ok + "X: " + std::string(shape_size, 'v') + "\r\n\r\n"; },
         true},
        {"one field line the header map passes over",
         [ok] { return ok + "X:" + std::string(shape_size, 'v') + "\r\n\r\n"; }, true},
        {"millions of field lines", [ok] { return ok + distinct_field_lines(shape_size) + "\r\n"; },
         true},
        {"millions of folded lines of a framing field",
         [ok] {
             return ok + "Transfer-Encoding: gzip\r\n" + repeated(" x,\r\n", shape_size) +
                    "\r\nbody";
         },
         true},
        {"millions of chunk lines",
         [ok] {
             return ok + "Transfer-Encoding: chunked\r\n\r\n" +
                    repeated("1;e=\"q\"\r\nz\r\n", shape_size) + "0\r\n\r\n";
         },
         false},
        {"millions of trailer lines",
         [ok] {
             return ok + "Transfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n" +
                    repeated("T: t\r\n", shape_size) + "\r\n";
         },
         true},
        {"millions of interim answers",
         [ok] {
             return repeated("HTTP/1.1 100 Continue\r\nA: b\r\n\r\n", shape_size) + ok + "\r\n";
         },
         true},
        {"a body", [ok] { return ok + "\r\n" + repeated("0123456789abcde\n", shape_size); }, false},
    };
}

// What a child process measured for one shape.
struct measure {
    bool read;               // read_response returned true
    bool too_large;          // read_response failed for the header section's limit
    std::size_t size;        // bytes received
    std::size_t held;        // peak resident bytes over the read, beyond what was held before
    std::size_t map_entries; // entries of the header map
};

// Reads the shape's answer in a child process, whose heap holds nothing of earlier shapes (a
// freed block that stays resident would hide the next one's peak), and hands back its figures;
// false when the child failed.
bool measure_in_child(const shape& s, measure& out) {
    int channel[2];
    if (::pipe(channel) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == -1)
        return false;
    if (child == 0) {
        ::close(channel[0]);
        measure m{};
        scripted_http client("peer.test", 80);
        {
            std::string answer = s.answer();
            m.size = answer.size();
            client.script(std::move(answer));
        }
        const std::size_t before = status_figure("VmRSS");
        if (before == 0 || !reset_peak())
            ::_exit(1);
        // Read straight into the client, which holds the answer: copying it out would count.
        try {
            m.read = client.read_response(-1);
        } catch (const failed& stopped) {
            m.too_large = stopped.code() == failure_code::too_large;
        }
        const std::size_t peak = status_figure("VmHWM");
        m.held = peak > before ? peak - before : 0;
        m.map_entries = client.headers.size();
        const bool written = ::write(channel[1], &m, sizeof m) == sizeof m;
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    const bool got = ::read(channel[0], &out, sizeof out) == sizeof out;
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(reader_memory, peak_follows_the_bytes_whatever_their_shape) {
    for (const shape& s : shapes()) {
        SCOPED_TRACE(s.what);
        measure m{};
        ASSERT_TRUE(measure_in_child(s, m));
        EXPECT_EQ(m.read, !s.header_section);
        EXPECT_EQ(m.too_large, s.header_section);
        // What the reader took: everything, or a header section up to its limit and at most one
        // receive beyond it. The header map holds one entry per distinct field name, whatever
        // its line's length.
        const std::size_t taken =
            s.header_section ? largest_header_section + basic_sockbuf<int>::buffer_size : m.size;
        const std::size_t allowed =
            fixed_cost + s.per_byte * taken + map_entry_cost * m.map_entries;
        EXPECT_LE(m.held, allowed) << "held " << m.held / 1024 << " KiB for " << taken / 1024
                                   << " KiB taken and " << m.map_entries << " fields";
        std::printf("[ memory   ] %s: %.2f bytes held per byte received\n", s.what,
                    static_cast<double>(m.held) / static_cast<double>(taken));
    }
}

} // namespace
} // namespace quorvel

#endif
