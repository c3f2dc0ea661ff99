// The host program's own string object, as any host application would write one.
#ifndef QUORVEL_TOOLS_HOST_STRING_H
#define QUORVEL_TOOLS_HOST_STRING_H

#include "quorvel/quorvel.h"

#include <string>
#include <utility>

class host_string final : public IString {
public:
    explicit host_string(std::string text = {})
        : text_(std::move(text)) {}
    const char* Get() override { return text_.c_str(); }
    void Set(const char* text) override { text_ = text; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

#endif // QUORVEL_TOOLS_HOST_STRING_H
