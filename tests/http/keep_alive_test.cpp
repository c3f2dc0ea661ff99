// Whether the connection an answer came on may carry another request (RFC 9112 §9.3), as the
// reader says it after reading: by the answer's version, its Connection options, its status and
// how it ended. Each answer is fed whole, one byte at a time and split at every offset, by a peer
// that holds the connection open afterwards, as a server that keeps connections does.
#include "answer_outcome.h"
#include "http/http.h"
#include "http/keep_alive_hint.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {
namespace {

using test::result;
using test::script_end;
using test::scripted_http;

struct keep_case {
    const char* what; // and where the expectation comes from
    std::string answer;
    bool head; // the answer to a HEAD request
    bool keep_alive;
};

const keep_case cases[] = {
    {"HTTP/1.1 is persistent by default (§9.3)", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     false, true},
    {"\"close\" ends it (§9.6)",
     "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", false, false},
    {"\"close\" among other options, in any case (§7.6.1: options are case-insensitive)",
     "HTTP/1.1 200 OK\r\nConnection: Upgrade, CLOSE\r\nContent-Length: 2\r\n\r\nok", false, false},
    {"HTTP/1.0 is not persistent by default (§9.3)",
     "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, false},
    {"HTTP/1.0 with keep-alive is (§9.3, RFC 7230 §A.1.2)",
     "HTTP/1.0 200 OK\r\nconnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok", false, true},
    {"HTTP/1.0 with keep-alive and close is not",
     "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nConnection: close\r\nContent-Length: "
     "2\r\n\r\nok",
     false, false},
    {"a chunked body ends by its framing",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false, true},
    {"204 has no body (RFC 9110 §15.3.5)", "HTTP/1.1 204 No Content\r\n\r\n", false, true},
    {"the answer to HEAD has no body whatever its length says",
     "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true, true},
    {"an interim 100 is passed over, the final answer decides",
     "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, true},
    {"a body without framing ends only at the close (§6.3 rule 8)", "HTTP/1.1 200 OK\r\n\r\nok",
     false, false},
    {"after 101 the connection speaks another protocol (RFC 9110 §15.2.2)",
     "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", false, false},
    {"a header section cut short", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", false, false},
    {"Transfer-Encoding beside Content-Length may be response splitting (§6.3 rule 3)",
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: "
     "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
     false, false},
    {"the same when the answer has no body by rule",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n", true, false},
    {"Transfer-Encoding in HTTP/1.0 is faulty framing, whatever keep-alive says (§6.1)",
     "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: "
     "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
     false, false},
    {"the same for the answer to HEAD",
     "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n", true,
     false},
    {"a version other than 1.0 and 1.1 is not kept",
     "HTTP/2.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, false},
};

bool keep_alive_after(const keep_case& c, std::vector<std::size_t> pieces,
                      script_end end = script_end::hold_open) {
    scripted_http client("peer.test", 80);
    client.form.no_body = c.head;
    client.script(c.answer, std::move(pieces), end);
    try {
        client.read_response(-1);
    } catch (const answer_cut&) {
        return client.keep_alive();
    }
    return client.keep_alive();
}

TEST(keep_alive, follows_version_options_status_and_end_however_the_answer_arrives) {
    for (const keep_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::size_t>> splits{{}, {1}};
        for (std::size_t cut = 1; cut < c.answer.size(); ++cut)
            splits.push_back({cut, c.answer.size()});
        for (const auto& pieces : splits)
            EXPECT_EQ(keep_alive_after(c, pieces), c.keep_alive) << "pieces " << pieces.size();
    }
}

// A body cut short, or bytes that came after the answer's end (which no request of ours asked
// for), leave nothing to trust the connection with.
TEST(keep_alive, never_after_a_cut_body_or_bytes_beyond_the_answer) {
    const keep_case cut{"cut", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nok", false, false};
    EXPECT_FALSE(keep_alive_after(cut, {}, script_end::close));
    const keep_case beyond{"beyond", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1",
                           false, false};
    EXPECT_FALSE(keep_alive_after(beyond, {}));
    // The same answer without the stray bytes is kept.
    const keep_case clean{"clean", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, true};
    EXPECT_TRUE(keep_alive_after(clean, {}));
}

// The idle time a server announces (RFC 2068 §19.7.1.1: "Keep-Alive: timeout=N, max=M"), as
// servers write it.
struct hint_case {
    const char* value;
    long long seconds; // -1: no hint
};
const hint_case hint_cases[] = {
    {"timeout=5, max=100", 5}, // Apache's own
    {"max=100, timeout=5", 5}, // parameters in any order
    {"Timeout=7", 7},          // names in any letter case
    {" timeout = 3 ", 3},      // blanks around the parts
    {"timeout=\"4\"", 4},      // a quoted number
    {"timeout=0", 0},          // a server that keeps nothing
    {"timeout=999999", 86400}, // capped at a day
    {"max=100", -1},           // no timeout
    {"timeout=", -1},          // no number
    {"timeout=-1", -1},        // not a number of seconds
    {"timeout=5s", -1},        // nor this
    {"", -1},
};

TEST(keep_alive, hint_reads_the_timeout_parameter) {
    for (const hint_case& c : hint_cases) {
        SCOPED_TRACE(c.value);
        const auto hinted = keep_alive_timeout(std::string_view(c.value));
        EXPECT_EQ(hinted ? hinted->count() : -1, c.seconds);
    }
    header_map fields{{"keep-alive", "timeout=2"}, {"Server", "x"}};
    const auto from_fields = keep_alive_timeout(fields);
    ASSERT_TRUE(from_fields.has_value()) << "the field's name in any letter case";
    EXPECT_EQ(from_fields->count(), 2);
    EXPECT_FALSE(keep_alive_timeout(header_map{{"Server", "timeout=2"}}).has_value());
}

} // namespace
} // namespace quorvel
