// StrToMD5: the one export that does no networking.
#include "digest/md5.h"
#include "host/host_text.h"
#include "quorvel/quorvel.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" QUORVEL_API void QUORVEL_CALL StrToMD5(IString* input, IString* output) {
    // Nothing may be thrown into the host; the only failure here is running out of memory, after
    // which the output is left as it was.
    try {
        const std::string message = quorvel::read_text(input);
        quorvel::md5 digest;
        std::string hex;
        if (message.size() <= UINT32_MAX) {
            hex = digest.encode(message.data(), static_cast<std::uint32_t>(message.size()))
                      .to_string();
        } else {
            // A 64-bit host can hand over more than one update call can take.
            digest.reset();
            const char* next = message.data();
            for (std::size_t left = message.size(); left > 0;) {
                const auto piece =
                    static_cast<std::uint32_t>(left < UINT32_MAX ? left : UINT32_MAX);
                digest.update(next, piece);
                next += piece;
                left -= piece;
            }
            digest.finish();
            hex = digest.to_string();
        }
        quorvel::write_text(output, hex);
    } catch (...) {
    }
}
