// Kept connections against a scripted peer, plain and over TLS: which answers leave a connection
// fit for the next request, what happens to one the server has given up on, and who may use one.
// The peer (scripts/tls/tls_peer.py, listeners "keep" and "keep_plain") numbers its connections
// and records each request on them, so every row counts what the server saw.
#include "connection/idle_connections.h"
#include "connection/idle_pool.h"
#include "export_call.h"
#include "tls/tls_peer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {
namespace {

struct listener {
    const char* name;
    const char* scheme;
};
const listener listeners[] = {{"KEEP_PLAIN", "http"}, {"KEEP", "https"}};

std::string url_of(const listener& on, const std::string& path, const char* host = "localhost") {
    return std::string(on.scheme) + "://" + host + ":" + std::to_string(peer_port(on.name)) + path;
}

std::size_t count_starting(const std::vector<std::string>& events, const std::string& prefix) {
    std::size_t count = 0;
    for (const std::string& event : events)
        count += event.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

std::size_t count_containing(const std::vector<std::string>& events, const std::string& part) {
    std::size_t count = 0;
    for (const std::string& event : events)
        count += event.find(part) != std::string::npos ? 1 : 0;
    return count;
}

// Each case starts with no kept connection and no event left from the one before.
class Reuse : public ::testing::Test {
protected:
    void SetUp() override {
        idle_connections::leave(idle_connections::departure::goodbye);
        for (const listener& on : listeners)
            peer_events(on.name);
    }
    void TearDown() override { idle_connections::leave(idle_connections::departure::goodbye); }
};

struct reuse_row {
    const char* path;
    const char* method;
    int calls;
    int pause_ms;    // between the calls
    int status;      // of every call
    int connections; // the peer saw, for all the calls
    const char* why;
};

// Rows from RFC 9112 §9.3 (persistence) and §9.6 (tear-down), and RFC 9110 §15.2.2 (101).
const reuse_row rows[] = {
    {"/keep", "GET", 5, 0, 200, 1, "HTTP/1.1, framed: one connection carries every request"},
    {"/keep", "POST", 3, 0, 200, 1, "POST answers keep it as well"},
    {"/keep", "GET", 2, 1500, 200, 1, "kept across a pause the server allows"},
    {"/hint", "GET", 2, 1500, 200, 2, "Keep-Alive: timeout=2 leaves 1 s: not reused after 1.5"},
    {"/close-after", "GET", 3, 0, 200, 3, "server closes after each answer: a fresh one each call"},
    {"/idle-1s", "GET", 2, 2500, 200, 2, "server closed the idle connection: fresh one"},
    {"/idle-1s", "POST", 2, 2500, 200, 2, "the same for POST: found closed before sending"},
    {"/says-close", "GET", 2, 0, 200, 2, "Connection: close"},
    {"/http10", "GET", 2, 0, 200, 2, "HTTP/1.0 without keep-alive"},
    {"/to-close", "GET", 2, 0, 200, 2, "a body ended by the close"},
    {"/switch", "GET", 2, 0, 101, 2, "101: the connection speaks another protocol"},
    {"/extra-byte", "GET", 2, 0, 200, 2, "a byte beyond the answer"},
    {"/notify-idle", "GET", 2, 0, 200, 2, "close_notify (a bare close on plain) while idle"},
};

TEST_F(Reuse, EachAnswerLeavesTheConnectionAsItsFramingAndFieldsSay) {
    for (const listener& on : listeners) {
        for (const reuse_row& row : rows) {
            SCOPED_TRACE(std::string(on.scheme) + " " + row.method + " " + row.path + ": " +
                         row.why);
            idle_connections::leave(idle_connections::departure::goodbye);
            for (int call = 0; call < row.calls; ++call) {
                if (call > 0 && row.pause_ms > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(row.pause_ms));
                const std::string data = row.method == std::string("POST") ? "posted" : "";
                const export_call made = call_request(row.method, url_of(on, row.path), "", data);
                EXPECT_EQ(made.result, row.status)
                    << "call " << call << ": " << last_reason().message;
            }
            idle_connections::leave(idle_connections::departure::goodbye);
            const std::vector<std::string> events = peer_events(on.name);
            EXPECT_EQ(count_starting(events, "connection "),
                      static_cast<std::size_t>(row.connections))
                << joined(events);
            EXPECT_EQ(count_starting(events, "request "), static_cast<std::size_t>(row.calls))
                << joined(events);
        }
    }
}

// The server resets a kept connection when the next request arrives: a GET goes again on a fresh
// connection, a POST is not sent twice.
TEST_F(Reuse, AResetBeforeTheAnswerRepeatsOnlyWhatMayBeRepeated) {
    for (const listener& on : listeners) {
        SCOPED_TRACE(on.scheme);
        ASSERT_EQ(call_request("GET", url_of(on, "/reset-next"), "", "").result, 200);
        const export_call again = call_request("GET", url_of(on, "/keep"), "", "");
        EXPECT_EQ(again.result, 200) << last_reason().message;
        EXPECT_EQ(again.body, "kept 1") << "answered on a fresh connection";
        std::vector<std::string> events = peer_events(on.name);
        EXPECT_EQ(count_starting(events, "connection "), 2u) << joined(events);
        EXPECT_EQ(count_starting(events, "request "), 3u) << joined(events);

        idle_connections::leave(idle_connections::departure::goodbye);
        ASSERT_EQ(call_request("GET", url_of(on, "/reset-next"), "", "").result, 200);
        const export_call post = call_request("POST", url_of(on, "/keep"), "", "once");
        EXPECT_NE(post.result, 200);
        const reason why = last_reason();
        EXPECT_TRUE(why.code == QUORVEL_E_RECEIVE || why.code == QUORVEL_E_EMPTY_REPLY ||
                    why.code == QUORVEL_E_SEND)
            << why.code << " " << why.message;
        events = peer_events(on.name);
        EXPECT_EQ(count_starting(events, "connection "), 1u) << joined(events);
        EXPECT_EQ(count_containing(events, " POST "), 1u) << joined(events);

        // With an Idempotency-Key the caller says a POST may go twice.
        idle_connections::leave(idle_connections::departure::goodbye);
        ASSERT_EQ(call_request("GET", url_of(on, "/reset-next"), "", "").result, 200);
        EXPECT_EQ(call_request("POST", url_of(on, "/keep"), "Idempotency-Key: k1", "twice").result,
                  200)
            << last_reason().message;
        events = peer_events(on.name);
        EXPECT_EQ(count_starting(events, "connection "), 2u) << joined(events);
        idle_connections::leave(idle_connections::departure::goodbye);
    }
}

// A TLS connection serves only calls that verify the same name: localhost's never serves
// 127.0.0.1, though both reach the same server with the same certificate.
TEST_F(Reuse, ATlsConnectionServesOnlyTheNameItWasVerifiedFor) {
    const listener& tls = listeners[1];
    EXPECT_EQ(call_request("GET", url_of(tls, "/keep"), "", "").result, 200);
    EXPECT_EQ(call_request("GET", url_of(tls, "/keep", "127.0.0.1"), "", "").body, "kept 1");
    EXPECT_EQ(call_request("GET", url_of(tls, "/keep"), "", "").body, "kept 2");
    idle_connections::leave(idle_connections::departure::goodbye);
    EXPECT_EQ(count_starting(peer_events(tls.name), "connection "), 2u);
}

// The four exports of the first versions keep one connection per call.
TEST_F(Reuse, TheGetAndPostExportsCloseTheirConnectionEveryCall) {
    const int port = peer_port("KEEP_PLAIN");
    EXPECT_EQ(call_get("127.0.0.1", port, "/keep").result, 200);
    EXPECT_EQ(call_get("127.0.0.1", port, "/keep").result, 200);
    EXPECT_EQ(call_post("127.0.0.1", port, "/keep", "x").result, 200);
    const std::vector<std::string> events = peer_events("KEEP_PLAIN");
    EXPECT_EQ(count_starting(events, "connection "), 3u) << joined(events);
    EXPECT_EQ(idle_connections::count(), 0u);
}

// Many threads share the store: each call gets a connection of its own (kept or new), every
// answer is its own request's, and connections are reused across threads.
TEST(ReuseThreads, CallsOnManyThreadsShareKeptConnections) {
    constexpr int threads = 32;
    constexpr int rounds = 20;
    idle_connections::leave(idle_connections::departure::goodbye);
    peer_events("KEEP");
    const std::string url = url_of(listeners[1], "/keep");
    std::vector<std::string> faults(threads);
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (int round = 0; round < rounds && faults[t].empty(); ++round) {
                const export_call made = call_request("GET", url, "", "");
                if (made.result != 200 || made.body.rfind("kept ", 0) != 0)
                    faults[t] = std::to_string(made.result) + " " + made.body + ": " +
                                last_reason().message;
            }
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(faults[t], "") << "thread " << t;
    EXPECT_LE(idle_connections::count(), idle_bounds::per_server);
    idle_connections::leave(idle_connections::departure::goodbye);
    const std::vector<std::string> events = peer_events("KEEP");
    EXPECT_EQ(count_starting(events, "request "), static_cast<std::size_t>(threads * rounds));
    EXPECT_LT(count_starting(events, "connection "), static_cast<std::size_t>(threads * rounds))
        << "no connection was used twice";
}

// Unloading the library ends the connections it kept: the peer sees the client close.
TEST_F(Reuse, UnloadingTheLibraryClosesItsIdleConnections) {
    void* library = dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using request_export =
        int(QUORVEL_CALL*)(IString*, IString*, IString*, IString*, int, IString*, IString*);
    auto request = reinterpret_cast<request_export>(dlsym(library, "HttpRequest"));
    ASSERT_NE(request, nullptr);
    host_string method("GET");
    host_string url(url_of(listeners[0], "/keep"));
    host_string none;
    host_string headers;
    host_string body;
    EXPECT_EQ(request(&method, &url, &none, &none, 0, &headers, &body), 200);
    EXPECT_EQ(body.text(), "kept 1");
    // The peer numbers its connections: "connection <k>" names the one to watch.
    const std::vector<std::string> before = peer_events(listeners[0].name);
    ASSERT_EQ(count_starting(before, "connection "), 1u) << joined(before);
    // Not the first event: an earlier test's connection may be noted as closed before it.
    const auto opened = std::find_if(before.begin(), before.end(), [](const std::string& event) {
        return event.rfind("connection ", 0) == 0;
    });
    const std::string closed = "closed " + opened->substr(sizeof "connection " - 1);
    EXPECT_EQ(count_starting(before, closed), 0u) << "closed while the library was loaded";
    dlclose(library);

    // The close reaches the peer after the unload; ask until it has (10 s at most).
    std::string seen;
    for (int round = 0; round < 100 && seen.find(closed) == std::string::npos; ++round) {
        seen += joined(peer_events(listeners[0].name));
        if (seen.find(closed) == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(seen.find(closed), std::string::npos) << seen;
}

} // namespace
} // namespace quorvel::test
