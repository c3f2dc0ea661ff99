/*
 * Reads the library's per-thread reason for the call just made, then turns it into the program's
 * exit code and at most one line on standard error.
 */
#include "call_reason.h"

#include "commands.h"
#include "host_string.h"

#include "quorvel/quorvel.h"

#include <ostream>

call_reason call_reason::of_last_call() {
    host_string message;
    call_reason why;
    why.code = HttpLastError(&message);
    why.message = message.text();
    return why;
}

bool call_reason::answered() const {
    return code == QUORVEL_OK || code == QUORVEL_E_TEXT_CUT_AT_ZERO;
}

int exit_code_of(int result, const call_reason& why) {
    if (why.answered())
        return exit_ok;
    // No usable answer: a result of 0 means none began in time, any other result counts as a
    // failed request.
    return result == 0 ? exit_no_answer : exit_request_failed;
}

void report(const call_reason& why, std::ostream& err) {
    if (why.code == QUORVEL_E_TEXT_CUT_AT_ZERO)
        err << "quorvel: warning: " << why.message << '\n';
    else if (!why.answered())
        err << "quorvel: " << why.message << '\n';
}
