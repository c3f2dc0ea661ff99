// The few dlfcn calls the tests make, over LoadLibrary, so that tests which load the library as
// a host does build unchanged for Windows. Only the Windows test programs see this header.
#ifndef QUORVEL_TESTS_SUPPORT_WIN32_DLFCN_H
#define QUORVEL_TESTS_SUPPORT_WIN32_DLFCN_H

// winsock2.h must come before windows.h, should a test include both.
#include <winsock2.h>

#include <windows.h>

#include <string>

#define RTLD_LAZY 0
#define RTLD_NOW 0
#define RTLD_LOCAL 0
#define RTLD_GLOBAL 0

// A module handle, or null. LoadLibrary wants backslashes; the build hands over forward ones.
inline void* dlopen(const char* path, int) {
    std::string native(path);
    for (char& c : native) {
        if (c == '/')
            c = '\\';
    }
    return reinterpret_cast<void*>(LoadLibraryA(native.c_str()));
}

inline void* dlsym(void* module, const char* name) {
    // A generic function pointer; callers cast it to the export's real type.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

inline int dlclose(void* module) {
    return FreeLibrary(static_cast<HMODULE>(module)) ? 0 : 1;
}

// The Windows error number of the latest failure, as text (FormatMessage would need a locale).
inline const char* dlerror() {
    thread_local std::string text;
    text = "Windows error " + std::to_string(GetLastError());
    return text.c_str();
}

#endif // QUORVEL_TESTS_SUPPORT_WIN32_DLFCN_H
