// The requests against loopback peers: the one-line cause on standard error when no answer
// came, the warning about a body cut at a zero byte, and -o FILE.
#include "run_capture.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using quorvel::test::loopback_server;
using quorvel::test::peer_connection;
using quorvel::test::run_captured;

// Longer than the library's 20 s wait for an answer; stopping the server cuts it short.
constexpr int silent_milliseconds = 40000;

std::string url_of(const loopback_server& server) {
    return "127.0.0.1:" + std::to_string(server.port()) + "/";
}

// Answers the request with `response`; serves the probe's second connection too.
loopback_server answering(const std::string& response) {
    return loopback_server(loopback_server::reply(response), 2);
}

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FailureMessages, RefusedPort) {
    const std::string port = std::to_string(quorvel::test::closed_port());
    const auto run = run_captured({"get", "127.0.0.1", port, "/"});
    EXPECT_EQ(run.code, exit_request_failed);
    EXPECT_EQ(run.out, "status: -1\n\n");
    EXPECT_EQ(run.err,
              "quorvel: Failed to connect to 127.0.0.1 port " + port + ": Connection refused\n");
}

TEST(FailureMessages, NameThatDoesNotResolve) {
    const auto run = run_captured({"post", "-s", "http://no..such.host:8080/form", "a=1"});
    EXPECT_EQ(run.code, exit_request_failed);
    EXPECT_EQ(run.out, "-1\n");
    EXPECT_EQ(run.err, "quorvel: Could not resolve host: no..such.host\n");
}

TEST(FailureMessages, StatusLineWithoutReasonIsUnusable) {
    loopback_server server = answering("HTTP/1.1 200\r\n\r\nbody");
    const auto run = run_captured({"get", url_of(server)});
    EXPECT_EQ(run.code, exit_no_answer);
    EXPECT_EQ(run.err, "quorvel: The answer from 127.0.0.1 port " + std::to_string(server.port()) +
                           " had no usable status line (it needs a version, a numeric code and a "
                           "reason)\n");
}

TEST(FailureMessages, StatusCodeThatIsNotANumber) {
    loopback_server server = answering("HTTP/1.1 abc OK\r\n\r\nbody");
    const auto run = run_captured({"get", url_of(server)});
    EXPECT_EQ(run.code, exit_request_failed);
    EXPECT_EQ(run.err, "quorvel: Connected to 127.0.0.1 port " + std::to_string(server.port()) +
                           ", but the exchange failed: the answer ended before the end its "
                           "framing announced, or its status code was not a number\n");
}

// A body cut short fails (and is not taken for one cut at a zero byte); an answer whose status
// has no body raises no warning, whatever its Content-Length.
TEST(FailureMessages, CutBodyFailsAndBodilessAnswersRaiseNoWarning) {
    {
        loopback_server server = answering("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc");
        const auto run = run_captured({"get", "-b", url_of(server)});
        EXPECT_EQ(run.code, exit_request_failed);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.find("zero byte"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("ended before the end its framing announced"), std::string::npos)
            << run.err;
    }
    for (const char* status : {"204 No Content", "304 Not Modified"}) {
        loopback_server server =
            answering("HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 100\r\n\r\n");
        const auto run = run_captured({"get", url_of(server)});
        EXPECT_EQ(run.code, exit_ok);
        EXPECT_EQ(run.err, "") << status;
    }
}

// Costs the library's whole 20-second wait, once.
TEST(FailureMessages, SilentPeer) {
    loopback_server server([](peer_connection& peer) { peer.pause(silent_milliseconds); });
    const auto run = run_captured({"get", "-b", url_of(server)});
    EXPECT_EQ(run.code, exit_no_answer);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "quorvel: No answer from 127.0.0.1 port " + std::to_string(server.port()) +
                           " began within 20 seconds\n");
}

TEST(BodyOutput, ZeroByteCutIsWarnedAbout) {
    loopback_server server =
        answering(std::string("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nab\0cdef", 45));
    const auto run = run_captured({"get", "-b", url_of(server)});
    EXPECT_EQ(run.code, exit_ok);
    EXPECT_EQ(run.out, "ab");
    EXPECT_NE(run.err.find("probably cut at a zero byte"), std::string::npos) << run.err;
}

TEST(BodyOutput, OutputFileTakesTheBodyAndNormalisedLineEndsRaiseNoWarning) {
    loopback_server server = answering("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab\r\nc");
    const std::string file = ::testing::TempDir() + "quorvel_tools_body.txt";
    const auto run = run_captured({"get", "-o", file, url_of(server)});
    EXPECT_EQ(run.code, exit_ok);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "status: 200\nContent-Length: 5\n\n");
    EXPECT_EQ(read_file(file), "ab\nc\n");
    std::remove(file.c_str());
}

TEST(BodyOutput, UnwritableOutputFileExitsOne) {
    loopback_server server = answering("HTTP/1.1 200 OK\r\n\r\nx");
    const auto run =
        run_captured({"get", "-o", ::testing::TempDir() + "no-such-dir/body", url_of(server)});
    EXPECT_EQ(run.code, exit_failure);
    EXPECT_NE(run.err.find("could not write"), std::string::npos) << run.err;
}

} // namespace
