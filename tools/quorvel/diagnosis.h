// Why a request gave no answer: the program's own probe after the call, since the library hands
// back only 0 or -1.
#ifndef QUORVEL_TOOLS_DIAGNOSIS_H
#define QUORVEL_TOOLS_DIAGNOSIS_H

#include "target.h"

#include <chrono>
#include <string>

// The likely cause of `result` (0 or -1) of a request to `where` that took `took`, as one line
// without the program's name. For -1 it checks the path, resolves the name and tries a TCP
// connection itself, and for https the TLS handshake, whose refusal it names as the TLS backend
// words it ("SSL certificate problem: certificate has expired"); for 0 it tells a wait that ran
// out from an unusable status line by the time.
std::string explain_failure(const target& where, int result,
                            std::chrono::steady_clock::duration took);

// The same for HttpRequest, whose -1 also stands for an answer cut short, and whose wait for an
// answer ends after `limit`.
std::string explain_request_failure(const target& where, int result,
                                    std::chrono::steady_clock::duration took,
                                    std::chrono::duration<double> limit);

#endif // QUORVEL_TOOLS_DIAGNOSIS_H
