// The library's own host string: the object HttpLastPostGet hands out.
#ifndef QUORVEL_HOST_C_STRING_H
#define QUORVEL_HOST_C_STRING_H

#include "quorvel/quorvel.h"

#include <string>
#include <string_view>

// Holds one byte string. Its table has exactly IString's two entries, so any host can read it.
class CString final : public IString {
public:
    CString() = default;
    ~CString() = default;
    CString(const CString&) = delete;
    CString& operator=(const CString&) = delete;

    // Valid until the text next changes or the object is destroyed.
    const char* Get() override;
    // Keeps the bytes up to the first zero byte; a null pointer counts as empty text, and so
    // does a text too long for memory. Never throws.
    void Set(const char* text) override;

    // Library side: replaces the text with `text` up to its first zero byte.
    void assign_until_nul(std::string_view text);

private:
    std::string text_;
};

#endif // QUORVEL_HOST_C_STRING_H
