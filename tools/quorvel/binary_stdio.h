// Standard input and output carry bytes as they are: bodies go out byte for byte and md5 digests
// exactly what it reads.
#ifndef QUORVEL_TOOLS_BINARY_STDIO_H
#define QUORVEL_TOOLS_BINARY_STDIO_H

void use_binary_stdio();

#endif // QUORVEL_TOOLS_BINARY_STDIO_H
