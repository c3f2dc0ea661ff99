// Small GETs through an HTTP proxy: HttpRequest, which takes its proxy from the environment
// (http_proxy or https_proxy, set by bench/run_proxy.sh) and keeps its connection to the proxy
// or its tunnel, beside libcurl with one easy handle through the same proxy (CURLOPT_PROXY),
// which keeps its connection too.
//
//   proxy_bench SCHEME PORT CA_FILE PROXY_URL [PAIRS [COUNT]]      SCHEME: http or https
//
// The server behind the proxy (nginx with keep-alive) serves tiny.txt (3 bytes). Timings are
// processes of their own, sides taking turns at going first, each figure the median of its side
// (bench_support.h).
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

const char* const bench::program_name = "proxy_bench";

namespace {

using namespace bench;

constexpr int default_pairs = 5;
constexpr int default_count = 1000;
constexpr int name_width = 44;

scheme over = scheme::http;
int port = 0;
const char* ca_file = nullptr;
const char* proxy_url = nullptr;

const char* scheme_name() {
    return over == scheme::https ? "https" : "http";
}

// One HttpRequest GET, as a host calls it; the body size the host received.
std::size_t quorvel_request(const std::string& url) {
    host_string method("GET"), target(url), none, headers, body;
    const int status = HttpRequest(&method, &target, &none, &none, 0, &headers, &body);
    if (status != 200)
        fail("HttpRequest " + url + " gave " + std::to_string(status));
    note_body(body.text());
    return body.text().size();
}

int time_side(const std::string& side, const char* path, int gets) {
    // Each side must go through the proxy the environment names, or the figures compare nothing.
    const char* variable = over == scheme::https ? "https_proxy" : "http_proxy";
    const char* named = std::getenv(variable);
    if (named == nullptr || std::strcmp(named, proxy_url) != 0)
        fail(std::string(variable) + " must be " + proxy_url);
    std::size_t bytes = 0;
    const std::string url =
        std::string(scheme_name()) + "://" + server_address + ":" + std::to_string(port) + path;
    const auto start = clock_type::now();
    if (side == "quorvel") {
        for (int i = 0; i < gets; ++i)
            bytes += quorvel_request(url);
    } else if (side == "curl") {
        curl_client client(over, port, false);
        // The client's own default turns proxies off; this side goes through the proxy.
        curl_easy_setopt(client.handle(), CURLOPT_NOPROXY, "");
        curl_easy_setopt(client.handle(), CURLOPT_PROXY, proxy_url);
        if (ca_file != nullptr) {
            curl_easy_setopt(client.handle(), CURLOPT_CAINFO, ca_file);
            curl_easy_setopt(client.handle(), CURLOPT_CAPATH, nullptr);
        }
        for (int i = 0; i < gets; ++i)
            bytes += client.get(path);
    } else {
        return 2;
    }
    return print_timing(start, bytes);
}

std::vector<std::string> settings() {
    return {scheme_name(), std::to_string(port), ca_file != nullptr ? ca_file : "-", proxy_url};
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A timing process: --time SIDE PATH COUNT SCHEME PORT CA_FILE PROXY_URL
    if (argc == 9 && std::strcmp(argv[1], "--time") == 0) {
        over = std::strcmp(argv[5], "https") == 0 ? scheme::https : scheme::http;
        port = std::atoi(argv[6]);
        ca_file = std::strcmp(argv[7], "-") == 0 ? nullptr : argv[7];
        proxy_url = argv[8];
        return time_side(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (argc < 5 || argc > 7) {
        std::fprintf(stderr,
                     "usage: proxy_bench http|https PORT CA_FILE|- PROXY_URL [PAIRS [COUNT]]\n");
        return 2;
    }
    over = std::strcmp(argv[1], "https") == 0 ? scheme::https : scheme::http;
    port = std::atoi(argv[2]);
    ca_file = std::strcmp(argv[3], "-") == 0 ? nullptr : argv[3];
    proxy_url = argv[4];
    const int pairs = argc >= 6 ? std::max(1, std::atoi(argv[5])) : default_pairs;
    const int count = argc == 7 ? std::max(1, std::atoi(argv[6])) : default_count;

    const std::vector<const char*> sides{"quorvel", "curl"};
    const rounds_of all = run_rounds(sides, "/tiny.txt", count, pairs, settings());
    check_same_bodies(all, 0, 1, "/tiny.txt");
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    for (const auto& round : all) {
        ours.push_back(figure(round[0], true, count));
        theirs.push_back(figure(round[1], true, count));
        ratios.push_back(ours.back() / theirs.back());
    }
    const std::string what =
        std::string(scheme_name()) + " through the proxy, " + std::to_string(count) + " GETs";
    report_header(name_width, what.c_str(), "libcurl");
    report_line(name_width, "HttpRequest / libcurl, one handle", median(ours), median(theirs),
                "GET/s", median(ratios), 1.0);
    curl_global_cleanup();
    return 0;
}
