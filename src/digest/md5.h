// MD5 message digest (RFC 1321) over bytes, and its rendering as 32 lowercase hex digits.
//
// Incremental: reset, any number of updates of any sizes, then finish. encode does all three for
// one whole message and returns the object, so that to_string can follow in the same expression:
//     std::string hex = quorvel::md5().encode(bytes, length).to_string();
#ifndef QUORVEL_DIGEST_MD5_H
#define QUORVEL_DIGEST_MD5_H

#include <cstdint>
#include <string>

namespace quorvel {

class md5 {
public:
    md5() { reset(); }
    virtual ~md5() = default;

    md5(const md5&) = default;
    md5& operator=(const md5&) = default;

    // Starts a new message: zero digest, buffer and count, RFC 1321 initial chaining values.
    void reset();

    // Feeds `length` bytes. Whole 64-byte blocks are compressed in place from `bytes`; only the
    // tail of an incomplete block is kept in `buffer`.
    void update(const void* bytes, std::uint32_t length);

    // Appends the pad and the 64-bit bit length, and stores the digest. Call reset before reuse.
    void finish();

    // reset, update (skipped for an empty message), finish; returns *this.
    md5& encode(const void* bytes, std::uint32_t length);

    // The digest as 32 lowercase hex digits, two per byte in output order.
    std::string to_string() const;

protected:
    // The compression function: folds one 64-byte block into the chaining values A, B, C, D.
    static void transform(const unsigned char* block, std::uint32_t (&chain)[4]);

    unsigned char digest[16];
    std::uint32_t state[4];
    // Bytes fed since reset as one 64-bit number: count[0] low word, count[1] high word.
    std::uint32_t count[2];
    // The bytes of the incomplete block: count[0] % 64 of them are in use.
    unsigned char buffer[64];
};

} // namespace quorvel

#endif // QUORVEL_DIGEST_MD5_H
