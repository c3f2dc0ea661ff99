// HTTP GET speed and memory of the library beside libcurl, against one server on 127.0.0.1.
//
//   http_bench PORT [ROUNDS]
//
// The server (bench/run.sh starts nginx) serves the files that run.sh makes: big.txt (256 MiB of
// 76-byte lines), mid.txt (4 MiB of them), flat.txt (64 MiB without a line feed), short.txt
// (64 MiB of 8-byte lines) and tiny.txt (3 bytes). Both sides are timed in every round, taking
// turns, and each keeps its best round: on a loaded machine noise only ever adds time, so the
// best round is the closest to what the code costs.
//
// The library is called as a host calls it: HttpGetRequest with std::string-backed IString
// objects, so the host's own copy of the body is part of every figure. libcurl collects the body
// into a std::string through its write callback. The loopback limit is a plain recv loop that
// sends the same request bytes and discards what comes back into one 64 KiB buffer.
//
// Every timing is a process of its own (this program again, started by fork and exec from a
// small process) that makes only the GETs it times, so that none starts with a heap an earlier
// one grew: glibc raises its trim and mmap thresholds after large frees, which would spare later
// GETs their page faults. Peak memory is the ru_maxrss of the processes that make one GET of
// big.txt.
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
                                " HTTP/1.1\nUser-Agent: QuorvelModule/1.0 (Orrindale)\n"
                                "Accept-Language: ja\nHost: 127.0.0.1\n\n";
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

// What one timing process measured: its GETs' time and bytes, and its peak resident size.
struct timing {
    double seconds = 1e300;
    std::size_t bytes = 0;
    double peak = 0; // bytes
};

// Makes `count` GETs of `path` in a row with one side and prints "seconds bytes". The sides:
// quorvel, curl (one easy handle for all GETs) and curl-fresh (a fresh connection each time),
// raw (the plain recv loop).
int time_side(const std::string& side, const char* path, int count) {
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
    return t;
}

// The best timing of each side over `rounds` rounds, each a fresh process, the sides taking
// turns and starting with a different side each round. The peak is the largest seen.
std::vector<timing> best_of(const char* self, const std::vector<const char*>& sides,
                            const char* path, int count, int rounds) {
    std::vector<timing> best(sides.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t side = (k + static_cast<std::size_t>(round)) % sides.size();
            const timing t = time_in_child(self, sides[side], path, count);
            best[side].peak = std::max(best[side].peak, t.peak);
            if (t.seconds < best[side].seconds) {
                best[side].seconds = t.seconds;
                best[side].bytes = t.bytes;
            }
        }
    }
    return best;
}

struct figure {
    std::string name;
    double ours;   // the library's figure, bigger is better
    double theirs; // the comparator's figure in the same unit
    std::string unit;
    double target; // the ratio ours / theirs wanted
};

void report(const figure& f, const std::string& extra = {}) {
    const double ratio = f.ours / f.theirs;
    std::printf("%-44s %10.1f %10.1f %-6s %6.3fx  (target >= %.2fx) %s%s\n", f.name.c_str(), f.ours,
                f.theirs, f.unit.c_str(), ratio, f.target, ratio >= f.target ? "PASS" : "MISS",
                extra.c_str());
    std::fflush(stdout);
}

double rate(const timing& t) {
    return static_cast<double>(t.bytes) / t.seconds / mib;
}

// Throughput of one GET of `path`, ours against libcurl, in MiB/s; with `limit`, the loopback
// limit and our peak memory too.
void one_large_get(const char* self, const char* name, const char* path, int rounds, bool limit) {
    std::vector<const char*> sides = {"quorvel", "curl"};
    if (limit)
        sides.push_back("raw");
    const std::vector<timing> best = best_of(self, sides, path, 1, rounds);
    if (best[0].bytes != best[1].bytes && best[0].bytes != best[1].bytes + 1)
        fail(std::string(path) + ": bodies differ in size"); // a last line is given its LF
    std::string extra;
    if (limit) {
        char text[128];
        std::snprintf(text, sizeof text, "; loopback limit %.1f MiB/s, ours at %.0f%% of it",
                      rate(best[2]), 100.0 * rate(best[0]) / rate(best[2]));
        extra = text;
    }
    report({name, rate(best[0]), rate(best[1]), "MiB/s", 1.0}, extra);
    if (limit) {
        const double body = static_cast<double>(best[1].bytes);
        std::printf("%-44s %10.1f %10.1f %-6s %6.3fx  (target <= 2.50x body) %s\n",
                    "5. peak memory of that GET, process-wide", best[0].peak / mib,
                    best[1].peak / mib, "MiB", best[0].peak / body,
                    best[0].peak / body <= 2.5 ? "PASS" : "MISS");
    }
}

// `count` GETs of `path` in a row, ours against libcurl: MiB/s, or GETs/s with `per_second`.
void repeated_gets(const char* self, const char* name, const char* path, int count, int rounds,
                   double target, const char* curl_side, bool per_second) {
    const std::vector<timing> best = best_of(self, {"quorvel", curl_side}, path, count, rounds);
    if (per_second)
        report({name, count / best[0].seconds, count / best[1].seconds, "GET/s", target});
    else
        report({name, rate(best[0]), rate(best[1]), "MiB/s", target});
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

    std::printf("%-44s %10s %10s %-6s %7s\n", "figure (best of rounds)", "quorvel", "libcurl",
                "unit", "ratio");
    one_large_get(self, "1. one GET, 256 MiB of 76-byte lines", "/big.txt", rounds, true);
    repeated_gets(self, "2. 100 GETs, 4 MiB of 76-byte lines", "/mid.txt", 100, rounds, 1.3, "curl",
                  false);
    one_large_get(self, "3a. one GET, 64 MiB without line feed", "/flat.txt", rounds, false);
    one_large_get(self, "3b. one GET, 64 MiB of 8-byte lines", "/short.txt", rounds, false);
    repeated_gets(self, "4. 5000 GETs of 3 bytes, fresh connections", "/tiny.txt", 5000, rounds,
                  1.0, "curl-fresh", true);
    curl_global_cleanup();
    return 0;
}
