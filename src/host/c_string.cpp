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

void CString::assign_until_nul(const std::string& text) {
    text_.assign(text.data(), std::strlen(text.c_str()));
}
