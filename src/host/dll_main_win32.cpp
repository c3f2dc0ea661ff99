// The DLL's entry point. Windows calls it under the loader lock, where network calls are not
// allowed (a close_notify would run Schannel, a close may wait on Winsock), and it runs before
// the C++ runtime destroys the module's objects, so the idle connections are let go here,
// without a byte sent:
// - FreeLibrary (reserved is null): each kept socket is closed (the system ends the TCP
//   connection after the call; the server sees it closed without close_notify, as TLS allows for
//   an idle connection);
// - process exit (reserved is not null): nothing at all; other threads are gone and the system
//   closes every handle of the process.
#include "connection/idle_connections.h"
#include "host/thread_record.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // A thread that ends gives back its HttpLastError record (the records of threads still
    // running go when the module's objects are destroyed, after this call).
    if (reason == DLL_THREAD_DETACH)
        quorvel::last_error::end_thread_record();
    if (reason == DLL_PROCESS_DETACH) {
        quorvel::idle_connections::leave(reserved == nullptr
                                             ? quorvel::idle_connections::departure::quiet
                                             : quorvel::idle_connections::departure::nothing);
    }
    return TRUE;
}
