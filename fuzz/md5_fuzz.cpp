// The MD5 digest of arbitrary bytes, fed in pieces whose sizes come from the input, against
// OpenSSL's MD5 of the same bytes; encode of the whole message and the hex text must agree too.
//
// Input: byte 0 seeds the piece sizes (a small generator, so runs of 0, 1, 63, 64 and 65 byte
// pieces all occur); the rest is the message.
#include "digest/md5.h"
#include "fuzz_check.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::string openssl_md5_hex(const unsigned char* bytes, std::size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    FUZZ_CHECK(EVP_Digest(bytes, length, digest, &digest_length, EVP_md5(), nullptr) == 1);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < digest_length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::uint32_t seed = data[0] * 2654435761u + 1;
    const unsigned char* message = data + 1;
    const std::size_t length = size - 1;
    const std::string expected = openssl_md5_hex(message, length);

    quorvel::md5 whole;
    FUZZ_CHECK(whole.encode(message, static_cast<std::uint32_t>(length)).to_string() == expected);

    quorvel::md5 pieces;
    pieces.reset();
    std::size_t fed = 0;
    while (fed < length) {
        seed = seed * 1103515245u + 12345u;
        static const std::size_t sizes[] = {0, 1, 2, 7, 55, 56, 63, 64, 65, 127, 128, 200};
        std::size_t piece = sizes[(seed >> 16) % (sizeof sizes / sizeof sizes[0])];
        if (piece > length - fed)
            piece = length - fed;
        pieces.update(message + fed, static_cast<std::uint32_t>(piece));
        fed += piece;
    }
    pieces.finish();
    const std::string text = pieces.to_string();
    FUZZ_CHECK(text == expected);
    FUZZ_CHECK(text.size() == 32);
    return 0;
}
