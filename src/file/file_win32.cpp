// Files on Windows: handles from the wide-character calls, names converted from UTF-8 to UTF-16
// first, so a name in any script reaches the file system as it was written.
#include "file/file.h"
#include "text/ascii.h"
#include "text/quoted.h"

#include <windows.h>

#include <climits>
#include <string_view>

namespace quorvel::files {

namespace {

// The most bytes one ReadFile or WriteFile is asked for: their counts are 32-bit.
constexpr std::size_t largest_call = std::size_t(1) << 30;

// The attributes a file that replaces another takes from it: what the user set on it. Read-only
// is not among them: a read-only file is not replaced at all.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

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
    throw file_error("cannot " + doing + " " + quoted(name) + ": " + error_words(code),
                     static_cast<int>(code),
                     code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS);
}

// A refusal that is no system call's failure: "cannot DOING 'NAME': WHY".
[[noreturn]] void refuse(const std::string& doing, const std::string& name, const char* why,
                         DWORD code) {
    throw file_error("cannot " + doing + " " + quoted(name) + ": " + why, static_cast<int>(code));
}

// The names Windows gives its devices in every folder (NUL, CON, COM1, ... whatever follows a
// dot), and the \\.\ namespace of devices and pipes. Such a name is opened and written as it
// is, never replaced; asking about it any other way may open it (a pipe's opening is its
// client's connection).
constexpr std::string_view reserved_device_names[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",   "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2",   "LPT3",
    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CONIN$", "CONOUT$",
};
constexpr std::string_view device_namespace = "\\\\.\\";
constexpr std::string_view pipe_namespace = "\\\\.\\pipe\\";

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// What a device name names, or missing for any other name.
file_kind device_kind(std::string_view name) {
    std::string head(name.substr(0, pipe_namespace.size()));
    for (char& c : head)
        if (is_separator(c))
            c = '\\';
    if (ascii::starts_with_ignoring_case(head, pipe_namespace))
        return file_kind::fifo;
    if (ascii::starts_with_ignoring_case(head, device_namespace))
        return file_kind::character_device;
    std::size_t leaf = name.size();
    while (leaf > 0 && !is_separator(name[leaf - 1]) && name[leaf - 1] != ':')
        --leaf;
    std::string_view stem = name.substr(leaf);
    stem = stem.substr(0, stem.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    for (const std::string_view device : reserved_device_names)
        if (ascii::equals_ignoring_case(stem, device))
            return file_kind::character_device;
    return file_kind::missing;
}

// The UTF-8 form of a UTF-16 name the system gave.
std::string utf8_name(const std::wstring& wide, const std::string& asked) {
    if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX))
        fail("follow the links of", asked, ERROR_INVALID_NAME);
    const int length = static_cast<int>(wide.size());
    const int narrow_length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (narrow_length <= 0)
        fail("follow the links of", asked, ::GetLastError());
    std::string narrow(static_cast<std::size_t>(narrow_length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &narrow[0], narrow_length, nullptr,
                          nullptr);
    return narrow;
}

// A handle closed when it goes out of scope.
class handle_scope {
public:
    explicit handle_scope(HANDLE handle) noexcept
        : handle_(handle) {}
    ~handle_scope() {
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
    }
    handle_scope(const handle_scope&) = delete;
    handle_scope& operator=(const handle_scope&) = delete;
    HANDLE get() const noexcept { return handle_; }

private:
    HANDLE handle_;
};

// Whether a follow of links failed because they end nowhere or go round.
bool names_nothing(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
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
    , name_(std::move(other.name_))
    , stream_(other.stream_) {
    other.handle_ = no_handle;
}

file& file::operator=(file&& other) noexcept {
    if (this != &other) {
        release();
        handle_ = other.handle_;
        name_ = std::move(other.name_);
        stream_ = other.stream_;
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
    // A device or a pipe is not opened at all: opening one may do something (a pipe's opening
    // is its client's connection).
    const file_kind device = device_kind(name);
    if (device != file_kind::missing)
        refuse("read", name, what_it_is(device), ERROR_INVALID_FUNCTION);
    const std::wstring wide = wide_name("open", name);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        refuse("read", name, what_it_is(file_kind::folder), ERROR_INVALID_FUNCTION);
    // Others may go on reading and writing it: a file that changes while it is read is the
    // reader's to notice (its size).
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fail("open", name, ::GetLastError());
    file opened(reinterpret_cast<std::intptr_t>(handle), name);
    switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:
        return opened;
    case FILE_TYPE_CHAR:
        refuse("read", name, what_it_is(file_kind::character_device), ERROR_INVALID_FUNCTION);
    case FILE_TYPE_PIPE:
        refuse("read", name, what_it_is(file_kind::fifo), ERROR_INVALID_FUNCTION);
    default:
        refuse("read", name, what_it_is(file_kind::other), ERROR_INVALID_FUNCTION);
    }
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

file file::open_to_write(const std::string& name) {
    const HANDLE handle =
        ::CreateFileW(wide_name("open", name).c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fail("open", name, ::GetLastError());
    file opened(reinterpret_cast<std::intptr_t>(handle), name, true);
    // Found to be a device, it is a file on a disk after all: written as it is, it would keep
    // whatever it held past the body's end.
    if (::GetFileType(handle) == FILE_TYPE_DISK)
        refuse("write to", name, "is a file on a disk, not a device", ERROR_INVALID_FUNCTION);
    return opened;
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

void file::take_permissions_of(const std::string& like) {
    // ReplaceFileW keeps the replaced file's security descriptor; its attributes are given to
    // the new file here, as not every ReplaceFileW keeps them (Wine's does not). A new target
    // has what its folder gives every new file.
    const DWORD attributes = ::GetFileAttributesW(wide_name("examine", like).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return;
    FILE_BASIC_INFO facts{}; // times of zero: left as they are
    facts.FileAttributes = attributes & kept_attributes;
    if (facts.FileAttributes == 0)
        facts.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(native(handle_), FileBasicInfo, &facts, sizeof facts))
        fail("set the attributes of", name_, ::GetLastError());
}

void file::close() {
    const HANDLE handle = native(handle_);
    handle_ = no_handle;
    if (handle != INVALID_HANDLE_VALUE && !::CloseHandle(handle))
        fail("close", name_, ::GetLastError());
}

write_target find_write_target(const std::string& name) {
    const file_kind device = device_kind(name);
    if (device != file_kind::missing)
        return {name, device};
    const std::wstring wide = wide_name("write to", name);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_CANT_RESOLVE_FILENAME)
            refuse("write to", name, "a loop of symbolic links", code);
        // Nothing there, or a name the making of the new file will fail with its own reason.
        return {name, file_kind::missing};
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return {name, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? file_kind::folder
                                                                   : file_kind::regular};
    // A symbolic link or a junction: opened through it, the handle is the file at its end.
    const handle_scope opened(::CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (opened.get() == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_CANT_RESOLVE_FILENAME)
            refuse("write to", name, "a loop of symbolic links", code);
        if (names_nothing(code))
            refuse("write to", name, "a dangling symbolic link (it names no file)", code);
        fail("follow the links of", name, code);
    }
    switch (::GetFileType(opened.get())) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_PIPE:
        return {name, file_kind::fifo};
    default:
        return {name, file_kind::character_device};
    }
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!::GetFileInformationByHandle(opened.get(), &facts))
        fail("examine", name, ::GetLastError());
    if ((facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {name, file_kind::folder};
    const DWORD length =
        ::GetFinalPathNameByHandleW(opened.get(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (length == 0)
        fail("follow the links of", name, ::GetLastError());
    std::wstring final_name(length, L'\0');
    const DWORD written =
        ::GetFinalPathNameByHandleW(opened.get(), &final_name[0], length, FILE_NAME_NORMALIZED);
    if (written == 0 || written >= length)
        fail("follow the links of", name, written == 0 ? ::GetLastError() : ERROR_INVALID_NAME);
    final_name.resize(written);
    return {utf8_name(final_name, name), file_kind::regular};
}

std::string folder_part(const std::string& name) {
    const std::size_t separator = name.find_last_of("\\/");
    if (separator != std::string::npos)
        return name.substr(0, separator + 1);
    // "C:name" is a name in drive C's current folder.
    if (name.size() >= 2 && ascii::is_alpha(name[0]) && name[1] == ':')
        return name.substr(0, 2);
    return {};
}

void replace(const std::string& from, const std::string& to) {
    const std::string doing = "rename " + quoted(from) + " to";
    const std::wstring wide_from = wide_name(doing, from);
    const std::wstring wide_to = wide_name(doing, to);
    // ReplaceFileW keeps the replaced file's attributes, security descriptor and creation time;
    // with no file to replace, a plain rename.
    if (::ReplaceFileW(wide_to.c_str(), wide_from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                       nullptr, nullptr))
        return;
    const DWORD code = ::GetLastError();
    if (!names_nothing(code))
        fail(doing, to, code);
    if (!::MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING))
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
