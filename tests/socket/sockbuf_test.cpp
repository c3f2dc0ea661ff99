// The stream buffer, driven by a scripted socket so every recv and send is visible.
#include "socket/sockbuf.h"
#include "socket/tcp_socket.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <istream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// Hands out one scripted block per recv, then `end_result` for ever; answers each send with the
// next scripted count (the whole length once the script runs out). Logs every call.
struct fake_socket {
    std::vector<std::string> blocks;
    int end_result = 0;
    std::vector<int> send_results;

    struct recv_call {
        const char* buffer;
        int size;
    };
    std::vector<recv_call> recvs;
    std::vector<std::string> sends; // the bytes offered by each send call

    virtual ~fake_socket() = default;

    virtual int recv(char* buffer, int size) {
        recvs.push_back({buffer, size});
        if (recvs.size() > blocks.size())
            return end_result;
        const std::string& block = blocks[recvs.size() - 1];
        std::memcpy(buffer, block.data(), block.size());
        return static_cast<int>(block.size());
    }
    virtual int send(const char* data, int length) {
        sends.emplace_back(data, static_cast<std::size_t>(length));
        return sends.size() <= send_results.size() ? send_results[sends.size() - 1] : length;
    }
};

using sockbuf = basic_sockbuf<fake_socket>;
constexpr int eof = std::char_traits<char>::eof();

TEST(Sockbuf, EachRefillIsOneReceiveOf65527BytesIntoByte8) {
    fake_socket socket;
    socket.blocks = {"ab", "c"};
    sockbuf buffer(socket);
    const char* start = buffer.get_begin(); // a fresh buffer's get area begins at byte 0

    EXPECT_EQ(buffer.sbumpc(), 'a');
    ASSERT_EQ(socket.recvs.size(), 1u);
    EXPECT_EQ(socket.recvs[0].buffer, start + 8);
    EXPECT_EQ(socket.recvs[0].size, 65527);

    EXPECT_EQ(buffer.sbumpc(), 'b'); // served from the buffer, no call
    EXPECT_EQ(socket.recvs.size(), 1u);
    EXPECT_EQ(buffer.sbumpc(), 'c');
    ASSERT_EQ(socket.recvs.size(), 2u);
    EXPECT_EQ(socket.recvs[1].buffer, start + 8);
    EXPECT_EQ(socket.recvs[1].size, 65527);
}

// The peer's close (0) and a failed receive (-1) both end the stream, and neither is final:
// every later read asks the socket again.
TEST(Sockbuf, EndOfStreamAsksTheSocketAgainOnEveryRead) {
    for (int end_result : {0, -1}) {
        SCOPED_TRACE(end_result);
        fake_socket socket;
        socket.blocks = {"x"};
        socket.end_result = end_result;
        sockbuf buffer(socket);
        EXPECT_EQ(buffer.sbumpc(), 'x');
        EXPECT_EQ(buffer.sgetc(), eof);
        EXPECT_EQ(buffer.sgetc(), eof);
        EXPECT_EQ(buffer.sbumpc(), eof);
        EXPECT_EQ(socket.recvs.size(), 4u);
    }
}

TEST(Sockbuf, DeliversALongAnswerOverSeveralRefillsInOrder) {
    fake_socket socket;
    std::string answer;
    for (int block = 0; block < 3; ++block) {
        std::string bytes(block == 2 ? 100 : 65527, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(block)) % 251);
        socket.blocks.push_back(bytes);
        answer += bytes;
    }
    sockbuf buffer(socket);
    std::istream in(&buffer);
    std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read.size(), answer.size());
    EXPECT_TRUE(read == answer);
    EXPECT_EQ(socket.recvs.size(), 4u); // three blocks and the end
}

// The last 8 characters before a refill survive it; a ninth putback fails.
TEST(Sockbuf, KeepsEightCharactersForPutbackAcrossARefill) {
    fake_socket socket;
    socket.blocks = {"0123456789", "XY"};
    sockbuf buffer(socket);
    for (char expected : std::string("0123456789"))
        ASSERT_EQ(buffer.sbumpc(), expected);
    EXPECT_EQ(buffer.sgetc(), 'X'); // the refill
    ASSERT_EQ(socket.recvs.size(), 2u);
    for (char expected : std::string("98765432"))
        EXPECT_EQ(buffer.sungetc(), expected);
    EXPECT_EQ(buffer.sungetc(), eof);
    EXPECT_EQ(buffer.sbumpc(), '2'); // reading resumes from the putback
}

TEST(Sockbuf, PutbackSurvivesARefillThatEndsTheStream) {
    fake_socket socket;
    socket.blocks = {"abc"};
    sockbuf buffer(socket);
    buffer.sbumpc();
    buffer.sbumpc();
    buffer.sbumpc();
    EXPECT_EQ(buffer.sgetc(), eof);
    EXPECT_EQ(buffer.sungetc(), 'c');
    EXPECT_EQ(buffer.sputbackc('b'), 'b');
}

TEST(Sockbuf, BlockWritesLoopUntilAllIsSentOrASendFails) {
    struct send_case {
        std::vector<int> results;
        std::streamsize written;
        std::vector<std::string> offered;
    };
    const send_case cases[] = {
        {{10}, 10, {"0123456789"}},
        {{3, 2, 5}, 10, {"0123456789", "3456789", "56789"}}, // short counts
        {{4, 0}, 4, {"0123456789", "456789"}},               // accepted nothing: stop
        {{-1}, 0, {"0123456789"}},                           // failed: stop
    };
    for (const send_case& c : cases) {
        fake_socket socket;
        socket.send_results = c.results;
        sockbuf buffer(socket);
        EXPECT_EQ(buffer.sputn("0123456789", 10), c.written);
        EXPECT_EQ(socket.sends, c.offered);
    }
}

TEST(Sockbuf, OneCharacterIsOneSendAndSyncSendsNothing) {
    fake_socket socket;
    socket.send_results = {1, 0};
    sockbuf buffer(socket);
    EXPECT_EQ(buffer.sputc('x'), 'x');
    EXPECT_EQ(buffer.sputc('y'), eof); // the send accepted nothing
    EXPECT_EQ(socket.sends, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(socket.sends.size(), 2u);
    EXPECT_TRUE(socket.recvs.empty());
}

// A reader may scan the get area itself and still hand over to the stream mid-buffer.
TEST(Sockbuf, FastPathScansTheGetAreaAndMixesWithStreamReads) {
    fake_socket socket;
    socket.blocks = {"line1\nli", "ne2\n"};
    sockbuf buffer(socket);
    EXPECT_EQ(buffer.get_next(), buffer.get_end());
    ASSERT_EQ(buffer.refill(), 8);
    const char* newline = static_cast<const char*>(
        std::memchr(buffer.get_next(), '\n', std::size_t(buffer.get_end() - buffer.get_next())));
    ASSERT_NE(newline, nullptr);
    EXPECT_EQ(std::string(buffer.get_next(), newline), "line1");
    buffer.advance(std::size_t(newline - buffer.get_next()) + 1);
    EXPECT_EQ(buffer.refill(), 2); // bytes still there: no receive
    EXPECT_EQ(socket.recvs.size(), 1u);

    std::istream in(&buffer);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "line2");
    EXPECT_EQ(buffer.refill(), 0);
    EXPECT_EQ(buffer.get_next() - buffer.get_begin(), 8); // putback kept at the end too
}

// The library's own instance, over a real connection: a subclass's recv is what the buffer
// calls, and an answer of several buffers' worth arrives whole.
TEST(Sockbuf, ReadsARealConnectionThroughTheSocketsVirtualRecv) {
    std::string answer(200000, '\0');
    for (std::size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<char>(i % 253);
    test::loopback_server server([&answer](test::peer_connection& peer) {
        peer.send(answer);
        peer.close();
    });
    struct counting_socket : tcp::basic_socket<2> {
        int receives = 0;
        int recv(char* buffer, int size) override {
            ++receives;
            return tcp::basic_socket<2>::recv(buffer, size);
        }
    } socket;
    socket.addr.assign("127.0.0.1", server.port());
    socket.connect();
    basic_sockbuf<tcp::basic_socket<2>> buffer(socket);
    std::istream in(&buffer);
    std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(read.size(), answer.size());
    EXPECT_TRUE(read == answer);
    EXPECT_GE(socket.receives, 5); // 200000 bytes need at least four refills, and the end
}

} // namespace
} // namespace quorvel
