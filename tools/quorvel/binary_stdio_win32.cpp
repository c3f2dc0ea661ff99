// The Windows C library turns LF into CR LF on output and stops input at a Ctrl-Z in text mode;
// binary mode passes bytes through.
#include "binary_stdio.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>

void use_binary_stdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}
