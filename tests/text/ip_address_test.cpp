// IPv6 texts (RFC 4291 §2.2) and the RFC 5952 text written back; IPv4 through the same door.
#include "text/ip_address.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// One row per text: what address_text must give back for it, or nullptr where parse_ip_address
// must return nothing. source names the rule the row checks and goes into the trace.
struct address_case {
    const char* text;
    const char* written; // address_text of what was read; nullptr: refused
    const char* source;
};

const address_case cases[] = {
    {"::1", "::1", "RFC 4291 §2.2 (3): loopback"},
    {"::", "::", "RFC 4291 §2.2 (3): unspecified"},
    {"2001:db8::1", "2001:db8::1", "RFC 5952 §4"},
    {"2001:DB8:0:0:8:800:200C:417A", "2001:db8::8:800:200c:417a", "RFC 4291 §2.2 (1), (2)"},
    {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1", "leading zeros dropped"},
    {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", "RFC 5952 §4.2.2: one zero group stays"},
    {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1", "RFC 5952 §4.2.3: the longest run"},
    {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", "RFC 5952 §4.2.3: the first of equal runs"},
    {"1::", "1::", "a run at the end"},
    {"::ffff:192.0.2.1", "::ffff:c000:201", "RFC 4291 §2.2 (3): IPv4 in the last 32 bits"},
    {"0:0:0:0:0:ffff:1.2.3.4", "::ffff:102:304", "the same, uncompressed"},
    {"[::1]", "::1", "in brackets, as a URL writes it"},
    {"127.0.0.1", "127.0.0.1", "IPv4, dotted decimal"},
    {"fe80::1%eth0", nullptr, "a zone identifier names an interface of this machine only"},
    {"[fe80::1%25eth0]", nullptr, "nor in a URL (RFC 6874)"},
    {"1::2::3", nullptr, "two runs"},
    {"1:2:3:4:5:6:7", nullptr, "seven groups"},
    {"1:2:3:4:5:6:7:8:9", nullptr, "nine groups"},
    {"1:2:3:4:5:6:7::8", nullptr, "'::' standing for no group"},
    {"12345::", nullptr, "five digits"},
    {"g::1", nullptr, "not hexadecimal"},
    {":1::", nullptr, "a lone leading colon"},
    {"1::2:", nullptr, "a lone trailing colon"},
    {"::1.2.3.4:5", nullptr, "IPv4 only last"},
    {"::1.2.3.04", nullptr, "IPv4 with a leading zero"},
    {"[::1", nullptr, "an unclosed bracket"},
    {"localhost", nullptr, "a name"},
    {"", nullptr, "nothing"},
};

TEST(IpAddress, ReadsTheTextFormsAndWritesTheCanonicalOne) {
    for (const address_case& c : cases) {
        // The text and its source appear on every failure within this pass of the loop.
        SCOPED_TRACE(std::string(c.text) + ": " + c.source);
        const std::optional<ip_address> read = parse_ip_address(c.text);
        if (c.written == nullptr) {
            EXPECT_FALSE(read.has_value());
            continue;
        }
        ASSERT_TRUE(read.has_value());
        // Comparing whole optionals below needs ip_address to compare with ==, and proves the
        // canonical text reads back to the same bytes.
        EXPECT_EQ(address_text(*read), c.written);
        // What is written reads back as the same address.
        EXPECT_EQ(parse_ip_address(address_text(*read)), read);
    }
}

TEST(IpAddress, KeepsTheBytesInNetworkOrder) {
    const auto loopback = parse_ip_address("::1");
    ASSERT_TRUE(loopback.has_value());
    EXPECT_TRUE(loopback->is_v6());
    EXPECT_EQ(loopback->bytes[15], 1);
    EXPECT_EQ(loopback->bytes[0], 0);
    const auto v4 = parse_ip_address("192.0.2.1");
    ASSERT_TRUE(v4.has_value());
    EXPECT_FALSE(v4->is_v6());
    EXPECT_EQ(v4->v4_value(), 0xC0000201u);
    EXPECT_EQ(v4->bytes[0], 192);
}

} // namespace
} // namespace quorvel
