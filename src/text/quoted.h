// A text from outside (a file name, a server's words) as it stands inside a one-line message.
#ifndef QUORVEL_TEXT_QUOTED_H
#define QUORVEL_TEXT_QUOTED_H

#include "text/ascii.h"

#include <string>
#include <string_view>

namespace quorvel {

// `text` in single quotes, with every control byte and the quote written as \xHH: nothing in it
// can end the message's line, close the quote early or reach a terminal as a control sequence.
// Bytes from 0x80 up stay as they are, so a UTF-8 name reads as it was written; so does the
// backslash, so a Windows path reads as a Windows path.
inline std::string quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (ascii::is_control(c) || c == '\'') {
            const auto byte = static_cast<unsigned char>(c);
            out += "\\x";
            out += ascii::hex_digits[byte >> 4];
            out += ascii::hex_digits[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out + "'";
}

} // namespace quorvel

#endif // QUORVEL_TEXT_QUOTED_H
