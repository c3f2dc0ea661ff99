// Many host threads in the library at once. HttpGetRequest and StrToMD5 keep nothing between
// calls, so 32 threads calling them together must each get exactly their own results, and the
// process must hold no more descriptors afterwards than before. The ThreadSanitizer stage runs
// this file (ctest -R Threads) to show that they share no memory unguarded.
#include "quorvel/quorvel.h"
#include "support/open_descriptors.h"
#include "support/pool_server.h"
#include "support/recording_string.h"
#include "support/rfc1321_suite.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {
namespace {

// RFC 1321's suite, and the digest of one million 'a' (RFC 1321 errata and the NIST examples use
// the same value).
struct digest_case {
    std::string text;
    const char* digest;
};

const std::vector<digest_case>& digest_cases() {
    static const std::vector<digest_case> cases = [] {
        std::vector<digest_case> all;
        for (const rfc1321_case& c : rfc1321_suite)
            all.push_back({c.message, c.digest});
        all.push_back({std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"});
        return all;
    }();
    return cases;
}

// The answer names the request's own target twice, so a result that belongs to another call
// cannot pass for this one's.
std::string answer_for(const std::string& request) {
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    return "HTTP/1.1 200 OK\r\nX-Path: " + path + "\r\nContent-Type: text/plain\r\n\r\n" + path +
           "\r\n";
}

// What one thread saw: the number of calls made and the first wrong result, if any.
struct thread_report {
    int gets = 0;
    int digests = 0;
    std::string first_fault;
};

void run_calls(int thread, int rounds, std::uint16_t port, thread_report& report) {
    for (int round = 0; round < rounds && report.first_fault.empty(); ++round) {
        // Names go through the resolver on every other call, dotted addresses on the rest.
        host_string host(round % 2 == 0 ? "localhost" : "127.0.0.1");
        const std::string path = "/t" + std::to_string(thread) + "/" + std::to_string(round);
        host_string target(path);
        host_string headers("stale");
        host_string body("stale");
        const int result = HttpGetRequest(&host, port, &target, &headers, &body);
        ++report.gets;
        const std::string want_headers = "Content-Type: text/plain\nX-Path: " + path + "\n";
        if (result != 200 || headers.text() != want_headers || body.text() != path + "\n") {
            report.first_fault = "GET " + path + " via " + host.text() + ": result " +
                                 std::to_string(result) + ", headers '" + headers.text() +
                                 "', body '" + body.text() + "'";
            break;
        }

        // The million-byte text only now and then: it is slow under the sanitizers.
        const auto& cases = digest_cases();
        const std::size_t which =
            (round + thread) % (round % 16 == 0 ? cases.size() : cases.size() - 1);
        host_string input(cases[which].text);
        host_string output("stale");
        StrToMD5(&input, &output);
        ++report.digests;
        if (output.text() != cases[which].digest) {
            report.first_fault =
                "StrToMD5 of case " + std::to_string(which) + " gave '" + output.text() + "'";
        }
    }
}

TEST(Threads, ManyThreadsGetAndDigestAtOnce) {
    constexpr int threads = 32;
    constexpr int rounds = 200; // one GET and one digest per round
    const int descriptors_before = open_descriptors();
    std::vector<thread_report> reports(threads);
    std::size_t failed_connections = 0;
    {
        pool_server server(answer_for, 16);
        std::vector<std::thread> callers;
        for (int t = 0; t < threads; ++t)
            callers.emplace_back(run_calls, t, rounds, server.port(), std::ref(reports[t]));
        for (auto& caller : callers)
            caller.join();
        server.stop();
        EXPECT_EQ(server.answered(), static_cast<std::size_t>(threads) * rounds);
        failed_connections = server.failed();
    }
    EXPECT_EQ(failed_connections, 0u);
    for (int t = 0; t < threads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(reports[t].first_fault, "");
        EXPECT_EQ(reports[t].gets, rounds);
        EXPECT_EQ(reports[t].digests, rounds);
    }
    if (descriptors_before >= 0) {
        EXPECT_EQ(open_descriptors(), descriptors_before);
    }
}

} // namespace
} // namespace quorvel::test
