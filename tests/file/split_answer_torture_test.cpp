// Answers split at random: a loopback peer sends each answer's bytes, head and body together, in
// pieces of random sizes (1 byte to 256 KiB) with short pauses between some of them, framed by
// Content-Length, chunked (chunks of random sizes) or read to the close, over plain TCP and over
// TLS (through the relay of the scripted TLS peer, scripts/tls/tls_peer.py). Bodies of random
// sizes and bytes reach the host through HttpRequestFile, the host program's -o, HttpRequest and
// HttpGetRequest, and each must arrive whole and in order: its SHA-256 is the sent body's.
//
// Every body comes from a seed printed when it fails; QUORVEL_TORTURE_SEED (decimal or 0x...)
// sets the run's first seed instead of the fixed one, so a failure seen once runs again alike.
// POSIX only: the host program runs as a child process.
#include "export_call.h"
#include "support/loopback_server.h"
#include "support/scratch_folder.h"
#include "support/sha256.h"
#include "tls/tls_peer.h"

#include "quorvel/quorvel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvel::test {
namespace {

// The run's first seed when QUORVEL_TORTURE_SEED does not name one.
constexpr std::uint64_t fixed_seed = 0x51C4B0D1E5;
// Each route's bodies take the seeds from its own start on, this far apart.
constexpr std::uint64_t bodies_per_route_seed = 1000;
// The largest piece of an answer the peer sends at once, and the largest chunk of a chunked body.
constexpr std::size_t largest_piece = std::size_t(256) << 10;
constexpr std::size_t largest_chunk = std::size_t(128) << 10;
// One piece in this many is followed by a pause of 0 to 2 ms.
constexpr unsigned pause_one_in = 8;
// The time limit of each call: far above what a body takes, but a call that waits for ever
// still ends.
constexpr int call_limit_ms = 120000;

std::uint64_t first_seed() {
    const char* text = std::getenv("QUORVEL_TORTURE_SEED");
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fixed_seed;
}

// splitmix64: small, and the same numbers on every system for the same seed.
class random_source {
public:
    explicit random_source(std::uint64_t seed)
        : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // A number from 0 to `bound` - 1.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
    // A size from 1 to `most`, every power of two about as likely as the next: single bytes and
    // pieces near `most` both come often.
    std::size_t spread_size(std::size_t most) {
        std::size_t bits = 0;
        while ((std::size_t(1) << bits) < most)
            ++bits;
        const std::size_t size = 1 + below(std::size_t(1) << below(bits + 1));
        return size < most ? size : most;
    }

private:
    std::uint64_t state_;
};

enum class framing { length, chunked, to_close };
const char* framing_name(framing form) {
    return form == framing::length    ? "Content-Length"
           : form == framing::chunked ? "chunked"
                                      : "to the close";
}

// What a body may hold: any byte (files); no zero byte (host texts end at one); nor CR (the GET
// export turns CR LF into LF, and a body without CR keeps its lines as sent).
enum class content { binary, text, lines };

// A body of 0 to 3 MiB: a third of them up to 4 KiB, a third up to 256 KiB, the rest larger.
std::string random_body(random_source& random, content kind) {
    static constexpr std::size_t tops[] = {std::size_t(4) << 10, std::size_t(256) << 10,
                                           std::size_t(1) << 20, std::size_t(3) << 20};
    static constexpr std::size_t shares[] = {0, 0, 0, 1, 1, 1, 2, 2, 3};
    const std::size_t size = random.below(tops[shares[random.below(std::size(shares))]] + 1);
    std::string body(size, '\0');
    for (std::size_t at = 0; at < size; at += 8) {
        std::uint64_t bits = random.next();
        for (std::size_t i = at; i < size && i < at + 8; ++i, bits >>= 8) {
            char byte = static_cast<char>(bits);
            if (kind != content::binary && byte == '\0')
                byte = 'Z';
            if (kind == content::lines && byte == '\r')
                byte = '\n';
            body[i] = byte;
        }
    }
    return body;
}

std::string hex(std::size_t value, bool upper) {
    std::ostringstream text;
    if (upper)
        text << std::uppercase;
    text << std::hex << value;
    return text.str();
}

// The body in chunks of random sizes; some size lines in capitals or with an extension, and a
// trailer field now and then.
std::string chunked(random_source& random, const std::string& body) {
    std::string framed;
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t size = std::min(random.spread_size(largest_chunk), body.size() - at);
        framed += hex(size, random.below(2) == 0);
        if (random.below(8) == 0)
            framed += ";piece=" + std::to_string(at);
        framed += "\r\n" + body.substr(at, size) + "\r\n";
        at += size;
    }
    framed += "0\r\n";
    if (random.below(4) == 0)
        framed += "Trailer-Field: dropped\r\n";
    return framed + "\r\n";
}

// One answer: its body as the host must get it, and the bytes on the wire.
struct answer {
    framing form;
    std::string body;
    std::string wire_body; // the body as framed on the wire
    std::string wire;      // head and framed body
};

answer random_answer(random_source& random, framing form, content kind) {
    answer made{form, random_body(random, kind), {}, {}};
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (form == framing::length) {
        head += "Content-Length: " + std::to_string(made.body.size()) + "\r\n";
        made.wire_body = made.body;
    } else if (form == framing::chunked) {
        head += "Transfer-Encoding: chunked\r\n";
        made.wire_body = chunked(random, made.body);
    } else {
        head += "Connection: close\r\n";
        made.wire_body = made.body;
    }
    made.wire = head + "\r\n" + made.wire_body;
    return made;
}

// A peer for one answer: reads the request, sends the answer in pieces of random sizes, each in
// one send call, with a pause of 0 to 2 ms after some of them, then closes.
loopback_server::handler split_sender(std::string wire, std::uint64_t seed) {
    return [wire = std::move(wire), seed](peer_connection& peer) {
        random_source random(seed);
        peer.receive_request();
        for (std::size_t at = 0; at < wire.size();) {
            const std::size_t size = std::min(random.spread_size(largest_piece), wire.size() - at);
            if (!peer.send(wire.substr(at, size), size))
                return;
            at += size;
            if (random.below(pause_one_in) == 0)
                peer.pause(static_cast<int>(random.below(3)));
        }
        peer.close();
    };
}

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the host got: the result (a status, or the program's exit status) and the body.
struct received {
    int result = -12345;
    std::string body;
    std::string why; // HttpLastError's message, or how the program ended
};

// Where one answer is fetched from: the peer's port, and the URL that reaches it (straight, or
// over TLS through the relay).
struct endpoint {
    std::uint16_t port;
    std::string url;
};

std::string last_message() {
    host_string message;
    HttpLastError(&message);
    return message.text();
}

received through_request_file(const endpoint& at, const scratch_folder& folder) {
    const std::string name = folder.name("body.bin");
    host_string method("GET");
    host_string url(at.url);
    host_string none;
    host_string headers_out;
    host_string body_file(name);
    received got;
    got.result =
        HttpRequestFile(&method, &url, &none, &none, call_limit_ms, &headers_out, &body_file);
    got.why = last_message();
    got.body = read_file(name);
    return got;
}

// Runs the host program with `words` after its name; its exit status, or a negative number when
// it could not start or be waited for (-1), was killed by a signal (-signal) or had to be
// stopped (-1000).
int run_program(const std::vector<std::string>& words) {
    std::vector<std::string> all{QUORVEL_PROGRAM_PATH};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : all)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(call_limit_ms * 2);
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (ended != child)
        return -1; // no status to be had
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

received through_program(const endpoint& at, const scratch_folder& folder) {
    const std::string name = folder.name("body.bin");
    received got;
    got.result =
        run_program({"-sS", "-m", std::to_string(call_limit_ms / 1000), "-o", name, at.url});
    got.why = "the host program's exit status";
    got.body = read_file(name);
    return got;
}

received through_request(const endpoint& at, const scratch_folder&) {
    const export_call call = call_request("GET", at.url, "", "", call_limit_ms);
    return {call.result, call.body, last_message()};
}

received through_get(const endpoint& at, const scratch_folder&) {
    const export_call call = call_get("127.0.0.1", at.port, "/body");
    return {call.result, call.body, last_message()};
}

// The GET export's body: CR LF as LF, and a last line without LF given one.
std::string line_normalised(const std::string& wire_body) {
    std::string lines;
    lines.reserve(wire_body.size() + 1);
    for (std::size_t at = 0; at < wire_body.size(); ++at) {
        if (wire_body[at] == '\r' && at + 1 < wire_body.size() && wire_body[at + 1] == '\n')
            continue;
        lines += wire_body[at];
    }
    if (!lines.empty() && lines.back() != '\n')
        lines += '\n';
    return lines;
}

struct route {
    const char* name;
    received (*fetch)(const endpoint&, const scratch_folder&);
    content kind;
    int whole; // the result of a whole answer: its status, or the program's exit status
    int bodies;
    bool tls_too;      // every other body over TLS
    bool wire_as_text; // the host gets the framed body, lines normalised (the GET export)
};

// Where each expectation comes from: HttpRequestFile, -o and HttpRequest hand the body over
// with its transfer coding removed and otherwise byte for byte; HttpGetRequest decodes no chunks
// and normalises line ends (README, the exports' rules).
const route routes[] = {
    {"HttpRequestFile", through_request_file, content::binary, 200, 100, true, false},
    {"quorvel -o", through_program, content::binary, 0, 30, true, false},
    {"HttpRequest", through_request, content::text, 200, 80, true, false},
    {"HttpGetRequest", through_get, content::lines, 200, 60, false, true},
};

TEST(SplitAnswers, EveryBodyArrivesWholeAndInOrder) {
    const std::uint64_t seed = first_seed();
    std::printf("split answers: first seed %llu (QUORVEL_TORTURE_SEED)\n",
                static_cast<unsigned long long>(seed));
    const int relay = peer_port("RELAY");
    ASSERT_NE(relay, 0);
    const framing forms[] = {framing::length, framing::chunked, framing::to_close};
    int number = 0;
    std::uint64_t route_seed = seed;
    for (const route& r : routes) {
        SCOPED_TRACE(r.name);
        route_seed += bodies_per_route_seed;
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < r.bodies; ++i) {
            ++number;
            const std::uint64_t body_seed = route_seed + static_cast<std::uint64_t>(i);
            random_source random(body_seed);
            const answer sent = random_answer(random, forms[i % 3], r.kind);
            const bool tls = r.tls_too && i % 2 == 1;
            loopback_server peer(split_sender(sent.wire, random.next()));
            const std::string port = std::to_string(peer.port());
            const endpoint at{peer.port(), tls ? "https://127.0.0.1:" + std::to_string(relay) +
                                                     "/relay/" + port + "/body"
                                               : "http://127.0.0.1:" + port + "/body"};
            scratch_folder folder("torture");
            const received got = r.fetch(at, folder);
            const std::string& expected =
                r.wire_as_text ? line_normalised(sent.wire_body) : sent.body;
            const bool whole =
                got.result == r.whole && sha256_hex(got.body) == sha256_hex(expected);
            EXPECT_TRUE(whole) << "body " << i << " (seed " << body_seed << ", of the run with "
                               << "QUORVEL_TORTURE_SEED=" << seed << "): " << sent.body.size()
                               << " bytes, " << framing_name(sent.form)
                               << (tls ? ", TLS" : ", plain") << "; result " << got.result << " ("
                               << got.why << "), " << got.body.size() << " bytes received";
            if (!whole)
                break; // one body says it; the rest of the route would say it again
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::printf("split answers: %s took %.1f s\n", r.name, took.count());
    }
    std::printf("split answers: %d bodies\n", number);
}

// The digest that the checks above rest on, against FIPS 180-4's examples.
TEST(SplitAnswers, Sha256KnownAnswers) {
    struct known {
        std::string message;
        const char* digest;
    };
    const known cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const known& c : cases)
        EXPECT_EQ(sha256_hex(c.message), c.digest) << c.message.size() << " bytes";
}

} // namespace
} // namespace quorvel::test
