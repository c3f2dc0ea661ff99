// quorvel::md5: known answers, block boundaries, what update keeps, split feeding and hex text.
#include "md5_probe.h"
#include "random_message.h"
#include "support/rfc1321_suite.h"

#include "digest/md5.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using quorvel::test::md5_probe;

using quorvel::test::bytes;
using quorvel::test::random_bytes;

std::string quorvel_md5(const bytes& message) {
    quorvel::md5 m;
    return m.encode(message.data(), static_cast<std::uint32_t>(message.size())).to_string();
}

TEST(Md5, Rfc1321TestSuite) {
    using quorvel::test::rfc1321_case;
    quorvel::md5 reused; // encode resets, so one object serves every row
    for (const rfc1321_case& r : quorvel::test::rfc1321_suite) {
        const auto length = static_cast<std::uint32_t>(std::strlen(r.message));
        EXPECT_EQ(quorvel::md5().encode(r.message, length).to_string(), r.digest) << r.message;
        EXPECT_EQ(reused.encode(r.message, length).to_string(), r.digest) << r.message;
    }
}

TEST(Md5, EmptyMessageFeedsNothing) {
    // A null pointer with no bytes is a valid empty message: update is not reached.
    EXPECT_EQ(quorvel::md5().encode(nullptr, 0).to_string(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, LengthsAroundBlockBoundaries) {
    // 55: pad and length fit the one block; 56..63: a second block; 64: compressed from the
    // input, empty tail; 65: one byte left over; the same again one block further.
    // Expected: GNU md5sum of `length` bytes 'a' (head -c N /dev/zero | tr '\\0' a | md5sum).
    struct row {
        std::size_t length;
        const char* digest;
    };
    const row rows[] = {
        {1, "0cc175b9c0f1b6a831c399e269772661"},   {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},  {57, "652b906d60af96844ebd21b674f35e93"},
        {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},  {119, "8a7bd0732ed6a28ce75f6dabc90e1613"},
        {120, "5f61c0ccad4cac44c75ff505e1f1e537"}, {121, "f6acfca2d47c87f2b14ca038234d3614"},
        {127, "020406e1d05cdc2aa287641f7ae2cc39"}, {128, "e510683b3f5ffe4093d021808bc6ff70"},
        {129, "b325dc1c6f5e7a2b7cf465b9feab7948"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(quorvel_md5(bytes(r.length, 'a')), r.digest) << "length " << r.length;
    }
}

TEST(Md5, WholeBlocksAreNotCopiedIntoTheBuffer) {
    bytes message(65);
    for (std::size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<unsigned char>(0xA0 + i);
    }
    const bytes zeros(64, 0);

    md5_probe m;
    m.update(message.data(), 64);
    EXPECT_EQ(m.count[0], 64u);
    EXPECT_EQ(bytes(m.buffer, m.buffer + 64), zeros);

    m.update(message.data() + 64, 1);
    EXPECT_EQ(m.count[0], 65u);
    EXPECT_EQ(m.buffer[0], message[64]);
    EXPECT_EQ(bytes(m.buffer + 1, m.buffer + 64), bytes(63, 0));

    // A 63-byte tail completes its block from the next update, and the rest passes straight by.
    md5_probe n;
    n.update(message.data(), 63);
    n.update(message.data(), 65); // 1 byte completes the block, 64 are compressed in place
    EXPECT_EQ(n.count[0], 128u);
    EXPECT_EQ(bytes(n.buffer, n.buffer + 63), bytes(message.begin(), message.begin() + 63));

    m.finish();
    EXPECT_EQ(bytes(m.buffer, m.buffer + 64), zeros);
    EXPECT_EQ(m.to_string(), quorvel_md5(message));
}

TEST(Md5, SplitFeedingMatchesOneCall) {
    std::mt19937 rng(5);
    const bytes message = random_bytes(rng, 200);
    const std::string whole = quorvel_md5(message);

    for (std::uint32_t split = 0; split <= message.size(); ++split) {
        quorvel::md5 m;
        m.update(message.data(), split);
        m.update(message.data() + split, static_cast<std::uint32_t>(message.size()) - split);
        m.finish();
        EXPECT_EQ(m.to_string(), whole) << "split at " << split;
    }

    // Random runs of pieces, empty pieces included.
    for (int trial = 0; trial < 200; ++trial) {
        quorvel::md5 m;
        std::uint32_t fed = 0;
        while (fed < message.size()) {
            const auto left = static_cast<std::uint32_t>(message.size()) - fed;
            const std::uint32_t piece =
                std::uniform_int_distribution<std::uint32_t>(0, left < 80 ? left : 80)(rng);
            m.update(message.data() + fed, piece);
            fed += piece;
        }
        m.finish();
        EXPECT_EQ(m.to_string(), whole) << "trial " << trial;
    }
}

TEST(Md5, HighBytesAreUnsigned) {
    // Through the char* entry point, as StrToMD5 passes a std::string. Expected: GNU md5sum.
    struct row {
        std::string text;
        const char* digest;
    };
    std::string all_high;
    for (int b = 0x80; b <= 0xFF; ++b) {
        all_high += static_cast<char>(b);
    }
    const row rows[] = {
        {all_high, "16f404156c0500ac48efa2d3abc5fbcf"},                   // bytes 0x80..0xFF
        {"\x93\xfa\x96\x7b\x8c\xea", "387d3d4780c18a32c9c90437e4b50160"}, // Shift_JIS text
    };
    for (const row& r : rows) {
        const auto length = static_cast<std::uint32_t>(r.text.size());
        EXPECT_EQ(quorvel::md5().encode(r.text.data(), length).to_string(), r.digest);
    }
}

TEST(Md5, HexTextHasTwoLowercaseDigitsPerByte) {
    md5_probe m;
    const unsigned char digest[16] = {0x00, 0x01, 0x0a, 0x0f, 0x10, 0x7f, 0x80, 0xab,
                                      0xcd, 0xef, 0xf0, 0xfe, 0xff, 0x05, 0x50, 0x09};
    std::memcpy(m.digest, digest, sizeof digest);
    EXPECT_EQ(m.to_string(), "00010a0f107f80abcdeff0feff055009");
}

} // namespace
