// StrToMD5: the one export that does no networking.
#include "digest/md5.h"
#include "host/host_text.h"
#include "quorvel/quorvel.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// The digest's 32 hexadecimal digits; a 64-bit host can hand over more than one update call
// takes, so a longer message goes in pieces.
std::string hex_digest(const std::string& message) {
    quorvel::md5 digest;
    if (message.size() <= UINT32_MAX)
        return digest.encode(message.data(), static_cast<std::uint32_t>(message.size()))
            .to_string();
    digest.reset();
    const char* next = message.data();
    for (std::size_t left = message.size(); left > 0;) {
        const auto piece = static_cast<std::uint32_t>(left < UINT32_MAX ? left : UINT32_MAX);
        digest.update(next, piece);
        next += piece;
        left -= piece;
    }
    digest.finish();
    return digest.to_string();
}

} // namespace

extern "C" QUORVEL_API void QUORVEL_CALL StrToMD5(IString* input, IString* output) {
    // Nothing may be thrown into the host. When no digest can be made (no input text, out of
    // memory) the output is emptied: left as it was, an output that is also the input would hold
    // the input, which the host could take for a digest. A Set that throws is not retried.
    std::string hex;
    try {
        hex = hex_digest(quorvel::read_text(input));
    } catch (...) {
        quorvel::write_empty_text(output);
        return;
    }
    try {
        quorvel::write_text(output, hex);
    } catch (...) {
    }
}
