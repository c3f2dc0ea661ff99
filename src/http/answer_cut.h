// The failure of an answer that ended before the end its own framing announced.
//
// A body with a Content-Length or chunked framing says where it ends; when the connection ends
// first (the peer closed or reset it, or a receive failed), what arrived is only part of the
// answer and must not pass for the whole. The same holds for a body read to the close of a
// stream that reports it was cut off. http/message_framing.h has the rule.
#ifndef QUORVEL_HTTP_ANSWER_CUT_H
#define QUORVEL_HTTP_ANSWER_CUT_H

#include "failure/failure.h"

#include <string>

namespace quorvel {

// code() says what cut it (the peer's close, a stream cut off, a time limit); what() which end
// was missed.
class answer_cut : public failed {
public:
    explicit answer_cut(const std::string& what)
        : failed(failure_code::partial_answer, what) {}
    answer_cut(failure_code why, const std::string& what)
        : failed(why, what) {}
};

} // namespace quorvel

#endif // QUORVEL_HTTP_ANSWER_CUT_H
