// quorvel::md5 against OpenSSL's MD5: random messages, and a byte count past 2^32 and 2^61.
// Native builds only; there is no OpenSSL for the Windows cross build.
#ifdef QUORVEL_TEST_WITH_OPENSSL

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "md5_probe.h"
#include "random_message.h"

#include "digest/md5.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using quorvel::test::bytes;
using quorvel::test::md5_probe;
using quorvel::test::random_bytes;

std::string hex_of(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 0x0f];
    }
    return hex;
}

std::string openssl_md5(const bytes& message) {
    unsigned char out[MD5_DIGEST_LENGTH];
    MD5(message.data(), message.size(), out);
    return hex_of(out, sizeof out);
}

bool is_lower_hex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Md5, ByteCountCarriesIntoTheHighWord) {
    // Start as if many bytes had already gone by, with the chaining values some earlier blocks
    // left, feed 137 more, and check update's carry and the 64-bit bit length in the pad against
    // OpenSSL's context set to the same point (it counts bits, not bytes).
    struct start {
        std::uint32_t count_low, count_high; // bytes already fed
        std::uint32_t after_low, after_high; // after the 137 bytes
    };
    const start starts[] = {
        {0xE0000000u, 0x00000000u, 0xE0000089u, 0x00000000u}, // low bits reach the high length word
        {0xFFFFFFC0u, 0x00000000u, 0x00000049u, 0x00000001u}, // the byte count carries
        {0xFFFFFFC0u, 0x1FFFFFFFu, 0x00000049u, 0x20000000u}, // the bit length wraps past 2^64
    };
    const std::uint32_t chain[4] = {0x01234567u, 0x89abcdefu, 0xfedcba98u, 0x76543210u};
    std::mt19937 rng(64);
    const bytes message = random_bytes(rng, 137);

    for (const start& s : starts) {
        md5_probe m;
        std::memcpy(m.state, chain, sizeof chain);
        m.count[0] = s.count_low;
        m.count[1] = s.count_high;
        m.update(message.data(), static_cast<std::uint32_t>(message.size()));
        EXPECT_EQ(m.count[0], s.after_low);
        EXPECT_EQ(m.count[1], s.after_high);
        m.finish();

        MD5_CTX ctx;
        MD5_Init(&ctx);
        ctx.A = chain[0];
        ctx.B = chain[1];
        ctx.C = chain[2];
        ctx.D = chain[3];
        ctx.Nl = s.count_low << 3;
        ctx.Nh = (s.count_high << 3) | (s.count_low >> 29);
        MD5_Update(&ctx, message.data(), message.size());
        unsigned char expected[MD5_DIGEST_LENGTH];
        MD5_Final(expected, &ctx);
        EXPECT_EQ(m.to_string(), hex_of(expected, sizeof expected)) << "high word " << s.count_high;
    }
}

TEST(Md5, AgreesWithOpenSslOnRandomInputs) {
    std::mt19937 rng(20240229);
    quorvel::md5 reused;
    for (int trial = 0; trial < 300; ++trial) {
        // Mostly short messages, some of several kilobytes.
        const std::size_t length =
            std::uniform_int_distribution<std::size_t>(0, trial % 10 == 0 ? 8192 : 300)(rng);
        const bytes message = random_bytes(rng, length);
        const std::string hex =
            reused.encode(message.data(), static_cast<std::uint32_t>(length)).to_string();
        ASSERT_EQ(hex.size(), 32u);
        ASSERT_TRUE(is_lower_hex(hex)) << hex;
        ASSERT_EQ(hex, openssl_md5(message)) << "trial " << trial << ", length " << length;
    }
}

} // namespace

#endif // QUORVEL_TEST_WITH_OPENSSL
