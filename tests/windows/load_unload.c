/* Loading quorvel.dll starts Winsock for the process and unloading it stops it again.
 *
 * This program never starts Winsock itself, so whether a socket can be made tells whether the
 * library's start-up step is in effect: before LoadLibrary and after FreeLibrary socket() must
 * fail with WSANOTINITIALISED, in between it must succeed. Two load/unload rounds show that each
 * load is balanced by exactly one stop (a second WSAStartup or a missing WSACleanup would leave
 * the service running after FreeLibrary). Exit status 0 when every check held. */
/* winsock2.h must come before windows.h. */
#include <winsock2.h>

#include <windows.h>

#include "host_checks.h"

#include <stdio.h>
#include <string.h>

/* 0 when a socket could be made (it is closed at once), else the Winsock error number. */
static int try_socket(void) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return WSAGetLastError();
    closesocket(s);
    return 0;
}

int main(void) {
    int round;
    check(try_socket() == WSANOTINITIALISED, "no socket before the library is loaded");

    for (round = 1; round <= 2; ++round) {
        HMODULE library = load_library(QUORVEL_LIBRARY_PATH);
        check(library != NULL, "LoadLibrary quorvel.dll");
        if (library == NULL) {
            printf("LoadLibrary error %lu\n", (unsigned long)GetLastError());
            return 1;
        }
        check(try_socket() == 0, "a socket while the library is loaded");
        check(FreeLibrary(library) != 0, "FreeLibrary");
        check(GetModuleHandleA("quorvel.dll") == NULL, "the library is gone after FreeLibrary");
        check(try_socket() == WSANOTINITIALISED, "no socket after the library is unloaded");
    }
    return failures == 0 ? 0 : 1;
}
