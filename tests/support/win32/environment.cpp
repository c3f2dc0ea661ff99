/*
 * Reads and sets this process's environment variables through the Win32 ANSI calls; a variable
 * that is not set reads as nullopt, and setting nullopt removes it.
 */
#include "support/environment.h"

#include <windows.h>

#include <vector>

namespace quorvel::test {

std::optional<std::string> environment_variable(const std::string& name) {
    // The size asked for here counts the terminating null.
    const DWORD size = GetEnvironmentVariableA(name.c_str(), nullptr, 0);
    if (size == 0)
        return std::nullopt;
    std::vector<char> value(size);
    const DWORD written = GetEnvironmentVariableA(name.c_str(), value.data(), size);
    return std::string(value.data(), written);
}

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

} // namespace quorvel::test
