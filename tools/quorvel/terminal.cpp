#include "terminal.h"

#include "text/ascii.h"

#include <ostream>

namespace {

using quorvel::ascii::hex_digits;

void append_hex(std::string& out, const char* prefix, unsigned char byte) {
    out += prefix;
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0F];
}

} // namespace

std::string shown_on_terminal(const std::string& bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool c1_next = byte == 0xC2 && i + 1 < bytes.size() &&
                             static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
                             static_cast<unsigned char>(bytes[i + 1]) <= 0x9F;
        if (byte == '\t' || byte == '\n' || byte == '\r') {
            shown += bytes[i];
        } else if (byte < 0x20 || byte == 0x7F) {
            append_hex(shown, "\\x", byte);
        } else if (c1_next) {
            append_hex(shown, "\\u00", static_cast<unsigned char>(bytes[++i]));
        } else {
            shown += bytes[i];
        }
    }
    return shown;
}

void write_received(std::ostream& out, const std::string& bytes, bool terminal) {
    const std::string& shown = terminal ? shown_on_terminal(bytes) : bytes;
    out.write(shown.data(), static_cast<std::streamsize>(shown.size()));
}
