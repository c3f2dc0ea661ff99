// The file that -O writes: the last segment of the URL's path, taken as curl takes it (the query
// left out, nothing percent-decoded), and refused when it could name anything but a new file in
// the current folder.
#ifndef QUORVEL_TOOLS_REMOTE_NAME_H
#define QUORVEL_TOOLS_REMOTE_NAME_H

#include <string_view>

// What follows the last '/' of a request target's path ("/a/b.txt?q" gives "b.txt").
std::string_view last_path_segment(std::string_view target) noexcept;

// Why `name` cannot be the file that -O writes, in words that follow "-O: the URL's ...", or
// nullptr when it can be. Refused: no name at all ("", ".", ".."); a '/' or '\' (another folder);
// a ':' (a drive or an NTFS stream); a control byte; and the device names of Windows (CON, PRN,
// AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with any extension, in any letter case), which are
// refused on every system so that a command line means the same wherever it runs.
const char* remote_name_refusal(std::string_view name) noexcept;

#endif // QUORVEL_TOOLS_REMOTE_NAME_H
