// Module-wide state and the module's load and unload steps.
#ifndef QUORVEL_HOST_MODULE_H
#define QUORVEL_HOST_MODULE_H

#include <string>

class CString;

namespace quorvel {

// The body of the latest HttpPostRequest, all its bytes (empty after a result of 0 or -1).
// Unguarded: HttpPostRequest and HttpLastPostGet must not run on two threads at once.
extern std::string LastPostResult;

// The one CString that HttpLastPostGet returns. Created at the first call, so that its
// destruction is registered after every load step and runs first at unload.
CString& last_post_string();

} // namespace quorvel

#endif // QUORVEL_HOST_MODULE_H
