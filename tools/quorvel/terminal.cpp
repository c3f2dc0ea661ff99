#include "terminal.h"

#include "text/ascii.h"

#include <ostream>

namespace {

using quorvel::ascii::hex_digits;

void append_hex(std::string& out, const char* prefix, unsigned char byte) {
    out += prefix;
    // The high four bits give the first digit and the low four the second: 0x1B gives the prefix,
    // '1', then the digit for 11.
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0F];
}

bool is_continuation(unsigned char byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// The length of the well-formed UTF-8 sequence that begins `left` bytes at `at` (RFC 3629 §4: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0 when none begins there.
std::size_t utf8_length(const unsigned char* at, std::size_t left) {
    const unsigned char lead = at[0];
    std::size_t length = 0;
    // The second byte's range narrows for some leads: E0 needs A0 to BF (no overlong form), ED
    // needs 80 to 9F (no surrogates), F0 needs 90 to BF, and F4 needs 80 to 8F (nothing above
    // U+10FFFF).
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    // Short-circuit order matters: at[1] is read only when `length` is at least 2 and that many
    // bytes are left.
    if (length == 0 || left < length || at[1] < second_low || at[1] > second_high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(at[i]))
            return 0;
    }
    return length;
}

} // namespace

std::string shown_on_terminal(const std::string& bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char byte = data[i];
        if (byte < 0x80) {
            // A lone CR is escaped so that it cannot move the cursor back over the line shown.
            const bool line_end =
                byte == '\n' || (byte == '\r' && i + 1 < size && data[i + 1] == '\n');
            if (byte == '\t' || line_end || (byte >= 0x20 && byte != 0x7F))
                shown += static_cast<char>(byte);
            else
                append_hex(shown, "\\x", byte);
            continue;
        }
        const std::size_t length = utf8_length(data + i, size - i);
        // C2 followed by 80 to 9F encodes U+0080 to U+009F; its second byte is the code point's
        // low byte.
        if (length == 2 && byte == 0xC2 && data[i + 1] <= 0x9F) {
            append_hex(shown, "\\u00", data[i + 1]); // U+0080 to U+009F, the C1 controls
        } else if (length != 0) {
            shown.append(bytes, i, length);
        } else if (byte <= 0x9F) {
            append_hex(shown, "\\x", byte); // a raw C1 control outside any sequence
        } else {
            shown += static_cast<char>(byte);
            continue;
        }
        // This skips the rest of the sequence, including the second byte of an escaped C1 control.
        if (length != 0)
            i += length - 1;
    }
    return shown;
}

void write_received(std::ostream& out, const std::string& bytes, bool terminal) {
    // A terminal gets the escaped copy, whose life the const reference extends; otherwise the
    // reference is to `bytes` itself.
    const std::string& shown = terminal ? shown_on_terminal(bytes) : bytes;
    out.write(shown.data(), static_cast<std::streamsize>(shown.size()));
}
