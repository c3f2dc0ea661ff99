// The request exports when the exchange cannot happen: the result is -1, both outputs receive
// empty text, the host's objects see the same calls as on success, and a POST empties the last
// POST body. A path that would split the request is refused before any connection is made.
#include "export_call.h"
#include "host/module.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quorvel::test {
namespace {

struct failure_case {
    const char* name;
    std::string host;
    bool listening; // false: a port on which nothing listens
    std::string path;
};

// A name with an empty label is refused by the C library itself, so no lookup leaves the
// machine; a space in the host text becomes '+' on the way to the resolver.
const failure_case failures[] = {
    {"nothing listens on the port", "127.0.0.1", false, "/"},
    {"host name does not resolve", "no..such.host", true, "/"},
    {"host text with a space", "no such..host", true, "/"},
    {"path holding CR", "127.0.0.1", true, "/a\rInjected: 1"},
    {"path holding LF", "127.0.0.1", true, "/a HTTP/1.1\nHost: x\n\nGET /b"},
    {"path holding CR LF", "127.0.0.1", true, "/a\r\n"},
};

TEST(RequestExportFailure, GetReturnsMinusOneWithEmptyTextsAndSendsNothing) {
    for (const failure_case& c : failures) {
        SCOPED_TRACE(c.name);
        loopback_server server(
            loopback_server::reply("HTTP/1.1 200 OK\r\n\r\nbody", get_request_end));
        const int port = c.listening ? server.port() : closed_port();
        const export_call call = call_get(c.host, port, c.path);
        EXPECT_EQ(call.result, -1);
        EXPECT_EQ(call.headers, "");
        EXPECT_EQ(call.body, "");
        EXPECT_EQ(call.log, get_calls);
        EXPECT_TRUE(server.requests().empty()) << "a connection reached the listener";
    }
}

TEST(RequestExportFailure, PostReturnsMinusOneAndEmptiesTheLastPostBody) {
    for (const failure_case& c : failures) {
        SCOPED_TRACE(c.name);
        LastPostResult = "body of an earlier POST";
        loopback_server server(loopback_server::reply("HTTP/1.0 200 OK\r\n\r\nbody"));
        const int port = c.listening ? server.port() : closed_port();
        const export_call call = call_post(c.host, port, c.path, "a=1");
        EXPECT_EQ(call.result, -1);
        EXPECT_EQ(call.headers, "");
        EXPECT_EQ(call.body, "");
        EXPECT_EQ(call.log, post_calls);
        EXPECT_EQ(LastPostResult, "");
        EXPECT_STREQ(HttpLastPostGet()->Get(), "");
        EXPECT_TRUE(server.requests().empty()) << "a connection reached the listener";
    }
}

// A host object whose operations throw: whatever it throws stays inside the export.
class throwing_string final : public IString {
public:
    explicit throwing_string(bool throw_on_get)
        : throw_on_get_(throw_on_get) {}
    const char* Get() override {
        if (throw_on_get_)
            throw std::runtime_error("Get");
        return "127.0.0.1";
    }
    void Set(const char*) override { throw std::runtime_error("Set"); }

private:
    bool throw_on_get_;
};

TEST(RequestExportFailure, NothingAHostObjectThrowsLeavesTheExport) {
    const int port = closed_port();
    call_log log;
    recording_string path("path", log, "/");
    recording_string body("body", log, "stale");
    throwing_string throws_on_get(true);
    throwing_string throws_on_set(false);

    // A failing Get ends the call as a failure; the outputs are still written.
    EXPECT_EQ(HttpGetRequest(&throws_on_get, port, &path, &body, &body), -1);
    EXPECT_EQ(body.text(), "");
    LastPostResult = "earlier";
    EXPECT_EQ(HttpPostRequest(&throws_on_get, port, &path, &path, &body, &body), -1);
    EXPECT_EQ(LastPostResult, "");

    // A failing Set on the headers does not keep the body from being written.
    body.Set("stale");
    EXPECT_EQ(HttpGetRequest(&throws_on_set, port, &path, &throws_on_set, &body), -1);
    EXPECT_EQ(body.text(), "");
}

} // namespace
} // namespace quorvel::test
