// The request exports over TLS, against the scripted TLS peer of scripts/tls (started around this
// program by scripts/tls/with-peer.sh, which passes its ports as QUORVEL_TLS_PORT_<LISTENER>).
//
// The peer has one TLS listener per certificate case, a plain twin that serves the same paths
// without TLS (so an answer over TLS can be held against the plain answer of the same server), a
// plain listener that only notes whether it got a TLS hello, and a control listener that tells
// what each listener saw. The program uses nothing but the exports and standard C++, so the same
// source runs natively and as a Windows program against the same peer.
#include "export_call.h"
#include "socket/io_limits.h"
#include "tls_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {
namespace {

// Bytes as the peer's /request shows them: two hexadecimal digits each.
std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::string::size_type i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

struct refusal_case {
    const char* name;
    const char* host;
    const char* listener;
    int code;          // HttpLastError's reason, the same for each export
    const char* words; // what its message holds
};

// Every case reaches a listener that must not be trusted as the host: the call fails with empty
// texts and its reason, and the listener got a connection but not one byte of the request.
TEST(TlsRefusals, NoRequestByteReachesAServerThatIsNotProven) {
    const refusal_case cases[] = {
        {"a certificate for another name", "https://localhost", "WRONG_NAME", 60,
         "SSL: no alternative certificate subject name matches target host name 'localhost'"},
        {"a certificate from a CA nobody trusts", "https://localhost", "UNTRUSTED", 60,
         "SSL certificate problem: "},
        {"an expired certificate", "https://localhost", "EXPIRED", 60,
         "SSL certificate problem: certificate has expired"},
        {"an address without an IP entry", "https://127.0.0.1", "NO_IP", 60,
         "target host name '127.0.0.1'"},
        {"the name only in the subject's CN", "https://localhost", "CN_ONLY", 60,
         "target host name 'localhost'"},
        {"a server that speaks TLS 1.1 at most", "https://localhost", "TLS11", 35,
         "SSL connect error: the server offers no protocol newer than TLS 1"},
        {"a server that shares no cipher suite", "https://localhost", "NO_COMMON_SUITE", 35,
         "SSL connect error: sslv3 alert handshake failure"},
        // Weaker than OpenSSL's security level 2 (112 bits), which both backends hold.
        {"a server key of RSA-1024", "https://localhost", "WEAK_KEY", 60,
         "SSL certificate problem: EE certificate key too weak"},
        {"an intermediate CA key of RSA-1024", "https://localhost", "WEAK_CA_KEY", 60,
         "SSL certificate problem: CA certificate key too weak"},
        {"a certificate signed with SHA-1", "https://localhost", "SHA1_SIGNED", 60,
         "SSL certificate problem: CA signature digest algorithm too weak"},
        {"an intermediate CA signed with MD5", "https://localhost", "MD5_SIGNED_CA", 60,
         "SSL certificate problem: CA signature digest algorithm too weak"},
        {"a DHE group of 1024 bits", "https://localhost", "DHE1024", 35,
         "SSL connect error: dh key too small"},
    };
    const auto expect_reason = [](const refusal_case& c) {
        const reason why = last_reason();
        EXPECT_EQ(why.code, c.code) << why.message;
        EXPECT_NE(why.message.find(c.words), std::string::npos) << why.message;
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        const export_call get = call_get(c.host, peer_port(c.listener), "/hello");
        EXPECT_EQ(get.result, -1);
        EXPECT_EQ(get.headers, "");
        EXPECT_EQ(get.body, "");
        expect_reason(c);
        const export_call post = call_post(c.host, peer_port(c.listener), "/echo", "secret=1");
        EXPECT_EQ(post.result, -1);
        EXPECT_EQ(post.body, "");
        expect_reason(c);
        EXPECT_STREQ(HttpLastPostGet()->Get(), "");
        const export_call any = call_request(
            "PUT", std::string(c.host) + ":" + std::to_string(peer_port(c.listener)) + "/echo",
            "Authorization: Bearer secret", "{\"secret\":1}");
        EXPECT_EQ(any.result, -1);
        EXPECT_EQ(any.headers, "");
        EXPECT_EQ(any.body, "");
        expect_reason(c);
        const std::vector<std::string> events = peer_events(c.listener);
        EXPECT_EQ(events.size(), 3u) << "one handshake per call: " << joined(events);
        EXPECT_FALSE(has_request(events)) << joined(events);
    }
}

// The other side of the DHE row above: a group of 2048 bits is as small as level 2 takes, and
// the server that offers nothing but DHE over it is reached.
TEST(TlsChannel, ADheGroupOf2048BitsIsTaken) {
    const export_call call = call_get("https://localhost", peer_port("DHE2048"), "/handshake");
    EXPECT_EQ(call.result, 200) << last_reason().message;
    EXPECT_EQ(call.body.rfind("TLSv1.2 DHE-RSA-", 0), 0u) << call.body;
}

// "127.0.0.01" is 127.0.0.1 to the system's resolver (an octal part) and to a decimal reader
// alike, so the certificate of 127.0.0.1 would pass; "127.0.0.010" is 127.0.0.8 to one and
// 127.0.0.10 to the other. Neither form is connected to, so no certificate is checked against an
// address other than the one reached.
TEST(TlsRefusals, AnAddressInAnyFormButDottedDecimalIsNeverConnected) {
    for (const char* host : {"https://127.0.0.01", "https://0x7f.0.0.1", "https://127.1"}) {
        SCOPED_TRACE(host);
        const export_call call = call_get(host, peer_port("GOOD"), "/hello");
        EXPECT_EQ(call.result, -1);
        EXPECT_EQ(last_reason().code, 3);
        const export_call any = call_request(
            "GET", std::string(host) + ":" + std::to_string(peer_port("GOOD")) + "/hello", "", "");
        EXPECT_EQ(any.result, -1);
        EXPECT_EQ(last_reason().code, 3);
    }
    EXPECT_EQ(peer_events("GOOD"), std::vector<std::string>{});
}

TEST(TlsRefusals, PlainServerBehindHttpsGetsAHelloAndNeverTheRequest) {
    const export_call call = call_get("https://127.0.0.1", peer_port("HELLO"), "/hello");
    EXPECT_EQ(call.result, -1);
    EXPECT_EQ(call.headers, "");
    EXPECT_EQ(call.body, "");
    const reason why = last_reason();
    EXPECT_EQ(why.code, 35) << why.message;
    EXPECT_EQ(why.message.rfind("SSL connect error", 0), 0u) << why.message;
    EXPECT_EQ(peer_events("HELLO"), std::vector<std::string>{"tls-hello"});
}

// A server that takes the connection and never answers the TLS hello ends the call by the time
// limit of every connection (shortened here from its 20 seconds): the handshake's reads are the
// socket's own.
TEST(TlsRefusals, ServerThatNeverAnswersTheHelloEndsTheCallByTheTimeLimit) {
    using namespace std::chrono;
    const io_limits::shortened_for_tests limit(milliseconds(300));
    const auto start = steady_clock::now();
    const export_call call = call_get("https://localhost", peer_port("MUTE"), "/hello");
    const auto took = steady_clock::now() - start;
    EXPECT_EQ(call.result, -1);
    EXPECT_EQ(call.body, "");
    const reason why = last_reason();
    EXPECT_EQ(why.code, 28) << why.message;
    EXPECT_EQ(why.message, "SSL connection timeout");
    // The peer holds the connection for a minute; only the limit can have ended the call sooner.
    EXPECT_LT(took, seconds(15));
    EXPECT_EQ(peer_events("MUTE"), (std::vector<std::string>{"accepted", "client-closed"}));
}

// Over TLS the host gets exactly what the same server's answer gives over plain HTTP, however
// the answer is framed: by its length and a bare TCP close after it, by chunks, or by the end of
// the stream when the server ends it with close_notify.
TEST(TlsAnswers, EqualThePlainAnswersOfTheSameServer) {
    const char* const paths[] = {"/hello", "/chunked", "/unframed-notify", "/large?bytes=8388608"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const export_call secure = call_get("https://localhost", peer_port("GOOD"), path);
        const export_call plain = call_get("127.0.0.1", peer_port("PLAIN"), path);
        EXPECT_EQ(secure.result, 200);
        EXPECT_FALSE(secure.body.empty());
        EXPECT_EQ(secure.result, plain.result);
        EXPECT_EQ(secure.headers, plain.headers);
        EXPECT_TRUE(secure.body == plain.body)
            << "bodies of " << secure.body.size() << " and " << plain.body.size() << " bytes";
    }
    EXPECT_EQ(call_get("https://localhost", peer_port("GOOD"), "/hello").body, "hello over tls\n");
    EXPECT_EQ(call_get("https://localhost", peer_port("GOOD"), "/large?bytes=8388608").body.size(),
              8388608u);
}

// HttpRequest over https gets what it gets from the plain twin: the field lines as they came and
// the body byte for byte, the chunked one decoded.
TEST(TlsAnswers, HttpRequestEqualsThePlainAnswerOfTheSameServer) {
    const auto url = [](const char* scheme, const char* host, const char* listener,
                        const char* path) {
        return std::string(scheme) + "://" + host + ":" + std::to_string(peer_port(listener)) +
               path;
    };
    const char* const paths[] = {"/hello", "/chunked", "/unframed-notify", "/large?bytes=1048576"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const export_call secure =
            call_request("GET", url("https", "localhost", "GOOD", path), "", "", 10000);
        const export_call plain =
            call_request("GET", url("http", "127.0.0.1", "PLAIN", path), "", "", 10000);
        EXPECT_EQ(secure.result, 200);
        EXPECT_EQ(secure.result, plain.result);
        EXPECT_EQ(secure.headers, plain.headers);
        EXPECT_TRUE(secure.body == plain.body)
            << "bodies of " << secure.body.size() << " and " << plain.body.size() << " bytes";
    }
    const export_call chunked =
        call_request("GET", url("HTTPS", "localhost", "GOOD", "/chunked"), "", "");
    EXPECT_EQ(chunked.headers, "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\nConnection: close\n");
    EXPECT_EQ(chunked.body, "chunk split over three");
    // Read to the end of a stream that a bare TCP close ended, the answer may be an attacker's
    // cut: over TLS it fails.
    EXPECT_EQ(
        call_request("GET", url("https", "localhost", "GOOD", "/unframed-bare"), "", "").result,
        -1);
}

// Each side of a TLS stream says close_notify before it closes: the client too, once it has the
// server's.
TEST(TlsAnswers, ClientAnswersCloseNotifyWithItsOwn) {
    peer_events("GOOD");
    const export_call call = call_get("https://localhost", peer_port("GOOD"), "/unframed-notify");
    EXPECT_EQ(call.result, 200);
    const std::vector<std::string> events = peer_events("GOOD");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "client-close-notify") << joined(events);
}

// An answer read to the end of the stream is whole over TLS only when the server says so with
// close_notify: a bare TCP close may be an attacker's cut. Over plain HTTP nothing can tell.
TEST(TlsAnswers, UnframedAnswerEndedByABareCloseFails) {
    const export_call secure = call_get("https://localhost", peer_port("GOOD"), "/unframed-bare");
    EXPECT_EQ(secure.result, -1);
    EXPECT_EQ(secure.headers, "");
    EXPECT_EQ(secure.body, "");
    const reason why = last_reason();
    EXPECT_EQ(why.code, 56) << why.message;
    EXPECT_NE(why.message.find("without close_notify"), std::string::npos) << why.message;
    const export_call plain = call_get("127.0.0.1", peer_port("PLAIN"), "/unframed-bare");
    EXPECT_EQ(plain.result, 200);
    EXPECT_EQ(plain.body, "first line\nsecond line\nthe last line\n");
}

// A server that answers as soon as the request head is in (413 to a body it will not take) and
// closes with the body unread: the sending fails, but the answer already came and is the result,
// over TLS as over plain HTTP, through every export that sends a body.
TEST(TlsAnswers, AnAnswerBeforeTheWholeBodyWentOutIsTheResult) {
    const std::string body(8 << 20, 'x');
    for (const char* listener : {"PLAIN", "GOOD"}) {
        SCOPED_TRACE(listener);
        const std::string host =
            std::string(listener) == "GOOD" ? "https://localhost" : "localhost";
        const export_call post = call_post(host, peer_port(listener), "/too-large", body);
        EXPECT_EQ(post.result, 413);
        EXPECT_EQ(post.body, "too large\n");
        EXPECT_EQ(last_reason().code, 0) << last_reason().message;
        const std::string url =
            (std::string(listener) == "GOOD" ? "https://localhost:" : "http://localhost:") +
            std::to_string(peer_port(listener)) + "/too-large";
        const export_call put = call_request("PUT", url, "", body);
        EXPECT_EQ(put.result, 413);
        EXPECT_EQ(put.body, "too large\n");
        EXPECT_EQ(last_reason().code, 0) << last_reason().message;
    }
}

TEST(TlsAnswers, PostAndTheLastPostBody) {
    // A megabyte of form data takes many TLS records on the way out.
    const std::string data = "a=" + std::string(1 << 20, 'x') + "&b=%41";
    const export_call post = call_post("https://localhost", peer_port("GOOD"), "/echo", data);
    EXPECT_EQ(post.result, 200);
    EXPECT_EQ(post.headers, "");
    EXPECT_TRUE(post.body == "got: " + data + "\n") << post.body.size() << " bytes";
    EXPECT_EQ(HttpLastPostGet()->Get(), post.body);
}

TEST(TlsRequest, IsThePlainRequestWithTheSchemeLeftOutOfTheHostField) {
    const export_call get = call_get("HTTPS://localhost", peer_port("GOOD"), "/request");
    EXPECT_EQ(from_hex(get.body.substr(0, get.body.find('\n'))),
              "GET /request HTTP/1.1\r\nUser-Agent: QuorvelModule/1.0 (Orrindale)\r\n"
              "Accept-Language: ja\r\nHost: localhost\r\n\r\n");
    const export_call post = call_post("https://127.0.0.1", peer_port("GOOD"), "/request", "a=1");
    EXPECT_EQ(from_hex(post.body.substr(0, post.body.find('\n'))),
              "POST /request HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "User-Agent: QuorvelModule/1.0 (Orrindale)\r\nAccept-Language: ja\r\n"
              "Content-Length: 3\r\nHost: 127.0.0.1\r\n\r\na=1");
}

// The request HttpRequest makes is the same over TLS: the Host field names the port when it is
// not 443, and the data goes out whole.
TEST(TlsRequest, HttpRequestSendsItsRequestAsOverPlainHttp) {
    const std::string port = std::to_string(peer_port("GOOD"));
    const export_call call = call_request("PATCH", "https://localhost:" + port + "/request?x=1#top",
                                          "Content-Type: application/json", "{\"a\":[1,2]}");
    ASSERT_EQ(call.result, 200);
    EXPECT_EQ(from_hex(call.body),
              "PATCH /request?x=1 HTTP/1.1\r\nHost: localhost:" + port +
                  "\r\nUser-Agent: Quorvel/" QUORVEL_VERSION_STRING
                  "\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
                  "\r\n{\"a\":[1,2]}");
}

// /handshake answers "<protocol> <cipher suite> <SNI or ->".
TEST(TlsChannel, NameGoesAsSniAnAddressNeverAndTheProtocolIsTls12OrNewer) {
    const export_call by_name = call_get("https://localhost", peer_port("GOOD"), "/handshake");
    const export_call by_address = call_get("https://127.0.0.1", peer_port("GOOD"), "/handshake");
    ASSERT_EQ(by_name.result, 200);
    ASSERT_EQ(by_address.result, 200);
    const std::string protocol = by_name.body.substr(0, by_name.body.find(' '));
    EXPECT_TRUE(protocol == "TLSv1.2" || protocol == "TLSv1.3") << by_name.body;
    EXPECT_EQ(by_name.body.substr(by_name.body.rfind(' ')), " localhost\n");
    EXPECT_EQ(by_address.body.substr(by_address.body.rfind(' ')), " -\n");
    RecordProperty("negotiated", by_name.body.substr(0, by_name.body.rfind(' ')));
    std::cout << "negotiated: " << by_name.body;
}

struct scheme_case {
    const char* host;
    const char* listener;
    const char* answer_begins; // what /handshake says first
};

TEST(TlsSchemes, AnyLetterCaseChoosesTlsOrPlain) {
    const scheme_case cases[] = {
        {"https://localhost", "GOOD", "TLSv1."}, {"HTTPS://localhost", "GOOD", "TLSv1."},
        {"hTtPs://127.0.0.1", "GOOD", "TLSv1."}, {"http://127.0.0.1", "PLAIN", "none "},
        {"HTTP://localhost", "PLAIN", "none "},
    };
    for (const scheme_case& c : cases) {
        SCOPED_TRACE(c.host);
        const export_call call = call_get(c.host, peer_port(c.listener), "/handshake");
        EXPECT_EQ(call.result, 200);
        EXPECT_EQ(call.body.rfind(c.answer_begins, 0), 0u) << call.body;
    }
}

// Calls on many threads at once, the very first TLS calls of the process among them (when this
// test runs alone, as the threads stage runs it): each gets its own answer, whole.
TEST(TlsThreads, RacingCallsEachGetTheirOwnAnswer) {
    constexpr int threads = 8;
    constexpr int calls = 4;
    const int port = peer_port("GOOD");
    // Checked on this thread afterwards: assertions are not thread-safe on every platform.
    std::vector<std::string> got(threads * calls * 2);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([t, port, &got] {
            for (int c = 0; c < calls; ++c) {
                const std::size_t at = static_cast<std::size_t>((t * calls + c) * 2);
                got[at] = call_get("https://localhost", port, "/hello").body;
                got[at + 1] =
                    call_post("https://127.0.0.1", port, "/echo",
                              "thread=" + std::to_string(t) + "&call=" + std::to_string(c))
                        .body;
            }
        });
    }
    for (std::thread& thread : running)
        thread.join();
    for (int t = 0; t < threads; ++t) {
        for (int c = 0; c < calls; ++c) {
            const std::size_t at = static_cast<std::size_t>((t * calls + c) * 2);
            EXPECT_EQ(got[at], "hello over tls\n");
            EXPECT_EQ(got[at + 1],
                      "got: thread=" + std::to_string(t) + "&call=" + std::to_string(c) + "\n");
        }
    }
}

} // namespace
} // namespace quorvel::test
