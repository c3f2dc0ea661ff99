// The caller's method and field lines: what is taken as written and what is refused before
// anything is sent.
#include "client/request_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using namespace std::string_literals;

TEST(RequestMethod, TokensOfOneToThirtyTwoCharacters) {
    // A method is a token (RFC 9110 §9.1, §5.6.2), taken as written, case included.
    const std::string accepted[] = {"GET",
                                    "POST",
                                    "PUT",
                                    "PATCH",
                                    "DELETE",
                                    "HEAD",
                                    "OPTIONS",
                                    "get",
                                    "M-SEARCH",
                                    "X!#$%&'*+-.^_`|~9",
                                    std::string(32, 'A')};
    for (const std::string& method : accepted) {
        EXPECT_TRUE(is_request_method(method)) << method;
    }
    const std::string refused[] = {
        ""s,     std::string(33, 'A'), "GE T"s, "GET\r\n"s, "GET\t"s, "G(ET"s, "GET/"s, "GET:"s,
        "G\0T"s, "G\xC3\x89T"s};
    for (const std::string& method : refused) {
        EXPECT_FALSE(is_request_method(method)) << method;
    }
}

struct fields_case {
    const char* why;
    std::string text;
    std::vector<std::string> lines;
    bool user_agent;
};

TEST(RequestFields, TakesLinesAsWrittenInOrder) {
    const fields_case cases[] = {
        {"no fields", "", {}, false},
        {"only empty lines", "\n\r\n\n", {}, false},
        {"LF separated", "A: 1\nB: 2", {"A: 1", "B: 2"}, false},
        {"CR LF separated, last one ended", "A: 1\r\nB: 2\r\n", {"A: 1", "B: 2"}, false},
        {"both line ends mixed, empty lines skipped",
         "\r\nA: 1\n\nB: 2\r\n\r\n",
         {"A: 1", "B: 2"},
         false},
        // A line goes out as written: no blank added or taken, the value's own text kept.
        {"value as written",
         "A:1\nB:   spaced  \nC: a: b, c",
         {"A:1", "B:   spaced  ", "C: a: b, c"},
         false},
        {"empty value", "X-Empty:\nY:", {"X-Empty:", "Y:"}, false},
        {"repeated names keep order", "Accept: a\nAccept: b", {"Accept: a", "Accept: b"}, false},
        {"tab and bytes above 0x7F in a value", "A: x\ty\xC3\xA4", {"A: x\ty\xC3\xA4"}, false},
        {"User-Agent in any case replaces the default", "user-AGENT: me", {"user-AGENT: me"}, true},
        {"names that only contain a framing name are the caller's",
         "X-Host: a\nContent-Length-X: b\nHosts: c",
         {"X-Host: a", "Content-Length-X: b", "Hosts: c"},
         false},
        {"Authorization and JSON types",
         "Authorization: Bearer t\nContent-Type: application/json",
         {"Authorization: Bearer t", "Content-Type: application/json"},
         false},
    };
    for (const fields_case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto fields = parse_request_fields(c.text);
        ASSERT_TRUE(fields.has_value());
        EXPECT_EQ(fields->lines, c.lines);
        EXPECT_EQ(fields->has_user_agent, c.user_agent);
    }
}

TEST(RequestFields, RefusesLinesThatCannotGoOutAsWritten) {
    const struct {
        const char* why;
        std::string text;
    } cases[] = {
        {"no colon", "Accept"},
        {"empty name", ": value"},
        {"blank before the colon (RFC 9112 §5.1)", "Accept : x"},
        {"blank before the name", " Accept: x"},
        {"continuation line (obsolete folding)", "A: 1\n  more"},
        {"name not a token", "A(b): 1"},
        {"name with a byte above 0x7F", "\xC3\xA4: 1"},
        {"lone CR inside a value", "A: 1\rB: 2"},
        {"CR before the line's CR LF", "A: 1\r\r\n"},
        {"NUL in a value", "A: 1\0"s + "2"},
        {"NUL in a name", "A\0: 1"s},
        // Field values hold HTAB, SP, visible ASCII and obs-text only (RFC 9110 §5.5).
        {"escape in a value", "A: \x1b[31mred"},
        {"backspace in a value", "A: 1\b2"},
        {"DEL in a value", "A: 1\x7F"},
        {"vertical tab in a value", "A: 1\v2"},
        {"form feed in a value", "A: 1\f2"},
        {"one bad line among good ones", "A: 1\nbad\nB: 2"},
        // The library's own fields, in any letter case.
        {"Host", "Host: other"},
        {"host", "host: other"},
        {"Content-Length", "Content-Length: 5"},
        {"CONTENT-LENGTH", "CONTENT-LENGTH: 5"},
        {"Transfer-Encoding", "Transfer-Encoding: chunked"},
        {"transfer-encoding with empty value", "transfer-encoding:"},
        {"Connection", "Connection: keep-alive"},
        {"connection after a good line", "A: 1\r\nconnection: close"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(parse_request_fields(c.text).has_value());
    }
}

} // namespace
} // namespace quorvel
