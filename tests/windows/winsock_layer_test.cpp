// The Winsock side of the platform layer: error numbers are Winsock's own, descriptors survive the
// trip through 32-bit signed values, and the C runtime supplies the error texts.
#include "socket/platform.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

namespace platform = quorvel::platform;
namespace test = quorvel::test;

quorvel::sockaddr_in loopback(std::uint16_t port) {
    quorvel::sockaddr_in address{};
    address.sin_family = 2;
    address.sin_port = platform::htons(port);
    address.sin_addr = platform::inet_addr("127.0.0.1");
    return address;
}

// Failing calls report Winsock's numbers (WSAGetLastError), not errno values.
TEST(WinsockLayer, FailuresCarryWinsockErrorNumbers) {
    const std::int32_t refused = platform::open_socket(2, 1, 0);
    ASSERT_NE(refused, platform::invalid_descriptor);
    EXPECT_EQ(platform::connect_socket(refused, loopback(test::closed_port()), 16), -1);
    EXPECT_EQ(platform::last_error(), WSAECONNREFUSED); // 10061
    platform::close_socket(refused);

    // The descriptor -1 is INVALID_SOCKET to Winsock: every call fails cleanly, nothing crashes.
    EXPECT_LT(platform::wait_readable(platform::invalid_descriptor, 0, 0), 0);
    EXPECT_EQ(platform::last_error(), WSAENOTSOCK); // 10038
    EXPECT_EQ(platform::close_socket(platform::invalid_descriptor), -1);
    EXPECT_EQ(platform::last_error(), WSAENOTSOCK);
    char byte = 0;
    EXPECT_EQ(platform::send_bytes(platform::invalid_descriptor, &byte, 1), -1);
    EXPECT_EQ(platform::receive_bytes(platform::invalid_descriptor, &byte, 1), -1);
}

TEST(WinsockLayer, ConnectedSocketSendsReceivesAndWaits) {
    test::loopback_server server([](test::peer_connection& peer) {
        peer.receive_request("ping");
        peer.send("pong");
        peer.close();
    });
    const std::int32_t s = platform::open_socket(2, 1, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(platform::connect_socket(s, loopback(server.port()), 16), 0);

    // Nothing sent yet, so nothing to read: a poll runs out at once.
    EXPECT_EQ(platform::wait_readable(s, 0, 0), 0);
    EXPECT_EQ(platform::send_bytes(s, "ping", 4), 4);
    // The bounded connect left the socket blocking: a plain recv waits for the answer instead of
    // failing with WSAEWOULDBLOCK.
    char buffer[16];
    ASSERT_EQ(::recv(static_cast<SOCKET>(s), buffer, 1, 0), 1) << WSAGetLastError();
    std::string received(buffer, 1);
    EXPECT_GT(platform::wait_readable(s, 5, 0), 0);
    int got;
    while ((got = platform::receive_bytes(s, buffer, sizeof buffer)) > 0) {
        received.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(got, 0) << "the peer's close reads as 0, not as a failure";
    EXPECT_EQ(received, "pong");
    EXPECT_EQ(platform::close_socket(s), 0);
    EXPECT_EQ(server.requests().at(0), "ping");
}

// A bounded call that runs out fails as Winsock's own calls do: SOCKET_ERROR, WSAETIMEDOUT.
TEST(WinsockLayer, CallsThatRunOutReportWsaetimedout) {
    test::loopback_server server([](test::peer_connection& peer) { peer.pause(10000); });
    const std::int32_t s = platform::open_socket(2, 1, 0);
    ASSERT_GE(s, 0);
    ASSERT_EQ(platform::connect_socket(s, loopback(server.port()), 16), 0);
    char byte = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        platform::receive_bytes(s, &byte, 1, platform::io_bound{std::chrono::milliseconds(200)}),
        -1);
    EXPECT_EQ(platform::last_error(), WSAETIMEDOUT); // 10060
    EXPECT_EQ(platform::timed_out_error(), WSAETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    platform::close_socket(s);
}

// Descriptors are signed 32-bit values; a wider handle (a 64-bit SOCKET) narrows only when it
// fits, and INVALID_SOCKET comes back as -1 on either width.
TEST(WinsockLayer, HandlesNarrowToDescriptorsOnlyWhenTheyFit) {
    struct case_ {
        std::uint64_t handle;
        std::int32_t descriptor;
    } cases[] = {
        {0, 0},
        {0x1FC, 0x1FC},
        {0x7FFFFFFF, 0x7FFFFFFF},
        {0x80000000u, platform::invalid_descriptor},
        {0xFFFFFFFFu, platform::invalid_descriptor},
        {0x100000004ull, platform::invalid_descriptor}, // would truncate to 4
        {static_cast<std::uint64_t>(INVALID_SOCKET), platform::invalid_descriptor},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(platform::narrow_descriptor(c.handle), c.descriptor) << std::hex << c.handle;
    }
    const std::int32_t s = platform::open_socket(2, 1, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(platform::close_socket(s), 0) << "the descriptor names the socket Winsock made";
}

// A send larger than the socket buffers goes out whole, and the socket is blocking again after
// it; a peer that resets instead of reading makes it fail promptly rather than wait forever.
TEST(WinsockLayer, LargeSendsFinishOrFailOnAReset) {
    const std::string data(8 * 1024 * 1024, 'd');
    struct case_ {
        const char* name;
        bool peer_reads;
    } cases[] = {{"peer reads everything", true}, {"peer resets", false}};
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        test::loopback_server server([&](test::peer_connection& peer) {
            if (!c.peer_reads) {
                peer.receive_request("ddd");
                peer.reset();
                return;
            }
            peer.receive_request("d", data.size() - 1, std::chrono::seconds(60));
            peer.send("ok");
            peer.close();
        });
        const std::int32_t s = platform::open_socket(2, 1, 0);
        ASSERT_GE(s, 0);
        ASSERT_EQ(platform::connect_socket(s, loopback(server.port()), 16), 0);
        const int sent = platform::send_bytes(s, data.data(), static_cast<int>(data.size()));
        if (c.peer_reads) {
            EXPECT_EQ(sent, static_cast<int>(data.size()));
            char reply[2] = {};
            // A non-blocking socket would fail here with WSAEWOULDBLOCK before the reply comes.
            EXPECT_EQ(platform::receive_bytes(s, reply, 1), 1);
            EXPECT_EQ(reply[0], 'o');
        } else {
            EXPECT_EQ(sent, -1);
            const int error = platform::last_error();
            EXPECT_TRUE(error == WSAECONNRESET || error == WSAECONNABORTED) << error;
        }
        platform::close_socket(s);
    }
}

// A host that starts children with handle inheritance on must not hand them our connections.
TEST(WinsockLayer, SocketsAreNotInheritedByChildProcesses) {
    const std::int32_t s = platform::open_socket(2, 1, 0);
    ASSERT_GE(s, 0);
    DWORD flags = HANDLE_FLAG_INHERIT;
    ASSERT_TRUE(
        GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(s)), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    platform::close_socket(s);
}

// Texts come from the C runtime's own table (msvcrt), cut to 1023 bytes; Winsock numbers lie
// outside it and get the runtime's text for unknown numbers.
TEST(WinsockLayer, ErrorTextsComeFromTheCRuntime) {
    EXPECT_EQ(platform::error_text(2), std::strerror(2));
    EXPECT_EQ(platform::error_text(WSAECONNREFUSED), std::strerror(WSAECONNREFUSED));
    EXPECT_EQ(platform::error_text(WSAECONNREFUSED), platform::error_text(WSAENOTSOCK));
    EXPECT_NE(platform::error_text(2), platform::error_text(WSAECONNREFUSED));
    EXPECT_FALSE(platform::error_text(WSAECONNREFUSED).empty());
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

// inet_addr and htons are Winsock's: network byte order in memory whatever the host order.
TEST(WinsockLayer, AddressesAndPortsAreInNetworkByteOrder) {
    struct case_ {
        const char* text;
        std::uint32_t expected_bytes; // the 4 bytes in memory, read as big-endian
    } cases[] = {
        {"127.0.0.1", 0x7F000001u},
        {"10.1.2.3", 0x0A010203u},
        {"255.255.255.255", 0xFFFFFFFFu}, // also INADDR_NONE
        {"127.1", 0x7F000001u},           // Winsock's short dotted forms
        {"no..such.host", platform::inaddr_none},
    };
    for (const case_& c : cases) {
        const std::uint32_t address = platform::inet_addr(c.text);
        unsigned char bytes[4];
        std::memcpy(bytes, &address, 4);
        const std::uint32_t read = (std::uint32_t{bytes[0]} << 24) |
                                   (std::uint32_t{bytes[1]} << 16) |
                                   (std::uint32_t{bytes[2]} << 8) | bytes[3];
        EXPECT_EQ(read, c.expected_bytes) << c.text;
    }
    const std::uint16_t port = platform::htons(0x1F90); // 8080
    unsigned char bytes[2];
    std::memcpy(bytes, &port, 2);
    EXPECT_EQ(bytes[0], 0x1F);
    EXPECT_EQ(bytes[1], 0x90);
}

} // namespace
