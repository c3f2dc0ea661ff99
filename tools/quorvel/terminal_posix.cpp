// POSIX: isatty on the standard output descriptor.
#include "terminal.h"

#include <unistd.h>

bool standard_output_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}
