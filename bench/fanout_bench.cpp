// Calls fanned out to one server: THREADS threads each make one small GET, then wait until every
// thread's GET is done, wave after wave, as a host does that sends a batch of calls at once and
// waits for all of them. HttpRequest (the library's one store of kept connections, shared by
// every thread) beside libcurl with an easy handle per thread (each keeps its own connection).
//
//   fanout_bench SCHEME PORT CA_FILE THREADS [PAIRS [WAVES]]      SCHEME: http or https
//
// The server (bench/run_fanout.sh: nginx with keep-alive) serves tiny.txt, whose text every GET
// checks. Each timing is a process of its own; the rounds are pairs that alternate which side
// goes first, and the ratio is the median of the pairs' own ratios (bench_support.h).
#include "bench_support.h"

#include "host_string.h"
#include "quorvel/quorvel.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

const char* const bench::program_name = "fanout_bench";

namespace {

using namespace bench;

constexpr int default_pairs = 5;
constexpr int default_waves = 200;
constexpr int name_width = 44;
// What tiny.txt holds (bench/run_fanout.sh writes it).
constexpr const char* tiny_text = "ok\n";

scheme over = scheme::http;
int port = 0;
const char* ca_file = nullptr;
int threads = 8;

const char* scheme_name() {
    return over == scheme::https ? "https" : "http";
}

// Every thread waits here until all have come, once per wave.
class wave_gate {
public:
    explicit wave_gate(int parties)
        : parties_(parties) {}
    void arrive() {
        std::unique_lock<std::mutex> hold(lock_);
        const long wave = wave_;
        if (++waiting_ == parties_) {
            waiting_ = 0;
            ++wave_;
            opened_.notify_all();
            return;
        }
        opened_.wait(hold, [&] { return wave_ != wave; });
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    const int parties_;
    int waiting_ = 0;
    long wave_ = 0;
};

void check_body(const std::string& side, const std::string& body) {
    if (body != tiny_text)
        fail(side + " got a body that is not tiny.txt's (" + std::to_string(body.size()) +
             " bytes)");
}

// One HttpRequest GET, as a host calls it.
void quorvel_request(const std::string& url) {
    host_string method("GET"), target(url), none, headers, body;
    const int status = HttpRequest(&method, &target, &none, &none, 0, &headers, &body);
    if (status != 200)
        fail("HttpRequest " + url + " gave " + std::to_string(status));
    check_body("HttpRequest", body.text());
}

size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// An easy handle of one thread's own, which keeps its connection between GETs.
class thread_curl {
public:
    explicit thread_curl(const std::string& url)
        : handle_(curl_easy_init()) {
        if (handle_ == nullptr)
            fail("curl_easy_init failed");
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(handle_, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        if (ca_file != nullptr) {
            curl_easy_setopt(handle_, CURLOPT_CAINFO, ca_file);
            curl_easy_setopt(handle_, CURLOPT_CAPATH, nullptr);
        }
    }
    ~thread_curl() { curl_easy_cleanup(handle_); }
    thread_curl(const thread_curl&) = delete;
    thread_curl& operator=(const thread_curl&) = delete;

    void get() {
        body_.clear();
        const CURLcode code = curl_easy_perform(handle_);
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK || status != 200)
            fail(std::string("curl GET: ") + curl_easy_strerror(code));
        check_body("libcurl", body_);
    }

private:
    CURL* handle_;
    std::string body_;
};

// The sides: quorvel (HttpRequest on every thread), curl (an easy handle per thread).
int time_side(const std::string& side, const char* path, int waves) {
    const std::string url =
        std::string(scheme_name()) + "://" + server_address + ":" + std::to_string(port) + path;
    if (side != "quorvel" && side != "curl")
        return 2;
    wave_gate gate(threads);
    std::vector<std::thread> callers;
    const auto start = clock_type::now();
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&] {
            if (side == "quorvel") {
                for (int wave = 0; wave < waves; ++wave) {
                    quorvel_request(url);
                    gate.arrive();
                }
            } else {
                thread_curl client(url);
                for (int wave = 0; wave < waves; ++wave) {
                    client.get();
                    gate.arrive();
                }
            }
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    return print_timing(start, static_cast<std::size_t>(waves) * static_cast<std::size_t>(threads) *
                                   std::strlen(tiny_text));
}

std::vector<std::string> settings() {
    return {scheme_name(), std::to_string(port), ca_file != nullptr ? ca_file : "-",
            std::to_string(threads)};
}

void read_settings(char** from) {
    over = std::strcmp(from[0], "https") == 0 ? scheme::https : scheme::http;
    port = std::atoi(from[1]);
    ca_file = std::strcmp(from[2], "-") == 0 ? nullptr : from[2];
    threads = std::max(1, std::atoi(from[3]));
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A timing process: --time SIDE PATH WAVES SCHEME PORT CA_FILE THREADS
    if (argc == 9 && std::strcmp(argv[1], "--time") == 0) {
        read_settings(argv + 5);
        const int status = time_side(argv[2], argv[3], std::atoi(argv[4]));
        curl_global_cleanup();
        return status;
    }
    if (argc < 5 || argc > 7) {
        std::fprintf(stderr,
                     "usage: fanout_bench http|https PORT CA_FILE|- THREADS [PAIRS [WAVES]]\n");
        return 2;
    }
    read_settings(argv + 1);
    const int pairs = argc >= 6 ? std::max(1, std::atoi(argv[5])) : default_pairs;
    const int waves = argc == 7 ? std::max(1, std::atoi(argv[6])) : default_waves;

    const std::vector<const char*> sides{"quorvel", "curl"};
    const int gets = waves * threads;
    const rounds_of all = run_rounds(sides, "/tiny.txt", waves, pairs, settings());
    std::vector<double> ours, theirs;
    for (const auto& round : all) {
        ours.push_back(figure(round[0], true, gets));
        theirs.push_back(figure(round[1], true, gets));
    }
    const std::string what = std::string(scheme_name()) + ", " + std::to_string(threads) +
                             " threads x " + std::to_string(waves) + " waves";
    report_header(name_width, what.c_str(), "libcurl");
    report_line(name_width, "HttpRequest / libcurl, a handle per thread", median(ours),
                median(theirs), "GET/s", median_ratio(all, 0, 1), 1.0);
    std::printf("%-*s", name_width, "    ratio in each pair");
    for (const auto& round : all)
        std::printf(" %.3f", round[1].seconds / round[0].seconds);
    std::printf("\n");
    curl_global_cleanup();
    return 0;
}
