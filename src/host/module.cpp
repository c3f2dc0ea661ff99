// Load and unload. Objects of one translation unit are constructed in the order they are defined
// and destroyed in the reverse order, which gives the module's sequence:
//   load:   the last POST's lock, socket service, timer resolution, LastPostResult
//   unload: the CString of HttpLastPostGet (if ever made), LastPostResult, timer, socket service
#include "host/module.h"

#include "host/c_string.h"
#include "process/process.h"
#include "socket/platform.h"

#include <mutex>
#include <utility>

namespace quorvel {
namespace {

struct socket_service_hold {
    socket_service_hold() { platform::start_socket_service(); }
    ~socket_service_hold() { platform::stop_socket_service(); }
    socket_service_hold(const socket_service_hold&) = delete;
    socket_service_hold& operator=(const socket_service_hold&) = delete;
};

struct timer_resolution_hold {
    timer_resolution_hold() { platform::raise_timer_resolution(); }
    ~timer_resolution_hold() { platform::restore_timer_resolution(); }
    timer_resolution_hold(const timer_resolution_hold&) = delete;
    timer_resolution_hold& operator=(const timer_resolution_hold&) = delete;
};

// Guards LastPostResult and the CString of HttpLastPostGet (a fork's child may take it too).
// Defined before every other object of the module, it is made before them and destroyed after
// them: no load or unload step can meet it unmade or gone.
process::fork_safe_mutex last_post_lock;

const socket_service_hold socket_service;
const timer_resolution_hold timer_resolution;

CString& last_post_string() {
    // A function-local static registers its destructor when first constructed, after all of the
    // above, so unload destroys it before LastPostResult.
    static CString result;
    return result;
}

} // namespace

post_body& post_body::operator=(std::string_view text) {
    bytes_.clear();
    bytes_.expect(text.size());
    bytes_.append(text.data(), text.size());
    return *this;
}

void post_body::swap(body_buffer& body) noexcept {
    std::swap(bytes_, body);
}

post_body LastPostResult;

void store_last_post(body_buffer& body) noexcept {
    const std::lock_guard<process::fork_safe_mutex> hold(last_post_lock);
    LastPostResult.swap(body);
}

void clear_last_post() noexcept {
    const std::lock_guard<process::fork_safe_mutex> hold(last_post_lock);
    LastPostResult.clear();
}

CString& refresh_last_post_string() noexcept {
    CString& last = last_post_string();
    const std::lock_guard<process::fork_safe_mutex> hold(last_post_lock);
    try {
        // The host reads the body only as far as its first zero byte.
        last.assign_until_nul(LastPostResult.view());
    } catch (...) {
        last.Set("");
    }
    return last;
}

} // namespace quorvel
