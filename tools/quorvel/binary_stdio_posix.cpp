// POSIX streams make no difference between text and bytes: nothing to do.
#include "binary_stdio.h"

void use_binary_stdio() {}
