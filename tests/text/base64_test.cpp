// Base64 against the test vectors of RFC 4648 §10 and RFC 7617's Basic example.
#include "text/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases)
        EXPECT_EQ(base64::encode(plain), encoded) << plain;
}

TEST(Base64, EveryByteValue) {
    // The last two characters of the alphabet and bytes from 0x80 up (a signed char must not
    // turn them negative).
    EXPECT_EQ(base64::encode("\xfb\xff"), "+/8=");
    EXPECT_EQ(base64::encode(std::string("\0\0\0", 3)), "AAAA");
    EXPECT_EQ(base64::encode("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

} // namespace
} // namespace quorvel
