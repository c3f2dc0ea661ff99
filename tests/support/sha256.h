// SHA-256 (FIPS 180-4) of bytes, as lowercase hexadecimal, for tests that check a body by its
// content: a body that came whole and in order has the digest of the bytes sent. Written here so
// that the same check runs in every build, the Windows ones under Wine included, with no
// library of the system's behind it.
#ifndef QUORVEL_TESTS_SUPPORT_SHA256_H
#define QUORVEL_TESTS_SUPPORT_SHA256_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace quorvel::test {

// Bytes are gathered into 64-byte blocks, and each full block is folded into the eight-word state
// at once, so memory stays fixed however much is hashed; hex() then pads the last block and reads
// the state out.
class sha256 {
public:
    // Any chunking of the same bytes gives the same digest, since only the order of bytes reaches
    // the blocks.
    void update(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        length_ += size;
        // Copies as much as fits in the current block, compressing it when full. For example, with
        // filled_ at 60 and size 10, the first pass takes 4 and compresses, and the second takes 6
        // into a fresh block.
        while (size > 0) {
            std::size_t take = sizeof block_ - filled_;
            if (take > size)
                take = size;
            std::memcpy(block_ + filled_, bytes, take);
            filled_ += take;
            bytes += take;
            size -= take;
            if (filled_ == sizeof block_) {
                compress();
                filled_ = 0;
            }
        }
    }
    void update(const std::string& bytes) { update(bytes.data(), bytes.size()); }

    // The digest of everything given so far, in hexadecimal; the object is spent after it.
    std::string hex() {
        // The bit count is taken before padding, because the padding goes through update() and
        // grows length_.
        const std::uint64_t bits = length_ * 8;
        const unsigned char one = 0x80;
        update(&one, 1);
        const unsigned char zero = 0;
        // Zeros run up to byte 56 of a block, leaving 8 bytes for the length. When the 0x80 byte
        // leaves filled_ past 56, the loop passes through a compression into a new block. For
        // example, a 60-byte message has filled_ at 61 after the marker, takes 3 zeros to reach
        // 64, then 56 more.
        while (filled_ != 56)
            update(&zero, 1);
        // Writes the 64-bit bit count most significant byte first; its eighth byte completes the
        // block, so update() compresses it and the state is final.
        for (int shift = 56; shift >= 0; shift -= 8) {
            const auto byte = static_cast<unsigned char>(bits >> shift);
            update(&byte, 1);
        }
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        // Each state word gives eight hexadecimal digits, high nibble first, so the text is 64
        // characters.
        for (const std::uint32_t word : state_) {
            for (int shift = 28; shift >= 0; shift -= 4)
                text += digits[(word >> shift) & 0xF];
        }
        return text;
    }

private:
    static std::uint32_t rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress() {
        static constexpr std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        std::uint32_t w[64];
        // The first 16 schedule words are the block read as big-endian 32-bit words.
        for (int i = 0; i < 16; ++i) {
            w[i] = std::uint32_t(block_[4 * i]) << 24 | std::uint32_t(block_[4 * i + 1]) << 16 |
                   std::uint32_t(block_[4 * i + 2]) << 8 | std::uint32_t(block_[4 * i + 3]);
        }
        // Each later word mixes four earlier ones; the sums wrap modulo 2^32 because the type is
        // unsigned.
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 =
                rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // v[0] to v[7] are the eight working variables, starting from the state.
        std::uint32_t v[8];
        for (int i = 0; i < 8; ++i)
            v[i] = state_[i];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t s1 = rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
            const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
            const std::uint32_t t1 = v[7] + s1 + choice + k[i] + w[i];
            const std::uint32_t s0 = rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
            const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
            // Every variable moves down one place, then the fifth takes t1 added to the old
            // fourth, and the first takes t1 + s0 + majority.
            for (int j = 7; j > 0; --j)
                v[j] = v[j - 1];
            v[4] += t1;
            v[0] = t1 + s0 + majority;
        }
        // The block's result is added into the state, not stored over it.
        for (int i = 0; i < 8; ++i)
            state_[i] += v[i];
    }

    // The standard's initial hash values.
    std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block_[64] = {};
    std::size_t filled_ = 0;
    std::uint64_t length_ = 0;
};

inline std::string sha256_hex(const std::string& bytes) {
    sha256 digest;
    digest.update(bytes);
    return digest.hex();
}

} // namespace quorvel::test

#endif // QUORVEL_TESTS_SUPPORT_SHA256_H
