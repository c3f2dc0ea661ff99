// What platform.h promises on every platform, checked the same way on each: the byte order of
// addresses and ports, the narrowing of handles, a connected socket's send, receive and wait,
// failures with the platform's own error numbers, bounded calls that run out, large sends, and
// the C library's error texts. What one platform adds (POSIX: signals, descriptors above 1024,
// close-on-exec; Windows: handle inheritance, Winsock's per-thread resolver entry) is checked in
// that platform's own file.
#include "socket/platform.h"
#include "support/loopback_server.h"
#include "support/platform_codes.h"

#include "raw_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorvel::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Waits for the socket calls: a poll, and one of a few seconds.
const platform::io_bound poll_now{milliseconds(0)};
const platform::io_bound five_seconds{milliseconds(5000)};

TEST(Platform, AddressesAndPortsAreInNetworkByteOrder) {
    const struct {
        const char* text;
        std::uint32_t expected_bytes; // the 4 bytes in memory, read as big-endian
    } cases[] = {
        {"127.0.0.1", 0x7F000001u},
        {"10.1.2.3", 0x0A010203u},
        {"255.255.255.255", 0xFFFFFFFFu}, // also inaddr_none
        {"127.1", 0x7F000001u},           // the short dotted forms of inet_addr
        {"no..such.host", platform::inaddr_none},
        {"1.2.3.256", platform::inaddr_none},
    };
    for (const auto& c : cases) {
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

// Descriptors are signed 32-bit values; a wider handle (a 64-bit SOCKET) narrows only when it
// fits, never by truncation.
TEST(Platform, HandlesNarrowToDescriptorsOnlyWhenTheyFit) {
    const struct {
        std::uint64_t handle;
        std::int32_t descriptor;
    } cases[] = {
        {0, 0},
        {0x1FC, 0x1FC},
        {0x7FFFFFFF, 0x7FFFFFFF},
        {0x80000000u, platform::invalid_descriptor},
        {0xFFFFFFFFu, platform::invalid_descriptor},
        {0x100000004ull, platform::invalid_descriptor}, // would truncate to 4
        {~std::uint64_t{0}, platform::invalid_descriptor},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::narrow_descriptor(c.handle), c.descriptor) << std::hex << c.handle;
}

TEST(Platform, ConnectedSocketSendsReceivesAndWaits) {
    loopback_server server([](peer_connection& peer) {
        peer.receive_request("ping");
        peer.send("pong");
        peer.close();
    });
    raw_client client;
    ASSERT_NE(client.fd, platform::invalid_descriptor);
    ASSERT_EQ(client.connect(server.port()), 0);

    // Nothing sent yet, so nothing to read: a poll runs out at once.
    EXPECT_EQ(platform::wait_readable(client.fd, poll_now), 0);
    EXPECT_EQ(platform::send_bytes(client.fd, "ping", 4), 4);
    EXPECT_GT(platform::wait_readable(client.fd, five_seconds), 0);
    int last = -2;
    EXPECT_EQ(client.receive_all(&last), "pong");
    EXPECT_EQ(last, 0) << "the peer's close reads as 0, not as a failure";
    EXPECT_GT(platform::wait_readable(client.fd, five_seconds), 0) << "a close is readable too";
    EXPECT_EQ(server.requests().at(0), "ping");
}

// Failing calls report the platform's own numbers (errno, or WSAGetLastError's), and a call on
// no descriptor at all fails cleanly instead of crashing.
TEST(Platform, FailuresCarryThePlatformsErrorNumbers) {
    raw_client refused;
    ASSERT_NE(refused.fd, platform::invalid_descriptor);
    EXPECT_EQ(refused.connect(closed_port()), -1);
    EXPECT_EQ(platform::last_error(), expected_refused_code());

    EXPECT_LT(platform::wait_readable(platform::invalid_descriptor, poll_now), 0);
    EXPECT_EQ(platform::last_error(), expected_not_a_socket_code());
    char byte = 0;
    EXPECT_EQ(platform::send_bytes(platform::invalid_descriptor, &byte, 1), -1);
    EXPECT_EQ(platform::last_error(), expected_not_a_socket_code());
    EXPECT_EQ(platform::receive_bytes(platform::invalid_descriptor, &byte, 1), -1);
    EXPECT_EQ(platform::last_error(), expected_not_a_socket_code());
}

// A bounded call that runs out fails as the platform's own calls do: -1 with timed_out_error()
// (ETIMEDOUT, WSAETIMEDOUT), and not before its bound.
TEST(Platform, CallsThatRunOutReportTimedOut) {
    loopback_server server([](peer_connection& peer) { peer.pause(10000); });
    raw_client client(server.port());
    char byte = 0;
    const auto start = steady_clock::now();
    EXPECT_EQ(platform::receive_bytes(client.fd, &byte, 1, platform::io_bound{milliseconds(200)}),
              -1);
    EXPECT_EQ(platform::last_error(), platform::timed_out_error());
    EXPECT_EQ(platform::timed_out_error(), expected_timed_out_code());
    EXPECT_GE(steady_clock::now() - start, milliseconds(200));
}

// A receive given the socket's settings keeps its own bound when an earlier one had a longer
// one: whatever the platform kept from the earlier receive, the later gives up on time.
TEST(Platform, AReceiveAfterALongerBoundedOneKeepsItsOwnBound) {
    loopback_server server([](peer_connection& peer) {
        peer.send("a");
        peer.pause(10000);
    });
    raw_client client(server.port());
    platform::socket_settings settings;
    char byte = 0;
    ASSERT_EQ(platform::receive_bytes(client.fd, &byte, 1, platform::io_bound{milliseconds(7000)},
                                      &settings),
              1);
    const auto start = steady_clock::now();
    EXPECT_EQ(platform::receive_bytes(client.fd, &byte, 1, platform::io_bound{milliseconds(200)},
                                      &settings),
              -1);
    EXPECT_EQ(platform::last_error(), platform::timed_out_error());
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(200));
    EXPECT_LT(took, milliseconds(5000)) << "the earlier receive's bound held";
}

// A send larger than the socket buffers goes out whole, and the socket still blocks for the
// answer after it; a peer that resets instead of reading makes it end promptly, short of the whole.
TEST(Platform, LargeSendsFinishOrEndOnAReset) {
    const std::string data(8 * 1024 * 1024, 'd');
    const struct {
        const char* name;
        bool peer_reads;
    } cases[] = {{"peer reads everything", true}, {"peer resets", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loopback_server server([&](peer_connection& peer) {
            if (!c.peer_reads) {
                peer.receive_request("ddd");
                peer.reset();
                return;
            }
            peer.receive_request("d", data.size() - 1, std::chrono::seconds(60));
            peer.send("ok");
            peer.close();
        });
        raw_client client(server.port());
        const int sent =
            platform::send_bytes(client.fd, data.data(), static_cast<int>(data.size()));
        if (c.peer_reads) {
            EXPECT_EQ(sent, static_cast<int>(data.size()));
            char reply = 0;
            // A socket left non-blocking would fail here before the reply comes.
            EXPECT_EQ(platform::receive_bytes(client.fd, &reply, 1), 1);
            EXPECT_EQ(reply, 'o');
        } else {
            EXPECT_LT(sent, static_cast<int>(data.size()));
            if (sent == -1) {
                const int error = platform::last_error();
                EXPECT_TRUE(error == expected_reset_code() || error == expected_aborted_code())
                    << error;
            }
        }
    }
}

// The C library's own text for a number (the platform's numbers outside its table get its text
// for unknown numbers), cut to 1023 bytes.
TEST(Platform, ErrorTextIsTheCLibrarysText) {
    for (const int code :
         {2, expected_refused_code(), expected_not_a_socket_code(), 0, 99999, -5}) {
        SCOPED_TRACE(code);
        const std::string text = platform::error_text(code);
        EXPECT_EQ(text, std::strerror(code));
        EXPECT_FALSE(text.empty());
        EXPECT_LE(text.size(), 1023u);
    }
}

} // namespace
} // namespace quorvel::test
