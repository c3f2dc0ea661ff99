#include "host/c_string.h"

#include <cstring>

const char* CString::Get() {
    return text_.c_str();
}

void CString::Set(const char* text) {
    // The host calls this; an exception would unwind through the host's own frames.
    try {
        if (text == nullptr)
            text_.clear();
        else
            text_.assign(text);
    } catch (...) {
        text_.clear();
    }
}

void CString::assign_until_nul(std::string_view text) {
    const void* zero = std::memchr(text.data(), 0, text.size());
    text_.assign(text.data(),
                 zero != nullptr ? static_cast<const char*>(zero) - text.data() : text.size());
}
