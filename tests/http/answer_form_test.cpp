// The reading forms: raw bodies (bytes as sent, chunked bodies decoded), answers to HEAD (no
// body whatever the fields say) and the field lines kept as they came; and the stream that
// reports it was cut off. Each answer is fed whole, one byte at a time and split at every offset,
// by a peer that holds the connection open afterwards.
#include "answer_outcome.h"
#include "http/answer_cut.h"
#include "http/http.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using namespace std::string_literals;
using test::chunked;
using test::ok;
using test::outcome;
using test::result;
using test::script_end;
using test::scripted_http;

struct form_case {
    const char* what;
    answer_form form;
    std::string answer;
    std::string after; // sent on the same connection after the answer
    result returned;
    int status;
    std::string body;
    std::string field_lines;
};

struct form_reading {
    outcome got;
    std::string field_lines;
    int past_held_end;
};

form_reading read(const form_case& c, std::vector<std::size_t> pieces, bool truncated = false) {
    scripted_http client("peer.test", 80);
    client.form = c.form;
    client.truncated_end = truncated;
    client.script(c.answer + c.after, std::move(pieces), script_end::hold_open);
    form_reading r{test::take(client), client.field_lines, client.recv_past_held_end};
    if (r.got.returned == result::cut)
        r.field_lines.clear();
    return r;
}

// Runs `check` on the reading of every way of feeding `c`.
template <class Check>
void each_feeding(const form_case& c, Check check) {
    const std::string sent = c.answer + c.after;
    std::vector<std::vector<std::size_t>> splits{{}, {1}};
    for (std::size_t cut = 1; cut < sent.size(); ++cut)
        splits.push_back({cut, sent.size()});
    for (const auto& pieces : splits) {
        SCOPED_TRACE(pieces.empty()       ? "whole"
                     : pieces.size() == 1 ? "one byte at a time"
                                          : "cut at " + std::to_string(pieces[0]));
        check(read(c, pieces));
    }
}

answer_form raw() {
    answer_form form;
    form.raw_body = true;
    return form;
}

answer_form head() {
    answer_form form;
    form.no_body = true;
    return form;
}

answer_form lines() {
    answer_form form;
    form.keep_field_lines = true;
    return form;
}

// As HttpRequest reads: the body raw, the field lines kept, the reason phrase optional.
answer_form request_form() {
    answer_form form;
    form.raw_body = true;
    form.keep_field_lines = true;
    form.reason_optional = true;
    return form;
}

const form_case form_cases[] = {
    {"raw: a length keeps CR LF and adds no LF", raw(),
     ok + "Content-Length: 9\r\n\r\nab\r\ncd\r\re", "more", result::yes, 200, "ab\r\ncd\r\re", ""},
    {"raw: chunks decoded, extensions and trailers dropped", raw(),
     chunked + "5;a=\"x; y\"\r\nhel\r\n\r\n2\r\nlo\r\n0\r\nTrailer: 1\r\n\r\n",
     "HTTP/1.1 200 OK\r\n", result::yes, 200, "hel\r\nlo", ""},
    {"raw: no framing, bytes to the close", raw(), ok + "\r\na\rb\r\n\0c\r"s, "", result::yes, 200,
     "a\rb\r\n\0c\r"s, ""},
    {"raw: chunks that break their structure fail", raw(), chunked + "3\r\nabc\r\nzz",
     "\r\n0\r\n\r\n", // not read: the reading gives up where the structure broke
     result::cut, 0, "", ""},
    {"raw: chunks cut short fail", raw(), chunked + "5\r\nab", "", result::cut, 0, "", ""},
    {"head: a length announces no body", head(), ok + "Content-Length: 5\r\n\r\n",
     "HTTP/1.1 200 OK\r\n\r\n", result::yes, 200, "", ""},
    {"head: chunked announces no body either", head(), "HTTP/1.1 100 Continue\r\n\r\n" + chunked,
     "0\r\n\r\n", result::yes, 200, "", ""},
    {"head: no framing, yet nothing waits for the close", head(), ok + "Server: x\r\n\r\n", "stray",
     result::yes, 200, "", ""},
    // Every line as it came, CR dropped: repeated fields, lines the header map passes over,
    // folded lines; only the final answer's.
    {"lines: status and field lines in order", lines(),
     "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 404 Not Found\r\nB: 1\r\nA:2\r\nB: "
     "3\r\n folded\r\nNoColon\nContent-Length: 2\r\n\r\nab",
     "cd", result::yes, 404, "ab\n",
     "HTTP/1.1 404 Not Found\nB: 1\nA:2\nB: 3\n folded\nNoColon\nContent-Length: 2\n"},
    {"lines: a header section cut short", lines(), "HTTP/1.1 200 OK\nA: 1\r\nB", "", result::yes,
     200, "", "HTTP/1.1 200 OK\nA: 1\nB\n"},
    // The GET and POST exports' rule: a status line of fewer than three words is no answer.
    {"lines: none without a status", lines(), "HTTP/1.1 200\r\n", "A: 1\r\n\r\n", result::no, 0, "",
     ""},
    {"lines: none with only a blank after the code", lines(), "HTTP/1.1 204 \r\n", "A: 1\r\n\r\n",
     result::no, 0, "", ""},
    // RFC 9112 §4: the reason phrase is optional, the blank before it is not; HttpRequest takes
    // either line as the answer it is.
    {"request: a status line without its reason", request_form(),
     "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "HTTP/1.1 200 OK\r\n", result::yes, 200, "ok",
     "HTTP/1.1 200\nContent-Length: 2\n"},
    {"request: an empty reason after the blank", request_form(), "HTTP/1.1 204 \r\nA: 1\r\n\r\n",
     "HTTP/1.1 200 OK\r\n", result::yes, 204, "", "HTTP/1.1 204 \nA: 1\n"},
    {"request: a version alone is no status line", request_form(), "HTTP/1.1\r\n", "A: 1\r\n\r\n",
     result::no, 0, "", ""},
};

class form_table : public testing::TestWithParam<form_case> {};

TEST_P(form_table, reads_alike_whole_split_and_bytewise) {
    const form_case& c = GetParam();
    each_feeding(c, [&](const form_reading& r) {
        ASSERT_EQ(r.got.returned, c.returned);
        ASSERT_EQ(r.got.status, c.status);
        ASSERT_EQ(r.got.body, c.body);
        ASSERT_EQ(r.field_lines, c.field_lines);
        // An answer that ends by its framing (or has no body) asks for nothing after it.
        if (c.after.empty()) {
            ASSERT_GT(r.past_held_end, 0) << "ended before the close";
        } else {
            ASSERT_EQ(r.past_held_end, 0) << "waited past the end";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(forms, form_table, testing::ValuesIn(form_cases),
                         [](const testing::TestParamInfo<form_case>& info) {
                             return "case_" + std::to_string(info.index);
                         });

// The header map and the status keep their own rules under every form.
TEST(answer_form, header_map_is_the_same_in_every_form) {
    const std::string answer = ok + "B: 1\r\nA:2\r\nB: 3\r\nContent-Length: 2\r\n\r\nab";
    for (const answer_form& form : {answer_form{}, raw(), head(), lines()}) {
        scripted_http client("peer.test", 80);
        client.form = form;
        client.script(answer);
        ASSERT_TRUE(client.read_response(-1));
        EXPECT_EQ(client.reason, "OK");
        EXPECT_EQ(test::header_list(client.headers.begin(), client.headers.end()),
                  (test::header_list{{"B", "3"}, {"Content-Length", "2"}}));
    }
}

// A stream that reports it was cut off (a secure stream that ended without its closing alert):
// an answer read to its end is then a failure, while one that ended by its framing, or whose
// header section was cut short, reads as always.
TEST(answer_form, a_stream_cut_off_fails_only_an_answer_read_to_its_end) {
    const struct {
        std::string answer;
        result returned;
    } cases[] = {
        {ok + "\r\nbody", result::cut},
        {chunked + "2\r\nab\r\nzz\r\n", result::cut}, // broken chunks read to the end as well
        {ok + "Content-Length: 4\r\n\r\nbody", result::yes},
        {chunked + "0\r\n\r\n", result::yes},
        {"HTTP/1.1 204 No Content\r\n\r\n", result::yes},
        {ok + "A: 1\r\n", result::yes},
    };
    for (const auto& c : cases) {
        for (const answer_form& form : {answer_form{}, raw()}) {
            form_case each{"", form, c.answer, "", result::yes, 0, "", ""};
            const form_reading r = read(each, {}, true);
            EXPECT_EQ(r.got.returned, c.returned) << c.answer;
        }
    }
}

} // namespace
} // namespace quorvel
