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
#include "bench_support.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

const char* const bench::program_name = "tls_bench";

namespace {

using namespace bench;

constexpr int default_pairs = 5;
constexpr int small_get_count = 1000;
constexpr double target_ratio = 1.0; // ours / libcurl, at least
constexpr int name_width = 40;       // the figure names' column

int port = 0;
const char* ca_file = nullptr;

// A libcurl easy handle that GETs over TLS into a string, a fresh connection every time, trusting
// the run's CA alone. The user agent tells the server's log which side a request came from.
class tls_curl_client : public curl_client {
public:
    explicit tls_curl_client(const char* agent)
        : curl_client(scheme::https, port, true) {
        curl_easy_setopt(handle(), CURLOPT_USERAGENT, agent);
        curl_easy_setopt(handle(), CURLOPT_CAINFO, ca_file);
        curl_easy_setopt(handle(), CURLOPT_CAPATH, nullptr);
    }
};

// Makes `count` GETs of `path` in a row with one side and prints "seconds bytes". The sides:
// quorvel; curl (one easy handle for all GETs); curl-new (an easy handle per GET, so no earlier
// GET's handshake is resumed).
int time_side(const std::string& side, const char* path, int count) {
    std::size_t bytes = 0;
    const auto start = clock_type::now();
    if (side == "quorvel") {
        for (int i = 0; i < count; ++i)
            bytes += quorvel_get(scheme::https, port, path);
    } else if (side == "curl") {
        tls_curl_client client("libcurl");
        for (int i = 0; i < count; ++i)
            bytes += client.get(path);
    } else if (side == "curl-new") {
        for (int i = 0; i < count; ++i)
            bytes += tls_curl_client("libcurl-new-handle").get(path);
    } else {
        return 2;
    }
    return print_timing(start, bytes);
}

// The program's settings that a timing process needs: the port and the CA's file.
std::vector<std::string> settings() {
    return {std::to_string(port), ca_file};
}

// The figure of each side (bigger is better: GET/s with `per_second`, MiB/s otherwise) over
// `pairs` rounds, each side a fresh process in each round, the first side to go alternating: the
// median of each side and the ratio of the first two sides in each round. Every side must have
// brought the first side's body.
struct outcome {
    std::vector<double> medians;
    std::vector<double> round_ratios;
};

outcome run_pairs(const std::vector<const char*>& sides, const char* path, int count, int pairs,
                  bool per_second) {
    const rounds_of all = run_rounds(sides, path, count, pairs, settings());
    for (std::size_t side = 1; side < sides.size(); ++side)
        check_same_bodies(all, 0, side, path);
    std::vector<std::vector<double>> figures(sides.size());
    outcome result;
    for (const auto& round : all) {
        for (std::size_t side = 0; side < sides.size(); ++side)
            figures[side].push_back(figure(round[side], per_second, count));
        result.round_ratios.push_back(figures[0].back() / figures[1].back());
    }
    for (const auto& values : figures)
        result.medians.push_back(median(values));
    return result;
}

void report(const char* name, const outcome& o, const char* unit) {
    const double ratio = median(o.round_ratios);
    report_line(name_width, name, o.medians[0], o.medians[1], unit, ratio, target_ratio);
    std::printf("%-*s", name_width, "    ratio in each pair");
    for (const double r : o.round_ratios)
        std::printf(" %.3f", r);
    std::printf("\n");
    std::fflush(stdout);
}

void large_get(const char* name, const char* path, int pairs) {
    const outcome o = run_pairs({"quorvel", "curl"}, path, 1, pairs, false);
    report(name, o, "MiB/s");
}

void small_gets(const char* path, int pairs) {
    const outcome o =
        run_pairs({"quorvel", "curl", "curl-new"}, path, small_get_count, pairs, true);
    const std::string name = "TLS 3. " + std::to_string(small_get_count) + " GETs of 3 bytes";
    report(name.c_str(), o, "GET/s");
    std::printf("%-*s %10s %10.1f %-6s (libcurl with a new handle per GET: no resumption)\n",
                name_width, "", "", o.medians[2], "GET/s");
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (argc == 7 && std::strcmp(argv[1], "--time") == 0) {
        port = std::atoi(argv[5]);
        ca_file = argv[6];
        return time_side(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: tls_bench PORT CA_FILE [PAIRS]\n");
        return 2;
    }
    port = std::atoi(argv[1]);
    ca_file = argv[2];
    const int pairs = argc == 4 ? std::max(1, std::atoi(argv[3])) : default_pairs;

    report_header(name_width, "figure (median of pairs)", "libcurl");
    large_get("TLS 1. one GET, 32 MiB of 76-byte lines", "/32m.txt", pairs);
    large_get("TLS 2. one GET, 256 MiB of 76-byte lines", "/256m.txt", pairs);
    small_gets("/tiny.txt", pairs);
    curl_global_cleanup();
    return 0;
}
