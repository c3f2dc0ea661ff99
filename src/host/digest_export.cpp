// StrToMD5: the one export that does no networking.
#include "digest/md5.h"
#include "host/answer_delivery.h"
#include "host/host_text.h"
#include "host/last_error.h"
#include "quorvel/quorvel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The host's text is digested where the host holds it, a piece at a time: each piece is searched
// for the terminating zero and then digested while it is still in the cache. Nothing else touches
// the host's object between its Get and the Set, so the bytes are those a copy would have taken,
// and a large text costs neither a copy nor the fresh memory to hold one.
constexpr std::size_t digest_piece = std::size_t(16) << 10;

QUORVEL_HOST_OBJECT_CALL std::string hex_digest(IString* input) {
    const char* next = input->Get();
    if (next == nullptr)
        throw quorvel::missing_host_text();
    quorvel::md5 digest;
    for (;;) {
        // memchr acts as if it read byte by byte and stopped at the first zero.
        const auto* zero = static_cast<const char*>(std::memchr(next, 0, digest_piece));
        const std::size_t size = zero != nullptr ? std::size_t(zero - next) : digest_piece;
        digest.update(next, static_cast<std::uint32_t>(size));
        if (zero != nullptr)
            break;
        next += size;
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
        hex = hex_digest(input);
    } catch (...) {
        quorvel::last_error::record(quorvel::outcome_of_thrown().why);
        quorvel::write_empty_text(output);
        return;
    }
    try {
        quorvel::write_text(output, hex);
        quorvel::last_error::record({});
    } catch (...) {
        quorvel::last_error::record({quorvel::failure_code::host_object_failed, {}});
    }
}
