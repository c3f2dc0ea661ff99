// Small pieces of the program's English.
#ifndef QUORVEL_TOOLS_WORDING_H
#define QUORVEL_TOOLS_WORDING_H

#include <string>

// "1 second", "20 seconds": a count with its unit, singular for one.
inline std::string count_of(long long count, const std::string& unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

#endif // QUORVEL_TOOLS_WORDING_H
