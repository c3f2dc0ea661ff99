/*
 * Keeps the calling thread's last failure code and message in its fixed-size record. record asks
 * for a writable record only when a failure is to be kept, uses fixed words for a failure without
 * a message, and cuts long text; code and message read whatever record the thread reads now.
 */
#include "host/last_error.h"

#include "host/thread_record.h"

#include <cstring>

namespace quorvel::last_error {
namespace {

// Words for a failure that came without its own message.
const char* fixed_words(failure_code code) {
    switch (code) {
    case failure_code::out_of_memory:
        return lost_record.message;
    case failure_code::internal:
        return "Internal failure";
    case failure_code::host_object_failed:
        return "The host's string object failed";
    default:
        return "Failure";
    }
}

} // namespace

void record(const failure& why) noexcept {
    // A success on a thread without a record gets none made, and writing stops at null.
    record_of_thread* const last = writable_record(why.code != failure_code::none);
    if (last == nullptr)
        return;
    last->code = why.code;
    const char* text = why.message.c_str();
    std::size_t size = why.message.size();
    if (why.code == failure_code::none) {
        size = 0;
    } else if (size == 0) {
        text = fixed_words(why.code);
        size = std::strlen(text);
    }
    // A 600-byte message keeps 511 bytes, with the zero at message[511], which the array's extra
    // byte holds.
    if (size > longest_message)
        size = longest_message;
    std::memcpy(last->message, text, size);
    last->message[size] = '\0';
}

failure_code code() noexcept {
    return readable_record().code;
}

const char* message() noexcept {
    return readable_record().message;
}

} // namespace quorvel::last_error
