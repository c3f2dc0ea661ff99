// The failure of an answer that ended before the end its own framing announced.
//
// A body with a Content-Length or chunked framing says where it ends; when the connection ends
// first (the peer closed or reset it, or a receive failed), what arrived is only part of the
// answer and must not pass for the whole. The same holds for a body read to the close of a
// stream that reports it was cut off. http/message_framing.h has the rule.
#ifndef QUORVEL_HTTP_ANSWER_CUT_H
#define QUORVEL_HTTP_ANSWER_CUT_H

#include <stdexcept>
#include <string>

namespace quorvel {

// what() says which end was missed.
class answer_cut : public std::runtime_error {
public:
    explicit answer_cut(const std::string& what)
        : std::runtime_error(what) {}
};

} // namespace quorvel

#endif // QUORVEL_HTTP_ANSWER_CUT_H
