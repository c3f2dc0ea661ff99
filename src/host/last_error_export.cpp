// HttpLastError: why the calling thread's last request or digest failed.
#include "quorvel/quorvel.h"

#include "host/host_text.h"
#include "host/last_error.h"

extern "C" QUORVEL_API int QUORVEL_CALL HttpLastError(IString* message) {
    // The record is the thread's own and fixed in size: reading it allocates nothing, and a Set
    // that throws changes nothing of it.
    try {
        quorvel::write_text(message, quorvel::last_error::message());
    } catch (...) {
    }
    return static_cast<int>(quorvel::last_error::code());
}
