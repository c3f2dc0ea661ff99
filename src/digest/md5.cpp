#include "digest/md5.h"

#include "text/ascii.h"

#include <cstring>

namespace quorvel {
namespace {

// Reads a 32-bit little-endian word. memcpy keeps unaligned input legal; on little-endian targets
// (x86 included) it compiles to a single load.
inline std::uint32_t load_le32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = (v >> 24) | ((v >> 8) & 0x0000ff00u) | ((v << 8) & 0x00ff0000u) | (v << 24);
#endif
    return v;
}

inline void store_le32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// An empty register constraint: the compiler must hold `v` as it stands here, so it cannot
// reassociate a step's additions and push the constant behind the wait for b.
inline void settle(std::uint32_t& v) {
#if defined(__GNUC__) || defined(__clang__)
    __asm__("" : "+r"(v));
#else
    (void)v;
#endif
}

inline std::uint32_t rotl(std::uint32_t v, int s) {
    return (v << s) | (v >> (32 - s));
}

// One step: a = b + ((a + f(b, c, d) + x + t) <<< s).
//
// MD5 is bound by the chain through b from one step to the next, so each step adds the word and
// the constant first, and arranges f so that as much of it as possible depends only on c and d
// (known a step earlier) and as little as possible waits for b.

// F = (b & c) | (~b & d), as d ^ (b & (c ^ d)): c ^ d is ready before b.
inline void ff(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
               std::uint32_t t, int s) {
    a += x + t;
    settle(a);
    a += d ^ (b & (c ^ d));
    a = rotl(a, s) + b;
}

// G = (b & d) | (c & ~d). The two terms share no bit, so | is +, and c & ~d is added before b is
// known.
inline void gg(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
               std::uint32_t t, int s) {
    a += x + t;
    a += c & ~d;
    settle(a);
    a += b & d;
    a = rotl(a, s) + b;
}

// H = b ^ c ^ d, with c ^ d formed ahead of b.
inline void hh(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
               std::uint32_t t, int s) {
    a += x + t;
    settle(a);
    a += b ^ (c ^ d);
    a = rotl(a, s) + b;
}

// I = c ^ (b | ~d), with ~d formed ahead of b.
inline void ii(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
               std::uint32_t t, int s) {
    a += x + t;
    settle(a);
    a += c ^ (b | ~d);
    a = rotl(a, s) + b;
}

} // namespace

void md5::reset() {
    std::memset(digest, 0, sizeof digest);
    std::memset(buffer, 0, sizeof buffer);
    count[0] = 0;
    count[1] = 0;
    state[0] = 0x67452301u;
    state[1] = 0xefcdab89u;
    state[2] = 0x98badcfeu;
    state[3] = 0x10325476u;
}

void md5::update(const void* bytes, std::uint32_t length) {
    const auto* in = static_cast<const unsigned char*>(bytes);
    std::uint32_t index = count[0] % 64;

    count[0] += length;
    if (count[0] < length) {
        ++count[1];
    }

    if (index != 0 && length >= 64 - index) {
        const std::uint32_t fill = 64 - index;
        std::memcpy(buffer + index, in, fill);
        transform(buffer, state);
        in += fill;
        length -= fill;
        index = 0;
    }
    for (; length >= 64; in += 64, length -= 64) {
        transform(in, state);
    }
    if (length > 0) {
        std::memcpy(buffer + index, in, length);
    }
}

void md5::finish() {
    // The message length in bits, modulo 2^64, taken before the pad is counted.
    unsigned char bits[8];
    store_le32(bits, count[0] << 3);
    store_le32(bits + 4, (count[1] << 3) | (count[0] >> 29));

    // 0x80 then zeros, up to 8 bytes short of a block boundary: 1 to 64 bytes.
    static const unsigned char pad[64] = {0x80};
    const std::uint32_t index = count[0] % 64;
    update(pad, index < 56 ? 56 - index : 120 - index);
    update(bits, sizeof bits);

    for (int i = 0; i < 4; ++i) {
        store_le32(digest + 4 * i, state[i]);
    }
    std::memset(buffer, 0, sizeof buffer);
}

md5& md5::encode(const void* bytes, std::uint32_t length) {
    reset();
    if (length != 0) {
        update(bytes, length);
    }
    finish();
    return *this;
}

std::string md5::to_string() const {
    std::string hex(2 * sizeof digest, '0');
    for (std::size_t i = 0; i < sizeof digest; ++i) {
        hex[2 * i] = ascii::hex_digits[digest[i] >> 4];
        hex[2 * i + 1] = ascii::hex_digits[digest[i] & 0x0f];
    }
    return hex;
}

void md5::transform(const unsigned char* block, std::uint32_t (&chain)[4]) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = load_le32(block + 4 * i);
    }
    std::uint32_t a = chain[0];
    std::uint32_t b = chain[1];
    std::uint32_t c = chain[2];
    std::uint32_t d = chain[3];

    ff(a, b, c, d, x[0], 0xd76aa478, 7);
    ff(d, a, b, c, x[1], 0xe8c7b756, 12);
    ff(c, d, a, b, x[2], 0x242070db, 17);
    ff(b, c, d, a, x[3], 0xc1bdceee, 22);
    ff(a, b, c, d, x[4], 0xf57c0faf, 7);
    ff(d, a, b, c, x[5], 0x4787c62a, 12);
    ff(c, d, a, b, x[6], 0xa8304613, 17);
    ff(b, c, d, a, x[7], 0xfd469501, 22);
    ff(a, b, c, d, x[8], 0x698098d8, 7);
    ff(d, a, b, c, x[9], 0x8b44f7af, 12);
    ff(c, d, a, b, x[10], 0xffff5bb1, 17);
    ff(b, c, d, a, x[11], 0x895cd7be, 22);
    ff(a, b, c, d, x[12], 0x6b901122, 7);
    ff(d, a, b, c, x[13], 0xfd987193, 12);
    ff(c, d, a, b, x[14], 0xa679438e, 17);
    ff(b, c, d, a, x[15], 0x49b40821, 22);

    gg(a, b, c, d, x[1], 0xf61e2562, 5);
    gg(d, a, b, c, x[6], 0xc040b340, 9);
    gg(c, d, a, b, x[11], 0x265e5a51, 14);
    gg(b, c, d, a, x[0], 0xe9b6c7aa, 20);
    gg(a, b, c, d, x[5], 0xd62f105d, 5);
    gg(d, a, b, c, x[10], 0x02441453, 9);
    gg(c, d, a, b, x[15], 0xd8a1e681, 14);
    gg(b, c, d, a, x[4], 0xe7d3fbc8, 20);
    gg(a, b, c, d, x[9], 0x21e1cde6, 5);
    gg(d, a, b, c, x[14], 0xc33707d6, 9);
    gg(c, d, a, b, x[3], 0xf4d50d87, 14);
    gg(b, c, d, a, x[8], 0x455a14ed, 20);
    gg(a, b, c, d, x[13], 0xa9e3e905, 5);
    gg(d, a, b, c, x[2], 0xfcefa3f8, 9);
    gg(c, d, a, b, x[7], 0x676f02d9, 14);
    gg(b, c, d, a, x[12], 0x8d2a4c8a, 20);

    hh(a, b, c, d, x[5], 0xfffa3942, 4);
    hh(d, a, b, c, x[8], 0x8771f681, 11);
    hh(c, d, a, b, x[11], 0x6d9d6122, 16);
    hh(b, c, d, a, x[14], 0xfde5380c, 23);
    hh(a, b, c, d, x[1], 0xa4beea44, 4);
    hh(d, a, b, c, x[4], 0x4bdecfa9, 11);
    hh(c, d, a, b, x[7], 0xf6bb4b60, 16);
    hh(b, c, d, a, x[10], 0xbebfbc70, 23);
    hh(a, b, c, d, x[13], 0x289b7ec6, 4);
    hh(d, a, b, c, x[0], 0xeaa127fa, 11);
    hh(c, d, a, b, x[3], 0xd4ef3085, 16);
    hh(b, c, d, a, x[6], 0x04881d05, 23);
    hh(a, b, c, d, x[9], 0xd9d4d039, 4);
    hh(d, a, b, c, x[12], 0xe6db99e5, 11);
    hh(c, d, a, b, x[15], 0x1fa27cf8, 16);
    hh(b, c, d, a, x[2], 0xc4ac5665, 23);

    ii(a, b, c, d, x[0], 0xf4292244, 6);
    ii(d, a, b, c, x[7], 0x432aff97, 10);
    ii(c, d, a, b, x[14], 0xab9423a7, 15);
    ii(b, c, d, a, x[5], 0xfc93a039, 21);
    ii(a, b, c, d, x[12], 0x655b59c3, 6);
    ii(d, a, b, c, x[3], 0x8f0ccc92, 10);
    ii(c, d, a, b, x[10], 0xffeff47d, 15);
    ii(b, c, d, a, x[1], 0x85845dd1, 21);
    ii(a, b, c, d, x[8], 0x6fa87e4f, 6);
    ii(d, a, b, c, x[15], 0xfe2ce6e0, 10);
    ii(c, d, a, b, x[6], 0xa3014314, 15);
    ii(b, c, d, a, x[13], 0x4e0811a1, 21);
    ii(a, b, c, d, x[4], 0xf7537e82, 6);
    ii(d, a, b, c, x[11], 0xbd3af235, 10);
    ii(c, d, a, b, x[2], 0x2ad7d2bb, 15);
    ii(b, c, d, a, x[9], 0xeb86d391, 21);

    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
}

} // namespace quorvel
