// Whether standard output is a terminal, and how bytes from a server are shown on one.
#ifndef QUORVEL_TOOLS_TERMINAL_H
#define QUORVEL_TOOLS_TERMINAL_H

#include <iosfwd>
#include <string>

// True when standard output is a terminal (a console on Windows), not a file or pipe.
bool standard_output_is_terminal();

// `bytes` as they may be shown on a terminal: a server's control characters must not reach it,
// where an escape sequence could retitle the window, move the cursor or rewrite what is shown.
// Tab, LF and CR stay; every other C0 control character and DEL becomes "\xHH", and a C1 control
// in UTF-8 form (C2 80 to C2 9F, which some terminals obey) becomes "\u00HH". All other bytes,
// UTF-8 text included, pass unchanged.
std::string shown_on_terminal(const std::string& bytes);

// Writes a server's bytes (header text, a body) to `out`: shown_on_terminal when `terminal`,
// otherwise byte for byte.
void write_received(std::ostream& out, const std::string& bytes, bool terminal);

#endif
