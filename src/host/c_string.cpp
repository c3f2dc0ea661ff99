#include "host/c_string.h"

#include <cstring>

const char* CString::Get() {
    return text_.c_str();
}

void CString::Set(const char* text) {
    text_.assign(text);
}

void CString::assign_until_nul(const std::string& text) {
    text_.assign(text.data(), std::strlen(text.c_str()));
}
