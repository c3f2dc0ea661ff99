/* Loading quorvel.dll starts Winsock for the process and unloading it stops it again.
 *
 * This program never starts Winsock itself, so whether a socket can be made tells whether the
 * library's start-up step is in effect: before LoadLibrary and after FreeLibrary socket() must
 * fail with WSANOTINITIALISED, in between it must succeed. Two load/unload rounds show that each
 * load is balanced by exactly one stop (a second WSAStartup or a missing WSACleanup would leave
 * the service running after FreeLibrary). Exit status 0 when every check held.
 *
 * Each round also fails a call on several threads of the host: each thread reads its own reason
 * from HttpLastError (none before its first call). Half of them end while the library is loaded
 * (their records go at the thread's detach), the others only after FreeLibrary (their records go
 * with the module), and every thread must end cleanly either way.
 *
 * `load_unload one-thread` makes that call on the loading thread alone, before each FreeLibrary:
 * its reason is its own, and after a reload none is left from the module before. It is the form
 * that runs where host threads are not reliable (32-bit Wine under qemu-user). */
/* winsock2.h must come before windows.h. */
#include <winsock2.h>

#include <windows.h>

#include "host_checks.h"
#include "istring_layout.h"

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

/* ---- Reasons on the host's threads ------------------------------------------------------------
 */

struct fixed_string {
    struct istring base;
    char text[600];
};

static const char* MEMBER_CALL fixed_get(struct istring* self) {
    return ((struct fixed_string*)self)->text;
}

static void MEMBER_CALL fixed_set(struct istring* self, const char* text) {
    struct fixed_string* s = (struct fixed_string*)self;
    snprintf(s->text, sizeof s->text, "%s", text);
}

static const struct istring_table fixed_table = {fixed_get, fixed_set};

static void fixed_init(struct fixed_string* s, const char* text) {
    s->base.table = &fixed_table;
    fixed_set(&s->base, text);
}

typedef int(__cdecl* http_request_function)(struct istring* method, struct istring* url,
                                            struct istring* headers, struct istring* data,
                                            int timeout_ms, struct istring* headers_out,
                                            struct istring* body_out);
typedef int(__cdecl* last_error_function)(struct istring* message);

enum { caller_count = 4 };

struct caller {
    http_request_function http_request;
    last_error_function last_error;
    HANDLE unloaded; /* set after FreeLibrary; the later half waits for it */
    int wait_for_unload;
    int fresh_code;  /* HttpLastError before the thread's first call: 0 */
    int failed_code; /* after a refused URL: 3 */
};

static DWORD WINAPI caller_thread(LPVOID argument) {
    struct caller* c = argument;
    struct fixed_string method, url, none, headers, body, message;
    fixed_init(&method, "GET");
    fixed_init(&url, "ftp://x/");
    fixed_init(&none, "");
    fixed_init(&headers, "stale");
    fixed_init(&body, "stale");
    fixed_init(&message, "stale");
    c->fresh_code = c->last_error(&message.base);
    if (c->http_request(&method.base, &url.base, &none.base, &none.base, 0, &headers.base,
                        &body.base) == -1)
        c->failed_code = c->last_error(&message.base);
    if (c->wait_for_unload)
        WaitForSingleObject(c->unloaded, 60000);
    return 0;
}

/* Starts the callers, waits for the first half to end, unloads, then lets the rest end. */
static void reasons_on_threads(HMODULE library) {
    struct caller callers[caller_count];
    HANDLE threads[caller_count];
    HANDLE unloaded = CreateEventA(NULL, TRUE, FALSE, NULL);
    http_request_function http_request =
        (http_request_function)(void (*)(void))GetProcAddress(library, "HttpRequest");
    last_error_function last_error =
        (last_error_function)(void (*)(void))GetProcAddress(library, "HttpLastError");
    int i;
    check(unloaded != NULL && http_request != NULL && last_error != NULL,
          "HttpRequest, HttpLastError and an event");
    if (unloaded == NULL || http_request == NULL || last_error == NULL)
        return;
    for (i = 0; i < caller_count; ++i) {
        callers[i].http_request = http_request;
        callers[i].last_error = last_error;
        callers[i].unloaded = unloaded;
        callers[i].wait_for_unload = i % 2;
        callers[i].fresh_code = -1;
        callers[i].failed_code = -1;
        threads[i] = CreateThread(NULL, 0, caller_thread, &callers[i], 0, NULL);
        check(threads[i] != NULL, "a caller thread starts");
    }
    for (i = 0; i < caller_count; ++i) {
        if (threads[i] != NULL && !callers[i].wait_for_unload)
            check(WaitForSingleObject(threads[i], 60000) == WAIT_OBJECT_0,
                  "a caller ends while the library is loaded");
    }
    /* The library's own reason on this thread is untouched by the callers'. */
    {
        struct fixed_string message;
        fixed_init(&message, "stale");
        check(last_error(&message.base) == 0, "the main thread has no reason of its own");
    }
    check(FreeLibrary(library) != 0, "FreeLibrary with callers still running");
    SetEvent(unloaded);
    for (i = 0; i < caller_count; ++i) {
        DWORD code = 1;
        if (threads[i] == NULL)
            continue;
        check(WaitForSingleObject(threads[i], 60000) == WAIT_OBJECT_0 &&
                  GetExitCodeThread(threads[i], &code) && code == 0,
              "a caller ends cleanly");
        check(callers[i].fresh_code == 0, "a caller has no reason before its first call");
        check(callers[i].failed_code == 3, "a caller reads its own reason: 3, URL refused");
        CloseHandle(threads[i]);
    }
    CloseHandle(unloaded);
}

/* The loading thread's own call and reason, then FreeLibrary: no thread of the host's. */
static void reason_on_this_thread(HMODULE library) {
    struct caller self;
    self.http_request =
        (http_request_function)(void (*)(void))GetProcAddress(library, "HttpRequest");
    self.last_error = (last_error_function)(void (*)(void))GetProcAddress(library, "HttpLastError");
    self.unloaded = NULL;
    self.wait_for_unload = 0;
    self.fresh_code = -1;
    self.failed_code = -1;
    check(self.http_request != NULL && self.last_error != NULL, "HttpRequest and HttpLastError");
    if (self.http_request == NULL || self.last_error == NULL)
        return;
    caller_thread(&self);
    check(self.fresh_code == 0, "no reason before the first call of a freshly loaded library");
    check(self.failed_code == 3, "the thread reads its own reason: 3, URL refused");
    check(FreeLibrary(library) != 0, "FreeLibrary");
}

int main(int argc, char** argv) {
    const int one_thread = argc > 1 && strcmp(argv[1], "one-thread") == 0;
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
        if (one_thread)
            reason_on_this_thread(library);
        else
            reasons_on_threads(library);
        check(GetModuleHandleA("quorvel.dll") == NULL, "the library is gone after FreeLibrary");
        check(try_socket() == WSANOTINITIALISED, "no socket after the library is unloaded");
    }
    return failures == 0 ? 0 : 1;
}
