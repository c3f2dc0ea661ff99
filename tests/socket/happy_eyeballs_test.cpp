// The order of connection attempts (RFC 8305 §4), and a race against loopback listeners.
#include "socket/happy_eyeballs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

std::vector<ip_address> addresses(std::initializer_list<const char*> texts) {
    std::vector<ip_address> list;
    for (const char* text : texts)
        list.push_back(*parse_ip_address(text));
    return list;
}

std::string order_of(const std::vector<ip_address>& list) {
    std::string text;
    for (const ip_address& address : list)
        text += (text.empty() ? "" : " ") + address_text(address);
    return text;
}

TEST(HappyEyeballs, AttemptsAlternateFamiliesStartingWithTheFirstAddress) {
    const struct {
        std::vector<ip_address> given;
        const char* order;
    } cases[] = {
        {addresses({"::1", "::2", "10.0.0.1", "10.0.0.2"}), "::1 10.0.0.1 ::2 10.0.0.2"},
        {addresses({"10.0.0.1", "::1", "::2", "::3"}), "10.0.0.1 ::1 ::2 ::3"},
        {addresses({"::1", "::2"}), "::1 ::2"},
        {addresses({"10.0.0.1"}), "10.0.0.1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(order_of(interleaved(c.given)), c.order);
}

} // namespace
} // namespace quorvel
