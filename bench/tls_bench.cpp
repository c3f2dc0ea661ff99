// GET speed over TLS of the library beside libcurl (built on OpenSSL), against one server on
// 127.0.0.1, every GET on a connection of its own.
//
//   tls_bench PORT CA_FILE [PAIRS]
//
// The server (bench/run_tls.sh starts nginx with a certificate from a CA made for the run) serves
// 32m.txt and 256m.txt (76-byte lines) and tiny.txt (3 bytes). The library trusts the CA through
// SSL_CERT_FILE, which run_tls.sh sets, and libcurl through CURLOPT_CAINFO: both verify the chain
// and the name on every handshake.
//
// The library is called as a host calls it: HttpGetRequest with std::string-backed IString
// objects, so the host's own copy of the body is part of every figure. libcurl collects the body
// into a std::string through its write callback, with one easy handle for all the GETs of a
// timing and a fresh connection for each (its own cache of resumable TLS handshakes stays on, as a
// program that uses it gets by default).
//
// Every timing is a process of its own (this program again, started by fork and exec) that makes
// only the GETs it times. The sides run in pairs, which side goes first alternating from pair to
// pair, and each figure is the median of each side's timings: the median is what a caller meets,
// and the pairs spread a slow phase of a shared machine over both sides.
#include "quorvel/quorvel.h"

#include <curl/curl.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int default_pairs = 5;
constexpr int small_get_count = 1000;
constexpr double target_ratio = 1.0; // ours / libcurl, at least
constexpr double mib = 1024.0 * 1024.0;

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
const char* ca_file = nullptr;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "tls_bench: %s\n", what.c_str());
    std::exit(2);
}

// One HttpGetRequest over TLS; the body size the host received. Fails the run on anything but 200.
std::size_t quorvel_get(const char* path) {
    host_text host("https://127.0.0.1"), target(path), headers, body;
    const int status = HttpGetRequest(&host, port, &target, &headers, &body);
    if (status != 200)
        fail(std::string("quorvel GET ") + path + " gave " + std::to_string(status));
    return body.str().size();
}

size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// A libcurl easy handle that GETs over TLS into a string, a fresh connection every time. The
// user agent tells the server's log which side a request came from.
class curl_client {
public:
    explicit curl_client(const char* agent)
        : handle_(curl_easy_init()) {
        if (handle_ == nullptr)
            fail("curl_easy_init failed");
        curl_easy_setopt(handle_, CURLOPT_USERAGENT, agent);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(handle_, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(handle_, CURLOPT_CAINFO, ca_file);
        curl_easy_setopt(handle_, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(handle_, CURLOPT_FORBID_REUSE, 1L);
    }
    ~curl_client() { curl_easy_cleanup(handle_); }
    curl_client(const curl_client&) = delete;
    curl_client& operator=(const curl_client&) = delete;

    // One GET into a fresh string; its size.
    std::size_t get(const char* path) {
        std::string body;
        const std::string url = "https://127.0.0.1:" + std::to_string(port) + path;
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

// What one timing process measured.
struct timing {
    double seconds = 0;
    std::size_t bytes = 0;
};

// Makes `count` GETs of `path` in a row with one side and prints "seconds bytes". The sides:
// quorvel; curl (one easy handle for all GETs); curl-new (an easy handle per GET, so no earlier
// GET's handshake is resumed).
int time_side(const std::string& side, const char* path, int count) {
    std::size_t bytes = 0;
    const auto start = clock_type::now();
    if (side == "quorvel") {
        for (int i = 0; i < count; ++i)
            bytes += quorvel_get(path);
    } else if (side == "curl") {
        curl_client client("libcurl");
        for (int i = 0; i < count; ++i)
            bytes += client.get(path);
    } else if (side == "curl-new") {
        for (int i = 0; i < count; ++i)
            bytes += curl_client("libcurl-new-handle").get(path);
    } else {
        return 2;
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    std::printf("%.9f %zu\n", seconds, bytes);
    return 0;
}

// Runs this program again as `--time SIDE PORT CA_FILE PATH COUNT`, in a process of its own, and
// takes what it measured.
timing time_in_child(const char* side, const char* path, int count) {
    const char* self = "/proc/self/exe";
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
        execl(self, self, "--time", side, port_text.c_str(), ca_file, path, count_text.c_str(),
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
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(std::string("timing ") + side + " " + path + " failed");
    timing t;
    if (std::sscanf(text.c_str(), "%lf %zu", &t.seconds, &t.bytes) != 2)
        fail(std::string("timing ") + side + " " + path + " printed nothing");
    return t;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The figure of each side (bigger is better: GET/s with `per_second`, MiB/s otherwise) over
// `pairs` rounds, each side a fresh process in each round, the first side to go alternating: the
// median of each side, the ratio of the first two sides in each round, and the bytes each side
// received in its last timing.
struct outcome {
    std::vector<double> medians;
    std::vector<double> round_ratios;
    std::vector<std::size_t> bytes;
};

outcome run_pairs(const std::vector<const char*>& sides, const char* path, int count, int pairs,
                  bool per_second) {
    std::vector<std::vector<double>> figures(sides.size());
    outcome result;
    result.bytes.resize(sides.size());
    for (int round = 0; round < pairs; ++round) {
        std::vector<double> figure(sides.size());
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t side = (k + static_cast<std::size_t>(round)) % sides.size();
            const timing t = time_in_child(sides[side], path, count);
            figure[side] =
                per_second ? count / t.seconds : static_cast<double>(t.bytes) / t.seconds / mib;
            result.bytes[side] = t.bytes;
        }
        for (std::size_t side = 0; side < sides.size(); ++side)
            figures[side].push_back(figure[side]);
        result.round_ratios.push_back(figure[0] / figure[1]);
    }
    for (const auto& values : figures)
        result.medians.push_back(median(values));
    return result;
}

void report(const char* name, const outcome& o, const char* unit) {
    const double ratio = o.medians[0] / o.medians[1];
    std::printf("%-40s %10.1f %10.1f %-6s %6.3fx  (target >= %.2fx) %s\n", name, o.medians[0],
                o.medians[1], unit, ratio, target_ratio, ratio >= target_ratio ? "met" : "NOT MET");
    std::printf("%-40s", "    ratio in each pair");
    for (const double r : o.round_ratios)
        std::printf(" %.3f", r);
    std::printf("\n");
    std::fflush(stdout);
}

void large_get(const char* name, const char* path, int pairs) {
    const outcome o = run_pairs({"quorvel", "curl"}, path, 1, pairs, false);
    // The library gives a last line without a line feed its line feed; these files have none.
    if (o.bytes[0] != o.bytes[1])
        fail(std::string(path) + ": the bodies differ in size");
    report(name, o, "MiB/s");
}

void small_gets(const char* path, int pairs) {
    const outcome o =
        run_pairs({"quorvel", "curl", "curl-new"}, path, small_get_count, pairs, true);
    if (o.bytes[0] != o.bytes[1])
        fail(std::string(path) + ": the bodies differ in size");
    const std::string name = "TLS 3. " + std::to_string(small_get_count) + " GETs of 3 bytes";
    report(name.c_str(), o, "GET/s");
    std::printf("%-40s %10s %10.1f %-6s (libcurl with a new handle per GET: no resumption)\n", "",
                "", o.medians[2], "GET/s");
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (argc == 7 && std::strcmp(argv[1], "--time") == 0) {
        port = std::atoi(argv[3]);
        ca_file = argv[4];
        return time_side(argv[2], argv[5], std::atoi(argv[6]));
    }
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: tls_bench PORT CA_FILE [PAIRS]\n");
        return 2;
    }
    port = std::atoi(argv[1]);
    ca_file = argv[2];
    const int pairs = argc == 4 ? std::max(1, std::atoi(argv[3])) : default_pairs;

    std::printf("%-40s %10s %10s %-6s %7s\n", "figure (median of pairs)", "quorvel", "libcurl",
                "unit", "ratio");
    large_get("TLS 1. one GET, 32 MiB of 76-byte lines", "/32m.txt", pairs);
    large_get("TLS 2. one GET, 256 MiB of 76-byte lines", "/256m.txt", pairs);
    small_gets("/tiny.txt", pairs);
    curl_global_cleanup();
    return 0;
}
