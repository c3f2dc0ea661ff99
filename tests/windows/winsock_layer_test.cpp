// What the Winsock side of the platform layer adds to the promises every platform keeps
// (tests/socket/platform_test.cpp): a bounded connect leaves the socket blocking for Winsock's
// own calls, sockets stay out of child processes, Winsock's numbers lie outside the C runtime's
// table of texts, and resolver entries are copies of Winsock's per-thread one.
#include "socket/platform.h"
#include "support/loopback_server.h"

#include "socket/raw_client.h"

#include <gtest/gtest.h>

// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

namespace platform = quorvel::platform;
namespace test = quorvel::test;

// The bounded connect waits in non-blocking mode and turns the socket back afterwards: a plain
// recv waits for the answer instead of failing with WSAEWOULDBLOCK.
TEST(WinsockLayer, BoundedConnectLeavesTheSocketBlocking) {
    test::loopback_server server([](test::peer_connection& peer) {
        peer.receive_request("ping");
        peer.pause(100);
        peer.send("pong");
        peer.close();
    });
    test::raw_client client(server.port());
    ASSERT_EQ(platform::send_bytes(client.fd, "ping", 4), 4);
    char first = 0;
    ASSERT_EQ(::recv(static_cast<SOCKET>(client.fd), &first, 1, 0), 1) << WSAGetLastError();
    EXPECT_EQ(first + client.receive_all(), "pong");
}

// Closing no socket fails with Winsock's number (where POSIX keeps the last error as it was).
TEST(WinsockLayer, ClosingNoSocketFailsWithWsaenotsock) {
    EXPECT_EQ(platform::close_socket(platform::invalid_descriptor), -1);
    EXPECT_EQ(platform::last_error(), WSAENOTSOCK);
}

// A host that starts children with handle inheritance on must not hand them our connections.
TEST(WinsockLayer, SocketsAreNotInheritedByChildProcesses) {
    test::raw_client client;
    ASSERT_GE(client.fd, 0);
    DWORD flags = HANDLE_FLAG_INHERIT;
    ASSERT_TRUE(GetHandleInformation(
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(client.fd)), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

// Winsock's numbers lie outside the C runtime's table, so all get its one text for unknown
// numbers; the runtime's own numbers keep theirs.
TEST(WinsockLayer, WinsockNumbersShareTheTextForUnknownNumbers) {
    EXPECT_EQ(platform::error_text(WSAECONNREFUSED), platform::error_text(WSAENOTSOCK));
    EXPECT_NE(platform::error_text(2), platform::error_text(WSAECONNREFUSED));
}

TEST(WinsockLayer, ResolverEntriesAreCopiedOut) {
    platform::host_entry entry;
    ASSERT_TRUE(platform::host_by_name("localhost", entry));
    ASSERT_FALSE(entry.addresses.empty());
    EXPECT_EQ(entry.length, 4);
    EXPECT_EQ(entry.addresses.front(), platform::inet_addr("127.0.0.1"));

    // A second lookup reuses Winsock's per-thread entry; the first copy must not change.
    const platform::host_entry first = entry;
    platform::host_entry failed;
    EXPECT_FALSE(platform::host_by_name("no..such.host", failed));
    EXPECT_TRUE(failed.addresses.empty());
    EXPECT_EQ(entry.addresses, first.addresses);
    EXPECT_EQ(entry.name, first.name);
}

} // namespace
