// Small GETs on kept connections: HttpRequest, which keeps its connections, beside libcurl with
// one easy handle (which keeps its connection too) and with a new handle per GET, and beside
// HttpGetRequest, which opens a connection per call as every export did before connections were
// kept. The handles of the handle-per-GET side share one TLS session cache (a share handle with
// CURL_LOCK_DATA_SSL_SESSION), so each of its handshakes resumes a session as the library's
// connection-per-call handshakes do: like is compared with like. Every GET checks its body.
//
//   reuse_bench SCHEME PORT CA_FILE [PAIRS]      SCHEME: http or https
//
// The server (bench/run_reuse.sh: nginx with keep-alive, or a relay in front of it that delays
// every segment) serves tiny.txt (3 bytes). Timings are processes of their own, sides taking
// turns at going first, each figure the median of its side and each ratio the median of the
// rounds' own ratios (bench_support.h).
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
constexpr int name_width = 62;

scheme over = scheme::http;
int port = 0;
const char* ca_file = nullptr;
int count = default_count;

const char* scheme_name() {
    return over == scheme::https ? "https" : "http";
}

// What tiny.txt holds (bench/run_reuse.sh writes it).
constexpr const char* tiny_text = "ok\n";

void check_body(const char* side, const std::string& body) {
    if (body != tiny_text)
        fail(std::string(side) + " got a body that is not tiny.txt's");
}

// One HttpRequest GET, as a host calls it; the body size the host received.
std::size_t quorvel_request(const std::string& url) {
    host_string method("GET"), target(url), none, headers, body;
    const int status = HttpRequest(&method, &target, &none, &none, 0, &headers, &body);
    if (status != 200)
        fail("HttpRequest " + url + " gave " + std::to_string(status));
    check_body("HttpRequest", body.text());
    return body.text().size();
}

// One HttpGetRequest, whose body comes line-normalised (tiny.txt's is one line already).
std::size_t quorvel_fresh_get(const char* path) {
    host_string host(over == scheme::https ? std::string("https://") + server_address
                                           : std::string(server_address));
    host_string target(path), headers, body;
    const int status = HttpGetRequest(&host, port, &target, &headers, &body);
    if (status != 200)
        fail(std::string("HttpGetRequest ") + path + " gave " + std::to_string(status));
    check_body("HttpGetRequest", body.text());
    return body.text().size();
}

size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// A share handle that keeps TLS sessions for every easy handle set to it: one thread, no locks.
class session_share {
public:
    session_share()
        : share_(curl_share_init()) {
        if (share_ == nullptr ||
            curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)
            fail("curl_share_init failed");
    }
    ~session_share() { curl_share_cleanup(share_); }
    session_share(const session_share&) = delete;
    session_share& operator=(const session_share&) = delete;
    CURLSH* get() const { return share_; }

private:
    CURLSH* share_;
};

class bench_curl : public curl_client {
public:
    explicit bench_curl(const session_share* sessions = nullptr)
        : curl_client(over, port, false) {
        if (ca_file != nullptr) {
            curl_easy_setopt(handle(), CURLOPT_CAINFO, ca_file);
            curl_easy_setopt(handle(), CURLOPT_CAPATH, nullptr);
        }
        if (sessions != nullptr)
            curl_easy_setopt(handle(), CURLOPT_SHARE, sessions->get());
        curl_easy_setopt(handle(), CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(handle(), CURLOPT_WRITEDATA, &body_);
    }
    // One GET; its body checked.
    std::size_t get(const char* path) {
        body_.clear();
        const std::string url =
            std::string(scheme_name()) + "://" + server_address + ":" + std::to_string(port) + path;
        curl_easy_setopt(handle(), CURLOPT_URL, url.c_str());
        const CURLcode code = curl_easy_perform(handle());
        long status = 0;
        curl_easy_getinfo(handle(), CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK || status != 200)
            fail(std::string("curl GET ") + path + ": " + curl_easy_strerror(code));
        check_body("libcurl", body_);
        return body_.size();
    }

private:
    std::string body_;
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
            bytes += quorvel_fresh_get(path);
    } else if (side == "curl") {
        bench_curl client;
        for (int i = 0; i < gets; ++i)
            bytes += client.get(path);
    } else if (side == "curl-new") {
        const session_share sessions;
        for (int i = 0; i < gets; ++i)
            bytes += bench_curl(&sessions).get(path);
    } else {
        return 2;
    }
    return print_timing(start, bytes);
}

std::vector<std::string> settings() {
    return {scheme_name(), std::to_string(port), ca_file != nullptr ? ca_file : "-"};
}

void report_ratio(const char* name, double ours, double theirs, double ratio, double target) {
    report_line(name_width, name, ours, theirs, "GET/s", ratio, target);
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
    report_ratio("HttpRequest / libcurl, one handle", medians[0], medians[1],
                 median_ratio(all, 0, 1), 1.0);
    // The 3x target is the loopback run's (1,000 GETs over HTTPS); through the relay the
    // ratios are reported alone.
    report_ratio("HttpRequest / libcurl, a handle per GET (shared TLS sessions)", medians[0],
                 medians[2], median_ratio(all, 0, 2),
                 over == scheme::https && count == default_count ? 3.0 : 0.0);
    report_ratio("HttpRequest / a connection per call", medians[0], medians[3],
                 median_ratio(all, 0, 3), 0.0);
    std::printf("%-*s %.1f ms per GET kept, %.1f ms fresh, %.1f ms libcurl kept\n", name_width,
                "    time per call", 1000.0 / medians[0], 1000.0 / medians[3], 1000.0 / medians[1]);
    curl_global_cleanup();
    return 0;
}
