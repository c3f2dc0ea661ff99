// The request texts of the two request exports, composed from the host's own texts.
#ifndef QUORVEL_CLIENT_REQUEST_TEXT_H
#define QUORVEL_CLIENT_REQUEST_TEXT_H

#include <string>

namespace quorvel {

// The product token and language every request announces.
inline constexpr const char* user_agent = "QuorvelModule/1.0 (Orrindale)";
inline constexpr const char* accept_language = "ja";

// "GET path HTTP/1.1", User-Agent, Accept-Language and Host, each line ended by CR LF, then the
// empty line. Path and host go out exactly as given.
std::string get_request_text(const std::string& host, const std::string& path);

// "POST path HTTP/1.0", Content-Type (form encoding), User-Agent, Accept-Language,
// Content-Length, Host, each line ended by CR LF, the empty line, then `data` byte for byte.
// Only for data whose length is announceable (see below).
std::string post_request_text(const std::string& host, const std::string& path,
                              const std::string& data);

// The longest POST data a request announces: its Content-Length is an unsigned 32-bit count.
inline constexpr unsigned long long largest_content_length = 0xFFFFFFFFull;

// True when `length` bytes of data fit the Content-Length; longer data would go out under a
// length cut to its low 32 bits, and the peer would read the rest as a further request.
constexpr bool is_announceable_length(unsigned long long length) noexcept {
    return length <= largest_content_length;
}

// False when the text holds a CR or an LF: on the request line (the path) or the Host line (the
// host) such a byte would end the line early and let the rest pose as header lines or as a
// second request.
bool is_single_line(const std::string& text) noexcept;

} // namespace quorvel

#endif // QUORVEL_CLIENT_REQUEST_TEXT_H
