// HttpLastError: one row per reason, each made by the peer or the argument that produces it,
// with the result the call returns, the code and the words its message must hold. The rows use
// only the exports and loopback peers, so the table runs natively and as a Windows program.
#include "export_call.h"
#include "socket/resolver.h"
#include "support/loopback_server.h"
#include "support/platform_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {
namespace {

using namespace std::string_literals;

// The made-up name that the test's resolver has no address for; no query leaves the machine.
constexpr const char* unknown_name = "nowhere.quorvel.test";

bool resolve_nothing(const char*, platform::host_entry&) {
    return false;
}

// Puts a resolver that knows no name in place for one test, and the platform's back after it.
class no_names : public ::testing::Test {
protected:
    void SetUp() override { forward_lookup = resolve_nothing; }
    void TearDown() override { forward_lookup = platform::host_by_name; }
};

std::string url(int port, const std::string& path = "/") {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// A peer that reads the request and answers with `bytes`, then closes.
loopback_server::handler answers(std::string bytes) {
    return loopback_server::reply(std::move(bytes));
}

struct reason_row {
    const char* name;
    loopback_server::handler peer; // empty: no peer (the row's port is one nothing listens on)
    std::function<export_call(int port)> call;
    int result;
    int code;
    std::string words;          // the message holds these; empty for code 0
    std::vector<int> also = {}; // codes the platform may give instead (platform_codes.h)
};

TEST_F(no_names, EachFailureHasItsReasonAndSuccessHasNone) {
    const std::string big(16 << 20, 'x');
    const reason_row rows[] = {
        // Where the row's expectation comes from: curl's code and words for the same failure.
        {"an answer", answers("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
         [](int port) { return call_get("127.0.0.1", port, "/"); }, 200, 0, ""},
        {"an error status is an answer", answers("HTTP/1.1 404 Not Found\r\n\r\n"),
         [](int port) { return call_request("GET", url(port), "", ""); }, 404, 0, ""},
        {"a scheme of another protocol",
         {},
         [](int) { return call_request("GET", "ftp://127.0.0.1/", "", ""); },
         -1,
         3,
         "URL rejected: only http:// and https://"},
        {"a port out of range",
         {},
         [](int) { return call_request("GET", "http://127.0.0.1:70000/", "", ""); },
         -1,
         3,
         "URL rejected: Port number"},
        {"a host text holding LF",
         {},
         [](int port) { return call_get("127.0.0.1\nX: 1", port, "/"); },
         -1,
         3,
         "URL rejected: the host text holds CR or LF"},
        {"a name without an address",
         {},
         [](int port) { return call_get(unknown_name, port, "/"); },
         -1,
         6,
         "Could not resolve host: nowhere.quorvel.test"},
        {"a name without an address, HttpRequest",
         {},
         [](int) { return call_request("GET", "http://nowhere.quorvel.test/", "", ""); },
         -1,
         6,
         "Could not resolve host: nowhere.quorvel.test"},
        {"nothing listens",
         {},
         [](int port) { return call_post("127.0.0.1", port, "/", "a"); },
         -1,
         7,
         "Failed to connect to 127.0.0.1 port "},
        {"nothing listens, HttpRequest",
         {},
         [](int port) { return call_request("GET", url(port), "", ""); },
         -1,
         7,
         " port " /* the port follows, then the system's words */},
        {"a status line without reason", answers("HTTP/1.1 200\r\n\r\nbody"),
         [](int port) { return call_get("127.0.0.1", port, "/"); }, 0, 8,
         "Weird server reply from 127.0.0.1 port "},
        {"a status code that is not a number", answers("HTTP/1.1 abc OK\r\n\r\nbody"),
         [](int port) { return call_request("GET", url(port), "", ""); }, -1, 8,
         "the status code is not a number"},
        {"a body cut short by the close",
         answers("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"),
         [](int port) { return call_get("127.0.0.1", port, "/"); }, -1, 18,
         "transfer closed with outstanding read data remaining"},
        {"a chunked body cut short",
         answers("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"),
         [](int port) { return call_request("GET", url(port), "", ""); }, -1, 18,
         "transfer closed with outstanding read data remaining"},
        {"a close before any answer", answers(""),
         [](int port) { return call_get("127.0.0.1", port, "/"); }, 0, 52,
         "Empty reply from server"},
        {"a reset before any answer",
         [](peer_connection& peer) {
             peer.receive_request();
             peer.reset();
         },
         [](int port) { return call_request("GET", url(port), "", ""); }, 0, 56, "Recv failure: ",
         std::vector<int>(std::begin(reset_before_answer_reasons),
                          std::end(reset_before_answer_reasons))},
        {"a reset while the request's body is still going out",
         [](peer_connection& peer) {
             peer.receive_request(); // the head only: the body is far from sent
             peer.reset();
         },
         [&big](int port) { return call_post("127.0.0.1", port, "/", big); }, 0, 55,
         "Send failure: "},
        {"a silent server and a time limit",
         [](peer_connection& peer) {
             peer.receive_request();
             peer.pause(5000);
         },
         // The limit may run out in the connect or in the wait for the answer, as a loaded
         // machine schedules the call: curl's words for either end in the same way.
         [](int port) { return call_request("GET", url(port), "", "", 2000); }, 0, 28,
         " timed out after "},
        {"a body that stalls past the time limit",
         [](peer_connection& peer) {
             peer.receive_request();
             peer.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
             peer.pause(5000);
         },
         [](int port) { return call_request("GET", url(port), "", "", 2000); }, -1, 28,
         "milliseconds with 3 bytes received"},
        {"a method that is not a token",
         {},
         [](int port) { return call_request("GET /x", url(port), "", ""); },
         -1,
         1001,
         "Argument refused: the method"},
        {"a field the library sends itself",
         {},
         [](int port) { return call_request("GET", url(port), "Host: elsewhere", ""); },
         -1,
         1001,
         "Argument refused: the header lines"},
        {"a path holding CR",
         {},
         [](int port) { return call_get("127.0.0.1", port, "/a\rb"); },
         -1,
         1001,
         "Argument refused: the path holds CR or LF"},
        {"a body holding a zero byte",
         answers("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab\0cd"s),
         [](int port) { return call_request("GET", url(port), "", ""); }, 200, 1003,
         "zero byte at offset 2"},
    };
    for (const reason_row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<loopback_server> server;
        int port = closed_port();
        if (row.peer) {
            server.emplace(row.peer);
            port = server->port();
        }
        const export_call call = row.call(port);
        const reason why = last_reason();
        EXPECT_EQ(call.result, row.result);
        if (why.code != row.code &&
            std::find(row.also.begin(), row.also.end(), why.code) != row.also.end())
            continue; // the platform's own reading of the peer, as platform_codes.h says
        EXPECT_EQ(why.code, row.code) << why.message;
        if (row.code == 0)
            EXPECT_EQ(why.message, "");
        else
            EXPECT_NE(why.message.find(row.words), std::string::npos) << why.message;
        EXPECT_EQ(why.message.find('\n'), std::string::npos) << "one line: " << why.message;
    }
}

// A host object whose Get hands back no text, or whose Set throws, is the host's failure.
class null_text final : public IString {
public:
    const char* Get() override { return nullptr; }
    void Set(const char*) override {}
};

class throwing_set final : public IString {
public:
    const char* Get() override { return ""; }
    void Set(const char*) override { throw std::runtime_error("host object refuses"); }
};

TEST(LastError, HostObjectsThatFailAreNamed) {
    null_text none;
    host_string path("/");
    host_string headers;
    host_string body;
    EXPECT_EQ(HttpGetRequest(&none, 80, &path, &headers, &body), -1);
    reason why = last_reason();
    EXPECT_EQ(why.code, 1002);
    EXPECT_NE(why.message.find("returned no text from Get"), std::string::npos) << why.message;

    host_string input("abc");
    throwing_set output;
    StrToMD5(&input, &output);
    EXPECT_EQ(last_reason().code, 1002);
}

// The digest succeeds and clears the reason; the two exports that make no call keep it.
TEST(LastError, EveryCallSetsItAndOnlyCallsDo) {
    EXPECT_EQ(call_request("GET", "ftp://x/", "", "").result, -1);
    ASSERT_EQ(last_reason().code, 3);
    HttpLastPostGet();
    EXPECT_EQ(last_reason().code, 3) << "HttpLastPostGet keeps the reason";
    EXPECT_EQ(last_reason().code, 3) << "HttpLastError keeps it too";
    host_string input("abc");
    host_string output;
    StrToMD5(&input, &output);
    const reason why = last_reason();
    EXPECT_EQ(why.code, 0);
    EXPECT_EQ(why.message, "");
}

// Each thread has its own reason: a failure on one thread is not seen on another, and a thread
// that never called a request export has none.
TEST(LastError, EachThreadHasItsOwn) {
    EXPECT_EQ(call_request("GET", "ftp://x/", "", "").result, -1);
    ASSERT_EQ(last_reason().code, 3);
    reason fresh;
    reason after_failure;
    std::thread other([&] {
        fresh = last_reason();
        call_get("127.0.0.1\r", 80, "/");
        after_failure = last_reason();
    });
    other.join();
    EXPECT_EQ(fresh.code, 0);
    EXPECT_EQ(fresh.message, "");
    EXPECT_EQ(after_failure.code, 3);
    EXPECT_EQ(last_reason().code, 3) << "this thread's reason is still its own";
    EXPECT_EQ(call_request("GET", "http://127.0.0.1:1/", "Host: x", "").result, -1);
    EXPECT_EQ(last_reason().code, 1001);
}

} // namespace
} // namespace quorvel::test
