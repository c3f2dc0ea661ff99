// A property check for the fuzz targets: prints what broke and aborts, so that libFuzzer keeps
// the input that showed it. Checks stay on in every build type.
#ifndef QUORVEL_FUZZ_FUZZ_CHECK_H
#define QUORVEL_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

#endif // QUORVEL_FUZZ_FUZZ_CHECK_H
