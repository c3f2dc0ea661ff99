// HTTP GET speed and memory of the library beside libcurl, against one server on 127.0.0.1.
//
//   http_bench PORT [ROUNDS]
//
// The server (bench/run.sh starts nginx) serves the files that run.sh makes: big.txt (256 MiB of
// 76-byte lines), mid.txt (4 MiB of them), flat.txt (some 63 MiB without a line feed), short.txt
// (as many bytes of 8-byte lines), tiny.txt (3 bytes) and answers/lines.txt (64 MiB of 76-byte
// lines), which it also gives as the answer to a POST. No large body is a whole number of 2 MiB
// huge pages, as real bodies seldom are. Every figure comes from ROUNDS rounds (5 by
// default) in which each side runs once, the sides taking turns at going first; a figure is the
// median over the rounds, and a ratio is the median of the rounds' own ratios, so that a slow
// spell on a shared machine weighs on one round of both sides, not on one side alone.
//
// The library is called as a host calls it: HttpGetRequest (HttpPostRequest for the POST) with
// std::string-backed IString objects, so the host's own copy of the body is part of every figure.
// libcurl collects the body into a std::string through its write callback. The loopback limit is a
// plain recv loop that sends the same request bytes and discards what comes back into one 64 KiB
// buffer: for many small GETs it is the cost of the connections themselves, for a large body the
// loopback's limit. Beside the 256 MiB body stand the two costs no client can avoid on a machine
// whose fresh memory is dear: the host's own copy of the body, and writing that many bytes into
// fresh memory once.
//
// Every timing is a process of its own (this program again, started by fork and exec from a
// small process) that makes only the GETs it times, so that none starts with a heap an earlier
// one grew: glibc raises its trim and mmap thresholds after large frees, which would spare later
// GETs their page faults. Peak memory is the largest ru_maxrss of the processes that make one GET
// of big.txt; their minor page faults show what the fresh memory cost.
#include "bench_support.h"
#include "host_string.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

const char* const bench::program_name = "http_bench";

namespace {

using namespace bench;

constexpr int default_rounds = 5;
constexpr int mid_get_count = 100;        // figure 2: GETs of the 4 MiB body
constexpr int small_get_count = 5000;     // figure 4: GETs of the 3-byte body
constexpr int name_width = 46;            // the figure names' column
constexpr double body_target = 1.3;       // every body shape, ours / libcurl
constexpr double small_target = 1.0;      // many small GETs, ours / libcurl
constexpr double small_raw_target = 0.95; // many small GETs, ours / the plain socket loop
constexpr double peak_target = 2.1;       // peak resident size / body size, at most
// A body without a line feed against one of 8-byte lines: its ratio within 10 % of theirs.
constexpr double flat_shape_target = 0.9;
// A POST's answer against a GET's of the same body: its ratio at least the GET's.
constexpr double post_shape_target = 1.0;
constexpr const char* post_data = "name=Quorvel&text=a+form"; // what the POSTs send

int port = 0;

// The loopback limit: the library's request bytes sent by hand, the answer received into one
// 64 KiB buffer and thrown away until the server closes. The number of bytes received.
std::size_t raw_get(const char* path) {
    const std::string request = std::string("GET ") + path +
                                " HTTP/1.1\r\nUser-Agent: QuorvelModule/1.0 (Orrindale)\r\n"
                                "Accept-Language: ja\r\nHost: 127.0.0.1\r\n\r\n";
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

// The host's side of a body alone, for `bytes` bytes: a warm, zero-terminated text (made before
// the clock starts) handed to the host's string object as the library hands it, one Set.
int time_host_copy(std::size_t bytes) {
    std::string text(bytes, 'x');
    host_string host;
    const auto start = clock_type::now();
    host.Set(text.c_str());
    return print_timing(start, host.text().size());
}

// The least any client pays to hold `bytes` bytes it did not have: writing them once into
// memory fresh from the system, one page fault per page (no copy from anywhere, no socket).
int time_populate(std::size_t bytes) {
    const auto start = clock_type::now();
    std::unique_ptr<char[]> block(new char[bytes]);
    std::memset(block.get(), 'x', bytes);
    return print_timing(start, static_cast<std::size_t>(block[bytes - 1] == 'x') * bytes);
}

// One HttpPostRequest of post_data through host string objects, as a host calls it; the body
// size the host received. Fails the run on anything but 200.
std::size_t quorvel_post(const char* path) {
    host_string host(server_address), target(path), data(post_data), headers, body;
    const int status = HttpPostRequest(&host, port, &target, &data, &headers, &body);
    if (status != 200)
        fail(std::string("quorvel POST ") + path + " gave " + std::to_string(status));
    note_body(body.text());
    return body.text().size();
}

// Makes `count` GETs of `path` in a row with one side and prints "seconds bytes". The sides:
// quorvel, curl (one easy handle for all GETs) and curl-fresh (a fresh connection each time),
// raw (the plain loop); quorvel-post and curl-post make POSTs of post_data instead; host-copy and
// populate take `path` as a byte count instead.
int time_side(const std::string& side, const char* path, int count) {
    if (side == "host-copy")
        return time_host_copy(std::strtoull(path, nullptr, 10));
    if (side == "populate")
        return time_populate(std::strtoull(path, nullptr, 10));
    std::size_t bytes = 0;
    const auto start = clock_type::now();
    if (side == "quorvel") {
        for (int i = 0; i < count; ++i)
            bytes += quorvel_get(scheme::http, port, path);
    } else if (side == "quorvel-post") {
        for (int i = 0; i < count; ++i)
            bytes += quorvel_post(path);
    } else if (side == "curl" || side == "curl-fresh" || side == "curl-post") {
        curl_client client(scheme::http, port, side == "curl-fresh");
        if (side == "curl-post")
            curl_easy_setopt(client.handle(), CURLOPT_POSTFIELDS, post_data);
        for (int i = 0; i < count; ++i)
            bytes += client.get(path);
    } else if (side == "raw") {
        for (int i = 0; i < count; ++i)
            bytes += raw_get(path);
    } else {
        return 2;
    }
    return print_timing(start, bytes);
}

// The program's settings that a timing process needs: the port.
std::vector<std::string> settings() {
    return {std::to_string(port)};
}

// A figure per round, for one side or for a pair of sides.
template <class Figure>
std::vector<double> per_round(const rounds_of& all, Figure of) {
    std::vector<double> values;
    for (const auto& round : all)
        values.push_back(of(round));
    return values;
}

// One line: our median figure, the comparator's, and the median of the per-round ratios, with
// the target and whether the ratio meets it.
void report_pair(const char* name, const rounds_of& all, std::size_t ours, std::size_t theirs,
                 double target, bool per_second, int count) {
    const auto value = [&](const timing& t) { return figure(t, per_second, count); };
    const double our_figure = median(per_round(all, [&](const auto& r) { return value(r[ours]); }));
    const double their_figure =
        median(per_round(all, [&](const auto& r) { return value(r[theirs]); }));
    const double ratio =
        median(per_round(all, [&](const auto& r) { return value(r[ours]) / value(r[theirs]); }));
    report_line(name_width, name, our_figure, their_figure, per_second ? "GET/s" : "MiB/s", ratio,
                target);
}

// One request for `path`, ours against libcurl (a GET unless the sides say otherwise), in MiB/s.
// Both bodies must be the same bytes (ours may have the LF a last line is given).
rounds_of one_large_get(const char* name, const char* path, int rounds,
                        const char* ours = "quorvel", const char* theirs = "curl") {
    const rounds_of all = run_rounds({ours, theirs}, path, 1, rounds, settings());
    check_same_bodies(all, 0, 1, path, true);
    report_pair(name, all, 0, 1, body_target, false, 1);
    return all;
}

// One shape's ratio against another's: the median of the rounds' own ratios of each, divided,
// against a target for that quotient.
void report_shapes(const char* name, const rounds_of& shape, const rounds_of& against,
                   double target) {
    const auto ratio = [](const rounds_of& all) {
        return median(per_round(all, [](const auto& r) { return rate(r[0]) / rate(r[1]); }));
    };
    const double quotient = ratio(shape) / ratio(against);
    std::printf("%-*s %10.3f %10.3f %-6s %6.3fx  (target >= %.2fx) %s\n", name_width, name,
                ratio(shape), ratio(against), "ratio", quotient, target,
                quotient >= target ? "met" : "NOT MET");
    std::fflush(stdout);
}

// What bounds the 256 MiB GET: the plain socket loop (the loopback's limit), the host's own copy
// of the body, and writing that many bytes into fresh memory; then the peak memory of our GET
// and the page faults of both sides.
void large_get_context(const rounds_of& gets, int rounds) {
    const std::size_t body = gets[0][1].bytes;
    const std::string size = std::to_string(body);
    const rounds_of limits = run_rounds({"raw"}, "/big.txt", 1, rounds, settings());
    const rounds_of copies =
        run_rounds({"host-copy", "populate"}, size.c_str(), 1, rounds, settings());
    const double ours = median(per_round(gets, [](const auto& r) { return r[0].seconds; }));
    const double raw = median(per_round(limits, [](const auto& r) { return rate(r[0]); }));
    const double copy = median(per_round(copies, [](const auto& r) { return r[0].seconds; }));
    const double floor = median(per_round(copies, [](const auto& r) { return r[1].seconds; }));
    std::printf("   ours %.3f s; the host's copy of the body alone %.3f s; writing %.0f MiB "
                "into fresh memory %.3f s; loopback limit (plain socket loop) %.1f MiB/s\n",
                ours, copy, static_cast<double>(body) / mib, floor, raw);

    double peak = 0;
    for (const auto& r : gets)
        peak = std::max(peak, r[0].peak);
    const double ratio = peak / static_cast<double>(body);
    std::printf("%-*s %10.1f %10.1f %-6s %6.3fx  (target <= %.2fx body) %s\n", name_width,
                "5. peak memory of that GET, process-wide", peak / mib,
                std::max(gets[0][1].peak, gets[rounds - 1][1].peak) / mib, "MiB", ratio,
                peak_target, ratio <= peak_target ? "met" : "NOT MET");
    std::printf("   minor page faults of that GET: ours %.0f, libcurl %.0f; %.0f pages of 4 KiB "
                "hold the body\n",
                median(per_round(gets, [](const auto& r) { return r[0].faults; })),
                median(per_round(gets, [](const auto& r) { return r[1].faults; })),
                static_cast<double>(body) / 4096.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (argc == 6 && std::strcmp(argv[1], "--time") == 0) {
        port = std::atoi(argv[5]);
        return time_side(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: http_bench PORT [ROUNDS]\n");
        return 2;
    }
    port = std::atoi(argv[1]);
    const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : default_rounds;

    report_header(name_width, "figure (median of the rounds)", "compared");
    const rounds_of big = one_large_get("1. one GET, 256 MiB of 76-byte lines", "/big.txt", rounds);
    large_get_context(big, rounds);
    const rounds_of mid =
        run_rounds({"quorvel", "curl"}, "/mid.txt", mid_get_count, rounds, settings());
    check_same_bodies(mid, 0, 1, "/mid.txt");
    const std::string mid_name =
        "2. " + std::to_string(mid_get_count) + " GETs, 4 MiB of 76-byte lines";
    report_pair(mid_name.c_str(), mid, 0, 1, body_target, false, mid_get_count);
    const rounds_of flat =
        one_large_get("3a. one GET, 63.2 MiB without line feed", "/flat.txt", rounds);
    const rounds_of lines =
        one_large_get("3b. one GET, 63.2 MiB of 8-byte lines", "/short.txt", rounds);
    report_shapes("3c. ratio of 3a beside that of 3b", flat, lines, flat_shape_target);
    const rounds_of tiny = run_rounds({"quorvel", "curl-fresh", "raw"}, "/tiny.txt",
                                      small_get_count, rounds, settings());
    check_same_bodies(tiny, 0, 1, "/tiny.txt");
    const std::string small_name =
        "4. " + std::to_string(small_get_count) + " GETs of 3 bytes, fresh connections";
    report_pair(small_name.c_str(), tiny, 0, 1, small_target, true, small_get_count);
    report_pair("4r. the same, beside a plain socket loop", tiny, 0, 2, small_raw_target, true,
                small_get_count);
    const rounds_of get_answer =
        one_large_get("7a. one GET, 64 MiB of 76-byte lines", "/answers/lines.txt", rounds);
    const rounds_of post_answer =
        one_large_get("7b. one POST answered by that body", "/answers/lines.txt", rounds,
                      "quorvel-post", "curl-post");
    report_shapes("7c. ratio of 7b beside that of 7a", post_answer, get_answer, post_shape_target);
    curl_global_cleanup();
    return 0;
}
