// TCP sockets through their states, and the exception of a failed socket call.
#include "socket/tcp_socket.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace quorvel {
namespace {

using socket_type = tcp::basic_socket<2>;

#ifdef _WIN32
constexpr int connection_refused = 10061; // WSAECONNREFUSED
#else
constexpr int connection_refused = ECONNREFUSED;
#endif

// Tells whether a descriptor still refers to the socket it referred to when taken: other
// threads (the loopback server's) may be handed the same number once it is closed.
class open_socket_probe {
public:
    explicit open_socket_probe(std::int32_t fd)
        : fd_(fd)
        , identity_(identity(fd)) {}
    bool still_open() const { return identity_ != 0 && identity(fd_) == identity_; }

private:
    static unsigned long long identity(std::int32_t fd) {
#ifdef _WIN32
        return platform::wait_readable(fd, platform::io_bound{std::chrono::milliseconds(0)}) >= 0
                   ? 1
                   : 0;
#else
        struct stat status {};
        return fstat(fd, &status) == 0 ? static_cast<unsigned long long>(status.st_ino) : 0;
#endif
    }
    std::int32_t fd_;
    unsigned long long identity_;
};

TEST(TcpSocket, WalksUnopenedConnectedClosed) {
    test::loopback_server server([](test::peer_connection& peer) { peer.receive_request(""); });
    socket_type socket;
    EXPECT_EQ(socket.descriptor(), -1);
    EXPECT_EQ(socket.impl.get(), nullptr);
    socket.close(); // from Unopened: nothing to close
    EXPECT_FALSE(socket.is_open);
    EXPECT_EQ(socket.impl.get(), nullptr);

    socket.addr.assign("127.0.0.1", server.port());
    EXPECT_EQ(&socket.connect(), &socket);
    const std::int32_t fd = socket.descriptor();
    EXPECT_GE(fd, 0);
    const open_socket_probe probe(fd);
    EXPECT_TRUE(socket.is_open);
    // Connected: a second connect makes no call (connecting a connected socket would fail).
    EXPECT_NO_THROW(socket.connect());
    EXPECT_EQ(socket.descriptor(), fd);
    EXPECT_EQ(socket.send("hello", 5), 5);

    socket.close();
    EXPECT_EQ(socket.descriptor(), -1);
    EXPECT_FALSE(socket.is_open);
    EXPECT_FALSE(probe.still_open());
    ASSERT_NE(socket.impl.get(), nullptr); // the holder stays, holding -1
    socket.close();                        // closing twice reports nothing
    EXPECT_EQ(socket.descriptor(), -1);

    // Closed: connect does not reopen; the call on -1 fails.
    try {
        socket.connect();
        FAIL() << "connect on a closed socket succeeded";
    } catch (const socket_error& e) {
        EXPECT_STREQ(e.what(), "connect");
    }
    EXPECT_EQ(socket.descriptor(), -1);
    EXPECT_EQ(server.requests().at(0), "hello");
}

TEST(TcpSocket, RefusedConnectLeavesTheSocketOpenForAnotherTry) {
    socket_type socket;
    socket.addr.assign("127.0.0.1", test::closed_port());
    try {
        socket.connect();
        FAIL() << "connect to a closed port succeeded";
    } catch (socket_error& e) {
        EXPECT_STREQ(e.what(), "connect");
        EXPECT_EQ(e.code, connection_refused);
        const std::string expected = "connect: " + platform::error_text(connection_refused);
        EXPECT_EQ(e.message(), expected);
        EXPECT_EQ(e.message(), expected); // the same text when asked again
        EXPECT_EQ(e.message_text, expected);
    }
    const std::int32_t fd = socket.descriptor();
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(open_socket_probe(fd).still_open());
    EXPECT_FALSE(socket.is_open);
#ifndef _WIN32
    // Open: the next connect uses the descriptor it already has.
    test::loopback_server server([](test::peer_connection&) {});
    socket.addr.assign("127.0.0.1", server.port());
    socket.connect();
    EXPECT_TRUE(socket.is_open);
    EXPECT_EQ(socket.descriptor(), fd);
#endif
}

TEST(TcpSocket, SocketErrorIsARuntimeErrorAndCopiesWhole) {
    socket_error original("select", 4);
    original.message();
    const socket_error copy = original;
    EXPECT_STREQ(copy.what(), "select");
    EXPECT_EQ(copy.code, 4);
    EXPECT_EQ(copy.message_text, "select: " + platform::error_text(4));
    EXPECT_THROW(throw socket_error("socket"), std::runtime_error);
}

TEST(TcpSocket, OpeningAgainReplacesAndClosesTheOldDescriptor) {
    socket_type socket;
    const std::int32_t first = socket.open();
    ASSERT_GE(first, 0);
    const open_socket_probe first_probe(first);
    const std::int32_t second = socket.open();
    ASSERT_GE(second, 0);
    EXPECT_NE(first, second); // made before the old one was let go
    EXPECT_EQ(socket.descriptor(), second);
    EXPECT_EQ(socket.impl.use_count(), 1);
    EXPECT_FALSE(first_probe.still_open());
    EXPECT_TRUE(open_socket_probe(second).still_open());
}

TEST(TcpSocket, SharedHoldersCloseTheDescriptorWithTheLastOne) {
    std::int32_t fd;
    shared_ptr<socket_type::socket_impl> other;
    {
        socket_type socket;
        fd = socket.open();
        ASSERT_GE(fd, 0);
        other = socket.impl;
        other = socket.impl; // sharing the same block again changes nothing
        EXPECT_EQ(other.use_count(), 2);
    }
    EXPECT_EQ(other.use_count(), 1);
    const open_socket_probe probe(fd);
    EXPECT_TRUE(probe.still_open());
    other.release();
    EXPECT_EQ(other.get(), nullptr);
    EXPECT_FALSE(probe.still_open());
}

TEST(TcpSocket, UnopenedSendAndRecvFailWithoutThrowing) {
    socket_type socket;
    char byte;
    EXPECT_EQ(socket.send("x", 1), -1);
    EXPECT_EQ(socket.send(std::string("x")), -1);
    EXPECT_EQ(socket.recv(&byte, 1), -1);
}

TEST(TcpSocket, StringSendGoesThroughThePointerForm) {
    struct recording_socket : socket_type {
        using socket_type::send;
        std::string sent;
        int send(const char* data, int length) override {
            sent.append(data, static_cast<std::size_t>(length));
            return length - 1;
        }
    } socket;
    socket_type& base = socket;
    EXPECT_EQ(base.send(std::string("abc\0d", 5)), 4);
    EXPECT_EQ(socket.sent, std::string("abc\0d", 5));
}

// A string longer than one send call's count goes out piece by piece. The piece limit is
// lowered to 4 bytes so that small strings cross the same boundaries as gigabytes would.
TEST(TcpSocket, StringSendGoesOutInPiecesBeyondTheLargestCount) {
    struct piece_socket : socket_type {
        using socket_type::send;
        std::vector<int> script; // results of the calls in turn; past its end, every byte taken
        std::vector<int> lengths;
        std::string taken;
        int send(const char* data, int length) override {
            const int result = lengths.size() < script.size() ? script[lengths.size()] : length;
            lengths.push_back(length);
            if (result > 0)
                taken.append(data, static_cast<std::size_t>(result));
            return result;
        }
        std::size_t largest_send_piece() const override { return 4; }
    };
    struct piece_case {
        const char* name;
        std::string data;
        std::vector<int> script;
        std::vector<int> lengths;
        int result;
        std::string taken;
    };
    const piece_case cases[] = {
        {"empty string: one call", "", {}, {0}, 0, ""},
        {"exactly one piece", "abcd", {}, {4}, 4, "abcd"},
        {"one byte over", "abcde", {}, {4, 1}, 5, "abcde"},
        {"whole pieces", "abcdefghijkl", {}, {4, 4, 4}, 12, "abcdefghijkl"},
        {"a last short piece", "abcdefghijklm", {}, {4, 4, 4, 1}, 13, "abcdefghijklm"},
        {"first call fails", "abcdefghi", {-1}, {4}, -1, ""},
        {"later call fails: the bytes that went", "abcdefghi", {4, -1}, {4, 4}, 4, "abcd"},
        {"a piece not wholly taken stops the rest", "abcdefghi", {4, 2}, {4, 4}, 6, "abcdef"},
    };
    for (const piece_case& c : cases) {
        SCOPED_TRACE(c.name);
        piece_socket socket;
        socket.script = c.script;
        socket_type& base = socket;
        EXPECT_EQ(base.send(c.data), c.result);
        EXPECT_EQ(socket.lengths, c.lengths);
        EXPECT_EQ(socket.taken, c.taken);
    }
}

TEST(TcpSocket, RecvPassesThePeersCloseThroughAsZero) {
    test::loopback_server server([](test::peer_connection& peer) {
        peer.send("hi");
        peer.close();
    });
    socket_type socket;
    socket.addr.assign("127.0.0.1", server.port());
    socket.connect();
    char buffer[8];
    std::string got;
    int n;
    while ((n = socket.recv(buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(got, "hi");
    EXPECT_EQ(n, 0);
}

#ifndef _WIN32
// With no descriptor left to give, connect reports the failed socket call and stays Unopened.
TEST(TcpSocket, FailedSocketCallThrowsSocketError) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;
    {
        // A sanitizer checks a polymorphic pointer's type through a descriptor of its own the
        // first time it meets that type and call (clang's, for the what() below, once per member
        // call on the std::runtime_error base); meet them all now, while descriptors are left.
        socket_type warm_up;
        warm_up.addr.assign("127.0.0.1", test::closed_port());
        try {
            warm_up.connect();
            ADD_FAILURE() << "connecting to a closed port succeeded";
        } catch (const socket_error& e) {
            EXPECT_NE(std::string(e.what()), "");
        }
        warm_up.impl.release();
    }
    socket_type socket;
    socket.addr.assign("127.0.0.1", 80);
    std::string call;
    int code = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    try {
        socket.connect();
    } catch (const socket_error& e) {
        call = e.what();
        code = e.code;
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(call, "socket");
    EXPECT_EQ(code, EMFILE);
    EXPECT_EQ(socket.impl.get(), nullptr);
    EXPECT_FALSE(socket.is_open);
}
#endif

} // namespace
} // namespace quorvel
