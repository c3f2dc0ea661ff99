/*
 * Defines bad_lexical_cast's out-of-line destructor and its fixed what() text.
 */
#include "text/lexical_cast.h"

namespace quorvel {

bad_lexical_cast::~bad_lexical_cast() = default;

const char* bad_lexical_cast::what() const noexcept {
    return "bad lexical cast";
}

} // namespace quorvel
