// What one read_response of a scripted answer left behind, for comparing readings in tests.
#ifndef QUORVEL_TESTS_HTTP_ANSWER_OUTCOME_H
#define QUORVEL_TESTS_HTTP_ANSWER_OUTCOME_H

#include "http/answer_cut.h"
#include "http/http.h"
#include "support/scripted_socket.h"
#include "text/lexical_cast.h"

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

using scripted_http = basic_http<scripted_socket>;
using header_list = std::vector<std::pair<std::string, std::string>>;

// The status line most scripted answers open with, and that line with a chunked body announced.
inline const std::string ok = "HTTP/1.1 200 OK\r\n";
inline const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";

// What read_response did: returned true or false, threw bad_lexical_cast, or threw answer_cut.
enum class result { yes, no, bad_cast, cut };

// The fields read_response filled, headers in the map's iteration order.
struct outcome {
    result returned;
    int status;
    std::string reason;
    header_list headers;
    std::string body;
};

inline bool operator==(const outcome& a, const outcome& b) {
    return a.returned == b.returned && a.status == b.status && a.reason == b.reason &&
           a.headers == b.headers && a.body == b.body;
}

inline std::ostream& operator<<(std::ostream& out, const outcome& o) {
    out << "{returned " << static_cast<int>(o.returned) << ", status " << o.status << ", reason '"
        << o.reason << "', headers [";
    for (const auto& [name, value] : o.headers)
        out << "'" << name << "': '" << value << "', ";
    return out << "], body '" << o.body << "'}";
}

// Reads the answer scripted on `client` without waiting and keeps what came of it. A cut answer
// keeps nothing, as the exports hand back nothing of it.
inline outcome take(scripted_http& client) {
    result returned = result::no;
    try {
        returned = client.read_response(-1) ? result::yes : result::no;
    } catch (const bad_lexical_cast&) {
        returned = result::bad_cast;
    } catch (const answer_cut&) {
        return {result::cut, 0, "", {}, ""};
    }
    return {returned, client.status, client.reason,
            header_list(client.headers.begin(), client.headers.end()), client.body};
}

} // namespace quorvel::test

#endif // QUORVEL_TESTS_HTTP_ANSWER_OUTCOME_H
