// The request exports when the exchange cannot happen: the result is -1, both outputs receive
// empty text, the host's objects see the same calls as on success, and a POST empties the last
// POST body. A path or host that would split the request is refused before any connection is made.
#include "export_call.h"
#include "host/module.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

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
    {"host holding CR", "127.0.0.1\rX-Injected: 1", true, "/"},
    {"host holding LF", "localhost\n", true, "/"},
    // Forms a resolver reads as 127.0.0.1 but no other reader does: refused, never connected.
    {"host in a short form", "127.1", true, "/"},
    {"host with a hexadecimal part", "0x7f.0.0.1", true, "/"},
    {"host with an octal part", "127.0.0.01", true, "/"},
    {"host as one number", "2130706433", true, "/"},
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

// A host object that fails in one way, logging every call like recording_string.
class faulty_string final : public IString {
public:
    enum class fault { throws_on_get, null_from_get, throws_on_set };
    faulty_string(std::string name, call_log& log, fault how, std::string text = "127.0.0.1")
        : name_(std::move(name))
        , log_(&log)
        , how_(how)
        , text_(std::move(text)) {}
    const char* Get() override {
        log_->push_back(name_ + ".Get");
        if (how_ == fault::throws_on_get)
            throw std::runtime_error("Get");
        return how_ == fault::null_from_get ? nullptr : text_.c_str();
    }
    void Set(const char* text) override {
        log_->push_back(name_ + ".Set");
        if (how_ == fault::throws_on_set)
            throw std::runtime_error("Set");
        text_ = text;
    }
    const std::string& text() const { return text_; }

private:
    std::string name_;
    call_log* log_;
    fault how_;
    std::string text_;
};

using fault = faulty_string::fault;

// A Get that throws or hands back no text ends the call before any further Get, as a failure;
// the outputs are still written, and a POST empties the last POST body.
TEST(RequestExportFailure, AHostTextThatCannotBeReadEndsInMinusOne) {
    for (const fault how : {fault::throws_on_get, fault::null_from_get}) {
        SCOPED_TRACE(how == fault::throws_on_get ? "Get throws" : "Get returns null");
        loopback_server server(loopback_server::reply("HTTP/1.1 200 OK\r\n\r\nbody"));
        call_log log;
        recording_string host("host", log, "127.0.0.1");
        faulty_string path("path", log, how);
        recording_string headers("headers", log, "stale");
        recording_string body("body", log, "stale");
        EXPECT_EQ(HttpGetRequest(&host, server.port(), &path, &headers, &body), -1);
        EXPECT_EQ(headers.text(), "");
        EXPECT_EQ(body.text(), "");
        EXPECT_EQ(log, (call_log{"path.Get", "headers.Set", "body.Set"}));

        log.clear();
        faulty_string data("data", log, how);
        LastPostResult = "earlier";
        EXPECT_EQ(HttpPostRequest(&host, server.port(), &path, &data, &headers, &body), -1);
        EXPECT_EQ(body.text(), "");
        EXPECT_EQ(log, (call_log{"data.Get", "headers.Set", "body.Set"}));
        EXPECT_EQ(LastPostResult, "");
        EXPECT_TRUE(server.requests().empty()) << "a connection reached the listener";
    }
}

// After a real answer, an output whose Set throws turns the call into a failure: -1, the output
// not yet written is emptied (one guarded Set), and a POST keeps no body.
TEST(RequestExportFailure, AnOutputWhoseSetThrowsTurnsTheAnswerIntoMinusOne) {
    const std::string answer = "HTTP/1.1 200 OK\r\nServer: t\r\n\r\nbody";
    for (const bool headers_throw : {true, false}) {
        SCOPED_TRACE(headers_throw ? "headers Set throws" : "body Set throws");
        for (const bool post : {false, true}) {
            SCOPED_TRACE(post ? "POST" : "GET");
            loopback_server server(
                loopback_server::reply(answer, post ? post_header_end + "x" : get_request_end));
            call_log log;
            recording_string host("host", log, "127.0.0.1");
            recording_string path("path", log, "/");
            recording_string data("data", log, "x");
            faulty_string throwing("out", log, fault::throws_on_set, "stale");
            recording_string plain("out", log, "stale");
            IString* const headers = headers_throw ? static_cast<IString*>(&throwing) : &plain;
            IString* const body = headers_throw ? static_cast<IString*>(&plain) : &throwing;
            LastPostResult = "earlier";
            const int result =
                post ? HttpPostRequest(&host, server.port(), &path, &data, headers, body)
                     : HttpGetRequest(&host, server.port(), &path, headers, body);
            EXPECT_EQ(result, -1);
            EXPECT_EQ(server.requests().size(), 1u);
            const call_log reads = post ? call_log{"data.Get", "path.Get", "host.Get"}
                                        : call_log{"path.Get", "host.Get"};
            call_log want = reads;
            want.insert(want.end(), {"out.Set", "out.Set"});
            EXPECT_EQ(log, want);
            // The output that did not throw: emptied when it comes second, written when first.
            const std::string written = headers_throw || post ? "" : "Server: t\n";
            EXPECT_EQ(plain.text(), written);
            if (post) {
                EXPECT_EQ(LastPostResult, "");
                EXPECT_STREQ(HttpLastPostGet()->Get(), "");
            }
        }
    }
}

TEST(RequestExportFailure, NothingAHostObjectThrowsLeavesTheExport) {
    const int port = closed_port();
    call_log log;
    recording_string path("path", log, "/");
    faulty_string throws_on_get("host", log, fault::throws_on_get);
    faulty_string throws_on_set("out", log, fault::throws_on_set);
    EXPECT_EQ(HttpGetRequest(&throws_on_get, port, &path, &throws_on_set, &throws_on_set), -1);
    EXPECT_EQ(HttpPostRequest(&throws_on_get, port, &path, &path, &throws_on_set, &throws_on_set),
              -1);
    StrToMD5(&path, &throws_on_set);
    StrToMD5(&throws_on_get, &throws_on_set);
}

// StrToMD5 without an input text empties its output with one Set; when output and input are one
// object, the text it held must not stay there to pass for a digest.
TEST(StrToMD5Failure, NoInputTextEmptiesTheOutput) {
    call_log log;
    faulty_string input("input", log, fault::null_from_get);
    recording_string output("output", log, "0123456789abcdef0123456789abcdef");
    StrToMD5(&input, &output);
    EXPECT_EQ(output.text(), "");
    EXPECT_EQ(log, (call_log{"input.Get", "output.Set"}));

    log.clear();
    faulty_string both("both", log, fault::null_from_get, "0123456789abcdef0123456789abcdef");
    StrToMD5(&both, &both);
    EXPECT_EQ(both.text(), "");
    EXPECT_EQ(log, (call_log{"both.Get", "both.Set"}));
}

TEST(HttpLastPostGetFailure, ANullSetOnTheReturnedObjectEmptiesIt) {
    LastPostResult = "body";
    IString* const last = HttpLastPostGet();
    ASSERT_STREQ(last->Get(), "body");
    last->Set(nullptr);
    EXPECT_STREQ(last->Get(), "");
    LastPostResult.clear();
}

} // namespace
} // namespace quorvel::test
