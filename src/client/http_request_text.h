// The request text of HttpRequest, composed from the caller's method, URL, fields and data.
#ifndef QUORVEL_CLIENT_HTTP_REQUEST_TEXT_H
#define QUORVEL_CLIENT_HTTP_REQUEST_TEXT_H

#include "client/request_fields.h"
#include "client/url.h"
#include "proxy/proxy_server.h"
#include "quorvel/version.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel {

// The product token HttpRequest announces unless the caller gives a User-Agent of its own.
inline constexpr const char* request_user_agent = "Quorvel/" QUORVEL_VERSION_STRING;

// True when a request with this method and `data_size` bytes of data announces its length: any
// request with data, and POST, PUT and PATCH even without (a server may refuse those with 411
// Length Required when no length comes).
bool announces_length(std::string_view method, std::uint64_t data_size) noexcept;

// "METHOD TARGET HTTP/1.1", Host (with ":port" when not the scheme's default), User-Agent unless
// the caller gave one, the caller's lines in their order, Content-Length when announces_length
// says so, the empty line, then the data byte for byte. No Connection field: an HTTP/1.1
// request is persistent by default, so the connection may carry the next one. Every line ends in
// CR LF. The parts are taken as checked already (is_request_method, parse_absolute_url,
// parse_request_fields).
//
// Through the HTTP proxy `via` an http request names its target in absolute form
// ("GET http://host:port/path HTTP/1.1", RFC 9112 §3.2.2), Host as without the proxy, and
// carries the proxy's Proxy-Authorization after Host when the proxy setting has credentials. An
// https request goes through a tunnel to its server (connection/tunnel.h), so it is written as
// without a proxy and never carries the proxy's credentials.
std::string http_request_text(std::string_view method, const absolute_url& url,
                              const request_fields& fields, std::string_view data,
                              const proxy::server* via = nullptr);

// The same request up to and including its empty line, for a body of `body_size` bytes that is
// sent after it from elsewhere (http/body_stream.h).
std::string http_request_head(std::string_view method, const absolute_url& url,
                              const request_fields& fields, std::uint64_t body_size,
                              const proxy::server* via = nullptr);

} // namespace quorvel

#endif // QUORVEL_CLIENT_HTTP_REQUEST_TEXT_H
