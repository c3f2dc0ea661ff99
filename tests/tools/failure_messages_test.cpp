// What the host program says after a request, against loopback peers: the library's own reason
// for the one call it made (HttpLastError), word for word on standard error, with the exit code
// of each outcome; the warning about a body cut at a zero byte; and -o FILE.
#include "host_string.h"
#include "run_capture.h"
#include "support/loopback_server.h"

#include "quorvel/quorvel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using quorvel::test::loopback_server;
using quorvel::test::peer_connection;
using quorvel::test::read_file;
using quorvel::test::run_captured;
using quorvel::test::with_port;
using steady = std::chrono::steady_clock;

// How long a peer that stalls holds its connection: far longer than any call may take, since
// stopping the server cuts the wait short.
constexpr int stall_milliseconds = 30000;

// The most a row may take: its own -m, or a refusal at once, never the library's limit on a
// stalled connection. Generous, so that a loaded machine passes.
constexpr auto longest_row = std::chrono::seconds(15);

std::string url_of(const loopback_server& server) {
    return "127.0.0.1:" + std::to_string(server.port()) + "/";
}

struct reason {
    int code;
    std::string message;
};

reason last_reason() {
    host_string message;
    const int code = HttpLastError(&message);
    return {code, message.text()};
}

// A call that succeeds, so that the thread's reason is 0 until the program makes a call.
void clear_last_reason() {
    host_string input("x");
    host_string output;
    StrToMD5(&input, &output);
    ASSERT_EQ(last_reason().code, QUORVEL_OK);
}

loopback_server::handler answers(std::string response) {
    return [response](peer_connection& peer) {
        peer.receive_request();
        peer.send(response);
        peer.close();
    };
}

loopback_server::handler answers_then_stalls(std::string response) {
    return [response](peer_connection& peer) {
        peer.receive_request();
        peer.send(response);
        peer.pause(stall_milliseconds);
    };
}

struct failure_row {
    const char* why;
    // The peer; none for a port on which nothing listens. {PORT} in the words is its port.
    loopback_server::handler peer;
    std::vector<std::string> words;
    int exit;
    int code;         // HttpLastError after the run: 0 when the program refused to call at all
    std::string out;  // standard output, whole
    std::string says; // a part of the one line on standard error; empty: nothing there
};

TEST(FailureMessages, EachReasonInTheLibrarysWordsWithItsExitCode) {
    const failure_row rows[] = {
        {"nothing listens on the port",
         nullptr,
         {"get", "-s", "127.0.0.1", "{PORT}", "/"},
         exit_request_failed,
         QUORVEL_E_CONNECT,
         "-1\n",
         "Failed to connect to 127.0.0.1 port {PORT}: Connection refused"},
        // An empty label is refused by the resolver itself, so no query leaves the machine.
        {"a name that does not resolve",
         nullptr,
         {"post", "-s", "no..such.host", "8080", "/form", "a=1"},
         exit_request_failed,
         QUORVEL_E_RESOLVE,
         "-1\n",
         "Could not resolve host: no..such.host"},
        {"a status line without a reason: no answer",
         answers("HTTP/1.1 200\r\n\r\nbody"),
         {"get", "-s", "127.0.0.1:{PORT}/"},
         exit_no_answer,
         QUORVEL_E_NOT_HTTP,
         "0\n",
         "Weird server reply from 127.0.0.1 port {PORT}: no status line"},
        {"a status code that is not a number: failed",
         answers("HTTP/1.1 abc OK\r\n\r\nbody"),
         {"get", "-s", "127.0.0.1:{PORT}/"},
         exit_request_failed,
         QUORVEL_E_NOT_HTTP,
         "-1\n",
         "Weird server reply from 127.0.0.1 port {PORT}: the status code is not a number"},
        {"a close before any answer",
         [](peer_connection& peer) {
             peer.receive_request();
             peer.close();
         },
         {"get", "-s", "127.0.0.1:{PORT}/"},
         exit_no_answer,
         QUORVEL_E_EMPTY_REPLY,
         "0\n",
         "Empty reply from server"},
        {"a body cut short by the close, not taken for one cut at a zero byte",
         answers("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"),
         {"get", "-b", "127.0.0.1:{PORT}/"},
         exit_request_failed,
         QUORVEL_E_PARTIAL,
         "",
         "transfer closed with outstanding read data remaining"},
        // The limit may run out in the connect or in the wait for the answer, as a loaded
        // machine schedules the call: curl's words for either end in the same way.
        {"a silent peer, ended by -m 2",
         answers_then_stalls(""),
         {"-m", "2", "http://127.0.0.1:{PORT}/"},
         exit_no_answer,
         QUORVEL_E_TIMED_OUT,
         "",
         " timed out after "},
        // Long enough for the head to arrive on a loaded machine, so that the limit cuts a body.
        {"a body that stalls after its header, ended by -m 5",
         answers_then_stalls("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"),
         {"-m", "5", "http://127.0.0.1:{PORT}/"},
         exit_request_failed,
         QUORVEL_E_TIMED_OUT,
         "",
         "Operation timed out after "},
        {"a path holding a line end",
         answers("HTTP/1.1 200 OK\r\n\r\n"),
         {"get", "-s", "127.0.0.1", "{PORT}", "/x\r\nX: y"},
         exit_request_failed,
         QUORVEL_E_ARGUMENT,
         "-1\n",
         "Argument refused: the path holds CR or LF"},
        {"a host text that the export refuses",
         nullptr,
         {"get", "-s", "bad\rhost", "{PORT}", "/"},
         exit_request_failed,
         QUORVEL_E_URL,
         "-1\n",
         "URL rejected: the host text holds CR or LF"},
        {"a URL that the library refuses, refused before any call",
         answers("HTTP/1.1 200 OK\r\n\r\n"),
         {"get", "http://127.0.0.1:{PORT}/a b"},
         exit_usage,
         QUORVEL_OK,
         "",
         "quorvel get: URL rejected: a control character, space or byte above 0x7E"},
        {"the same URL as a request of its own",
         answers("HTTP/1.1 200 OK\r\n\r\n"),
         {"-d", "@-", "http://u@127.0.0.1:{PORT}/"},
         exit_usage,
         QUORVEL_OK,
         "",
         "quorvel: URL rejected: user information is not supported"},
        // The status is the server's own: an answer, though 0 is also what no answer gives.
        {"a server that sends the status 0 itself",
         answers("HTTP/1.1 0 Zero\r\nContent-Length: 2\r\n\r\nhi"),
         {"get", "-b", "127.0.0.1:{PORT}/"},
         exit_ok,
         QUORVEL_OK,
         "hi\n",
         ""},
    };
    for (const failure_row& row : rows) {
        SCOPED_TRACE(row.why);
        clear_last_reason();
        std::unique_ptr<loopback_server> server;
        std::uint16_t port = 0;
        if (row.peer) {
            // Room for a second connection, which nothing may make: the reason comes from the
            // one call.
            server = std::make_unique<loopback_server>(row.peer, 2);
            port = server->port();
        } else {
            port = quorvel::test::closed_port();
        }
        std::vector<std::string> words;
        for (const std::string& word : row.words)
            words.push_back(with_port(word, port));
        const steady::time_point start = steady::now();
        const auto run = run_captured(words);
        EXPECT_LT(steady::now() - start, longest_row);
        const reason why = last_reason();

        EXPECT_EQ(run.code, row.exit);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(why.code, row.code) << why.message;
        if (row.says.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(with_port(row.says, port)), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        }
        // Whatever the program says of a call is the library's reason, word for word.
        if (why.code != QUORVEL_OK) {
            EXPECT_EQ(run.err, "quorvel: " + why.message + "\n");
        }
        if (server) {
            server->stop();
            EXPECT_LE(server->requests().size(), row.exit == exit_usage ? 0u : 1u);
        }
    }
}

// A body cut at a zero byte still counts as an answer, with a warning: HttpRequest's in the
// library's words (reason 1003, with the offset); for get, whose export does not look, the
// program's own from the Content-Length.
TEST(BodyOutput, ABodyCutAtAZeroByteIsWarnedAbout) {
    const struct {
        const char* why;
        std::string answer;
        std::vector<std::string> words; // the URL follows
        int code;                       // HttpLastError after the run
        std::string out;
        std::string says;
    } cases[] = {
        {"a request of its own, the body as it came",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n\r\nx\0y"s,
         {"-w", "%{http_code}"},
         QUORVEL_E_TEXT_CUT_AT_ZERO,
         "\r\nx200",
         "The body holds a zero byte at offset 3"},
        {"get",
         "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nab\0cdef"s,
         {"get", "-b"},
         QUORVEL_OK,
         "ab",
         "probably cut at a zero byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        loopback_server server(loopback_server::reply(c.answer));
        std::vector<std::string> words = c.words;
        words.push_back("http://" + url_of(server));
        const auto run = run_captured(words);
        const reason why = last_reason();
        EXPECT_EQ(why.code, c.code) << why.message;
        EXPECT_EQ(run.code, exit_ok);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err.rfind("quorvel: warning: ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        if (why.code != QUORVEL_OK) {
            EXPECT_EQ(run.err, "quorvel: warning: " + why.message + "\n");
        }
    }
}

// Answers whose status has no body raise no warning, whatever their Content-Length; nor does a
// body whose line ends the library normalised.
TEST(BodyOutput, WholeAnswersRaiseNoWarning) {
    for (const char* status : {"204 No Content", "304 Not Modified"}) {
        SCOPED_TRACE(status);
        loopback_server server(loopback_server::reply("HTTP/1.1 " + std::string(status) +
                                                      "\r\nContent-Length: 100\r\n\r\n"));
        const auto run = run_captured({"get", url_of(server)});
        EXPECT_EQ(run.code, exit_ok);
        EXPECT_EQ(run.err, "");
    }
    loopback_server server(
        loopback_server::reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab\r\nc"));
    const std::string file = ::testing::TempDir() + "quorvel_tools_body.txt";
    const auto run = run_captured({"get", "-o", file, url_of(server)});
    EXPECT_EQ(run.code, exit_ok);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "status: 200\nContent-Length: 5\n\n");
    EXPECT_EQ(read_file(file), "ab\nc\n");
    std::remove(file.c_str());
}

TEST(BodyOutput, UnwritableOutputFileExitsOne) {
    loopback_server server(loopback_server::reply("HTTP/1.1 200 OK\r\n\r\nx"));
    const auto run =
        run_captured({"get", "-o", ::testing::TempDir() + "no-such-dir/body", url_of(server)});
    EXPECT_EQ(run.code, exit_failure);
    EXPECT_NE(run.err.find("could not write"), std::string::npos) << run.err;
}

} // namespace
