// What the file suite's tests share: a scratch folder of their own (support/scratch_folder.h),
// files read and written through the library's own file calls, and the digest a body is compared
// by.
#ifndef QUORVEL_TESTS_FILE_FILE_FIXTURES_H
#define QUORVEL_TESTS_FILE_FILE_FIXTURES_H

#include "digest/md5.h"
#include "file/file.h"
#include "support/loopback_server.h"
#include "support/recording_string.h"
#include "support/scratch_folder.h"

#include "quorvel/quorvel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel::test {

// Files are written and read through the library's own file calls, so a UTF-8 name means the
// same file to the test as to the export on every system.
inline void write_file(const std::string& name, const std::string& bytes) {
    std::filesystem::remove(std::filesystem::u8path(name));
    files::file out = files::file::create_new(name);
    out.write(bytes.data(), bytes.size());
    out.close();
}

inline std::string read_file(const std::string& name) {
    files::file in = files::file::open_to_read(name);
    std::string bytes;
    char buffer[4096];
    while (const std::size_t got = in.read(buffer, sizeof buffer))
        bytes.append(buffer, got);
    return bytes;
}

// The MD5 digest of `bytes` in hex: bodies are compared by it, so a failure prints two lines.
inline std::string digest(const std::string& bytes) {
    return md5().encode(bytes.data(), static_cast<std::uint32_t>(bytes.size())).to_string();
}

// `size` bytes of every value, the same for the same seed.
inline std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(byte(generator));
    return bytes;
}

// The time limit of a call in these tests: long enough for a loaded machine, short enough that a
// call that would wait forever is caught.
constexpr int answer_timeout_ms = 20000;

struct call_result {
    int result = 12345;
    int reason = -12345;
    std::string message;
};

inline call_result request_file_call(std::uint16_t port, const std::string& method,
                                     const std::string& data, const std::string& body) {
    host_string method_text(method);
    host_string url("http://127.0.0.1:" + std::to_string(port) + "/f");
    host_string fields;
    host_string data_file(data);
    host_string headers_out;
    host_string body_file(body);
    call_result call;
    call.result = HttpRequestFile(&method_text, &url, &fields, &data_file, answer_timeout_ms,
                                  &headers_out, &body_file);
    host_string message;
    call.reason = HttpLastError(&message);
    call.message = message.text();
    return call;
}

// Sends `bytes` in pieces of random sizes, as a server's writes reach the client.
inline void send_in_pieces(peer_connection& peer, const std::string& bytes, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::size_t> piece(1, 40000);
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t size = std::min(piece(generator), bytes.size() - at);
        if (!peer.send(bytes.substr(at, size)))
            return;
        at += size;
    }
}

// A peer that answers the one request with `body`; `midway` runs when half of it is sent.
inline loopback_server::handler answer_with(const std::string& body,
                                            std::function<void()> midway = nullptr) {
    return [body, midway](peer_connection& peer) {
        peer.receive_request();
        const std::size_t half = body.size() / 2;
        send_in_pieces(peer,
                       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body.substr(0, half),
                       1);
        if (midway)
            midway();
        send_in_pieces(peer, body.substr(half), 2);
        peer.close();
    };
}

} // namespace quorvel::test

#endif // QUORVEL_TESTS_FILE_FILE_FIXTURES_H
