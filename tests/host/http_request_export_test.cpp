// HttpRequest against scripted loopback peers: the exact request bytes, the texts handed back,
// every refusal (with nothing sent), the time limit, and the calls on the host's objects.
#include "export_call.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quorvel::test {
namespace {

using namespace std::string_literals;
using steady = std::chrono::steady_clock;

// The default User-Agent field that every request in the first table carries unless the caller
// supplies its own; NamesTheHostAsWritten also searches for it to find where the Host field ends.
const std::string agent = std::string("User-Agent: Quorvel/") + QUORVEL_VERSION_STRING + "\r\n";
// A complete answer with Content-Length 0, so the client has a whole answer as soon as the head
// arrives.
const std::string empty_answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

std::string local_url(std::uint16_t port, const std::string& target = "/") {
    return "http://127.0.0.1:" + std::to_string(port) + target;
}

// One row of the byte-for-byte table: the call's arguments and the exact request the peer must
// record.
struct wire_case {
    const char* why;
    std::string method;
    std::string target;
    std::string headers;
    std::string data;
    std::string wire; // with {HOST} for "127.0.0.1:<port>"
};

std::string with_host(std::string text, std::uint16_t port) {
    const std::string mark = "{HOST}";
    const std::size_t at = text.find(mark);
    if (at != std::string::npos)
        text.replace(at, mark.size(), "127.0.0.1:" + std::to_string(port));
    return text;
}

TEST(HttpRequest, SendsTheRequestByteForByte) {
    // Lengths in the expected bytes are counted by hand: the JSON text is 11 bytes, and the PATCH
    // data a, CR, LF, b, LF, two UTF-8 bytes and CR makes 8. The User-Agent row shows LF-only
    // lines sent with CR LF, the empty line dropped and no default agent added.
    const wire_case cases[] = {
        {"GET: no length, no data", "GET", "/a?b=1", "", "",
         "GET /a?b=1 HTTP/1.1\r\nHost: {HOST}\r\n" + agent + "\r\n"},
        {"the fragment stays home, an empty path is /", "GET", "#top", "", "",
         "GET / HTTP/1.1\r\nHost: {HOST}\r\n" + agent + "\r\n"},
        {"JSON POST with the caller's fields in order", "POST", "/api",
         "Content-Type: application/json\r\nAuthorization: Bearer abc\r\n", "{\"x\":[1,2]}",
         "POST /api HTTP/1.1\r\nHost: {HOST}\r\n" + agent +
             "Content-Type: application/json\r\nAuthorization: Bearer abc\r\n"
             "Content-Length: 11\r\n\r\n{\"x\":[1,2]}"},
        {"PUT without data announces 0", "PUT", "/r", "", "",
         "PUT /r HTTP/1.1\r\nHost: {HOST}\r\n" + agent + "Content-Length: 0\r\n\r\n"},
        {"DELETE with data announces its length", "DELETE", "/r/1", "", "why",
         "DELETE /r/1 HTTP/1.1\r\nHost: {HOST}\r\n" + agent + "Content-Length: 3\r\n\r\nwhy"},
        {"any token is a method", "M-SEARCH", "/", "", "",
         "M-SEARCH / HTTP/1.1\r\nHost: {HOST}\r\n" + agent + "\r\n"},
        {"the caller's User-Agent replaces the default; lines as written", "GET", "/",
         "X-A:1\nUser-Agent: host-app/3\n\nX-B:  two  ", "",
         "GET / HTTP/1.1\r\nHost: {HOST}\r\nX-A:1\r\nUser-Agent: host-app/3\r\nX-B:  two  \r\n"
         "\r\n"},
        {"data byte for byte, CR LF and bytes above 0x7F kept", "PATCH", "/", "",
         "a\r\nb\n\xC3\xA4\r",
         "PATCH / HTTP/1.1\r\nHost: {HOST}\r\n" + agent +
             "Content-Length: 8\r\n\r\na\r\nb\n\xC3\xA4\r"},
    };
    for (const wire_case& c : cases) {
        SCOPED_TRACE(c.why);
        // The length is copied out of the row so the handler lambda can hold it by value.
        const std::size_t data_size = c.data.size();
        loopback_server server([data_size](peer_connection& peer) {
            // The peer reads up to the blank line that ends the head, then the body's length, so
            // the whole request is recorded before it answers.
            peer.receive_request("\r\n\r\n", data_size);
            peer.send(empty_answer);
            peer.close();
        });
        const export_call call =
            call_request(c.method, local_url(server.port(), c.target), c.headers, c.data);
        EXPECT_EQ(call.result, 200);
        // The calls on the host's objects must match those of any request export, whatever the
        // method or data.
        EXPECT_EQ(call.log, request_calls);
        const auto requests = server.requests();
        // Exactly one request reaches the peer; a second connection or none fails here before the
        // bytes are compared.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], with_host(c.wire, server.port()));
    }
}

// A name goes through the resolver; the Host field keeps it as the caller wrote it.
TEST(HttpRequest, NamesTheHostAsWritten) {
    loopback_server server(loopback_server::reply(empty_answer));
    const std::string port = std::to_string(server.port());
    // An upper-case scheme is accepted, and the mixed-case name is kept in the Host field.
    const export_call call = call_request("GET", "HTTP://LocalHost:" + port + "/x", "", "");
    EXPECT_EQ(call.result, 200);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Only the text before the agent line is compared; if the agent were missing, find gives npos,
    // substr keeps the whole request and the comparison fails.
    EXPECT_EQ(requests[0].substr(0, requests[0].find(agent)),
              "GET /x HTTP/1.1\r\nHost: LocalHost:" + port + "\r\n");
}

// One row of the answer table: what the peer sends and the status, header text and body the call
// must hand back.
struct request_answer_case {
    const char* why;
    std::string method;
    std::string answer;
    int result;
    // The header text includes the status line, with each line ended by LF alone.
    std::string headers;
    std::string body;
};

TEST(HttpRequest, HandsTheAnswerBackAsReceived) {
    // The zero-byte row builds its answer with the s suffix so the zero byte and the bytes after
    // it stay in the std::string; a plain literal would stop at it.
    const request_answer_case cases[] = {
        {"status line and fields in order, repeats kept, CR dropped", "GET",
         "HTTP/1.1 201 Created\r\nSet-Cookie: a=1\r\nX-Z: z\r\nSet-Cookie: b=2\r\n"
         "Content-Length: 5\r\n\r\nhello",
         201, "HTTP/1.1 201 Created\nSet-Cookie: a=1\nX-Z: z\nSet-Cookie: b=2\nContent-Length: 5\n",
         "hello"},
        {"body byte for byte: CR LF, lone CR and no final line end", "GET",
         "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\na\r\nb\rc\n\nd", 200,
         "HTTP/1.1 200 OK\nContent-Length: 9\n", "a\r\nb\rc\n\nd"},
        {"chunked: decoded, CR LF inside the data kept, trailers dropped", "GET",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4\r\na\r\nb\r\n3;ext=1\r\n\r\nc\r\n0\r\nX-Trailer: t\r\n\r\n",
         200, "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n", "a\r\nb\r\nc"},
        {"until close: the body runs to the peer's close", "GET",
         "HTTP/1.0 200 OK\r\n\r\nto the end\r\n", 200, "HTTP/1.0 200 OK\n", "to the end\r\n"},
        {"HEAD: no body whatever Content-Length says", "HEAD",
         "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 200,
         "HTTP/1.1 200 OK\nContent-Length: 1234\n", ""},
        {"204: no body", "DELETE", "HTTP/1.1 204 No Content\r\nX-A: 1\r\n\r\n", 204,
         "HTTP/1.1 204 No Content\nX-A: 1\n", ""},
        {"304: no body", "GET", "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n", 304,
         "HTTP/1.1 304 Not Modified\nETag: \"x\"\n", ""},
        {"a redirect comes back, Location and all, not followed", "GET",
         "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 5\r\n"
         "\r\nmoved",
         302, "HTTP/1.1 302 Found\nLocation: http://127.0.0.1:1/elsewhere\nContent-Length: 5\n",
         "moved"},
        {"interim answers are skipped", "POST",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         200, "HTTP/1.1 200 OK\nContent-Length: 2\n", "ok"},
        {"an error status is an answer like any other", "GET",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", 404,
         "HTTP/1.1 404 Not Found\nContent-Length: 4\n", "nope"},
        {"a zero byte ends the body text: the string interface carries no more", "GET",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab\0cd"s, 200,
         "HTTP/1.1 200 OK\nContent-Length: 5\n", "ab"},
        // RFC 9112 §4: the reason phrase is optional.
        {"a status line without a reason", "DELETE", "HTTP/1.1 204\r\nX-A: 1\r\n\r\n", 204,
         "HTTP/1.1 204\nX-A: 1\n", ""},
        {"a status line with an empty reason", "GET",
         "HTTP/1.1 200 \r\nContent-Length: 2\r\n\r\nok", 200, "HTTP/1.1 200 \nContent-Length: 2\n",
         "ok"},
        {"no answer at all", "GET", "", 0, "", ""},
    };
    for (const request_answer_case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh peer per row, so no row depends on what an earlier row's connection left behind.
        loopback_server server(loopback_server::reply(c.answer));
        const export_call call = call_request(c.method, local_url(server.port()), "", "");
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(call.headers, c.headers);
        EXPECT_EQ(call.body, c.body);
        EXPECT_EQ(call.log, request_calls);
    }
}

// One input the call must refuse before connecting.
struct refusal_case {
    const char* why;
    std::string method;
    std::string url; // with {PORT} for the peer's port
    std::string headers;
};

TEST(HttpRequest, RefusesBadInputAndSendsNothing) {
    // Appending "0000" to the port turns, for example, 40000 into 400000000, beyond the 16-bit
    // range; the "port 0" row has no mark and keeps its literal 0.
    const refusal_case cases[] = {
        {"empty method", "", "http://127.0.0.1:{PORT}/", ""},
        {"method of 33 characters", std::string(33, 'G'), "http://127.0.0.1:{PORT}/", ""},
        {"method with a space", "GET /x", "http://127.0.0.1:{PORT}/", ""},
        {"method with a line end", "GET\r\n", "http://127.0.0.1:{PORT}/", ""},
        {"another scheme", "GET", "ftp://127.0.0.1:{PORT}/", ""},
        {"no scheme", "GET", "127.0.0.1:{PORT}/", ""},
        {"user information", "GET", "http://u:p@127.0.0.1:{PORT}/", ""},
        {"IPv6 zone", "GET", "http://[fe80::1%25lo]:{PORT}/", ""},
        {"port out of range", "GET", "http://127.0.0.1:{PORT}0000/", ""},
        {"port 0", "GET", "http://127.0.0.1:0/", ""},
        {"space in the URL", "GET", "http://127.0.0.1:{PORT}/a b", ""},
        {"control character in the URL", "GET", "http://127.0.0.1:{PORT}/\r\nX: 1", ""},
        {"byte above 0x7E in the URL", "GET", "http://127.0.0.1:{PORT}/\xC3\xA4", ""},
        {"field without a colon", "GET", "http://127.0.0.1:{PORT}/", "Accept"},
        {"field name not a token", "GET", "http://127.0.0.1:{PORT}/", "Bad Name: 1"},
        {"lone CR in a value", "GET", "http://127.0.0.1:{PORT}/", "A: 1\rB: 2"},
        {"Host", "GET", "http://127.0.0.1:{PORT}/", "Host: elsewhere"},
        {"content-length", "POST", "http://127.0.0.1:{PORT}/", "content-length: 0"},
        {"Transfer-Encoding", "POST", "http://127.0.0.1:{PORT}/", "Transfer-Encoding: chunked"},
        {"CONNECTION", "GET", "http://127.0.0.1:{PORT}/", "A: 1\r\nCONNECTION: keep-alive"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.why);
        loopback_server server(loopback_server::reply(empty_answer));
        std::string url = c.url;
        const std::size_t mark = url.find("{PORT}");
        if (mark != std::string::npos)
            url.replace(mark, 6, std::to_string(server.port()));
        // Every row passes the body "data", so a request that got through would leave bytes at the
        // peer.
        const export_call call = call_request(c.method, url, c.headers, "data");
        // A refused argument gives -1 and empty texts, while the same host-object calls are still
        // made.
        EXPECT_EQ(call.result, -1);
        EXPECT_EQ(call.headers, "");
        EXPECT_EQ(call.body, "");
        EXPECT_EQ(call.log, request_calls);
        // The peer is stopped before its record is read, so the emptiness check sees everything it
        // ever received.
        server.stop();
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST(HttpRequest, FailedConnectionGivesMinusOne) {
    // A connection that fails gives -1, unlike the 0 of a peer that accepts but never answers.
    const export_call call = call_request("GET", local_url(closed_port()), "", "");
    EXPECT_EQ(call.result, -1);
    EXPECT_EQ(call.headers, "");
    EXPECT_EQ(call.body, "");
}

// Body sizes past 2 and 4 GiB are counted in 64 bits on every system, 32-bit ones included: a
// size that a 32-bit count would cut to a few bytes (or none) must not end the body there. Each
// answer announces such a size, sends "abcde" and closes: an answer cut short of its framing's
// end (RFC 9112 §6.3, §7.1), for the line-normalising GET as for HttpRequest.
TEST(HttpRequest, BodySizesPast32BitsAreNotCut) {
    // The two chunked rows differ: with 2^32 + 5 (hex 100000005) a 32-bit count would read 5, so
    // "abcde" and the closing 0 chunk are sent to make that cut answer look whole.
    const struct {
        const char* why;
        std::string framing; // the header section's framing line, then the body's first bytes
    } cases[] = {
        {"Content-Length 2^31 + 5", "Content-Length: 2147483653\r\n\r\nabcde"},
        {"Content-Length 2^32 + 5, which 32 bits cut to 5",
         "Content-Length: 4294967301\r\n\r\nabcde"},
        {"Content-Length 2^32, which 32 bits cut to 0", "Content-Length: 4294967296\r\n\r\nabcde"},
        {"a chunk of 2^31 + 5 bytes", "Transfer-Encoding: chunked\r\n\r\n80000005\r\nabcde"},
        {"a chunk of 2^32 + 5 bytes, which 32 bits cut to 5",
         "Transfer-Encoding: chunked\r\n\r\n100000005\r\nabcde\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string answer = "HTTP/1.1 200 OK\r\n" + c.framing;
        loopback_server request_peer(loopback_server::reply(answer));
        const export_call request = call_request("GET", local_url(request_peer.port()), "", "");
        // The reason is read at once, before the next call replaces it.
        const reason request_reason = last_reason();
        EXPECT_EQ(request.result, -1);
        // With a 32-bit count, the 2^32 + 5 and 2^32 rows would end as a complete 200 with "abcde"
        // or an empty body; PARTIAL shows the full size was kept and the close came first.
        EXPECT_EQ(request_reason.code, QUORVEL_E_PARTIAL) << request_reason.message;
        EXPECT_EQ(request.body, "");

        // The line-normalising GET export gets its own peer sending the same answer.
        loopback_server get_peer(loopback_server::reply(answer));
        const export_call get = call_get("127.0.0.1", get_peer.port(), "/");
        const reason get_reason = last_reason();
        EXPECT_EQ(get.result, -1);
        EXPECT_EQ(get_reason.code, QUORVEL_E_PARTIAL) << get_reason.message;
        EXPECT_EQ(get.body, "");
    }
}

// The time limit covers the whole call. The peers here hold on far longer than the limit;
// stopping the server at the end cuts their pauses short.
TEST(HttpRequest, TimeLimitWithoutAnAnswerGivesZero) {
    loopback_server server([](peer_connection& peer) {
        // The peer reads the request and then stays silent for 10 s, so only the 300 ms limit can
        // end the call.
        peer.receive_request();
        peer.pause(10000);
    });
    const steady::time_point start = steady::now();
    const export_call call = call_request("GET", local_url(server.port()), "", "", 300);
    const std::chrono::duration<double> took = steady::now() - start;
    // No answer within the limit is 0, with the same host-object calls as an answered request.
    EXPECT_EQ(call.result, 0);
    EXPECT_EQ(call.headers, "");
    EXPECT_EQ(call.body, "");
    EXPECT_EQ(call.log, request_calls);
    // The lower bound allows 10 ms of clock slack under 300 ms; the upper bound stays far below
    // the peer's 10 s pause.
    EXPECT_GE(took.count(), 0.29);
    EXPECT_LT(took.count(), 5.0);
}

// An answer that stalls past the limit is cut, whether its framing announced more bytes or it
// runs until the close: what came is not the whole answer. The limit leaves the start of the
// answer time to arrive on a busy machine; the peer stalls far longer.
TEST(HttpRequest, TimeLimitCuttingTheAnswerGivesMinusOne) {
    // Three framings, each incomplete when the stall begins: 3 of 10 announced bytes, a body
    // running to a close that never comes, and a chunked body without its final 0 chunk.
    for (const std::string start_of_answer :
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "HTTP/1.1 200 OK\r\n\r\nabc",
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
          "\r\n3\r\nabc\r\n"}) {
        SCOPED_TRACE(start_of_answer);
        loopback_server server([start_of_answer](peer_connection& peer) {
            peer.receive_request();
            peer.send(start_of_answer);
            peer.pause(30000);
        });
        // 5 s leave the start of the answer time to arrive on a loaded machine; the call must
        // end long before the peer would.
        const steady::time_point start = steady::now();
        const export_call call = call_request("GET", local_url(server.port()), "", "", 5000);
        const std::chrono::duration<double> took = steady::now() - start;
        EXPECT_EQ(call.result, -1);
        EXPECT_EQ(call.headers, "");
        EXPECT_EQ(call.body, "");
        // 20 s stays below the peer's 30 s pause, so the call cannot have ended only because the
        // peer did.
        EXPECT_LT(took.count(), 20.0);
    }
}

// A limit that is never reached changes nothing, nor does none at all.
TEST(HttpRequest, AnswerWithinTheLimit) {
    // -5 and 0 sit beside a 5 s limit the answer never reaches; all three must give the same
    // result.
    for (const int timeout_ms : {-5, 0, 5000}) {
        SCOPED_TRACE(timeout_ms);
        loopback_server server(loopback_server::reply(empty_answer));
        const export_call call = call_request("GET", local_url(server.port()), "", "", timeout_ms);
        EXPECT_EQ(call.result, 200);
        // The header text hands back the status line and field with LF line ends and the CR
        // removed.
        EXPECT_EQ(call.headers, "HTTP/1.1 200 OK\nContent-Length: 0\n");
    }
}

} // namespace
} // namespace quorvel::test
