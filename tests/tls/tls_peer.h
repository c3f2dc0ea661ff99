// What the tests of the TLS folder ask the scripted TLS peer of scripts/tls: the port of each of
// its listeners and what each listener saw. The peer runs around the test program
// (scripts/tls/with-peer.sh passes its ports as QUORVEL_TLS_PORT_<LISTENER>).
#ifndef QUORVEL_TESTS_TLS_TLS_PEER_H
#define QUORVEL_TESTS_TLS_TLS_PEER_H

#include "export_call.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quorvel::test {

// The peer's listener `name` (as in QUORVEL_TLS_PORT_GOOD); 0, with a failure, when unknown.
inline int peer_port(const std::string& name) {
    const std::string variable = "QUORVEL_TLS_PORT_" + name;
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) {
        ADD_FAILURE() << variable << " is not set: run this program through "
                      << "scripts/tls/with-peer.sh";
        return 0;
    }
    return std::atoi(value);
}

// What the listener `name` saw since the last question (the peer waits for its connections to
// end first), one line each: "handshake ...", "handshake-failed ...", "request METHOD PATH",
// "tls-hello", "plain-bytes ...". Asked over plain HTTP through the export itself.
inline std::vector<std::string> peer_events(const std::string& name) {
    const export_call call = call_get("127.0.0.1", peer_port("CONTROL"), "/events/" + name);
    EXPECT_EQ(call.result, 200) << "the peer's control listener";
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < call.body.size()) {
        const std::string::size_type end = call.body.find('\n', start);
        lines.push_back(call.body.substr(start, end - start));
        start = end == std::string::npos ? call.body.size() : end + 1;
    }
    return lines;
}

inline bool has_request(const std::vector<std::string>& events) {
    for (const std::string& event : events) {
        if (event.rfind("request ", 0) == 0)
            return true;
    }
    return false;
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text.append(line).append("; ");
    return text;
}

} // namespace quorvel::test

#endif // QUORVEL_TESTS_TLS_TLS_PEER_H
