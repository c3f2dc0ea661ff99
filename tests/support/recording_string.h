// A host string object for tests: an IString that logs every Get and Set it receives, so that
// export tests can assert which calls were made, in which order and how many times.
#ifndef QUORVEL_TESTS_SUPPORT_RECORDING_STRING_H
#define QUORVEL_TESTS_SUPPORT_RECORDING_STRING_H

#include "host_string.h"
#include "quorvel/quorvel.h"

#include <string>
#include <vector>

namespace quorvel::test {

// The shared log: one entry per call, "<name>.Get" or "<name>.Set".
using call_log = std::vector<std::string>;

class recording_string final : public IString {
public:
    recording_string(std::string name, call_log& log, std::string text = {})
        : name_(std::move(name))
        , log_(&log)
        , text_(std::move(text)) {}

    const char* Get() override {
        log_->push_back(name_ + ".Get");
        return text_.c_str();
    }
    void Set(const char* text) override {
        log_->push_back(name_ + ".Set");
        text_ = text;
        ++sets_;
    }

    const std::string& text() const { return text_; }
    int sets() const { return sets_; }

private:
    std::string name_;
    call_log* log_;
    std::string text_;
    int sets_ = 0;
};

// A plain host string without a log: the host program's own.
using ::host_string;

} // namespace quorvel::test

#endif // QUORVEL_TESTS_SUPPORT_RECORDING_STRING_H
