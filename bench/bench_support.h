// What the GET benchmarks (http_bench, tls_bench) share: the library and libcurl each making GETs
// of one server on 127.0.0.1, timings made in processes of their own, rounds in which the sides
// take turns at going first, and the lines that report a figure beside its comparator.
//
// A timing process is the program run again as `PROGRAM --time SIDE PATH COUNT SETTINGS...`: it
// makes COUNT GETs of PATH with one side and prints "seconds bytes" (print_timing); SETTINGS are
// the program's own arguments (the port, and what else it needs), which the parent hands on.
#ifndef QUORVEL_BENCH_BENCH_SUPPORT_H
#define QUORVEL_BENCH_BENCH_SUPPORT_H

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace bench {

using clock_type = std::chrono::steady_clock;

constexpr double mib = 1024.0 * 1024.0;

// The server's address, on the loopback interface.
constexpr const char* server_address = "127.0.0.1";

// Plain HTTP or HTTP over TLS.
enum class scheme { http, https };

// The program's name, that its failures start with; each program defines it.
extern const char* const program_name;

// Ends the run with status 2, the reason on standard error.
[[noreturn]] void fail(const std::string& what);

// One HttpGetRequest through host string objects, as a host calls it; the body size the host
// received. Fails the run on anything but 200.
std::size_t quorvel_get(scheme over, int port, const char* path);

// A libcurl easy handle that GETs from the server into a string, on a fresh connection each time
// when `fresh` is set. A program sets its further options on handle().
class curl_client {
public:
    curl_client(scheme over, int port, bool fresh);
    ~curl_client();
    curl_client(const curl_client&) = delete;
    curl_client& operator=(const curl_client&) = delete;

    CURL* handle() const { return handle_; }

    // One GET into a fresh string; its size.
    std::size_t get(const char* path);

private:
    CURL* handle_;
    std::string origin_;
};

// What one timing process measured: its GETs' time and bytes, its peak resident size, its
// minor page faults, and the SHA-256 of the body every GET brought (all the same, or the timing
// fails), also without the body's last byte when that is a line feed ("-" when no body was noted).
struct timing {
    double seconds = 0;
    std::size_t bytes = 0;
    double peak = 0;   // bytes
    double faults = 0; // minor page faults of the whole process
    std::string digest = "-";
    std::string digest_without_last_lf = "-";
};

// In a timing process, after a GET: hashes the body it brought, with the clock stopped (the
// time it takes is left out of the timing), and fails the run when it differs from the first
// body of the timing. One thread only.
void note_body(const std::string& body);

// In a timing process: prints what it measured since `start`, less the time note_body took, for
// time_in_child to read. 0.
int print_timing(clock_type::time_point start, std::size_t bytes);

// Runs this program again as a timing process of `side` and takes what it measured.
timing time_in_child(const char* side, const char* path, int count,
                     const std::vector<std::string>& settings);

double median(std::vector<double> values);

// Every timing of every side: rounds[r][side]. In each round every side runs once, each in a
// fresh process, in turn_order: every pair of sides alternates from round to round which of the
// two goes first.
using rounds_of = std::vector<std::vector<timing>>;

// The side that runs `k`th in round `round` of `sides`: in order in even rounds, in reverse in
// odd ones.
std::size_t turn_order(std::size_t k, int round, std::size_t sides);

rounds_of run_rounds(const std::vector<const char*>& sides, const char* path, int count, int rounds,
                     const std::vector<std::string>& settings);

// Fails the run unless in every round sides `a` and `b` brought the same body: the same
// SHA-256, or, with `a_may_add_lf` (a GET of the library gives a last line without a line feed
// its line feed), `a`'s without its last line feed the same as `b`'s.
void check_same_bodies(const rounds_of& all, std::size_t a, std::size_t b, const char* what,
                       bool a_may_add_lf = false);

// The median over the rounds of each round's own ratio of side `ours`'s speed to side
// `theirs`'s (their time over ours): a slow spell of a shared machine weighs on one round of
// both sides, not on one side's median.
double median_ratio(const rounds_of& all, std::size_t ours, std::size_t theirs);

// MiB/s.
double rate(const timing& t);

// A timing's figure, bigger is better: GET/s of its `count` GETs with `per_second`, else MiB/s.
double figure(const timing& t, bool per_second, int count);

// The table's first line, its figure names in a column `width` wide.
void report_header(int width, const char* title, const char* comparator);

// One figure's line: our figure, the comparator's and the ratio, with the target (at least) and
// whether the ratio meets it.
void report_line(int width, const char* name, double ours, double theirs, const char* unit,
                 double ratio, double target);

} // namespace bench

#endif // QUORVEL_BENCH_BENCH_SUPPORT_H
