#include "bench_support.h"

#include "host_string.h"
#include "quorvel/quorvel.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

// The timing process's own name for itself: the kernel's link to this program's file.
constexpr const char* self = "/proc/self/exe";

size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

} // namespace

void fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_name, what.c_str());
    std::exit(2);
}

std::size_t quorvel_get(scheme over, int port, const char* path) {
    // The library takes a bare host for plain HTTP and the https:// prefix for TLS.
    host_string host(over == scheme::https ? std::string("https://") + server_address
                                           : std::string(server_address));
    host_string target(path), headers, body;
    const int status = HttpGetRequest(&host, port, &target, &headers, &body);
    if (status != 200)
        fail(std::string("quorvel GET ") + path + " gave " + std::to_string(status));
    return body.text().size();
}

curl_client::curl_client(scheme over, int port, bool fresh)
    : handle_(curl_easy_init())
    , origin_(std::string(over == scheme::https ? "https://" : "http://") + server_address + ":" +
              std::to_string(port)) {
    if (handle_ == nullptr)
        fail("curl_easy_init failed");
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle_, CURLOPT_NOPROXY, "*");
    if (fresh) {
        curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(handle_, CURLOPT_FORBID_REUSE, 1L);
    }
}

curl_client::~curl_client() {
    curl_easy_cleanup(handle_);
}

std::size_t curl_client::get(const char* path) {
    std::string body;
    const std::string url = origin_ + path;
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(handle_);
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200)
        fail(std::string("curl GET ") + path + ": " + curl_easy_strerror(code));
    return body.size();
}

int print_timing(clock_type::time_point start, std::size_t bytes) {
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    std::printf("%.9f %zu\n", seconds, bytes);
    return 0;
}

timing time_in_child(const char* side, const char* path, int count,
                     const std::vector<std::string>& settings) {
    const std::string count_text = std::to_string(count);
    std::vector<const char*> args = {self, "--time", side, path, count_text.c_str()};
    for (const std::string& setting : settings)
        args.push_back(setting.c_str());
    args.push_back(nullptr);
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
        execv(self, const_cast<char* const*>(args.data()));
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

rounds_of run_rounds(const std::vector<const char*>& sides, const char* path, int count, int rounds,
                     const std::vector<std::string>& settings) {
    rounds_of all(static_cast<std::size_t>(rounds), std::vector<timing>(sides.size()));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t side = (k + static_cast<std::size_t>(round)) % sides.size();
            all[static_cast<std::size_t>(round)][side] =
                time_in_child(sides[side], path, count, settings);
        }
    }
    return all;
}

double rate(const timing& t) {
    return static_cast<double>(t.bytes) / t.seconds / mib;
}

double figure(const timing& t, bool per_second, int count) {
    return per_second ? count / t.seconds : rate(t);
}

void report_header(int width, const char* title, const char* comparator) {
    std::printf("%-*s %10s %10s %-6s %7s\n", width, title, "quorvel", comparator, "unit", "ratio");
}

void report_line(int width, const char* name, double ours, double theirs, const char* unit,
                 double ratio, double target) {
    std::printf("%-*s %10.1f %10.1f %-6s %6.3fx  (target >= %.2fx) %s\n", width, name, ours, theirs,
                unit, ratio, target, ratio >= target ? "met" : "NOT MET");
    std::fflush(stdout);
}

} // namespace bench
