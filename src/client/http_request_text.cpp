#include "client/http_request_text.h"

namespace quorvel {

namespace {

constexpr std::string_view crlf = "\r\n";

// Methods whose requests carry a body by nature.
constexpr std::string_view body_methods[] = {"POST", "PUT", "PATCH"};

} // namespace

bool announces_length(std::string_view method, std::size_t data_size) noexcept {
    if (data_size != 0)
        return true;
    for (const std::string_view body_method : body_methods) {
        if (method == body_method)
            return true;
    }
    return false;
}

std::string http_request_text(std::string_view method, const absolute_url& url,
                              const request_fields& fields, std::string_view data) {
    std::string text;
    std::size_t size = 128 + method.size() + url.target.size() + url.host.size() + data.size();
    for (const std::string& line : fields.lines)
        size += line.size() + crlf.size();
    text.reserve(size);

    text.append(method).append(" ").append(url.target).append(" HTTP/1.1").append(crlf);
    text.append("Host: ").append(url.host_field()).append(crlf);
    if (!fields.has_user_agent)
        text.append("User-Agent: ").append(request_user_agent).append(crlf);
    for (const std::string& line : fields.lines)
        text.append(line).append(crlf);
    if (announces_length(method, data.size()))
        text.append("Content-Length: ").append(std::to_string(data.size())).append(crlf);
    text.append(crlf);
    text.append(data);
    return text;
}

} // namespace quorvel
