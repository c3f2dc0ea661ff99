// Many host threads in the library at once. HttpGetRequest, HttpRequest and StrToMD5 keep nothing
// between calls, so 32 threads calling them together must each get exactly their own results, and
// the process must hold no more descriptors afterwards than before. HttpPostRequest and
// HttpLastPostGet share the last POST body, under the module's lock: racing threads must each
// get their own answer, and the last POST body must always be one answer whole. The
// ThreadSanitizer stage runs this file (ctest -R Threads) to show that nothing is shared
// unguarded.
#include "connection/idle_connections.h"
#include "export_call.h"
#include "quorvel/quorvel.h"
#include "socket/io_limits.h"
#include "support/open_descriptors.h"
#include "support/pool_server.h"
#include "support/recording_string.h"
#include "support/rfc1321_suite.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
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

// What HttpLastError says on this thread about the call just made, for a fault's message: a
// result of 0 or -1 alone does not tell a refused connection from a timeout or a cut answer.
std::string reason_text() {
    const reason why = last_reason();
    return " (HttpLastError " + std::to_string(why.code) + ": " + why.message + ")";
}

// What one thread saw: the number of calls made and the first wrong result, if any.
struct thread_report {
    int gets = 0;
    int digests = 0;
    int posts = 0;
    int last_post_gets = 0;
    int requests = 0;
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
                                 "', body '" + body.text() + "'" + reason_text();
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
    {
        pool_server server(answer_for, 16);
        std::vector<std::thread> callers;
        for (int t = 0; t < threads; ++t)
            callers.emplace_back(run_calls, t, rounds, server.port(), std::ref(reports[t]));
        for (auto& caller : callers)
            caller.join();
        server.stop();
        EXPECT_EQ(server.answered(), static_cast<std::size_t>(threads) * rounds);
        EXPECT_EQ(server.failed(), 0u) << "first: " << server.first_failure();
    }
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

// A POST's answer body: its own target over and over, long enough that a copy torn by another
// thread's store would show.
std::string post_body_for(const std::string& path) {
    std::string body;
    while (body.size() < 4000)
        body += path + ";";
    return body;
}

std::string post_answer_for(const std::string& request) {
    const std::size_t start = request.find(' ') + 1;
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" +
           post_body_for(request.substr(start, request.find(' ', start) - start));
}

// True for the text of no POST yet, or for one whole answer body of the form above.
bool is_whole_post_body(const std::string& text) {
    if (text.empty())
        return true;
    const std::size_t end = text.find(';');
    return end != std::string::npos && text == post_body_for(text.substr(0, end)) + "\n";
}

void run_posts(int thread, int rounds, std::uint16_t port, std::mutex& host_reads,
               thread_report& report) {
    for (int round = 0; round < rounds && report.first_fault.empty(); ++round) {
        host_string host("127.0.0.1");
        const std::string path = "/p" + std::to_string(thread) + "/" + std::to_string(round);
        host_string target(path);
        host_string data("thread=" + std::to_string(thread));
        host_string headers("stale");
        host_string body("stale");
        const int result = HttpPostRequest(&host, port, &target, &data, &headers, &body);
        ++report.posts;
        if (result != 200 || headers.text() != "" || body.text() != post_body_for(path) + "\n") {
            report.first_fault = "POST " + path + ": result " + std::to_string(result) +
                                 ", body of " + std::to_string(body.text().size()) + " bytes" +
                                 reason_text();
            break;
        }

        // The returned object is the module's one CString: reading it while another thread calls
        // HttpLastPostGet is the host's own race, so this host reads it under a lock of its own.
        std::string last;
        {
            const std::lock_guard<std::mutex> hold(host_reads);
            last = HttpLastPostGet()->Get();
        }
        ++report.last_post_gets;
        if (!is_whole_post_body(last)) {
            report.first_fault = "HttpLastPostGet after POST " + path + " gave a torn text of " +
                                 std::to_string(last.size()) + " bytes";
        }
    }
}

TEST(Threads, PostsAndLastPostGetRaceWithoutTearingTheLastBody) {
    constexpr int threads = 16;
    constexpr int rounds = 100; // one POST and one HttpLastPostGet per round
    const int descriptors_before = open_descriptors();
    std::vector<thread_report> reports(threads);
    std::mutex host_reads;
    {
        pool_server server(post_answer_for, 16);
        std::vector<std::thread> callers;
        for (int t = 0; t < threads; ++t) {
            callers.emplace_back(run_posts, t, rounds, server.port(), std::ref(host_reads),
                                 std::ref(reports[t]));
        }
        for (auto& caller : callers)
            caller.join();
        server.stop();
        EXPECT_EQ(server.answered(), static_cast<std::size_t>(threads) * rounds);
        EXPECT_EQ(server.failed(), 0u) << "first: " << server.first_failure();
    }
    for (int t = 0; t < threads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(reports[t].first_fault, "");
        EXPECT_EQ(reports[t].posts, rounds);
        EXPECT_EQ(reports[t].last_post_gets, rounds);
    }
    // Once every thread is done, the module holds the body of one of the last POSTs, whole.
    const std::string last = HttpLastPostGet()->Get();
    EXPECT_FALSE(last.empty());
    EXPECT_TRUE(is_whole_post_body(last)) << last.size() << " bytes";
    if (descriptors_before >= 0) {
        EXPECT_EQ(open_descriptors(), descriptors_before);
    }
}

// HttpRequest keeps nothing between calls: each of many threads sends its own method, fields and
// data and must get back exactly the answer made from them. The peer echoes the request's target
// and its X-Id field, framed by Content-Length.
std::string echo_answer_for(const std::string& request) {
    const std::size_t start = request.find(' ') + 1;
    const std::string target = request.substr(start, request.find(' ', start) - start);
    const std::size_t id_at = request.find("\r\nX-Id: ");
    const std::string id =
        id_at == std::string::npos
            ? "none"
            : request.substr(id_at + 8, request.find('\r', id_at + 8) - (id_at + 8));
    const std::string body = request.substr(0, request.find(' ')) + " " + target + " " + id;
    // The pool server ends every connection after its answer, and says so: a client that kept
    // the connection would hold one of its workers until the close wait ran out.
    return "HTTP/1.1 200 OK\r\nX-Echo: " + id +
           "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The time limit of each HttpRequest: three of the library's own limits, as long as its connect,
// its send and its wait for the answer may each take. The deadline is in force on every call, but
// no shorter than what the library lets a slow call take without one.
constexpr int request_time_limit_ms = static_cast<int>(3 * io_limits::standard_limit.count());

void run_requests(int thread, int rounds, std::uint16_t port, thread_report& report) {
    for (int round = 0; round < rounds && report.first_fault.empty(); ++round) {
        const std::string id = std::to_string(thread) + "." + std::to_string(round);
        const std::string method = round % 2 == 0 ? "GET" : "DELETE";
        const std::string target = "/r" + id;
        host_string method_text(method);
        host_string url("http://" + std::string(round % 2 == 0 ? "localhost" : "127.0.0.1") + ":" +
                        std::to_string(port) + target);
        host_string fields("Accept: */*\nX-Id: " + id);
        host_string data;
        host_string headers("stale");
        host_string body("stale");
        const int result =
            HttpRequest(&method_text, &url, &fields, &data, request_time_limit_ms, &headers, &body);
        ++report.requests;
        if (result != 200 || headers.text().find("\nX-Echo: " + id + "\n") == std::string::npos ||
            body.text() != method + " " + target + " " + id) {
            report.first_fault = "HttpRequest " + id + ": result " + std::to_string(result) +
                                 ", headers '" + headers.text() + "', body '" + body.text() + "'" +
                                 reason_text();
        }
    }
}

TEST(Threads, ManyHttpRequestsAtOnce) {
    constexpr int threads = 32;
    constexpr int rounds = 100;
    const int descriptors_before = open_descriptors();
    std::vector<thread_report> reports(threads);
    {
        pool_server server(echo_answer_for, 16);
        std::vector<std::thread> callers;
        for (int t = 0; t < threads; ++t)
            callers.emplace_back(run_requests, t, rounds, server.port(), std::ref(reports[t]));
        for (auto& caller : callers)
            caller.join();
        server.stop();
        EXPECT_EQ(server.answered(), static_cast<std::size_t>(threads) * rounds);
        EXPECT_EQ(server.failed(), 0u) << "first: " << server.first_failure();
    }
    for (int t = 0; t < threads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(reports[t].first_fault, "");
        EXPECT_EQ(reports[t].requests, rounds);
    }
    // HttpRequest keeps connections for the next call: let them go, then count.
    idle_connections::leave(idle_connections::departure::goodbye);
    if (descriptors_before >= 0) {
        EXPECT_EQ(open_descriptors(), descriptors_before);
    }
}

} // namespace
} // namespace quorvel::test
