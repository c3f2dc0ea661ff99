// How every export moves text across the host boundary.
#ifndef QUORVEL_HOST_HOST_TEXT_H
#define QUORVEL_HOST_HOST_TEXT_H

#include "quorvel/quorvel.h"

#include <exception>
#include <string>

// A host's string objects come from any compiler, C included, and carry no type information of
// this library's run-time; the undefined-behaviour sanitizer's check of an object's dynamic type
// therefore cannot apply to calls on them.
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEL_HOST_OBJECT_CALL __attribute__((no_sanitize("vptr")))
#else
#define QUORVEL_HOST_OBJECT_CALL
#endif

namespace quorvel {

// A host object whose Get handed back no text at all; the export ends as a failure.
struct missing_host_text : std::exception {
    const char* what() const noexcept override { return "host text missing"; }
};

// One IString::Get, copied at once up to the zero byte; the host's pointer is never kept.
// Throws missing_host_text for a null pointer.
QUORVEL_HOST_OBJECT_CALL inline std::string read_text(IString* text) {
    const char* held = text->Get();
    if (held == nullptr)
        throw missing_host_text();
    return std::string(held);
}

// One IString::Set with the zero-terminated content of a string or a body buffer; a zero byte
// inside cuts the text there.
template <class Text>
QUORVEL_HOST_OBJECT_CALL inline void write_text(IString* target, const Text& text) {
    target->Set(text.c_str());
}

// One IString::Set with a zero-terminated text of the library's own.
QUORVEL_HOST_OBJECT_CALL inline void write_text(IString* target, const char* text) {
    target->Set(text);
}

// One IString::Set("") that nothing the host's object throws gets past.
QUORVEL_HOST_OBJECT_CALL inline void write_empty_text(IString* target) noexcept {
    try {
        target->Set("");
    } catch (...) {
    }
}

} // namespace quorvel

#endif // QUORVEL_HOST_HOST_TEXT_H
