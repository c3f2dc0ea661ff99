/* What the plain C hosts share: a pass/fail tally printed line by line, and loading the DLL from
 * the path the build hands over. Each program includes it once. */
#ifndef QUORVEL_TESTS_WINDOWS_HOST_CHECKS_H
#define QUORVEL_TESTS_WINDOWS_HOST_CHECKS_H

#include <windows.h>

#include <stdio.h>
#include <string.h>

static int failures;

static void check(int ok, const char* what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok)
        ++failures;
}

/* LoadLibrary wants backslashes; the build hands over its own path spelling. */
static HMODULE load_library(const char* path) {
    char native[MAX_PATH];
    size_t i;
    if (strlen(path) >= sizeof native)
        return NULL;
    for (i = 0; path[i] != '\0'; ++i)
        native[i] = path[i] == '/' ? '\\' : path[i];
    native[i] = '\0';
    return LoadLibraryA(native);
}

#endif /* QUORVEL_TESTS_WINDOWS_HOST_CHECKS_H */
