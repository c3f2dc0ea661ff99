// Environment variables for tests that set what a host's environment would hold (a proxy), one
// file per platform: on Windows through the system's own calls, which the library reads.
#ifndef QUORVEL_TESTS_SUPPORT_ENVIRONMENT_H
#define QUORVEL_TESTS_SUPPORT_ENVIRONMENT_H

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

// The variable's value, nothing when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

// Sets the variable, or removes it when `value` is nothing.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

// Sets variables for its lifetime, and puts back what each held before when it ends.
class scoped_environment {
public:
    scoped_environment() = default;
    scoped_environment(const scoped_environment&) = delete;
    scoped_environment& operator=(const scoped_environment&) = delete;
    ~scoped_environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            set_environment_variable(it->first, it->second);
    }

    scoped_environment& set(const std::string& name, const std::optional<std::string>& value) {
        saved_.emplace_back(name, environment_variable(name));
        set_environment_variable(name, value);
        return *this;
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace quorvel::test

#endif // QUORVEL_TESTS_SUPPORT_ENVIRONMENT_H
