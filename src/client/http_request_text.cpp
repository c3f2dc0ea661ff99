/*
 * Composes the request text for HttpRequest and HttpRequestFile. request_head writes the request
 * line and header fields up to the empty line. http_request_text appends the data to that head in
 * memory, while http_request_head stops there for a body sent from elsewhere. Both go through
 * announces_length, so a streamed body's Content-Length follows the same rule as an in-memory one.
 */
#include "client/http_request_text.h"

namespace quorvel {

namespace {

constexpr std::string_view crlf = "\r\n";

// Methods whose requests carry a body by nature.
constexpr std::string_view body_methods[] = {"POST", "PUT", "PATCH"};

} // namespace

// Any data announces its length whatever the method. Without data only an exact, case-sensitive
// POST, PUT or PATCH does, so "post" with no data sends no Content-Length.
bool announces_length(std::string_view method, std::uint64_t data_size) noexcept {
    if (data_size != 0)
        return true;
    for (const std::string_view body_method : body_methods) {
        if (method == body_method)
            return true;
    }
    return false;
}

namespace {

// room_after only adds spare capacity for bytes the caller appends after the head: the data size
// from http_request_text, 0 from http_request_head.
std::string request_head(std::string_view method, const absolute_url& url,
                         const request_fields& fields, std::uint64_t body_size,
                         std::size_t room_after, const proxy::server* via) {
    // Only a plain request is read by the proxy; an https one passes through its tunnel.
    const bool to_proxy = via != nullptr && !url.secure;
    const std::string host = url.host_field();
    const std::string authorization = to_proxy ? via->authorization() : std::string();
    std::string text;
    // The 128 covers the fixed literals. Host is counted twice because the absolute-form target
    // and the Host field may both hold it. A low estimate only costs a reallocation.
    std::size_t size = 128 + method.size() + url.target.size() + 2 * host.size() +
                       authorization.size() + room_after;
    for (const std::string& line : fields.lines)
        size += line.size() + crlf.size();
    text.reserve(size);

    text.append(method).append(" ");
    if (to_proxy)
        text.append("http://").append(host);
    text.append(url.target).append(" HTTP/1.1").append(crlf);
    text.append("Host: ").append(host).append(crlf);
    if (!authorization.empty())
        text.append("Proxy-Authorization: ").append(authorization).append(crlf);
    if (!fields.has_user_agent)
        text.append("User-Agent: ").append(request_user_agent).append(crlf);
    for (const std::string& line : fields.lines)
        text.append(line).append(crlf);
    if (announces_length(method, body_size))
        text.append("Content-Length: ").append(std::to_string(body_size)).append(crlf);
    // The empty line ends the head; data, if any, follows directly.
    text.append(crlf);
    return text;
}

} // namespace

std::string http_request_text(std::string_view method, const absolute_url& url,
                              const request_fields& fields, std::string_view data,
                              const proxy::server* via) {
    std::string text = request_head(method, url, fields, data.size(), data.size(), via);
    text.append(data);
    return text;
}

std::string http_request_head(std::string_view method, const absolute_url& url,
                              const request_fields& fields, std::uint64_t body_size,
                              const proxy::server* via) {
    return request_head(method, url, fields, body_size, 0, via);
}

} // namespace quorvel
