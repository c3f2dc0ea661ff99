// Form encoding of a byte string, as in URLs and application/x-www-form-urlencoded bodies.
#ifndef QUORVEL_HTTP_URL_ENCODE_H
#define QUORVEL_HTTP_URL_ENCODE_H

#include <string>

namespace quorvel {

// True for the bytes that pass unchanged: ASCII letters and digits and !#$&'()*+,-./:;=?@_~.
// No byte from 0x80 up is safe, whatever the host's locale.
bool is_url_safe(char c);

// A space becomes '+', a safe byte stays, any other byte becomes '%' and two lowercase hex
// digits. A '+' in the input stays '+', so it reads back as a space.
std::string url_encode(const std::string& text);

} // namespace quorvel

#endif // QUORVEL_HTTP_URL_ENCODE_H
