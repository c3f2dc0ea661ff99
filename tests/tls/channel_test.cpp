// The TLS backend of this build (OpenSSL or Schannel) through tls.h alone, against the scripted
// TLS peer of scripts/tls (its ports in QUORVEL_TLS_PORT_<LISTENER>, set by with-peer.sh): why a
// handshake is refused and in which words, and how a channel hands out its bytes and tells the
// server's close_notify from a bare TCP close. The exports' view of the same peer is the table in
// tls_table_test.cpp.
#include "socket/tcp_socket.h"
#include "tls/tls.h"
#include "tls_peer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quorvel::test {
namespace {

// A plain TCP connection to one of the peer's listeners, as the channel's transport.
class tcp_link final : public tls::transport {
public:
    explicit tcp_link(const std::string& listener) {
        socket_.addr.assign("127.0.0.1", peer_port(listener));
        socket_.connect();
    }
    int send_raw(const char* data, int length) override { return socket_.send(data, length); }
    int receive_raw(char* buffer, int size) override { return socket_.recv(buffer, size); }

private:
    tcp::basic_socket<2> socket_;
};

struct refused_handshake {
    const char* listener;
    const char* host;
    tls::refusal reason;
    const char* text; // what() exactly, where the host program shows it as it is
};

TEST(TlsChannel, RefusesEveryServerThatIsNotProvenWithTheReasonAndItsText) {
    const char* const unnamed =
        "SSL: no alternative certificate subject name matches target host name";
    const std::string unnamed_localhost = std::string(unnamed) + " 'localhost'";
    const std::string unnamed_address = std::string(unnamed) + " '127.0.0.1'";
    const refused_handshake cases[] = {
        {"UNTRUSTED", "localhost", tls::refusal::untrusted,
         "SSL certificate problem: unable to get local issuer certificate"},
        {"EXPIRED", "localhost", tls::refusal::expired,
         "SSL certificate problem: certificate has expired"},
        {"WRONG_NAME", "localhost", tls::refusal::name_mismatch, unnamed_localhost.c_str()},
        {"CN_ONLY", "localhost", tls::refusal::name_mismatch, unnamed_localhost.c_str()},
        {"NO_IP", "127.0.0.1", tls::refusal::name_mismatch, unnamed_address.c_str()},
        {"GOOD", "wrong-name.test", tls::refusal::name_mismatch, nullptr},
        {"TLS11", "localhost", tls::refusal::old_protocol, nullptr},
        {"HELLO", "localhost", tls::refusal::handshake, nullptr},
    };
    for (const refused_handshake& c : cases) {
        SCOPED_TRACE(std::string(c.listener) + " as " + c.host);
        tcp_link link(c.listener);
        try {
            tls::connect(link, c.host);
            ADD_FAILURE() << "the handshake was accepted";
        } catch (const tls::tls_error& error) {
            EXPECT_EQ(error.reason(), c.reason) << error.what();
            if (c.text != nullptr) {
                EXPECT_STREQ(error.what(), c.text);
            }
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
        }
    }
}

// The whole stream of `path` from the good listener, read `piece` bytes at a time; `end` is the
// last recv() result (0 after close_notify, -1 otherwise).
struct stream_read {
    std::string bytes;
    int end = 1;
    bool truncated = false;
    int reads_with_buffered_bytes = 0;
};

stream_read read_stream(const std::string& path, int piece) {
    tcp_link link("GOOD");
    const std::unique_ptr<tls::channel> channel = tls::connect(link, "localhost");
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    EXPECT_EQ(channel->send(request.data(), static_cast<int>(request.size())),
              static_cast<int>(request.size()));
    stream_read out;
    std::string buffer(static_cast<std::size_t>(piece), '\0');
    // Each read brings at least one byte, so the answer's size bounds the loop.
    for (int reads = 0; reads < (64 << 20); ++reads) {
        out.end = channel->recv(&buffer[0], piece);
        if (out.end <= 0)
            break;
        EXPECT_LE(out.end, piece);
        out.bytes.append(buffer, 0, static_cast<std::size_t>(out.end));
        if (channel->has_buffered())
            ++out.reads_with_buffered_bytes;
    }
    out.truncated = channel->truncated();
    if (out.end == 0) {
        EXPECT_EQ(channel->recv(&buffer[0], piece), 0) << "the end stays the end";
    }
    return out;
}

std::string body_of(const std::string& answer) {
    const std::string::size_type head_end = answer.find("\r\n\r\n");
    return head_end == std::string::npos ? std::string() : answer.substr(head_end + 4);
}

TEST(TlsChannel, CloseNotifyEndsTheStreamAndABareCloseTruncatesIt) {
    const std::string body = "first line\nsecond line\nthe last line\n";
    for (const int piece : {1, 7, 65536}) {
        SCOPED_TRACE(piece);
        const stream_read notified = read_stream("/unframed-notify", piece);
        EXPECT_EQ(notified.end, 0);
        EXPECT_FALSE(notified.truncated);
        EXPECT_EQ(body_of(notified.bytes), body);

        const stream_read cut = read_stream("/unframed-bare", piece);
        EXPECT_EQ(cut.end, -1);
        EXPECT_TRUE(cut.truncated);
        EXPECT_EQ(body_of(cut.bytes), body) << "every byte before the cut";
    }
}

// A record decrypted into a smaller buffer keeps its rest, and has_buffered() says so: a reader
// that waited for the socket instead would wait for bytes that already came.
TEST(TlsChannel, KeepsWhatTheCallersBufferCannotTakeAndSaysSo) {
    const std::size_t size = 3 << 20;
    const stream_read small = read_stream("/large?bytes=" + std::to_string(size), 1000);
    const stream_read large = read_stream("/large?bytes=" + std::to_string(size), 1 << 20);
    ASSERT_EQ(body_of(small.bytes).size(), size);
    EXPECT_TRUE(small.bytes == large.bytes);
    EXPECT_GT(small.reads_with_buffered_bytes, 0);
    // 64-byte lines, each beginning with its number.
    const std::string body = body_of(small.bytes);
    EXPECT_EQ(body.compare(64 * 1000, 11, "0000001000 "), 0);
    EXPECT_EQ(body.back(), '\n');
}

TEST(TlsChannel, SendsDataLargerThanOneRecord) {
    tcp_link link("GOOD");
    const std::unique_ptr<tls::channel> channel = tls::connect(link, "localhost");
    const std::string data(200000, 'd');
    const std::string request =
        "POST /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(data.size()) +
        "\r\n\r\n" + data;
    ASSERT_EQ(channel->send(request.data(), static_cast<int>(request.size())),
              static_cast<int>(request.size()));
    std::string answer;
    char buffer[16384];
    for (int reads = 0; reads < 100000; ++reads) {
        const int got = channel->recv(buffer, sizeof buffer);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_TRUE(body_of(answer) == "got: " + data) << body_of(answer).size() << " bytes";
}

} // namespace
} // namespace quorvel::test
