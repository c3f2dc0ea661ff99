// How a request went, as the library itself says: HttpLastError's reason for the one call just
// made on this thread. The program adds no guess of its own.
#ifndef QUORVEL_TOOLS_CALL_REASON_H
#define QUORVEL_TOOLS_CALL_REASON_H

#include <iosfwd>
#include <string>

struct call_reason {
    int code = 0;        // the reason code (quorvel.h lists them), 0 when the call succeeded
    std::string message; // one line, empty for 0

    // Read right after the call, on the thread that made it.
    static call_reason of_last_call();

    // The call brought an answer: the library names no failure, or only a text that the host's
    // copy ends at a zero byte. A server that sends the status 0 or -1 itself has answered too,
    // though the result alone would not tell it from a failure.
    bool answered() const;
};

// The exit code of a request export's `result`, told by its reason as well.
int exit_code_of(int result, const call_reason& why);

// Writes the reason on `err` as one line after the program's name: why a call failed, or a
// warning that a text was cut at a zero byte. Nothing for a call that fully succeeded.
void report(const call_reason& why, std::ostream& err);

#endif // QUORVEL_TOOLS_CALL_REASON_H
