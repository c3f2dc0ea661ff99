#include "remote_name.h"

#include "text/ascii.h"

namespace {

// Names that Windows gives to devices in every folder: "nul.txt" opens the null device and
// "COM1.log" a serial port, whatever the extension. Microsoft's "Naming Files, Paths, and
// Namespaces" lists them, the superscript digits (UTF-8) among them; CONIN$ and CONOUT$ are the
// console's, from CreateFile's documentation.
constexpr std::string_view device_names[] = {
    "CON",  "PRN",         "AUX",         "NUL",         "CONIN$",      "CONOUT$", "COM0",
    "COM1", "COM2",        "COM3",        "COM4",        "COM5",        "COM6",    "COM7",
    "COM8", "COM9",        "COM\xc2\xb9", "COM\xc2\xb2", "COM\xc2\xb3", "LPT0",    "LPT1",
    "LPT2", "LPT3",        "LPT4",        "LPT5",        "LPT6",        "LPT7",    "LPT8",
    "LPT9", "LPT\xc2\xb9", "LPT\xc2\xb2", "LPT\xc2\xb3",
};

// Windows compares the part before the first dot, its trailing spaces dropped ("con .txt").
bool is_device_name(std::string_view name) noexcept {
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    for (const std::string_view device : device_names) {
        if (quorvel::ascii::equals_ignoring_case(base, device))
            return true;
    }
    return false;
}

} // namespace

std::string_view last_path_segment(std::string_view target) noexcept {
    const std::string_view path = target.substr(0, target.find('?'));
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

const char* remote_name_refusal(std::string_view name) noexcept {
    if (name.empty() || name == "." || name == "..")
        return "path ends in no file name";
    for (const char c : name) {
        if (c == '/' || c == '\\')
            return "file name holds a '/' or '\\', which would name another folder";
        if (c == ':')
            return "file name holds a ':', which names a drive or a stream on Windows";
        if (quorvel::ascii::is_control(c))
            return "file name holds a control character";
    }
    if (is_device_name(name))
        return "file name is a device of Windows (CON, PRN, AUX, NUL, COM1, LPT1, ...)";
    return nullptr;
}
