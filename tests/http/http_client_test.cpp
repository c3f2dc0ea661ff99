// The client object's own duties on a scripted socket: what construction and destruction do to the
// socket, and the order of the header map.
#include "http/http.h"
#include "support/scripted_socket.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace quorvel {
namespace {

using http = basic_http<test::scripted_socket>;

TEST(http_client, construction_sets_the_address_connects_once_and_starts_empty) {
    const std::string host = "peer.test";
    http client(host, 8080);

    EXPECT_EQ(client.addr.host, "peer.test");
    EXPECT_EQ(client.addr.port, 8080);
    EXPECT_EQ(client.addr.assigns, 1);
    EXPECT_EQ(client.connects, 1);
    EXPECT_EQ(client.connected_name, "peer.test") << "the socket learns whom it connects to";
    EXPECT_EQ(client.closes, 0);
    EXPECT_TRUE(client.recv_sizes.empty()) << "nothing is read before read_response";
    EXPECT_TRUE(client.sent.empty()) << "the object composes no request";

    EXPECT_EQ(client.host, "peer.test");
    EXPECT_EQ(client.port, 8080);
    EXPECT_EQ(client.version, 1.1);
    EXPECT_EQ(client.status, 0);
    EXPECT_EQ(client.reason, "");
    EXPECT_TRUE(client.headers.empty());
    EXPECT_EQ(client.body, "");
}

TEST(http_client, destruction_closes_before_the_socket_goes) {
    std::vector<std::string> log;
    {
        http client("peer.test", 80);
        client.close_log = &log;
    }
    EXPECT_EQ(log, (std::vector<std::string>{"close", "destroyed"}));
}

TEST(http_client, header_names_order_as_unsigned_bytes) {
    // Lowercase after uppercase (0x41 < 0x61), bytes from 0x80 after every ASCII byte, and a
    // name before every longer name it begins.
    const char* const ascending[] = {"",  "A",    "AB",   "Ab",       "Z",
                                     "a", "\x7f", "\x80", "\x80\x01", "\xff"};
    const header_name_less less;
    for (std::size_t i = 0; i < std::size(ascending); ++i) {
        for (std::size_t j = 0; j < std::size(ascending); ++j) {
            EXPECT_EQ(less(ascending[i], ascending[j]), i < j)
                << "'" << ascending[i] << "' < '" << ascending[j] << "'";
        }
    }
    // An embedded NUL is a byte like any other.
    EXPECT_TRUE(less(std::string("a\0b", 3), std::string("a\x01", 2)));
    EXPECT_TRUE(less(std::string("a", 1), std::string("a\0", 2)));
}

} // namespace
} // namespace quorvel
