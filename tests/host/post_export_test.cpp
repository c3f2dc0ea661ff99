// HttpPostRequest and HttpLastPostGet against a loopback peer: the bytes on the wire, the body as
// the host receives it, and the module's last POST body.
#include "client/request_text.h"
#include "export_call.h"
#include "host/module.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>

namespace quorvel::test {
namespace {

using namespace std::string_literals;

// Reads one POST whose data is `data_bytes` long and answers with `answer`.
loopback_server::handler answer_post(std::string answer, std::size_t data_bytes) {
    return [answer = std::move(answer), data_bytes](peer_connection& peer) {
        peer.receive_request(post_header_end, data_bytes);
        peer.send(answer);
        peer.close();
    };
}

std::string post_text(const std::string& host, const std::string& path, const std::string& length,
                      const std::string& data) {
    return "POST " + path + " HTTP/1.0\r\n" +
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "User-Agent: QuorvelModule/1.0 (Orrindale)\r\n"
           "Accept-Language: ja\r\n"
           "Content-Length: " +
           length + "\r\nHost: " + host + "\r\n\r\n" + data;
}

TEST(HttpPostRequest, SendsItsRequestTextByteForByte) {
    std::string thousand;
    for (int i = 0; i < 1000; ++i)
        thousand += static_cast<char>('a' + i % 26);
    struct request_case {
        const char* name;
        std::string path;
        std::string data;
        std::string wire;
    };
    // CR LF line ends, HTTP/1.0, the data's length in plain digits, the data last and unchanged.
    const request_case cases[] = {
        {"form data", "/form", "a=1&b=x+y%26",
         "POST /form HTTP/1.0\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "User-Agent: QuorvelModule/1.0 (Orrindale)\r\n"
         "Accept-Language: ja\r\n"
         "Content-Length: 12\r\n"
         "Host: 127.0.0.1\r\n"
         "\r\n"
         "a=1&b=x+y%26"},
        {"empty data", "/form", "", post_text("127.0.0.1", "/form", "0", "")},
        {"1000 bytes of data", "/", thousand, post_text("127.0.0.1", "/", "1000", thousand)},
        {"empty path", "", "x", post_text("127.0.0.1", "", "1", "x")},
    };
    for (const request_case& c : cases) {
        SCOPED_TRACE(c.name);
        loopback_server server(answer_post("HTTP/1.0 200 OK\r\n\r\n", c.data.size()));
        const export_call call = call_post("127.0.0.1", server.port(), c.path, c.data);
        EXPECT_EQ(call.result, 200);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], c.wire);
    }
}

// The Content-Length is an unsigned 32-bit count: one byte more and the request is refused
// before anything is sent, rather than announced under a length cut to its low 32 bits.
TEST(HttpPostRequest, AnnouncesDataUpToTheLargest32BitLengthOnly) {
    EXPECT_TRUE(is_announceable_length(0));
    EXPECT_TRUE(is_announceable_length(0xFFFFFFFFull));
    EXPECT_FALSE(is_announceable_length(0x100000000ull));
    EXPECT_FALSE(is_announceable_length(0x10000000Aull)); // would have gone out as "10"
}

TEST(HttpPostRequest, HandsBackTheBodyAndKeepsItAsTheLastPostBody) {
    loopback_server server(
        answer_post("HTTP/1.0 201 Created\r\nServer: test\r\n\r\nstored\r\nid=7", 3));
    const export_call call = call_post("127.0.0.1", server.port(), "/form", "a=1");
    EXPECT_EQ(call.result, 201);
    EXPECT_EQ(call.headers, ""); // the header fields are read but never handed over
    EXPECT_EQ(call.body, "stored\nid=7\n");
    EXPECT_EQ(call.log, post_calls);
    EXPECT_EQ(LastPostResult, "stored\nid=7\n");
    EXPECT_STREQ(HttpLastPostGet()->Get(), "stored\nid=7\n");
}

TEST(HttpPostRequest, PassesOverInterimAnswers) {
    loopback_server server(answer_post(
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 201 Created\r\nContent-Length: 6\r\n\r\nstored", 3));
    const export_call call = call_post("127.0.0.1", server.port(), "/form", "a=1");
    EXPECT_EQ(call.result, 201);
    EXPECT_EQ(call.body, "stored\n");
    EXPECT_EQ(LastPostResult, "stored\n");
}

TEST(HttpPostRequest, ResultsWithoutABodyLeaveTheLastPostBodyEmpty) {
    struct answer_case {
        const char* name;
        std::string answer;
        int result;
    };
    const answer_case cases[] = {
        {"status line of two words", "HTTP/1.0 200\r\n\r\nbody", 0},
        {"peer closes without answering", "", 0},
        {"status code not a number", "HTTP/1.0 abc OK\r\n\r\nbody", -1},
        {"body cut short", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nbody", -1},
        {"interim answer and then the close", "HTTP/1.1 100 Continue\r\n\r\n", 0},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.name);
        LastPostResult = "an earlier body";
        loopback_server server(answer_post(c.answer, 1));
        const export_call call = call_post("127.0.0.1", server.port(), "/", "x");
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(call.headers, "");
        EXPECT_EQ(call.body, "");
        EXPECT_EQ(call.log, post_calls);
        EXPECT_EQ(LastPostResult, "");
        EXPECT_STREQ(HttpLastPostGet()->Get(), "");
    }
}

TEST(HttpPostRequest, ZeroByteInTheBodyCutsOnlyWhatTheHostSees) {
    loopback_server server(answer_post("HTTP/1.0 200 OK\r\n\r\nab\0cd"s, 1));
    const export_call call = call_post("127.0.0.1", server.port(), "/", "x");
    EXPECT_EQ(call.result, 200);
    EXPECT_EQ(call.body, "ab");
    EXPECT_EQ(LastPostResult, "ab\0cd\n"s); // the module keeps every byte
    EXPECT_STREQ(HttpLastPostGet()->Get(), "ab");
}

TEST(HttpPostRequest, OneObjectAsDataAndBodyIsReadBeforeItIsOverwritten) {
    loopback_server server(answer_post("HTTP/1.0 200 OK\r\n\r\nanswer", 7));
    call_log log;
    recording_string host("host", log, "127.0.0.1");
    recording_string path("path", log, "/");
    recording_string both("both", log, "q=hello");
    recording_string headers("headers", log);
    EXPECT_EQ(HttpPostRequest(&host, server.port(), &path, &both, &headers, &both), 200);
    EXPECT_EQ(both.text(), "answer\n");
    EXPECT_EQ(log, (call_log{"both.Get", "path.Get", "host.Get", "headers.Set", "both.Set"}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].substr(requests[0].size() - 7), "q=hello");
}

TEST(HttpLastPostGet, ReturnsOneObjectWhoseTextChangesOnlyAtTheNextCall) {
    LastPostResult = "first";
    IString* const last = HttpLastPostGet();
    EXPECT_STREQ(last->Get(), "first");

    // A later POST body replaces the module's text, not the object's, until the next call.
    LastPostResult = "second";
    EXPECT_STREQ(last->Get(), "first");

    // What the host sets on the object stays there and never reaches the module's text.
    last->Set("set by the host");
    EXPECT_STREQ(last->Get(), "set by the host");
    EXPECT_EQ(LastPostResult, "second");

    EXPECT_EQ(HttpLastPostGet(), last);
    EXPECT_STREQ(last->Get(), "second");
}

TEST(HttpLastPostGet, AFreshlyLoadedLibraryHasNoLastPostBody) {
    // This test program's own copy of the module has seen POSTs; a newly loaded library has not.
    struct closer {
        void operator()(void* handle) const { dlclose(handle); }
    };
    const std::unique_ptr<void, closer> library(
        dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL));
    ASSERT_NE(library, nullptr) << dlerror();
    using last_post_get = IString* (*)();
    const auto last = reinterpret_cast<last_post_get>(dlsym(library.get(), "HttpLastPostGet"));
    ASSERT_NE(last, nullptr);
    LastPostResult = "a body in this program's module";

    IString* const object = last();
    EXPECT_STREQ(object->Get(), "");
    EXPECT_EQ(last(), object);
}

} // namespace
} // namespace quorvel::test
