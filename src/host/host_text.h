// How every export moves text across the host boundary.
#ifndef QUORVEL_HOST_HOST_TEXT_H
#define QUORVEL_HOST_HOST_TEXT_H

#include "quorvel/quorvel.h"

#include <string>

namespace quorvel {

// One IString::Get, copied at once up to the zero byte; the host's pointer is never kept.
inline std::string read_text(IString* text) {
    return std::string(text->Get());
}

// One IString::Set with the zero-terminated content; a zero byte inside cuts the text there.
inline void write_text(IString* target, const std::string& text) {
    target->Set(text.c_str());
}

} // namespace quorvel

#endif // QUORVEL_HOST_HOST_TEXT_H
