// HttpRequestFile against scripted loopback peers: bodies of any bytes in both directions, the
// body file put in place only when the answer came whole, and every failure leaving the named
// file as it was with no new file left beside it.
#include "file/file.h"
#include "file/file_fixtures.h"
#include "support/loopback_server.h"
#include "support/recording_string.h"
#include "support/scratch_folder.h"
#include "support/sha256.h"

#include "quorvel/quorvel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace quorvel::test {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

const std::string agent = std::string("User-Agent: Quorvel/") + QUORVEL_VERSION_STRING + "\r\n";
const std::string old_content = "the file as it was before the call";

std::string local_url(std::uint16_t port, const std::string& target = "/") {
    return "http://127.0.0.1:" + std::to_string(port) + target;
}

struct file_call {
    int result = 12345;
    std::string headers;
    call_log log;
    int reason = -12345;
    std::string message;
};

file_call call_file(const std::string& method, const std::string& url, const std::string& data,
                    const std::string& body, int timeout_ms = 0, const std::string& fields = "") {
    file_call call;
    recording_string method_text("method", call.log, method);
    recording_string url_text("url", call.log, url);
    recording_string fields_text("headers", call.log, fields);
    recording_string data_file("dataFile", call.log, data);
    recording_string headers_out("headersOut", call.log, "stale headers");
    recording_string body_file("bodyFile", call.log, body);
    call.result = HttpRequestFile(&method_text, &url_text, &fields_text, &data_file, timeout_ms,
                                  &headers_out, &body_file);
    call.headers = headers_out.text();
    host_string message("stale message");
    call.reason = HttpLastError(&message);
    call.message = message.text();
    return call;
}

const call_log file_calls{"method.Get",   "url.Get",      "headers.Get",
                          "dataFile.Get", "bodyFile.Get", "headersOut.Set"};

// Binary bodies: zero bytes first, in the middle and last, every byte value, CR LF untouched.
std::string binary_body() {
    std::string bytes = "\0\0start\r\n"s;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    return bytes + "\0middle\0\r\rend\0"s;
}

std::string chunked(const std::string& body) {
    const std::size_t half = body.size() / 2;
    auto hex = [](std::size_t n) {
        char text[32];
        std::snprintf(text, sizeof text, "%zx", n);
        return std::string(text);
    };
    return hex(half) + ";ext=1\r\n" + body.substr(0, half) + "\r\n" + hex(body.size() - half) +
           "\r\n" + body.substr(half) + "\r\n0\r\nTrailer: dropped\r\n\r\n";
}

struct answer_case {
    const char* why;
    std::string method;
    std::string answer; // the peer sends it whole, then closes
    int result;
    std::string body_file;
};

// Whatever the framing, the file holds the body byte for byte and replaces the one there before;
// an answer without a body leaves an empty file.
TEST(HttpRequestFile, WritesTheAnswerBodyByteForByte) {
    const std::string body = binary_body();
    const std::string length = std::to_string(body.size());
    const answer_case cases[] = {
        {"length-framed", "GET", "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n" + body,
         200, body},
        {"chunked, trailers dropped", "GET",
         "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(body), 201, body},
        {"read to the close", "GET", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, 200,
         body},
        {"HEAD: no body whatever the length says", "HEAD",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", 200, ""},
        {"204", "DELETE", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
        {"a status line without a reason (RFC 9112 §4)", "GET",
         "HTTP/1.1 200\r\nContent-Length: " + length + "\r\n\r\n" + body, 200, body},
        {"304", "GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", 304, ""},
        {"an error status is an answer too", "GET",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnone", 404, "none"},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.why);
        scratch_folder folder;
        const std::string target = folder.name("answer.bin");
        write_file(target, old_content);
        loopback_server server(loopback_server::reply(c.answer));
        const file_call call = call_file(c.method, local_url(server.port(), "/x"), "", target);
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(call.reason, QUORVEL_OK) << call.message;
        EXPECT_EQ(call.log, file_calls);
        EXPECT_EQ(call.headers.substr(0, 9), "HTTP/1.1 ");
        EXPECT_EQ(read_file(target), c.body_file);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"answer.bin"});
        EXPECT_EQ(server.requests().at(0),
                  c.method + " /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                      "\r\n" + agent + "\r\n");
    }
}

// Bytes held back from a small piece go to the file before a large piece that follows them: the
// head's segment carries the body's first bytes, the rest comes after a pause in one piece of
// at least half the sink's buffer, and the file holds every byte in the order it was sent.
TEST(HttpRequestFile, SmallPieceThenLargePieceKeepTheirOrder) {
    std::mt19937 random(41000);
    std::string body(41000, '\0');
    for (char& byte : body)
        byte = static_cast<char>(random());
    loopback_server server([&body](peer_connection& peer) {
        peer.receive_request();
        peer.send("HTTP/1.1 200 OK\r\nContent-Length: 41000\r\n\r\n" + body.substr(0, 1000));
        peer.pause(200);
        peer.send(body.substr(1000));
        peer.close();
    });
    scratch_folder folder;
    const std::string target = folder.name("answer.bin");
    const file_call call = call_file("GET", local_url(server.port()), "", target);
    EXPECT_EQ(call.result, 200);
    EXPECT_EQ(call.reason, QUORVEL_OK) << call.message;
    EXPECT_EQ(sha256_hex(read_file(target)), sha256_hex(body));
}

// Every way an answer can fail leaves the named file as it was, removes the new file, and says
// why; the result is as HttpRequest's.
TEST(HttpRequestFile, FailureLeavesTheNamedFileAsItWas) {
    struct failure_case {
        const char* why;
        loopback_server::handler peer;
        int timeout_ms;
        int result;
        int reason;
    };
    const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n\0\0half"s;
    auto stall_after = [](std::string sent) {
        return [sent](peer_connection& peer) {
            peer.receive_request();
            peer.send(sent);
            peer.pause(10000);
        };
    };
    const failure_case cases[] = {
        {"length-framed body cut by the close", loopback_server::reply(start), 0, -1,
         QUORVEL_E_PARTIAL},
        {"chunked body cut by the close",
         loopback_server::reply(
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n\0abc"s),
         0, -1, QUORVEL_E_PARTIAL},
        // Sizes a 32-bit count would cut to the 5 bytes sent: counted in 64 bits, still cut.
        {"a length of 2^32 + 5 cut by the close",
         loopback_server::reply("HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\nabcde"), 0,
         -1, QUORVEL_E_PARTIAL},
        {"a chunk of 2^32 + 5 bytes cut by the close",
         loopback_server::reply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "100000005\r\nabcde\r\n0\r\n\r\n"),
         0, -1, QUORVEL_E_PARTIAL},
        // The limit leaves the start of the answer time to arrive on a busy machine.
        {"the time limit mid-body", stall_after(start), 3000, -1, QUORVEL_E_TIMED_OUT},
        {"the time limit before the answer", stall_after(""), 300, 0, QUORVEL_E_TIMED_OUT},
        {"no status line", loopback_server::reply("garbage\r\n\r\n"), 0, 0, QUORVEL_E_NOT_HTTP},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.why);
        scratch_folder folder;
        const std::string target = folder.name("answer.bin");
        write_file(target, old_content);
        loopback_server server(c.peer);
        const file_call call = call_file("GET", local_url(server.port()), "", target, c.timeout_ms);
        EXPECT_EQ(call.result, c.result);
        EXPECT_EQ(call.reason, c.reason) << call.message;
        EXPECT_EQ(call.headers, "");
        EXPECT_EQ(call.log, file_calls);
        EXPECT_EQ(read_file(target), old_content);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"answer.bin"});
    }
}

// The request body is the data file's bytes, announced by its size; no data file is no body.
TEST(HttpRequestFile, SendsTheDataFileAsTheBody) {
    struct data_case {
        const char* why;
        std::string method;
        bool has_file;
        std::string data;
        std::string length_line;
    };
    const std::string body = binary_body();
    const data_case cases[] = {
        {"binary data", "PUT", true, body,
         "Content-Length: " + std::to_string(body.size()) + "\r\n"},
        {"an empty file", "POST", true, "", "Content-Length: 0\r\n"},
        {"no file, PUT still announces 0", "PUT", false, "", "Content-Length: 0\r\n"},
        {"no file, GET announces nothing", "GET", false, "", ""},
    };
    for (const data_case& c : cases) {
        SCOPED_TRACE(c.why);
        scratch_folder folder;
        const std::string data_name = c.has_file ? folder.name("data.bin") : "";
        if (c.has_file)
            write_file(data_name, c.data);
        const std::size_t data_size = c.data.size();
        loopback_server server([data_size](peer_connection& peer) {
            peer.receive_request("\r\n\r\n", data_size);
            peer.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            peer.close();
        });
        const file_call call =
            call_file(c.method, local_url(server.port(), "/up"), data_name, folder.name("out"), 0,
                      "Content-Type: application/octet-stream");
        EXPECT_EQ(call.result, 200) << call.message;
        EXPECT_EQ(read_file(folder.name("out")), "ok");
        EXPECT_EQ(server.requests().at(0),
                  c.method + " /up HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                      "\r\n" + agent + "Content-Type: application/octet-stream\r\n" +
                      c.length_line + "\r\n" + c.data);
    }
}

// Data files past 2 and 4 GiB, sparse (a hole between a mark at the start and one at the end, so
// nothing of that size is written or read here): the request announces the size whole, in 64
// bits on every system, and sends the file's first bytes. The peer reads the head and the first
// mark only, then answers 413 and resets the connection, as a server that will not take such a
// body does; the early answer is the call's.
TEST(HttpRequestFile, DataFilesPast2And4GiBAreAnnouncedWhole) {
    const std::string first = "FIRST-MARK";
    const std::string last = "LAST-MARK";
    for (const std::uint64_t size : {(std::uint64_t(1) << 31) + 8, (std::uint64_t(1) << 32) + 8}) {
        SCOPED_TRACE(size);
        scratch_folder folder;
        const std::string data_name = folder.name("sparse.bin");
        {
            files::file out = files::file::create_new(data_name);
            out.write(first.data(), first.size());
            out.seek(size - last.size());
            out.write(last.data(), last.size());
            out.close();
        }
        const std::size_t first_size = first.size();
        loopback_server server([first_size](peer_connection& peer) {
            peer.receive_request("\r\n\r\n", first_size);
            peer.send("HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n");
            peer.reset();
        });
        const file_call call =
            call_file("PUT", local_url(server.port(), "/up"), data_name, folder.name("out"));
        EXPECT_EQ(call.result, 413) << call.message;
        const std::string received = server.requests().at(0);
        const std::string head =
            "PUT /up HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" +
            agent + "Content-Length: " + std::to_string(size) + "\r\n\r\n";
        EXPECT_EQ(received.substr(0, head.size() + first.size()), head + first);
    }
}

// What cannot be had before the request is refused before anything connects: a data file that
// cannot be opened, a body file whose new file cannot be made, bad arguments as HttpRequest.
TEST(HttpRequestFile, RefusesWhatItCannotDoAndSendsNothing) {
    scratch_folder folder;
    const std::string data_name = folder.name("data.bin");
    write_file(data_name, "data");
    write_file(folder.name("plain-file"), "not a folder");
    struct refusal {
        const char* why;
        std::string method;
        std::string data;
        std::string body;
        int reason;
    };
    const refusal cases[] = {
        {"a missing data file", "PUT", folder.name("missing.bin"), folder.name("out"),
         QUORVEL_E_READ},
        {"a folder as the data file", "PUT", folder.name(""), folder.name("out"), QUORVEL_E_READ},
        {"a body file in a missing folder", "GET", "", folder.name("none/out"), QUORVEL_E_WRITE},
        {"a body file under a plain file", "PUT", data_name, folder.name("plain-file/out"),
         QUORVEL_E_WRITE},
        {"an empty body file name", "GET", "", "", QUORVEL_E_ARGUMENT},
        {"a method that is no token", "GE T", data_name, folder.name("out"), QUORVEL_E_ARGUMENT},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.why);
        loopback_server server(loopback_server::reply("HTTP/1.1 200 OK\r\n\r\n"));
        const file_call call = call_file(c.method, local_url(server.port()), c.data, c.body);
        EXPECT_EQ(call.result, -1);
        EXPECT_EQ(call.reason, c.reason) << call.message;
        EXPECT_FALSE(call.message.empty());
        EXPECT_EQ(call.headers, "");
        EXPECT_EQ(call.log, file_calls);
        EXPECT_TRUE(server.requests().empty());
    }
    std::vector<std::string> left = folder.entries();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"data.bin", "plain-file"}));
}

// A data file that changes size while it is sent fails the call before the body's last byte
// goes out: the peer never receives a whole request. The file is larger than every buffer on the
// way, so most of it is still unread when the peer changes it, right after the request's head.
TEST(HttpRequestFile, DataFileThatChangesSizeFailsTheCall) {
    constexpr std::size_t data_size = std::size_t(48) << 20;
    for (const bool grows : {true, false}) {
        SCOPED_TRACE(grows ? "grows" : "shrinks");
        scratch_folder folder;
        const std::string data_name = folder.name("data.bin");
        write_file(data_name, std::string(data_size, 'd'));
        std::atomic<std::size_t> received{0};
        std::atomic<std::size_t> whole_request{0};
        loopback_server server([&](peer_connection& peer) {
            const std::string head = peer.receive_request("\r\n\r\n");
            whole_request = head.size() + data_size;
            fs::resize_file(fs::u8path(data_name), grows ? data_size + 10 : data_size / 2);
            received = head.size() + peer.receive_request("", 0, std::chrono::seconds(20)).size();
            peer.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        });
        const file_call call =
            call_file("PUT", local_url(server.port()), data_name, folder.name("out"));
        server.stop();
        EXPECT_EQ(call.result, -1);
        EXPECT_EQ(call.reason, QUORVEL_E_READ) << call.message;
        EXPECT_NE(call.message.find("changed size"), std::string::npos) << call.message;
        EXPECT_GT(received.load(), 0u);
        EXPECT_LT(received.load(), whole_request.load());
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"data.bin"});
    }
}

// A kept connection that the server closed as the request went out: the request goes again on a
// new connection, its body read again from the start of the file.
TEST(HttpRequestFile, RepeatedRequestSendsTheWholeFileAgain) {
    scratch_folder folder;
    const std::string body = binary_body();
    const std::string data_name = folder.name("data.bin");
    write_file(data_name, body);
    std::atomic<int> connections{0};
    loopback_server server(
        [&](peer_connection& peer) {
            const int number = ++connections;
            peer.receive_request("\r\n\r\n", number == 1 ? 0 : body.size());
            if (number == 1) {
                peer.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
                // Idle: the next request on this connection meets its close.
                peer.receive_request("\r\n\r\n", 0, std::chrono::seconds(5));
                peer.reset();
                return;
            }
            peer.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
            peer.close();
        },
        2);
    const file_call first = call_file("GET", local_url(server.port()), "", folder.name("one"));
    ASSERT_EQ(first.result, 200) << first.message;
    const file_call second =
        call_file("PUT", local_url(server.port()), data_name, folder.name("two"));
    EXPECT_EQ(second.result, 200) << second.message;
    EXPECT_EQ(read_file(folder.name("two")), "second");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].substr(requests[1].size() - body.size()), body);
}

// Names in any script: the same UTF-8 text names the same file to the host and the library, on
// Windows through the wide-character calls.
TEST(HttpRequestFile, NamesAreUtf8) {
    scratch_folder folder;
    const std::string data_leaf = u8"d\u00e4ta-\u6570\u636e.bin";
    const std::string body_leaf = u8"\u043e\u0442\u0432\u0435\u0442-\U0001F4E6.bin";
    write_file(folder.name(data_leaf), "payload\0!"s);
    loopback_server server([](peer_connection& peer) {
        const std::string request = peer.receive_request("\r\n\r\n", 9);
        peer.send("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n" +
                  request.substr(request.size() - 9));
        peer.close();
    });
    const file_call call =
        call_file("POST", local_url(server.port()), folder.name(data_leaf), folder.name(body_leaf));
    EXPECT_EQ(call.result, 200) << call.message;
    EXPECT_EQ(read_file(folder.name(body_leaf)), "payload\0!"s);
    std::vector<std::string> names = folder.entries();
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{data_leaf, body_leaf};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

} // namespace
} // namespace quorvel::test
