/*
 * Shared machinery for the GET benchmarks, running on both sides of a fork. A timing process makes
 * its GETs with the library (quorvel_get) or libcurl (curl_client), hashes each body through
 * note_body, and prints seconds, bytes and both digests with print_timing. The parent re-executes
 * the program per timing through time_in_child, reads that line from a pipe and adds the child's
 * rusage. run_rounds orders those timings, and the report functions print the table. The
 * file-scope `noted` is the only shared state: note_body fills it and print_timing reads it.
 */
#include "bench_support.h"

#include "host_string.h"
#include "quorvel/quorvel.h"

#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace bench {

namespace {

// The timing process's own name for itself: the kernel's link to this program's file.
constexpr const char* self = "/proc/self/exe";

// The hashes note_body made in this timing process, and the time they took.
struct noted_bodies {
    // "-" marks that no body has been noted yet; note_body relies on it to recognise the first
    // body.
    std::string digest = "-";
    std::string digest_without_last_lf = "-";
    clock_type::duration hashing{};
} noted;

// Two lowercase hex digits per byte, high nibble first: 0xA5 gives "a5".
std::string hex_of(const unsigned char* bytes, unsigned int size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// SHA-256 of `body`, and of it without its last byte when that is a line feed ("-" otherwise).
std::pair<std::string, std::string> body_digests(const std::string& body) {
    // One pass over the body: everything but a final line feed is hashed, a copy of that context
    // is finished for the trimmed digest, then the line feed is added to the whole. For "ab\n",
    // head is 2, so second is SHA-256("ab") and first is SHA-256("ab\n"). An empty body gives head
    // 0 and leaves second at "-".
    EVP_MD_CTX* const whole = EVP_MD_CTX_new();
    EVP_MD_CTX* const trimmed = EVP_MD_CTX_new();
    const bool ends_in_lf = !body.empty() && body.back() == '\n';
    const std::size_t head = ends_in_lf ? body.size() - 1 : body.size();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    std::pair<std::string, std::string> out{"", "-"};
    bool good = whole != nullptr && trimmed != nullptr &&
                EVP_DigestInit_ex(whole, EVP_sha256(), nullptr) == 1 &&
                EVP_DigestUpdate(whole, body.data(), head) == 1;
    if (good && ends_in_lf) {
        // Finishing a context ends it, so the trimmed digest is taken from a copy and `whole` can
        // still take the last byte.
        good = EVP_MD_CTX_copy_ex(trimmed, whole) == 1 &&
               EVP_DigestFinal_ex(trimmed, digest, &size) == 1;
        out.second = hex_of(digest, size);
        good = good && EVP_DigestUpdate(whole, body.data() + head, 1) == 1;
    }
    good = good && EVP_DigestFinal_ex(whole, digest, &size) == 1;
    // Both contexts are freed before fail is reached.
    EVP_MD_CTX_free(whole);
    EVP_MD_CTX_free(trimmed);
    if (!good)
        fail("SHA-256 failed");
    out.first = hex_of(digest, size);
    return out;
}

// libcurl write callback; returning every byte it was handed tells libcurl the data was taken, and
// any other count ends the transfer with an error.
size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

} // namespace

// The hashing time accumulates in noted.hashing so that print_timing can take it out of the
// measured time. Every body is compared with the first one noted in this process.
void note_body(const std::string& body) {
    const auto start = clock_type::now();
    const auto [digest, without_last_lf] = body_digests(body);
    if (noted.digest == "-") {
        noted.digest = digest;
        noted.digest_without_last_lf = without_last_lf;
    } else if (digest != noted.digest) {
        fail("two GETs of one timing brought different bodies");
    }
    noted.hashing += clock_type::now() - start;
}

// A timing process that calls this exits with status 2, which time_in_child sees as a failed
// timing.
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
    note_body(body.text());
    return body.text().size();
}

curl_client::curl_client(scheme over, int port, bool fresh)
    : handle_(curl_easy_init())
    , origin_(std::string(over == scheme::https ? "https://" : "http://") + server_address + ":" +
              std::to_string(port)) {
    if (handle_ == nullptr)
        fail("curl_easy_init failed");
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, collect);
    // "*" makes libcurl skip any proxy named in the environment for every host.
    curl_easy_setopt(handle_, CURLOPT_NOPROXY, "*");
    if (fresh) {
        // Each perform opens a new connection and closes it afterwards, so no connection is reused
        // between GETs.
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
    // The write target is a local string on every call, so the bodies of successive GETs never
    // mix.
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(handle_);
    long status = 0;
    // If the transfer failed, the response code reads as 0 and the check below fails.
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200)
        fail(std::string("curl GET ") + path + ": " + curl_easy_strerror(code));
    note_body(body);
    return body.size();
}

int print_timing(clock_type::time_point start, std::size_t bytes) {
    const double seconds =
        std::chrono::duration<double>(clock_type::now() - start - noted.hashing).count();
    // Four fields, which the sscanf in time_in_child requires.
    std::printf("%.9f %zu %s %s\n", seconds, bytes, noted.digest.c_str(),
                noted.digest_without_last_lf.c_str());
    return 0;
}

timing time_in_child(const char* side, const char* path, int count,
                     const std::vector<std::string>& settings) {
    const std::string count_text = std::to_string(count);
    // The pointers refer to count_text and settings, which stay alive until execv has copied them.
    std::vector<const char*> args = {self, "--time", side, path, count_text.c_str()};
    for (const std::string& setting : settings)
        args.push_back(setting.c_str());
    args.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        fail("pipe failed");
    // Flushed before the fork so that buffered output is not written a second time by the child.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0)
        fail("fork failed");
    if (child == 0) {
        // The child's stdout becomes the pipe's write end; both original descriptors are then
        // closed.
        dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        execv(self, const_cast<char* const*>(args.data()));
        // Reached only if execv fails; _exit skips the parent's exit handlers and stdio buffers.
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
    // wait4 returns this child's resource usage, which supplies the peak and fault figures below.
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(std::string("timing ") + side + " " + path + " failed");
    timing t;
    // 80 bytes with %79s fit a 64-character hex digest plus the terminating NUL.
    char digest[80] = "", without_last_lf[80] = "";
    if (std::sscanf(text.c_str(), "%lf %zu %79s %79s", &t.seconds, &t.bytes, digest,
                    without_last_lf) != 4)
        fail(std::string("timing ") + side + " " + path + " printed nothing");
    t.digest = digest;
    t.digest_without_last_lf = without_last_lf;
    t.peak = static_cast<double>(usage.ru_maxrss) * 1024.0; // Linux counts KiB
    t.faults = static_cast<double>(usage.ru_minflt);
    return t;
}

std::size_t turn_order(std::size_t k, int round, std::size_t sides) {
    // With 3 sides, round 1 runs sides 2, 1, 0 for k = 0, 1, 2.
    return round % 2 == 0 ? k : sides - 1 - k;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // For {3, 1, 2, 4}, sorting gives 1 2 3 4 and the result is (2 + 3) / 2 = 2.5.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

rounds_of run_rounds(const std::vector<const char*>& sides, const char* path, int count, int rounds,
                     const std::vector<std::string>& settings) {
    // Sized in advance so each timing lands at its side's index whatever order the sides ran in.
    rounds_of all(static_cast<std::size_t>(rounds), std::vector<timing>(sides.size()));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t side = turn_order(k, round, sides.size());
            all[static_cast<std::size_t>(round)][side] =
                time_in_child(sides[side], path, count, settings);
        }
    }
    return all;
}

void check_same_bodies(const rounds_of& all, std::size_t a, std::size_t b, const char* what,
                       bool a_may_add_lf) {
    for (const std::vector<timing>& round : all) {
        const timing& ours = round[a];
        const timing& theirs = round[b];
        const bool same = ours.digest == theirs.digest ||
                          (a_may_add_lf && ours.digest_without_last_lf == theirs.digest);
        // A digest of "-" on side `a` fails even when both digests match, since it means no body
        // was seen.
        if (ours.digest == "-" || !same)
            fail(std::string(what) + ": the sides brought different bodies (SHA-256 " +
                 ours.digest + " and " + theirs.digest + ")");
    }
}

double median_ratio(const rounds_of& all, std::size_t ours, std::size_t theirs) {
    std::vector<double> ratios;
    for (const std::vector<timing>& round : all)
        ratios.push_back(round[theirs].seconds / round[ours].seconds);
    return median(ratios);
}

double rate(const timing& t) {
    // Bytes per second in MiB: 2097152 bytes in 0.5 s gives 4.0.
    return static_cast<double>(t.bytes) / t.seconds / mib;
}

double figure(const timing& t, bool per_second, int count) {
    // For example, 200 GETs in 0.4 s gives 500 GET/s.
    return per_second ? count / t.seconds : rate(t);
}

void report_header(int width, const char* title, const char* comparator) {
    std::printf("%-*s %10s %10s %-6s %7s\n", width, title, "quorvel", comparator, "unit", "ratio");
}

void report_line(int width, const char* name, double ours, double theirs, const char* unit,
                 double ratio, double target) {
    std::printf("%-*s %10.1f %10.1f %-6s %6.3fx  (target >= %.2fx) %s\n", width, name, ours, theirs,
                unit, ratio, target, ratio >= target ? "met" : "NOT MET");
    // Flushed so each line appears as soon as it is made, even when stdout is a pipe.
    std::fflush(stdout);
}

} // namespace bench
