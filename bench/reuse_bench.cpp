// Small GETs on kept connections: HttpRequest, which keeps its connections, beside libcurl with
// one easy handle (which keeps its connection too) and with a new handle per GET, and beside
// HttpGetRequest, which opens a connection per call as every export did before connections were
// kept.
//
//   reuse_bench SCHEME PORT CA_FILE [PAIRS]      SCHEME: http or https
//
// The server (bench/run_reuse.sh: nginx with keep-alive, or a relay in front of it that delays
// every segment) serves tiny.txt (3 bytes). Timings are processes of their own, sides taking
// turns at going first, each figure the median of its side (bench_support.h).
#include "bench_support.h"

#include "host_string.h"
#include "quorvel/quorvel.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

const char* const bench::program_name = "reuse_bench";

namespace {

using namespace bench;

constexpr int default_pairs = 5;
constexpr int default_count = 1000;
constexpr int name_width = 44;

scheme over = scheme::http;
int port = 0;
const char* ca_file = nullptr;
int count = default_count;

const char* scheme_name() {
    return over == scheme::https ? "https" : "http";
}

// One HttpRequest GET, as a host calls it; the body size the host received.
std::size_t quorvel_request(const std::string& url) {
    host_string method("GET"), target(url), none, headers, body;
    const int status = HttpRequest(&method, &target, &none, &none, 0, &headers, &body);
    if (status != 200)
        fail("HttpRequest " + url + " gave " + std::to_string(status));
    return body.text().size();
}

class bench_curl : public curl_client {
public:
    bench_curl(bool fresh)
        : curl_client(over, port, fresh) {
        if (ca_file != nullptr) {
            curl_easy_setopt(handle(), CURLOPT_CAINFO, ca_file);
            curl_easy_setopt(handle(), CURLOPT_CAPATH, nullptr);
        }
    }
};

// The sides: quorvel (HttpRequest, kept connections); fresh (HttpGetRequest, a connection per
// call); curl (one easy handle); curl-new (a handle per GET).
int time_side(const std::string& side, const char* path, int gets) {
    std::size_t bytes = 0;
    const std::string url =
        std::string(scheme_name()) + "://" + server_address + ":" + std::to_string(port) + path;
    const auto start = clock_type::now();
    if (side == "quorvel") {
        for (int i = 0; i < gets; ++i)
            bytes += quorvel_request(url);
    } else if (side == "fresh") {
        for (int i = 0; i < gets; ++i)
            bytes += quorvel_get(over, port, path);
    } else if (side == "curl") {
        bench_curl client(false);
        for (int i = 0; i < gets; ++i)
            bytes += client.get(path);
    } else if (side == "curl-new") {
        for (int i = 0; i < gets; ++i)
            bytes += bench_curl(false).get(path);
    } else {
        return 2;
    }
    return print_timing(start, bytes);
}

std::vector<std::string> settings() {
    return {scheme_name(), std::to_string(port), ca_file != nullptr ? ca_file : "-"};
}

void report_ratio(const char* name, double ours, double theirs, double target) {
    report_line(name_width, name, ours, theirs, "GET/s", ours / theirs, target);
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A timing process: --time SIDE PATH COUNT SCHEME PORT CA_FILE
    if (argc == 8 && std::strcmp(argv[1], "--time") == 0) {
        over = std::strcmp(argv[5], "https") == 0 ? scheme::https : scheme::http;
        port = std::atoi(argv[6]);
        ca_file = std::strcmp(argv[7], "-") == 0 ? nullptr : argv[7];
        return time_side(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: reuse_bench http|https PORT CA_FILE|- [PAIRS [COUNT]]\n");
        return 2;
    }
    over = std::strcmp(argv[1], "https") == 0 ? scheme::https : scheme::http;
    port = std::atoi(argv[2]);
    ca_file = std::strcmp(argv[3], "-") == 0 ? nullptr : argv[3];
    const int pairs = argc >= 5 ? std::max(1, std::atoi(argv[4])) : default_pairs;
    count = argc == 6 ? std::max(1, std::atoi(argv[5])) : default_count;

    const std::vector<const char*> sides{"quorvel", "curl", "curl-new", "fresh"};
    const rounds_of all = run_rounds(sides, "/tiny.txt", count, pairs, settings());
    std::vector<std::vector<double>> figures(sides.size());
    for (const auto& round : all) {
        for (std::size_t side = 0; side < sides.size(); ++side)
            figures[side].push_back(figure(round[side], true, count));
    }
    std::vector<double> medians;
    for (const auto& values : figures)
        medians.push_back(median(values));

    const std::string what = std::string(scheme_name()) + ", " + std::to_string(count) + " GETs";
    report_header(name_width, what.c_str(), "other");
    report_ratio("HttpRequest / libcurl, one handle", medians[0], medians[1], 1.0);
    // The 3x target is the loopback run's (1,000 GETs over HTTPS); through the relay the
    // ratios are reported alone.
    report_ratio("HttpRequest / libcurl, a handle per GET", medians[0], medians[2],
                 over == scheme::https && count == default_count ? 3.0 : 0.0);
    report_ratio("HttpRequest / a connection per call", medians[0], medians[3], 0.0);
    std::printf("%-*s %.1f ms per GET kept, %.1f ms fresh, %.1f ms libcurl kept\n", name_width,
                "    time per call", 1000.0 / medians[0], 1000.0 / medians[3], 1000.0 / medians[1]);
    curl_global_cleanup();
    return 0;
}
