// The caller's part of a request: its method and its own header field lines, checked before
// anything is sent.
#ifndef QUORVEL_CLIENT_REQUEST_FIELDS_H
#define QUORVEL_CLIENT_REQUEST_FIELDS_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The longest method a request takes; real methods are far shorter.
inline constexpr std::size_t longest_method = 32;

// True for a method that can go on the request line: a token of 1 to longest_method characters.
// Methods are case-sensitive, so "get" is a method of its own and goes out as it stands.
bool is_request_method(std::string_view method) noexcept;

// GET, HEAD, OPTIONS, TRACE, PUT and DELETE (RFC 9110 §9.2.2): a request that, sent twice, has
// the effect of sending it once, and may be repeated when its connection failed before any
// answer came.
bool is_idempotent_method(std::string_view method) noexcept;

// The caller's field lines, each as written (without its line end), in the caller's order.
struct request_fields {
    std::vector<std::string> lines;
    bool has_user_agent = false; // a User-Agent line replaces the library's own
    // An Idempotency-Key line: the caller vouches that the request may be sent twice.
    bool has_idempotency_key = false;
};

// Reads field lines "Name: value" separated by LF or CR LF; empty lines are skipped. A name must
// be a token directly followed by ':' (RFC 9110 §5.1 allows no blank before the colon), and the
// value may be empty and holds only tabs, spaces, visible ASCII and bytes above 0x7F (RFC 9110
// §5.5): no control byte. Nothing is returned when any line breaks these
// rules, or names a field the request composes itself (see is_framing_field).
std::optional<request_fields> parse_request_fields(std::string_view text);

// Host, Content-Length, Transfer-Encoding and Connection, in any letter case: the fields that
// say where the request goes and where its body ends belong to the library alone, since a
// second or differing copy would let the peer read the message differently than it was sent.
bool is_framing_field(std::string_view name) noexcept;

} // namespace quorvel

#endif // QUORVEL_CLIENT_REQUEST_FIELDS_H
