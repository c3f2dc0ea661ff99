// quorvel [OPTIONS] URL, option by option: the request each command line sends, what it writes
// where, its exit code, the options it refuses with a hint, and the escaping of a server's
// control characters on a terminal.
#include "run_capture.h"
#include "support/loopback_server.h"
#include "terminal.h"

#include "quorvel/quorvel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using quorvel::test::loopback_server;
using quorvel::test::peer_connection;
using quorvel::test::read_file;
using quorvel::test::run_captured;
using quorvel::test::with_port;

// The User-Agent line that every request carries unless the caller gives one with -A or -H. It is
// built from the library's version macro, so the expected requests follow the version being built.
const std::string agent = "User-Agent: Quorvel/"s + QUORVEL_VERSION_STRING + "\r\n";
// A 200 answer with one extra field, X-A, and a five-byte body. Content-Length: 5 matches "hello",
// so the client reads exactly that body. The -i cases expect this header text back byte for byte.
const std::string ok_answer = "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\n\r\nhello";
// The Content-Type that -d and --data-binary add when the caller names none. The cases show that a
// caller's Content-Type, in any letter case, replaces it.
const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";

// Writes `content` to a file in the test temp directory and returns its path. The name is appended
// to TempDir() as it stands.
std::string temp_file(const std::string& name, const std::string& content) {
    const std::string path = ::testing::TempDir() + name;
    // Binary mode keeps CR LF and zero bytes as given. The unnamed stream is destroyed at the end
    // of this statement, which flushes and closes it, so the file is complete before the path is
    // returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// One command line of the URL request, with the server's answer and everything the run must
// produce. The exact request bytes the peer receives are also compared.
struct line_case {
    const char* why;
    std::vector<std::string> words; // {PORT} stands for the peer's port
    // Bytes given to the run as standard input, for the @- forms.
    std::string input;
    // Bytes the peer sends back, unchanged.
    std::string answer;
    std::string wire; // the request the peer receives; {PORT} as above
    // Expected exit code of the run.
    int code;
    // Everything the run must write to standard output, compared whole.
    std::string out;
    std::string err; // empty: nothing on standard error
};

// Created once, at namespace scope, before any test runs. Its trailing "\n" is what -d @FILE must
// drop: {"from":"file"} alone is 15 bytes, which is the Content-Length the case below expects.
const std::string data_file = temp_file("quorvel_url_data.json", "{\"from\":\"file\"}\n");

// Each case gets a fresh server that takes one request and answers with the case's bytes. The test
// then compares the exit code, both output streams and the request as received.
TEST(UrlRequest, EachOptionAsItGoesOnTheWireAndOut) {
    const line_case cases[] = {
        {"a URL alone: GET, the body written as it came",
         {"http://127.0.0.1:{PORT}/a?b"},
         "",
         ok_answer,
         "GET /a?b HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + "\r\n",
         exit_ok,
         "hello",
         ""},
        {"-X, -H twice, -d: the fields in order, the data's length",
         {"-X", "PUT", "-H", "Content-Type: application/json", "-H", "Authorization: Bearer t",
          "-d", "{\"a\":1}", "http://127.0.0.1:{PORT}/r"},
         "",
         ok_answer,
         "PUT /r HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent +
             "Content-Type: application/json\r\nAuthorization: Bearer t\r\nContent-Length: 7\r\n"
             "\r\n{\"a\":1}",
         exit_ok,
         "hello",
         ""},
        {"-d alone means POST; two are joined by &; long forms and --data=",
         {"http://127.0.0.1:{PORT}/f", "--data", "a=1", "--data=b=2"},
         "",
         ok_answer,
         "POST /f HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + form +
             "Content-Length: 7\r\n\r\na=1&b=2",
         exit_ok,
         "hello",
         ""},
        {"-d @FILE sends the file without its line ends, as curl does; -XPATCH joined",
         {"-XPATCH", "-d", "@" + data_file, "http://127.0.0.1:{PORT}/"},
         "",
         ok_answer,
         "PATCH / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + form +
             "Content-Length: 15\r\n\r\n{\"from\":\"file\"}",
         exit_ok,
         "hello",
         ""},
        {"-d @- reads standard input, its CR and LF dropped",
         {"-d", "@-", "http://127.0.0.1:{PORT}/"},
         "line 1\r\nline 2\n",
         ok_answer,
         "POST / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + form +
             "Content-Length: 12\r\n\r\nline 1line 2",
         exit_ok,
         "hello",
         ""},
        {"a User-Agent of the caller's replaces the default",
         {"-H", "User-Agent: script/1", "http://127.0.0.1:{PORT}/"},
         "",
         ok_answer,
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nUser-Agent: script/1\r\n"
         "\r\n",
         exit_ok,
         "hello",
         ""},
        {"-i: the header text as received, an empty line, the body; -si joined",
         {"-si", "http://127.0.0.1:{PORT}/"},
         "",
         ok_answer,
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + "\r\n",
         exit_ok,
         "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\n\r\nhello",
         ""},
        {"HEAD with -i: the fields, no body",
         {"-i", "-X", "HEAD", "http://127.0.0.1:{PORT}/"},
         "",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n",
         "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + "\r\n",
         exit_ok,
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n",
         ""},
        {"-o - is standard output; -w adds the status after the body",
         {"-o", "-", "-w", "[%{http_code}]\\n", "http://127.0.0.1:{PORT}/"},
         "",
         ok_answer,
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + "\r\n",
         exit_ok,
         "hello[200]\n",
         ""},
        {"a status of 404 is an answer: exit 0, the body written",
         {"http://127.0.0.1:{PORT}/missing"},
         "",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
         "GET /missing HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + "\r\n",
         exit_ok,
         "nope",
         ""},
        {"-f: 404 writes no body, exits 5 and says why",
         {"-f", "-w", "%{http_code}", "http://127.0.0.1:{PORT}/missing"},
         "",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
         "GET /missing HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + "\r\n",
         exit_http_error,
         "404",
         "quorvel: the server answered with status 404\n"},
        {"-fs: the same in silence",
         {"-fs", "http://127.0.0.1:{PORT}/missing"},
         "",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
         "GET /missing HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + "\r\n",
         exit_http_error,
         "",
         ""},
        {"-f lets a 3xx through, and nothing follows its Location",
         {"-f", "-i", "http://127.0.0.1:{PORT}/old"},
         "",
         "HTTP/1.1 301 Moved\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n",
         "GET /old HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + "\r\n",
         exit_ok,
         "HTTP/1.1 301 Moved\r\nLocation: /new\r\nContent-Length: 0\r\n\r\n",
         ""},
        {"-- ends the options: data that begins with '-'",
         {"-d", "-x-", "--", "http://127.0.0.1:{PORT}/"},
         "",
         ok_answer,
         "POST / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + form +
             "Content-Length: 3\r\n\r\n-x-",
         exit_ok,
         "hello",
         ""},
        {"a URL without a scheme is http",
         {"127.0.0.1:{PORT}/x"},
         "",
         ok_answer,
         "GET /x HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + "\r\n",
         exit_ok,
         "hello",
         ""},
        {"--json: POST with the JSON content type and Accept; two pieces joined as they stand",
         {"--json", "{\"a\":", "--json", "1}", "127.0.0.1:{PORT}/j"},
         "",
         ok_answer,
         "POST /j HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent +
             "Content-Type: application/json\r\nAccept: application/json\r\n"
             "Content-Length: 7\r\n\r\n{\"a\":1}",
         exit_ok,
         "hello",
         ""},
        {"--json with an Accept of the caller's, -X PUT",
         {"-X", "PUT", "-H", "accept: text/plain", "--json", "[]", "127.0.0.1:{PORT}/j"},
         "",
         ok_answer,
         "PUT /j HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent +
             "accept: text/plain\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
             "\r\n[]",
         exit_ok,
         "hello",
         ""},
        {"-u (Basic, two bytes of padding), -A and -e, before the -H lines",
         {"-u", "user:pa:ss", "-A", "script/2", "-e", "http://from/", "-H", "X-B: 1",
          "127.0.0.1:{PORT}/"},
         "",
         ok_answer,
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nAuthorization: Basic dXNlcjpwYTpzcw==\r\n"
         "User-Agent: script/2\r\nReferer: http://from/\r\nX-B: 1\r\n\r\n",
         exit_ok,
         "hello",
         ""},
        {"-u with one byte of padding; -d with a Content-Type of the caller's sends no other",
         {"--user=ab:cd", "-H", "content-type: text/csv", "-d", "a,b", "127.0.0.1:{PORT}/"},
         "",
         ok_answer,
         "POST / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent +
             "Authorization: Basic YWI6Y2Q=\r\ncontent-type: text/csv\r\nContent-Length: 3\r\n"
             "\r\na,b",
         exit_ok,
         "hello",
         ""},
        {"an Authorization and a User-Agent of -H win over -u and -A",
         {"-u", "a:b", "-A", "x/1", "-H", "Authorization: Bearer t", "-H", "User-Agent: y/2",
          "127.0.0.1:{PORT}/"},
         "",
         ok_answer,
         "GET / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nAuthorization: Bearer t\r\n"
         "User-Agent: y/2\r\n\r\n",
         exit_ok,
         "hello",
         ""},
        {"-I: HEAD, the header text with CR LF as curl prints it",
         {"-I", "127.0.0.1:{PORT}/"},
         "",
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n",
         "HEAD / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + "\r\n",
         exit_ok,
         "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n",
         ""},
        {"--fail-with-body: 404 writes the body all the same and exits 5",
         {"--fail-with-body", "-i", "127.0.0.1:{PORT}/missing"},
         "",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
         "GET /missing HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + "\r\n",
         exit_http_error,
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
         "quorvel: the server answered with status 404\n"},
        {"-sSf: silent, but the failure is told",
         {"-sSf", "127.0.0.1:{PORT}/missing"},
         "",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
         "GET /missing HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + "\r\n",
         exit_http_error,
         "",
         "quorvel: the server answered with status 404\n"},
    };
    // SCOPED_TRACE puts the case's reason into any failure message, because all cases share one
    // test.
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.why);
        // The answer is copied so the server's handler captures its own string by value rather
        // than referring into the loop variable.
        const std::string answer = c.answer;
        // The number of body bytes in the expected request: everything after the first blank line.
        // For example, "...\r\n\r\na=1&b=2" gives 7, and a request with no body gives 0. The first
        // "\r\n\r\n" is always the end of the header text, because no header line is empty.
        const std::size_t data_size = c.wire.size() - c.wire.find("\r\n\r\n") - 4;
        // The peer reads up to the blank line and then data_size more bytes, so it answers only
        // once the whole request, body included, has arrived.
        loopback_server server([answer, data_size](peer_connection& peer) {
            peer.receive_request("\r\n\r\n", data_size);
            peer.send(answer);
            peer.close();
        });
        // "{PORT}" in each word is replaced by this server's port. Ports differ from case to case.
        std::vector<std::string> words;
        for (const std::string& word : c.words)
            words.push_back(with_port(word, server.port()));
        // Runs the command line with `c.input` as standard input and captures the exit code and
        // both output streams.
        const auto run = run_captured(words, c.input);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        const auto requests = server.requests();
        // ASSERT ends the test here if the count is not exactly one, so requests[0] is only read
        // when one request arrived.
        ASSERT_EQ(requests.size(), 1u);
        // The expected request has its port substituted too, because Host carries it.
        EXPECT_EQ(requests[0], with_port(c.wire, server.port()));
    }
}

// A command line that must be refused. No answer or request is listed because none may be sent.
struct refusal_case {
    const char* why;
    std::vector<std::string> words; // {PORT} stands for the peer's port
    std::string input;
    // The whole of standard error, with {PORT} substituted, since the "two URLs" message quotes
    // the URL.
    std::string err;
};

// Every one of these is a usage error, told in one line, before anything connects.
TEST(UrlRequest, RefusalsSayWhatToDoInsteadAndSendNothing) {
    // The s suffix keeps the zero byte, so the file holds the three bytes a, zero, b; a plain
    // literal would stop at the zero.
    const std::string zero_file = temp_file("quorvel_url_zero.bin", "a\0b"s);
    // Some cases contrast with the accepted ones: -d @FILE that is missing is a usage error here,
    // while --data-binary @FILE and -T that are missing fail later with the library's reason (see
    // the output-file test). A zero byte is refused for -d, but the same file is not refused
    // merely for being read by -T; it is refused there only for the -d beside it.
    const refusal_case cases[] = {
        {"-L",
         {"-L", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -L is not offered: redirects are not followed; request the Location that the "
         "3xx answer names (-i shows it)\n"},
        {"--location",
         {"http://127.0.0.1:{PORT}/", "--location"},
         "",
         "quorvel: --location is not offered: redirects are not followed; request the Location "
         "that the 3xx answer names (-i shows it)\n"},
        {"-L inside a group",
         {"-sL", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -L is not offered: redirects are not followed; request the Location that the "
         "3xx answer names (-i shows it)\n"},
        {"-v",
         {"-v", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -v is not offered: use -i to see the answer's header text\n"},
        {"-k",
         {"-k", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -k is not offered: certificates are always verified; to trust a private CA, "
         "name it in SSL_CERT_FILE (Linux) or add it to the certificate store (Windows)\n"},
        {"-V",
         {"-V"},
         "",
         "quorvel: -V is not offered: use 'quorvel --version' to see the version\n"},
        {"options before a command",
         {"-s", "get", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: options go after the command: quorvel get [OPTIONS] ... (quorvel get --help)\n"},
        {"an option of no kind",
         {"-q", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: unknown option '-q' (quorvel --help lists the options)\n"},
        {"a value missing",
         {"http://127.0.0.1:{PORT}/", "-H"},
         "",
         "quorvel: option '-H' needs a 'NAME: VALUE' (quorvel --help lists the options)\n"},
        {"no URL",
         {"-i"},
         "",
         "quorvel: missing the URL (http://HOST[:PORT]/PATH or https://...)\n"},
        {"two URLs",
         {"http://127.0.0.1:{PORT}/", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: one URL at a time; unexpected argument 'http://127.0.0.1:{PORT}/'\n"},
        {"a URL the library refuses",
         {"http://u@127.0.0.1:{PORT}/"},
         "",
         "quorvel: URL rejected: user information is not supported\n"},
        {"a field of the library's own",
         {"-H", "content-length: 3", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -H 'content-length: 3': the library sends content-length itself and "
         "accepts no other\n"},
        {"a field that is not Name: value",
         {"-H", "Accept", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -H 'Accept': expected 'Name: value', the name a token, no line ends\n"},
        {"a method that is not a token",
         {"-X", "GE T", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -X 'GE T': a method is a token of at most 32 characters\n"},
        {"-m not a number",
         {"-m", "soon", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -m needs a number of seconds above 0, not 'soon'\n"},
        {"-m zero",
         {"-m", "0", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -m needs a number of seconds above 0, not '0'\n"},
        {"-w with a code it does not know",
         {"-w", "%{size}", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -w knows %{http_code} alone, not '%{size}'\n"},
        {"-d @FILE that is not there",
         {"-d", "@/no/such/file", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: cannot read the data file /no/such/file\n"},
        {"-u without a password",
         {"-u", "user", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -u 'user': give USER:PASSWORD; quorvel asks for no password\n"},
        {"-d and --json",
         {"-d", "a=1", "--json", "{}", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -d and --json both give the body: use one of them\n"},
        {"-I with data",
         {"-I", "-d", "a=1", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -I sends HEAD, which takes no data (-d, --json, -T)\n"},
        {"-f with --fail-with-body",
         {"-f", "--fail-with-body", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -f and --fail-with-body say opposite things: use one of them\n"},
        {"a line end in -A",
         {"-A", "a\r\nX: 1", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -u, -A and -e take no line ends\n"},
        {"data holding a zero byte",
         {"-d", "@-", "http://127.0.0.1:{PORT}/"},
         "x\0y"s,
         "quorvel: the data holds a zero byte: texts cross into the library zero-terminated, so "
         "it would be cut there\n"},
        {"a zero byte in a data file",
         {"-d", "@" + zero_file, "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: the data holds a zero byte: texts cross into the library zero-terminated, so "
         "it would be cut there\n"},
        {"-T and -d",
         {"-T", zero_file, "-d", "x", "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -T and -d, --data-binary or --json all give the body: use one\n"},
        {"-I and -T",
         {"-I", "-T", zero_file, "http://127.0.0.1:{PORT}/"},
         "",
         "quorvel: -I sends HEAD, which takes no data (-d, --json, -T)\n"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.why);
        // The server would answer anything with ok_answer. It must end up with no request at all.
        loopback_server server(loopback_server::reply(ok_answer));
        std::vector<std::string> words;
        for (const std::string& word : c.words)
            words.push_back(with_port(word, server.port()));
        const auto run = run_captured(words, c.input);
        // Every refusal exits with exit_usage and writes nothing to standard output.
        EXPECT_EQ(run.code, exit_usage);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, with_port(c.err, server.port()));
        // The server is stopped before its requests are read. An empty list then means the refusal
        // came before any connection.
        server.stop();
        EXPECT_TRUE(server.requests().empty());
    }
    // Removed at the end of the test, since it is made inside it.
    std::remove(zero_file.c_str());
}

// With -o FILE, the header text from -i and the body both go into the file, while the -w line
// still goes to standard output.
TEST(UrlRequest, OutputFileTakesHeaderTextAndBody) {
    loopback_server server(loopback_server::reply(ok_answer));
    const std::string file = ::testing::TempDir() + "quorvel_url_output.txt";
    const auto run = run_captured({"-i", "-o", file, "-w", "%{http_code}",
                                   "http://127.0.0.1:" + std::to_string(server.port()) + "/"});
    EXPECT_EQ(run.code, exit_ok);
    EXPECT_EQ(run.out, "200");
    EXPECT_EQ(run.err, "");
    // The file holds ok_answer exactly: the header text as received, the blank line, then the
    // body.
    EXPECT_EQ(read_file(file), "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\n\r\nhello");
    std::remove(file.c_str());
}

// Bytes that a text would lose: a zero byte, CR LF, a lone CR and a byte above 0x7F.
const std::string binary = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\0end"s;
// The length is taken from binary.size(), which counts the zero bytes because `binary` was built
// with the s suffix.
const std::string binary_answer =
    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(binary.size()) + "\r\n\r\n" + binary;

// One command line whose body or answer passes through a file, with what standard output and the
// output file hold afterwards.
struct file_case {
    const char* why;
    std::vector<std::string> words; // {PORT} as above, {OUT} the output file's name
    // Standard input for the run, for the @- and -T - forms.
    std::string input;
    // Bytes the peer sends back.
    std::string answer;
    // The exact request the peer must receive, with {PORT} still to be substituted.
    std::string wire;
    // All of standard output. It is empty when the answer goes to {OUT}.
    std::string out;
    std::string file; // what {OUT} holds afterwards
};

// -o, --data-binary and -T go through files: every byte of either body crosses as it is.
TEST(UrlRequest, BodiesThroughFilesKeepEveryByte) {
    // Holds `binary`, so sending it checks that zero bytes, a lone CR and bytes above 0x7F cross
    // unchanged.
    const std::string bin = temp_file("quorvel_url_binary.bin", binary);
    // Five bytes, "a\r\nb\n". Sent by --data-binary they stay five; sent by -d their line ends are
    // dropped, leaving "ab". Joined in command-line order that gives "a\r\nb\n&ab", 5 + 1 + 2 = 8
    // bytes.
    const std::string lines = temp_file("quorvel_url_lines.txt", "a\r\nb\n");
    // The end of the header text for every case that sends `binary`.
    const std::string length = "Content-Length: " + std::to_string(binary.size()) + "\r\n\r\n";
    // The request for cases that send no body.
    const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + "\r\n";
    // Cases whose file is "old" prove the output file was not touched. In the chunked case, the
    // chunk "3" carries the three bytes zero, CR, LF, followed by its own CR LF, then "2" carries
    // "xy", then "0" ends. Decoded, that is the five bytes zero, CR, LF, x, y, which the file must
    // hold.
    const file_case cases[] = {
        {"--data-binary @FILE: POST of the file as it is, as a form",
         {"--data-binary", "@" + bin, "127.0.0.1:{PORT}/"},
         "",
         ok_answer,
         "POST / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + form + length + binary,
         "hello",
         "old"},
        {"--data-binary @-: standard input as it is",
         {"--data-binary", "@-", "127.0.0.1:{PORT}/"},
         binary,
         ok_answer,
         "POST / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + form + length + binary,
         "hello",
         "old"},
        {"--data-binary with -d: joined by &, the --data-binary file keeping its line ends",
         {"--data-binary", "@" + lines, "-d", "@" + lines, "127.0.0.1:{PORT}/"},
         "",
         ok_answer,
         "POST / HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + form +
             "Content-Length: 8\r\n\r\na\r\nb\n&ab",
         "hello",
         "old"},
        {"-T FILE: PUT, no content type of its own",
         {"-T", bin, "127.0.0.1:{PORT}/up"},
         "",
         ok_answer,
         "PUT /up HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + length + binary,
         "hello",
         "old"},
        {"-T - with -X POST and -H: standard input, the method and type of the caller",
         {"-X", "POST", "-H", "Content-Type: image/png", "--upload-file", "-",
          "127.0.0.1:{PORT}/up"},
         binary,
         ok_answer,
         "POST /up HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\n" + agent + "Content-Type: image/png\r\n" +
             length + binary,
         "hello",
         "old"},
        {"-o FILE: the answer's bytes in the file, nothing on standard output",
         {"-o", "{OUT}", "127.0.0.1:{PORT}/"},
         "",
         binary_answer,
         get,
         "",
         binary},
        {"-o - writes every byte to standard output",
         {"-o", "-", "127.0.0.1:{PORT}/"},
         "",
         binary_answer,
         get,
         binary,
         "old"},
        {"-i -o -: the header text, then the body's bytes",
         {"-i", "-o", "-", "127.0.0.1:{PORT}/"},
         "",
         binary_answer,
         get,
         binary_answer,
         "old"},
        {"-i -o FILE: the header text and the body in the file",
         {"-i", "--output={OUT}", "127.0.0.1:{PORT}/"},
         "",
         binary_answer,
         get,
         "",
         binary_answer},
        {"a chunked answer to -o FILE: decoded",
         {"-o", "{OUT}", "127.0.0.1:{PORT}/"},
         "",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n\0\r\n\r\n2\r\nxy\r\n0\r\n\r\n"s,
         get,
         "",
         "\0\r\nxy"s},
        {"a 404 is an answer: its body replaces FILE",
         {"-o", "{OUT}", "127.0.0.1:{PORT}/"},
         "",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
         get,
         "",
         "nope"},
    };
    // The file that {OUT} names. It is refilled with "old" before each case.
    const std::string out_file = ::testing::TempDir() + "quorvel_url_out.bin";
    for (const file_case& c : cases) {
        SCOPED_TRACE(c.why);
        // Resetting per case makes each case's file expectation independent of the case before it.
        std::ofstream(out_file, std::ios::binary) << "old";
        const std::string answer = c.answer;
        // Body bytes after the header text, computed as in the first test, so the peer waits for
        // the whole upload.
        const std::size_t data_size = c.wire.size() - c.wire.find("\r\n\r\n") - 4;
        loopback_server server([answer, data_size](peer_connection& peer) {
            peer.receive_request("\r\n\r\n", data_size);
            peer.send(answer);
            peer.close();
        });
        std::vector<std::string> words;
        // The word is taken by value, so replacing "{OUT}", five characters, edits a copy and not
        // the case.
        for (std::string word : c.words) {
            const std::size_t at = word.find("{OUT}");
            if (at != std::string::npos)
                word.replace(at, 5, out_file);
            words.push_back(with_port(word, server.port()));
        }
        const auto run = run_captured(words, c.input);
        // On a failure, standard error is printed beside the exit code.
        EXPECT_EQ(run.code, exit_ok) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        // Even cases without -o check the file, expecting "old", so a stray write would be caught.
        EXPECT_EQ(read_file(out_file), c.file);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], with_port(c.wire, server.port()));
    }
    // The output file and both input files are removed after all cases.
    std::remove(out_file.c_str());
    std::remove(bin.c_str());
    std::remove(lines.c_str());
}

// Every option that gives a body sends exactly its bytes wherever the answer goes: to standard
// output through HttpRequest, or to -o FILE, -O and -o - through HttpRequestFile.
TEST(UrlRequest, EveryBodyOptionSendsItsBytesWhereverTheAnswerGoes) {
    // The working directory is saved, because -O writes into the current folder and the relative
    // file names below resolve against it.
    const std::filesystem::path before = std::filesystem::current_path();
    const std::string folder = ::testing::TempDir() + "quorvel_url_bodies";
    std::filesystem::create_directories(folder);
    // From here on, lines.txt, binary.bin and the files written by -o and -O all live in this
    // folder.
    std::filesystem::current_path(folder);
    // Nine bytes. -d @lines.txt must send "a=1b=2", while --data-binary keeps the CR LF and the
    // LF.
    std::ofstream("lines.txt", std::ios::binary) << "a=1\r\nb=2\n";
    std::ofstream("binary.bin", std::ios::binary) << binary;
    // Each body option with its standard input and the exact bytes that must follow the blank line
    // of the request.
    const struct {
        const char* why; // curl's manual for what each option sends
        std::vector<std::string> options;
        std::string input;
        std::string sent;
    } bodies[] = {
        {"-d DATA", {"-d", "a=1"}, "", "a=1"},
        {"-d three times, joined by &",
         {"-d", "a=1", "--data", "b=2", "--data=c=3"},
         "",
         "a=1&b=2&c=3"},
        {"-d @FILE, its line ends dropped", {"-d", "@lines.txt"}, "", "a=1b=2"},
        {"-d @-, its line ends dropped", {"-d", "@-"}, "x=\r\ny", "x=y"},
        {"--json twice, joined as they stand",
         {"--json", "{\"k\":", "--json", "[1]}"},
         "",
         "{\"k\":[1]}"},
        {"--data-binary TEXT", {"--data-binary", "raw text"}, "", "raw text"},
        {"--data-binary @FILE, streamed", {"--data-binary", "@binary.bin"}, "", binary},
        {"--data-binary @-, streamed", {"--data-binary", "@-"}, binary, binary},
        {"--data-binary @FILE and -d, in memory",
         {"--data-binary", "@lines.txt", "-d", "z"},
         "",
         "a=1\r\nb=2\n&z"},
        {"-T FILE", {"-T", "binary.bin"}, "", binary},
        {"-T -", {"-T", "-"}, binary, binary},
    };
    // Each place the answer can go. Every body is tried with every output, 11 × 4 = 44 runs.
    const struct {
        const char* why;
        std::vector<std::string> options;
        std::string file; // where the answer's body lands; empty: standard output
    } outputs[] = {
        {"standard output", {}, ""},
        {"-o FILE", {"-o", "answer.out"}, "answer.out"},
        {"-O", {"-O"}, "named.out"},
        {"-o -", {"-o", "-"}, ""},
    };
    for (const auto& body : bodies) {
        for (const auto& output : outputs) {
            SCOPED_TRACE(std::string(body.why) + ", " + output.why);
            const std::size_t size = body.sent.size();
            // The peer waits for `size` body bytes after the blank line before answering.
            loopback_server server([size](peer_connection& peer) {
                peer.receive_request("\r\n\r\n", size);
                peer.send(ok_answer);
                peer.close();
            });
            std::vector<std::string> words = body.options;
            // The output options follow the body options, and the URL comes last.
            words.insert(words.end(), output.options.begin(), output.options.end());
            // The path's last segment, named.out, is the file that -O writes.
            words.push_back("127.0.0.1:" + std::to_string(server.port()) + "/named.out");
            const auto run = run_captured(words, body.input);
            EXPECT_EQ(run.code, exit_ok) << run.err;
            // "hello" appears on standard output only when no file takes the answer. With -o - it
            // appears there too.
            EXPECT_EQ(run.out, output.file.empty() ? "hello" : "");
            if (!output.file.empty()) {
                EXPECT_EQ(read_file(output.file), "hello");
                // The answer file is removed after each run, so the next -O or -o run starts from
                // an empty folder.
                std::filesystem::remove(output.file);
            }
            const auto requests = server.requests();
            ASSERT_EQ(requests.size(), 1u);
            // The request must hold a blank line; otherwise the body checks below have nothing to
            // compare.
            const std::size_t head_end = requests[0].find("\r\n\r\n");
            ASSERT_NE(head_end, std::string::npos);
            // The field is searched with a CR LF on both sides, so only a Content-Length whose
            // whole value is `size` matches. On failure the header text is printed.
            EXPECT_NE(requests[0].find("\r\nContent-Length: " + std::to_string(size) + "\r\n"),
                      std::string::npos)
                << requests[0].substr(0, head_end);
            // Everything after the blank line must be exactly the body's bytes, no more and no
            // less.
            EXPECT_EQ(requests[0].substr(head_end + 4), body.sent);
        }
    }
    // The old working directory is restored first, so the folder is not the working directory when
    // it is removed.
    std::filesystem::current_path(before);
    std::filesystem::remove_all(folder);
}

// The names in `folder` that begin with `prefix`.
std::vector<std::string> names_in(const std::string& folder, const std::string& prefix) {
    // rfind(prefix, 0) == 0 tests that the name starts with `prefix`. An empty prefix, as every
    // caller here passes, keeps every name. directory_iterator lists neither "." nor "..".
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    return names;
}

// A failed answer leaves FILE as it was and no file of the request's own beside it.
TEST(UrlRequest, OutputFileIsLeftAsItWasOnFailure) {
    const std::string folder = ::testing::TempDir() + "quorvel_url_failures";
    std::filesystem::create_directories(folder);
    // The -o target, kept.bin, which each case fills beforehand. It must still hold those bytes
    // afterwards.
    const std::string file = folder + "/kept.bin";
    // Each failing answer with its extra options and exit code. "a body cut short" promises 10
    // bytes and sends 3; the chunked one promises 5 and sends 2; "nonsense" has no status line,
    // which gives exit_no_answer rather than exit_request_failed.
    const struct {
        const char* why;
        std::vector<std::string> options;
        std::string answer;
        int code;
    } cases[] = {
        {"a body cut short",
         {},
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         exit_request_failed},
        {"a chunked body cut short",
         {"-i"},
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
         exit_request_failed},
        {"no status line", {}, "nonsense\r\n\r\n", exit_no_answer},
        {"-f and a 404",
         {"-f"},
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
         exit_http_error},
        {"-f and a 500 with -i",
         {"-f", "-i"},
         "HTTP/1.1 500 Oops\r\nContent-Length: 1\r\n\r\nx",
         exit_http_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The prior content has a zero byte in it, built with the s suffix, so the check below
        // compares all nine bytes.
        std::ofstream(file, std::ios::binary) << "old\0bytes"s;
        loopback_server server(loopback_server::reply(c.answer));
        std::vector<std::string> words = c.options;
        // -s and -o FILE come after the case's options, so each run is silent and targets
        // kept.bin.
        for (const std::string& word :
             {"-s"s, "-o"s, file, "http://127.0.0.1:" + std::to_string(server.port()) + "/"})
            words.push_back(word);
        const auto run = run_captured(words);
        EXPECT_EQ(run.code, c.code);
        EXPECT_EQ(run.out, "");
        // The file is unchanged after a failed answer, including the -f cases where a full answer
        // did arrive.
        EXPECT_EQ(read_file(file), "old\0bytes"s);
        // Only kept.bin is in the folder, so no file made for the request was left behind.
        EXPECT_EQ(names_in(folder, ""), std::vector<std::string>{"kept.bin"});
    }
    // Files that cannot be read or made: the library's reason, and nothing connects.
    loopback_server server(loopback_server::reply(ok_answer));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    // A -T file and a --data-binary file that are missing, and an output file in a folder that
    // does not exist. These fail when the files are opened, with exit_request_failed, not as usage
    // errors.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"-T", folder + "/missing", url},
          std::vector<std::string>{"--data-binary", "@" + folder + "/missing", url},
          std::vector<std::string>{"-o", folder + "/no/such/folder", url}}) {
        // The second word is the file path in each of the three command lines.
        SCOPED_TRACE(words[1]);
        const auto run = run_captured(words);
        EXPECT_EQ(run.code, exit_request_failed);
        // Only the prefix is checked: the rest of the message is the library's own reason.
        EXPECT_NE(run.err.find("quorvel: Fail"), std::string::npos) << run.err;
    }
    server.stop();
    // None of the three runs connected to the server.
    EXPECT_TRUE(server.requests().empty());
    std::filesystem::remove_all(folder);
}

// -O takes the last segment of the URL's path, in the current folder; a segment that names no
// file, or one elsewhere (a Windows path in the URL), is refused before anything connects and
// nothing is written.
TEST(UrlRequest, RemoteNameIsTheLastPathSegment) {
    const std::filesystem::path before = std::filesystem::current_path();
    const std::string folder = ::testing::TempDir() + "quorvel_url_remote";
    // The run works in "inside", so the parent folder can show that nothing was written beside it.
    std::filesystem::create_directories(folder + "/inside");
    std::filesystem::current_path(folder + "/inside");
    const std::string no_name =
        "quorvel: -O: the URL's path ends in no file name; name one with -o FILE\n";
    const std::string separator = "quorvel: -O: the URL's file name holds a '/' or '\\', which "
                                  "would name another folder; name one with -o FILE\n";
    const std::string drive = "quorvel: -O: the URL's file name holds a ':', which names a drive "
                              "or a stream on Windows; name one with -o FILE\n";
    const std::string device = "quorvel: -O: the URL's file name is a device of Windows (CON, "
                               "PRN, AUX, NUL, COM1, LPT1, ...); name one with -o FILE\n";
    // Query and fragment are dropped from the name, percent escapes stay as they are, and an empty
    // last segment or ".." names no file. A '\', a ':' or a device name, even with an extension or
    // in lower case, is refused.
    const struct {
        // Appended directly after host:port. The empty path gives a URL with no path at all.
        const char* path;
        std::string name; // the file written; empty: refused with `err`
        std::string err;
    } cases[] = {
        {"/dir/file.bin", "file.bin", ""},
        {"/a/b%20c.txt?x=1&y=/z#frag", "b%20c.txt", ""},
        {"/archive.tar.gz?", "archive.tar.gz", ""},
        {"/%2e%2e", "%2e%2e", ""}, // not decoded, as curl: a name like any other
        {"", "", no_name},
        {"/", "", no_name},
        {"/dir/", "", no_name},
        {"/dir/?name=x.bin", "", no_name},
        {"/..", "", no_name},
        {"/a\\..\\..\\evil.txt", "", separator},
        {"/Z:\\x\\abs.txt", "", drive},
        {"/files/NUL.txt", "", device},
        {"/com1", "", device},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        loopback_server server(loopback_server::reply(binary_answer));
        // A URL without a scheme, taken as http, as the first test shows.
        const auto run =
            run_captured({"-O", "127.0.0.1:" + std::to_string(server.port()) + c.path});
        // A refused name exits with exit_usage and its own message, and the server gets no
        // request.
        if (c.name.empty()) {
            EXPECT_EQ(run.code, exit_usage);
            EXPECT_EQ(run.err, c.err);
            server.stop();
            EXPECT_TRUE(server.requests().empty());
        } else {
            EXPECT_EQ(run.code, exit_ok) << run.err;
            EXPECT_EQ(run.out, "");
            // The written file holds every byte of the body, zero bytes included.
            EXPECT_EQ(read_file(c.name), binary);
            // The named file is the only file in the working folder.
            EXPECT_EQ(names_in(".", ""), std::vector<std::string>{c.name});
            std::filesystem::remove(c.name);
        }
        // Nothing beside the folder either: a refused name wrote no file anywhere.
        EXPECT_TRUE(names_in(".", "").empty());
        // The parent holds only "inside": no name, not even one with backslashes, wrote a file
        // outside it.
        EXPECT_EQ(names_in("..", ""), std::vector<std::string>{"inside"});
    }
    // Giving both -o and -O is refused as a usage error.
    const auto both = run_captured({"-O", "-o", "x", "127.0.0.1:1/f"});
    EXPECT_EQ(both.code, exit_usage);
    EXPECT_EQ(both.err, "quorvel: -o and -O both name the output file: use one of them\n");
    std::filesystem::current_path(before);
    std::filesystem::remove_all(folder);
}

// The library's reason names the cause; -w still writes its line, with 000 for no status.
TEST(UrlRequest, NoConnectionExitsFour) {
    // A port on which the connection is refused, as the expected message shows.
    const std::string port = std::to_string(quorvel::test::closed_port());
    // The "\n" here is a real newline in the argument, while the first test passes a backslash and
    // n, which -w turns into a newline. Both forms end the -w line.
    const auto run = run_captured({"-w", "%{http_code}\n", "http://127.0.0.1:" + port + "/"});
    EXPECT_EQ(run.code, exit_request_failed);
    // With no answer there is no status, so -w writes 000.
    EXPECT_EQ(run.out, "000\n");
    EXPECT_EQ(run.err,
              "quorvel: Failed to connect to 127.0.0.1 port " + port + ": Connection refused\n");
    // -s drops the library's reason but keeps the exit code.
    const auto silent = run_captured({"-s", "http://127.0.0.1:" + port + "/"});
    EXPECT_EQ(silent.code, exit_request_failed);
    EXPECT_EQ(silent.err, "");
    // -S brings the reason back under -s, with the same text as without -s.
    const auto shown = run_captured({"-sS", "127.0.0.1:" + port + "/"});
    EXPECT_EQ(shown.code, exit_request_failed);
    EXPECT_EQ(shown.err, run.err);
}

// Joins an option's names as the help shows them: short and long joined by ", ", or whichever one
// exists. A short "-a" with a long "--bb" gives "-a, --bb".
std::string names_of(const option& o) {
    std::string names = o.short_name != nullptr ? o.short_name : "";
    if (o.short_name != nullptr && o.long_name != nullptr)
        names += ", ";
    return names + (o.long_name != nullptr ? o.long_name : "");
}

// Each option's line begins with its names: every one of a URL request is shown, and those of
// the commands alone (-b, -s as --status-only) are not.
TEST(UrlRequest, HelpListsEveryOptionOfTheTable) {
    // --help after a URL prints the URL request's help and exits 0, even though a URL is present.
    const auto run = run_captured({"http://127.0.0.1/", "--help"});
    EXPECT_EQ(run.code, exit_ok);
    // rfind(..., 0) == 0 means the output begins with the usage line.
    EXPECT_EQ(run.out.rfind("usage: quorvel [OPTIONS] URL\n", 0), 0u) << run.out;
    std::vector<std::string> url_names;
    // Options whose commands bitmask includes for_url belong to a URL request.
    for (std::size_t i = 0; i < option_count; ++i) {
        if ((options[i].commands & for_url) != 0)
            url_names.push_back(names_of(options[i]));
    }
    for (std::size_t i = 0; i < option_count; ++i) {
        const std::string names = names_of(options[i]);
        // A help line starts with a newline and two spaces, and a space follows the names. That
        // way a name that is a prefix of a longer one cannot match the longer one's line.
        const bool shown = run.out.find("\n  " + names + " ") != std::string::npos;
        const bool url_option =
            std::find(url_names.begin(), url_names.end(), names) != url_names.end();
        // Shown if and only if the option is one of a URL request.
        EXPECT_EQ(shown, url_option) << names;
    }
    // curl's options that are not offered are named after them, each once.
    const std::string not_offered = run.out.substr(run.out.find("not offered"));
    for (std::size_t i = 0; i < not_offered_count; ++i) {
        for (const char* name :
             {not_offered_options[i].short_name, not_offered_options[i].long_name}) {
            if (name != nullptr) {
                // A space before each name keeps it from matching inside a longer name.
                EXPECT_NE(not_offered.find(std::string(" ") + name), std::string::npos) << name;
            }
        }
    }
}

// Every curl option the table names is refused with its own reason, alone, in a group of
// short options and in the --name=value form, and nothing connects.
TEST(UrlRequest, EveryCurlOptionNotOfferedSaysWhatToDo) {
    loopback_server server(loopback_server::reply(ok_answer));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    // Each not-offered option is tried in up to three forms. Each run expects exit_usage, so none
    // may connect.
    for (std::size_t i = 0; i < not_offered_count; ++i) {
        const not_offered_option& o = not_offered_options[i];
        std::vector<std::vector<std::string>> uses;
        if (o.short_name != nullptr) {
            uses.push_back({o.short_name, url});
            // In a group behind -s: the short name loses its dash, so "-L" becomes "-sL".
            uses.push_back({std::string("-s") + (o.short_name + 1), url});
        }
        if (o.long_name != nullptr)
            uses.push_back({url, std::string(o.long_name) + "=x"});
        for (const auto& words : uses) {
            SCOPED_TRACE(::testing::PrintToString(words));
            // The first two forms begin with the option, so the message names the short name. The
            // long form begins with the URL, so it names the long name.
            const std::string name =
                o.short_name != nullptr && words[0] != url ? o.short_name : o.long_name;
            const auto run = run_captured(words);
            EXPECT_EQ(run.code, exit_usage);
            EXPECT_EQ(run.err, "quorvel: " + name + " is not offered: " + o.instead + "\n");
            // The refusal gives the option's own reason, never the general unknown-option message.
            EXPECT_EQ(run.err.find("unknown option"), std::string::npos);
        }
    }
    server.stop();
    EXPECT_TRUE(server.requests().empty());
}

// A server's escape sequences reach a terminal only as visible text; a file or pipe gets them
// byte for byte.
TEST(UrlRequest, ControlCharactersAreEscapedOnATerminalOnly) {
    // CSI and OSC sequences with ESC, a BEL, DEL, and CSI as a C1 control in its UTF-8 form,
    // beside a tab, CR LF and a two-byte letter that must stay. The literal is split after
    // "\xc2\x9b" because a \x escape takes every hex digit that follows, so "\x9b2" would be one
    // escape.
    const std::string body = "red \x1b[31mX\x1b]0;title\x07 tab\tCR\r\nDEL\x7f NUL-free \xc2\x9b"
                             "2J \xc3\xa4";
    const std::string answer =
        "HTTP/1.1 200 OK\r\nX-T: \x1b[2J\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    // The same answer is read twice, once as if standard output were a terminal and once as if it
    // were a pipe.
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        loopback_server server(loopback_server::reply(answer));
        std::istringstream in;
        std::ostringstream out;
        std::ostringstream err;
        // run_quorvel is called directly, not run_captured, so the terminal flag in `streams` can
        // be set.
        streams io{in, out, err, terminal};
        const int code =
            run_quorvel({"-i", "http://127.0.0.1:" + std::to_string(server.port()) + "/"}, io);
        EXPECT_EQ(code, exit_ok);
        // The header text exactly as the server sent it.
        const std::string head =
            "HTTP/1.1 200 OK\r\nX-T: \x1b[2J\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n";
        if (terminal) {
            EXPECT_EQ(out.str(), "HTTP/1.1 200 OK\r\nX-T: \\x1b[2J\r\nContent-Length: " +
                                     std::to_string(body.size()) +
                                     "\r\n\r\nred \\x1b[31mX\\x1b]0;title\\x07 tab\tCR\r\nDEL\\x7f "
                                     "NUL-free \\u009b2J \xc3\xa4");
        } else {
            // To a pipe, header text and body go out byte for byte.
            EXPECT_EQ(out.str(), head + body);
        }
    }
}

TEST(TerminalText, EscapesControlsAndKeepsText) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"plain text\twith\r\nline ends\n", "plain text\twith\r\nline ends\n"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"\0"s, "\\x00"},
        // A CR that ends no line would let what follows overwrite the line's start.
        {"paid\rFREE\r\n", "paid\\x0dFREE\r\n"},
        {"last\r", "last\\x0d"},
        {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"}, // C1 controls in UTF-8 form
        {"\xc2\xa0\xc2", "\xc2\xa0\xc2"},       // a no-break space, a lone lead byte at the end
        // Raw C1 bytes outside a UTF-8 sequence (0x9B is CSI, 0x9D OSC); inside one they are
        // continuation bytes and the text stays.
        {"\x9b"
         "2J\x9d"
         "0;t\x07",
         "\\x9b2J\\x9d0;t\\x07"},
        {"\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82\xac\xf0\x9f\x98\x80"}, // € and an emoji
        {"\xe2\x82\x9b", "\xe2\x82\x9b"},                                 // U+209B, 9B inside
        {"\xe2\x82", "\xe2\\x82"}, // a cut sequence: its C1-range byte is escaped
        {"\xc0\x9b\xed\xa0\x80", "\xc0\\x9b\xed\xa0\\x80"}, // overlong, surrogate: not UTF-8
        {"\xff\xa0", "\xff\xa0"},                           // other bytes as they are
    };
    // Each raw byte string is compared against its expected terminal form.
    for (const auto& c : cases)
        EXPECT_EQ(shown_on_terminal(c.bytes), c.shown);
}

} // namespace
