// Whether standard output is a terminal, and how bytes from a server are shown on one.
#ifndef QUORVEL_TOOLS_TERMINAL_H
#define QUORVEL_TOOLS_TERMINAL_H

#include <iosfwd>
#include <string>

// True when standard output is a terminal (a console on Windows), not a file or pipe.
bool standard_output_is_terminal();

// `bytes` as they may be shown on a terminal: a server's control characters must not reach it,
// where an escape sequence could retitle the window, move the cursor or rewrite what is shown.
// Tab, LF and a CR before an LF stay; every other C0 control character (a CR alone, which would
// let the rest of a line overwrite its start, among them) and DEL becomes "\xHH". The C1
// controls, which some terminals obey, are escaped in both forms: a raw byte 0x80 to 0x9F that is
// not part of a well-formed UTF-8 sequence becomes "\xHH" (0x9B alone is CSI), and U+0080 to
// U+009F in UTF-8 (C2 80 to C2 9F) becomes "\u00HH". All other bytes, UTF-8 text included, pass
// unchanged.
std::string shown_on_terminal(const std::string& bytes);

// Writes a server's bytes (header text, a body) to `out`: shown_on_terminal when `terminal`,
// otherwise byte for byte.
void write_received(std::ostream& out, const std::string& bytes, bool terminal);

#endif
