// Files on Windows: handles from the wide-character calls, names converted from UTF-8 to UTF-16
// first, so a name in any script reaches the file system as it was written.
#include "file/file.h"

#include <windows.h>

#include <climits>

namespace quorvel::files {

namespace {

// The most bytes one ReadFile or WriteFile is asked for: their counts are 32-bit.
constexpr std::size_t largest_call = std::size_t(1) << 30;

// The system's words for an error number, on one line, without the closing period and line end.
std::string error_words(DWORD code) {
    char text[512] = {};
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
    std::string words(text, length);
    while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == '.' ||
                              words.back() == ' '))
        words.pop_back();
    if (words.empty())
        words = "Windows error " + std::to_string(code);
    return words;
}

[[noreturn]] void fail(const std::string& doing, const std::string& name, DWORD code) {
    throw file_error("cannot " + doing + " '" + name + "': " + error_words(code),
                     static_cast<int>(code),
                     code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS);
}

// The UTF-16 form of a UTF-8 name; a name that is not UTF-8 is refused, never guessed at.
std::wstring wide_name(const std::string& doing, const std::string& name) {
    if (name.empty() || name.size() > static_cast<std::size_t>(INT_MAX))
        fail(doing, name, ERROR_INVALID_NAME);
    const int length = static_cast<int>(name.size());
    const int wide_length =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), length, nullptr, 0);
    if (wide_length <= 0)
        fail(doing, name, ::GetLastError());
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), length, &wide[0],
                          wide_length);
    return wide;
}

HANDLE native(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

file::~file() {
    release();
}

file::file(file&& other) noexcept
    : handle_(other.handle_)
    , name_(std::move(other.name_)) {
    other.handle_ = no_handle;
}

file& file::operator=(file&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        name_ = std::move(other.name_);
        other.handle_ = no_handle;
    }
    return *this;
}

void file::release() noexcept {
    if (handle_ != no_handle)
        ::CloseHandle(native(handle_));
    handle_ = no_handle;
}

file file::open_to_read(const std::string& name) {
    // Others may go on reading and writing it: a file that changes while it is read is the
    // reader's to notice (its size).
    const HANDLE handle = ::CreateFileW(wide_name("open", name).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fail("open", name, ::GetLastError());
    file opened(reinterpret_cast<std::intptr_t>(handle), name);
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        throw file_error("cannot read '" + name + "': not a regular file", ERROR_INVALID_FUNCTION);
    return opened;
}

file file::create_new(const std::string& name) {
    const HANDLE handle =
        ::CreateFileW(wide_name("create", name).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fail("create", name, ::GetLastError());
    return file(reinterpret_cast<std::intptr_t>(handle), name);
}

std::uint64_t file::size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(native(handle_), &size))
        fail("examine", name_, ::GetLastError());
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t file::read(char* into, std::size_t size) {
    const std::size_t asked = size < largest_call ? size : largest_call;
    DWORD got = 0;
    if (!::ReadFile(native(handle_), into, static_cast<DWORD>(asked), &got, nullptr))
        fail("read", name_, ::GetLastError());
    return got;
}

void file::write(const char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t asked = size < largest_call ? size : largest_call;
        DWORD put = 0;
        if (!::WriteFile(native(handle_), data, static_cast<DWORD>(asked), &put, nullptr))
            fail("write", name_, ::GetLastError());
        if (put == 0)
            fail("write", name_, ERROR_DISK_FULL);
        data += put;
        size -= put;
    }
}

void file::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        fail("seek in", name_, ERROR_NEGATIVE_SEEK);
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(native(handle_), to, nullptr, FILE_BEGIN))
        fail("seek in", name_, ::GetLastError());
}

void file::truncate() {
    seek(0);
    if (!::SetEndOfFile(native(handle_)))
        fail("truncate", name_, ::GetLastError());
}

void file::close() {
    const HANDLE handle = native(handle_);
    handle_ = no_handle;
    if (handle != INVALID_HANDLE_VALUE && !::CloseHandle(handle))
        fail("close", name_, ::GetLastError());
}

void replace(const std::string& from, const std::string& to) {
    const std::string doing = "rename '" + from + "' to";
    if (!::MoveFileExW(wide_name(doing, from).c_str(), wide_name(doing, to).c_str(),
                       MOVEFILE_REPLACE_EXISTING))
        fail(doing, to, ::GetLastError());
}

void remove(const std::string& name) noexcept {
    try {
        ::DeleteFileW(wide_name("remove", name).c_str());
    } catch (...) {
        // A name that cannot be converted names no file this library made.
    }
}

} // namespace quorvel::files
