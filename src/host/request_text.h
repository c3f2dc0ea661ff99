// The request texts of the two request exports, composed from the host's own texts.
#ifndef QUORVEL_HOST_REQUEST_TEXT_H
#define QUORVEL_HOST_REQUEST_TEXT_H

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
std::string post_request_text(const std::string& host, const std::string& path,
                              const std::string& data);

// False when the path holds a CR or an LF: on the request line such a byte would end the line
// early and let the rest of the path pose as header lines or as a second request.
bool is_single_line_target(const std::string& path) noexcept;

} // namespace quorvel

#endif // QUORVEL_HOST_REQUEST_TEXT_H
