/*
 * Builds the fixed request texts of HttpGetRequest (HTTP/1.1) and HttpPostRequest (HTTP/1.0,
 * form-encoded), each with the library's User-Agent and Accept-Language. It also checks a text for
 * CR or LF, bytes that would split a line they are pasted into.
 */
#include "client/request_text.h"

#include "text/lexical_cast.h"

namespace quorvel {

std::string get_request_text(const std::string& host, const std::string& path) {
    std::string text;
    text.reserve(96 + host.size() + path.size());
    // Path and host go in as given; a CR or LF in either would end the line early.
    text.append("GET ").append(path).append(" HTTP/1.1\r\n");
    text.append("User-Agent: ").append(user_agent).append("\r\n");
    text.append("Accept-Language: ").append(accept_language).append("\r\n");
    text.append("Host: ").append(host).append("\r\n");
    text.append("\r\n");
    return text;
}

std::string post_request_text(const std::string& host, const std::string& path,
                              const std::string& data) {
    // Plain decimal digits, "0" for no data.
    const std::string length =
        lexical_cast<std::string>(static_cast<unsigned long long>(data.size()));
    std::string text;
    text.reserve(192 + host.size() + path.size() + data.size());
    text.append("POST ").append(path).append(" HTTP/1.0\r\n");
    text.append("Content-Type: application/x-www-form-urlencoded\r\n");
    text.append("User-Agent: ").append(user_agent).append("\r\n");
    text.append("Accept-Language: ").append(accept_language).append("\r\n");
    text.append("Content-Length: ").append(length).append("\r\n");
    text.append("Host: ").append(host).append("\r\n");
    text.append("\r\n");
    text.append(data);
    return text;
}

bool is_single_line(const std::string& text) noexcept {
    // Either byte anywhere makes the text fail; empty text passes.
    return text.find_first_of("\r\n") == std::string::npos;
}

} // namespace quorvel
