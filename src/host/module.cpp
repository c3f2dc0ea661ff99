// Load and unload. Objects of one translation unit are constructed in the order they are defined
// and destroyed in the reverse order, which gives the module's sequence:
//   load:   socket service, timer resolution, LastPostResult
//   unload: the CString of HttpLastPostGet (if ever made), LastPostResult, timer, socket service
#include "host/module.h"

#include "host/c_string.h"
#include "socket/platform.h"

namespace quorvel {
namespace {

struct socket_service_session {
    socket_service_session() { platform::start_socket_service(); }
    ~socket_service_session() { platform::stop_socket_service(); }
    socket_service_session(const socket_service_session&) = delete;
    socket_service_session& operator=(const socket_service_session&) = delete;
};

struct timer_resolution_session {
    timer_resolution_session() { platform::raise_timer_resolution(); }
    ~timer_resolution_session() { platform::restore_timer_resolution(); }
    timer_resolution_session(const timer_resolution_session&) = delete;
    timer_resolution_session& operator=(const timer_resolution_session&) = delete;
};

const socket_service_session socket_service;
const timer_resolution_session timer_resolution;

} // namespace

std::string LastPostResult;

CString& last_post_string() {
    // A function-local static registers its destructor when first constructed, after all of the
    // above, so unload destroys it before LastPostResult.
    static CString result;
    return result;
}

} // namespace quorvel
