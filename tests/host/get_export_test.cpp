// HttpGetRequest against a loopback peer: the bytes on the wire, the answer as the host receives
// it, and the order of the calls on the host's objects.
#include "export_call.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::test {
namespace {

using namespace std::string_literals;

constexpr const char* ok_answer = "HTTP/1.1 200 OK\r\n\r\n";

struct request_case {
    const char* name;
    std::string host;
    std::string path;
    std::string wire;
};

TEST(HttpGetRequest, SendsItsRequestTextByteForByte) {
    // CR LF line ends and HTTP/1.1; the path and the Host line carry the host's texts as they
    // stand: no encoding, no port, nothing dropped.
    const request_case cases[] = {
        {"plain path", "127.0.0.1", "/index.html",
         "GET /index.html HTTP/1.1\r\n"
         "User-Agent: QuorvelModule/1.0 (Orrindale)\r\n"
         "Accept-Language: ja\r\n"
         "Host: 127.0.0.1\r\n"
         "\r\n"},
        {"empty path: two spaces on the request line", "127.0.0.1", "",
         "GET  HTTP/1.1\r\nUser-Agent: QuorvelModule/1.0 (Orrindale)\r\nAccept-Language: ja\r\n"
         "Host: 127.0.0.1\r\n\r\n"},
        {"spaces and bytes above 0x7F go out unencoded", "127.0.0.1", "/a b/\xC3\xA4?q=1&r=%41",
         "GET /a b/\xC3\xA4?q=1&r=%41 HTTP/1.1\r\nUser-Agent: QuorvelModule/1.0 (Orrindale)\r\n"
         "Accept-Language: ja\r\nHost: 127.0.0.1\r\n\r\n"},
        {"a name from /etc/hosts", "localhost", "/",
         "GET / HTTP/1.1\r\nUser-Agent: QuorvelModule/1.0 (Orrindale)\r\nAccept-Language: ja\r\n"
         "Host: localhost\r\n\r\n"},
    };
    for (const request_case& c : cases) {
        SCOPED_TRACE(c.name);
        loopback_server server(loopback_server::reply(ok_answer, get_request_end));
        const export_call call = call_get(c.host, server.port(), c.path);
        EXPECT_EQ(call.result, 200);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], c.wire);
    }
}

struct answer_case {
    const char* name;
    std::string answer;
    int result;
    std::string headers;
    std::string body;
};

TEST(HttpGetRequest, HandsTheAnswerToTheHost) {
    const answer_case cases[] = {
        // Header lines in byte order of the names, not in arrival order; the body's CR LF
        // becomes LF and its last line gets an LF.
        {"status, headers and body",
         "HTTP/1.1 200 OK\r\nServer: test\r\nContent-Type: text/plain"
         "\r\n\r\nline1\r\n\r\nline2",
         200, "Content-Type: text/plain\nServer: test\n", "line1\n\nline2\n"},
        // Names that differ in case are two lines, upper case first; a repeated name keeps its
        // later value; a value keeps its own ": ".
        {"case, repeats, colons", "HTTP/1.1 200 OK\nx-b: 1\nX-B: 2\nx-b: 3\nLink: a: b\n\n", 200,
         "Link: a: b\nX-B: 2\nx-b: 3\n", ""},
        {"a status other than 200", "HTTP/1.0 404 Not Found\r\n\r\nmissing", 404, "", "missing\n"},
        // A chunked answer is not decoded: the chunk-size lines stay in the body.
        {"chunked answer arrives raw",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n0\r\n\r\n",
         200, "Transfer-Encoding: chunked\n", "3\nabc\n0\n\n"},
        {"peer closes after the header", "HTTP/1.1 204 No Content\r\nA: 1\r\n", 204, "A: 1\n", ""},
        // Interim answers are passed over; a framed body cut short is a failure.
        {"interim answer first",
         "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nB: 2\r\n\r\nbody", 200,
         "B: 2\n", "body\n"},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", -1, "", ""},
        // The host's text is zero-terminated: a zero byte in the body ends it there.
        {"zero byte in the body", "HTTP/1.1 200 OK\r\n\r\nab\0cd"s, 200, "", "ab"},
        // The first versions' rule, which their callers know: fewer than three words is no
        // status line, even where RFC 9112 §4 allows the reason to be left out.
        {"status line of two words", "HTTP/1.1 200\r\nA: 1\r\n\r\nbody", 0, "", ""},
        {"status line of two words and a blank", "HTTP/1.1 204 \r\nA: 1\r\n\r\n", 0, "", ""},
        {"empty first line", "\r\nHTTP/1.1 200 OK\r\n\r\nbody", 0, "", ""},
        {"peer closes without answering", "", 0, "", ""},
        {"status code not a number", "HTTP/1.1 OK 200\r\nA: 1\r\n\r\nbody", -1, "", ""},
        {"status code out of range", "HTTP/1.1 2147483648 Big\r\n\r\nbody", -1, "", ""},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.name);
        loopback_server server(loopback_server::reply(c.answer, get_request_end));
        const export_call call = call_get("127.0.0.1", server.port(), "/");
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(call.headers, c.headers);
        EXPECT_EQ(call.body, c.body);
        EXPECT_EQ(call.log, get_calls);
    }
}

TEST(HttpGetRequest, OneObjectAsHeadersAndBodyEndsWithTheBody) {
    loopback_server server(
        loopback_server::reply("HTTP/1.1 200 OK\r\nA: 1\r\n\r\nthe body", get_request_end));
    call_log log;
    recording_string host("host", log, "127.0.0.1");
    recording_string path("path", log, "/");
    recording_string both("both", log);
    EXPECT_EQ(HttpGetRequest(&host, server.port(), &path, &both, &both), 200);
    EXPECT_EQ(both.text(), "the body\n");
    EXPECT_EQ(log, (call_log{"path.Get", "host.Get", "both.Set", "both.Set"}));
}

TEST(HttpGetRequest, ReadsUntilThePeerCloses) {
    // Without Content-Length or chunks the answer is over only when the connection is: bytes
    // sent after a pause still count.
    loopback_server server([](peer_connection& peer) {
        peer.receive_request(get_request_end);
        peer.send("HTTP/1.1 200 OK\r\n\r\nfirst");
        peer.pause(300);
        peer.send("\r\nsecond");
        peer.close();
    });
    const export_call call = call_get("127.0.0.1", server.port(), "/");
    EXPECT_EQ(call.result, 200);
    EXPECT_EQ(call.body, "first\nsecond\n");
}

} // namespace
} // namespace quorvel::test
