// HTTP GET speed and memory of the library beside libcurl, against one server on 127.0.0.1.
//
//   http_bench PORT [ROUNDS]
//
// The server (bench/run.sh starts nginx) serves the files that run.sh makes: big.txt (256 MiB of
// 76-byte lines), mid.txt (4 MiB of them), flat.txt (64 MiB without a line feed), short.txt
// (64 MiB of 8-byte lines) and tiny.txt (3 bytes). Every figure comes from ROUNDS rounds (5 by
// default) in which each side runs once, the sides taking turns at going first; a figure is the
// median over the rounds, and a ratio is the median of the rounds' own ratios, so that a slow
// spell on a shared machine weighs on one round of both sides, not on one side alone.
//
// The library is called as a host calls it: HttpGetRequest with std::string-backed IString
// objects, so the host's own copy of the body is part of every figure. libcurl collects the body
// into a std::string through its write callback. The loopback limit is a plain recv loop that
// sends the same request bytes and discards what comes back into one 64 KiB buffer: for many
// small GETs it is the cost of the connections themselves, for a large body the loopback's
// limit. Beside the 256 MiB body stand the two costs no client can avoid on a machine whose
// fresh memory is dear: the host's own copy of the body, and writing that many bytes into fresh
// memory once.
//
// Every timing is a process of its own (this program again, started by fork and exec from a
// small process) that makes only the GETs it times, so that none starts with a heap an earlier
// one grew: glibc raises its trim and mmap thresholds after large frees, which would spare later
// GETs their page faults. Peak memory is the largest ru_maxrss of the processes that make one GET
// of big.txt; their minor page faults show what the fresh memory cost.
#include "quorvel/quorvel.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// The host's string object, as a C++ host would write it.
class host_text : public IString {
public:
    explicit host_text(std::string text = {})
        : text_(std::move(text)) {}
    const char* Get() override { return text_.c_str(); }
    void Set(const char* text) override { text_ = text; }
    const std::string& str() const { return text_; }

private:
    std::string text_;
};

int port = 0;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "http_bench: %s\n", what.c_str());
    std::exit(2);
}

// One HttpGetRequest; the body size the host received. Fails the run on anything but 200.
std::size_t quorvel_get(const char* path) {
    host_text host("127.0.0.1"), target(path), headers, body;
    const int status = HttpGetRequest(&host, port, &target, &headers, &body);
    if (status != 200)
        fail(std::string("quorvel GET ") + path + " gave " + std::to_string(status));
    return body.str().size();
}

size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// A libcurl easy handle that GETs from the server into a string, on a fresh connection each
// time when `fresh` is set.
class curl_client {
public:
    explicit curl_client(bool fresh)
        : handle_(curl_easy_init()) {
        if (handle_ == nullptr)
            fail("curl_easy_init failed");
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(handle_, CURLOPT_NOPROXY, "*");
        if (fresh) {
            curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(handle_, CURLOPT_FORBID_REUSE, 1L);
        }
    }
    ~curl_client() { curl_easy_cleanup(handle_); }
    curl_client(const curl_client&) = delete;
    curl_client& operator=(const curl_client&) = delete;

    // One GET into a fresh string; its size.
    std::size_t get(const char* path) {
        std::string body;
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body);
        const CURLcode code = curl_easy_perform(handle_);
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK || status != 200)
            fail(std::string("curl GET ") + path + ": " + curl_easy_strerror(code));
        return body.size();
    }

private:
    CURL* handle_;
};

// The loopback limit: the library's request bytes sent by hand, the answer received into one
// 64 KiB buffer and thrown away until the server closes. The number of bytes received.
std::size_t raw_get(const char* path) {
    const std::string request = std::string("GET ") + path +
                                " HTTP/1.1\r\nUser-Agent: QuorvelModule/1.0 (Orrindale)\r\n"
                                "Accept-Language: ja\r\nHost: 127.0.0.1\r\n\r\n";
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0)
        fail("raw connect failed");
    if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
        fail("raw send failed");
    static char buffer[65536];
    std::size_t total = 0;
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return total;
}

constexpr double mib = 1024.0 * 1024.0;

// The host's side of a body alone, for `bytes` bytes: a warm, zero-terminated text (made before
// the clock starts) handed to the host's string object as the library hands it, one Set.
int time_host_copy(std::size_t bytes) {
    std::string text(bytes, 'x');
    host_text host;
    const auto start = clock_type::now();
    host.Set(text.c_str());
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    std::printf("%.9f %zu\n", seconds, host.str().size());
    return 0;
}

// The least any client pays to hold `bytes` bytes it did not have: writing them once into
// memory fresh from the system, one page fault per page (no copy from anywhere, no socket).
int time_populate(std::size_t bytes) {
    const auto start = clock_type::now();
    std::unique_ptr<char[]> block(new char[bytes]);
    std::memset(block.get(), 'x', bytes);
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    std::printf("%.9f %zu\n", seconds, static_cast<std::size_t>(block[bytes - 1] == 'x') * bytes);
    return 0;
}

// What one timing process measured: its GETs' time and bytes, its peak resident size and its
// minor page faults.
struct timing {
    double seconds = 0;
    std::size_t bytes = 0;
    double peak = 0;   // bytes
    double faults = 0; // minor page faults of the whole process
};

// Makes `count` GETs of `path` in a row with one side and prints "seconds bytes". The sides:
// quorvel, curl (one easy handle for all GETs) and curl-fresh (a fresh connection each time),
// raw (the plain loop); host-copy and populate take `path` as a byte count instead.
int time_side(const std::string& side, const char* path, int count) {
    if (side == "host-copy")
        return time_host_copy(std::strtoull(path, nullptr, 10));
    if (side == "populate")
        return time_populate(std::strtoull(path, nullptr, 10));
    std::size_t bytes = 0;
    const auto start = clock_type::now();
    if (side == "quorvel") {
        for (int i = 0; i < count; ++i)
            bytes += quorvel_get(path);
    } else if (side == "curl" || side == "curl-fresh") {
        curl_client client(side == "curl-fresh");
        for (int i = 0; i < count; ++i)
            bytes += client.get(path);
    } else if (side == "raw") {
        for (int i = 0; i < count; ++i)
            bytes += raw_get(path);
    } else {
        return 2;
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    std::printf("%.9f %zu\n", seconds, bytes);
    return 0;
}

// Runs this program again as `--time SIDE PORT PATH COUNT`, in a process of its own, and takes
// what it measured.
timing time_in_child(const char* self, const char* side, const char* path, int count) {
    const std::string port_text = std::to_string(port), count_text = std::to_string(count);
    int out[2];
    if (pipe(out) != 0)
        fail("pipe failed");
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
        fail("fork failed");
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        execl(self, self, "--time", side, port_text.c_str(), path, count_text.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char chunk[256];
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(std::string("timing ") + side + " " + path + " failed");
    timing t;
    if (std::sscanf(text.c_str(), "%lf %zu", &t.seconds, &t.bytes) != 2)
        fail(std::string("timing ") + side + " " + path + " printed nothing");
    t.peak = static_cast<double>(usage.ru_maxrss) * 1024.0; // Linux counts KiB
    t.faults = static_cast<double>(usage.ru_minflt);
    return t;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Every timing of every side: rounds[r][side]. In each round every side runs once, each in a
// fresh process, in an order that turns by one side per round, so that with two sides the
// rounds are pairs that alternate which side goes first.
using rounds_of = std::vector<std::vector<timing>>;

rounds_of run_rounds(const char* self, const std::vector<const char*>& sides, const char* path,
                     int count, int rounds) {
    rounds_of all(static_cast<std::size_t>(rounds), std::vector<timing>(sides.size()));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t side = (k + static_cast<std::size_t>(round)) % sides.size();
            all[static_cast<std::size_t>(round)][side] =
                time_in_child(self, sides[side], path, count);
        }
    }
    return all;
}

// A figure per round, for one side (`side`) or for a pair (`side` against `other`).
template <class Figure>
std::vector<double> per_round(const rounds_of& all, Figure figure) {
    std::vector<double> values;
    for (const auto& round : all)
        values.push_back(figure(round));
    return values;
}

double rate(const timing& t) {
    return static_cast<double>(t.bytes) / t.seconds / mib;
}

// One line: our median figure, the comparator's, and the median of the per-round ratios, with
// the target and whether the ratio meets it.
void report(const char* name, double ours, double theirs, const char* unit, double ratio,
            double target, const std::string& extra = {}) {
    std::printf("%-46s %10.1f %10.1f %-6s %6.3fx  (target >= %.2fx) %s%s\n", name, ours, theirs,
                unit, ratio, target, ratio >= target ? "met" : "NOT MET", extra.c_str());
    std::fflush(stdout);
}

void report_pair(const char* name, const rounds_of& all, std::size_t ours, std::size_t theirs,
                 double target, bool per_second, int count) {
    const auto value = [&](const timing& t) { return per_second ? count / t.seconds : rate(t); };
    report(name, median(per_round(all, [&](const auto& r) { return value(r[ours]); })),
           median(per_round(all, [&](const auto& r) { return value(r[theirs]); })),
           per_second ? "GET/s" : "MiB/s",
           median(per_round(all, [&](const auto& r) { return value(r[ours]) / value(r[theirs]); })),
           target);
}

constexpr double body_target = 1.3;       // every body shape, ours / libcurl
constexpr double small_target = 1.0;      // many small GETs, ours / libcurl
constexpr double small_raw_target = 0.95; // many small GETs, ours / the plain socket loop
constexpr double peak_target = 2.1;       // peak resident size / body size, at most

// One GET of `path`, ours against libcurl, in MiB/s. Both bodies must agree in size (ours may
// have the LF a last line is given).
rounds_of one_large_get(const char* self, const char* name, const char* path, int rounds) {
    const rounds_of all = run_rounds(self, {"quorvel", "curl"}, path, 1, rounds);
    for (const auto& r : all) {
        if (r[0].bytes != r[1].bytes && r[0].bytes != r[1].bytes + 1)
            fail(std::string(path) + ": bodies differ in size");
    }
    report_pair(name, all, 0, 1, body_target, false, 1);
    return all;
}

// What bounds the 256 MiB GET: the plain socket loop (the loopback's limit), the host's own copy
// of the body, and writing that many bytes into fresh memory; then the peak memory of our GET
// and the page faults of both sides.
void large_get_context(const char* self, const rounds_of& gets, int rounds) {
    const std::size_t body = gets[0][1].bytes;
    const std::string size = std::to_string(body);
    const rounds_of limits = run_rounds(self, {"raw"}, "/big.txt", 1, rounds);
    const rounds_of copies = run_rounds(self, {"host-copy", "populate"}, size.c_str(), 1, rounds);
    const double ours = median(per_round(gets, [](const auto& r) { return r[0].seconds; }));
    const double raw = median(per_round(limits, [](const auto& r) { return rate(r[0]); }));
    const double copy = median(per_round(copies, [](const auto& r) { return r[0].seconds; }));
    const double floor = median(per_round(copies, [](const auto& r) { return r[1].seconds; }));
    std::printf("   ours %.3f s; the host's copy of the body alone %.3f s; writing %.0f MiB "
                "into fresh memory %.3f s; loopback limit (plain socket loop) %.1f MiB/s\n",
                ours, copy, static_cast<double>(body) / mib, floor, raw);

    double peak = 0;
    for (const auto& r : gets)
        peak = std::max(peak, r[0].peak);
    const double ratio = peak / static_cast<double>(body);
    std::printf("%-46s %10.1f %10.1f %-6s %6.3fx  (target <= %.2fx body) %s\n",
                "5. peak memory of that GET, process-wide", peak / mib,
                std::max(gets[0][1].peak, gets[rounds - 1][1].peak) / mib, "MiB", ratio,
                peak_target, ratio <= peak_target ? "met" : "NOT MET");
    std::printf("   minor page faults of that GET: ours %.0f, libcurl %.0f; %.0f pages of 4 KiB "
                "hold the body\n",
                median(per_round(gets, [](const auto& r) { return r[0].faults; })),
                median(per_round(gets, [](const auto& r) { return r[1].faults; })),
                static_cast<double>(body) / 4096.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const char* self = "/proc/self/exe";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (argc == 6 && std::strcmp(argv[1], "--time") == 0) {
        port = std::atoi(argv[3]);
        return time_side(argv[2], argv[4], std::atoi(argv[5]));
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: http_bench PORT [ROUNDS]\n");
        return 2;
    }
    port = std::atoi(argv[1]);
    const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;

    std::printf("%-46s %10s %10s %-6s %7s\n", "figure (median of the rounds)", "quorvel",
                "compared", "unit", "ratio");
    const rounds_of big =
        one_large_get(self, "1. one GET, 256 MiB of 76-byte lines", "/big.txt", rounds);
    large_get_context(self, big, rounds);
    const rounds_of mid = run_rounds(self, {"quorvel", "curl"}, "/mid.txt", 100, rounds);
    report_pair("2. 100 GETs, 4 MiB of 76-byte lines", mid, 0, 1, body_target, false, 100);
    one_large_get(self, "3a. one GET, 64 MiB without line feed", "/flat.txt", rounds);
    one_large_get(self, "3b. one GET, 64 MiB of 8-byte lines", "/short.txt", rounds);
    constexpr int small = 5000;
    const rounds_of tiny =
        run_rounds(self, {"quorvel", "curl-fresh", "raw"}, "/tiny.txt", small, rounds);
    report_pair("4. 5000 GETs of 3 bytes, fresh connections", tiny, 0, 1, small_target, true,
                small);
    report_pair("4r. the same, beside a plain socket loop", tiny, 0, 2, small_raw_target, true,
                small);
    curl_global_cleanup();
    return 0;
}
