// IP addresses as host texts name them: IPv4 in canonical dotted decimal (ascii::parse_ipv4) and
// IPv6 in the text forms of RFC 4291 §2.2, each read once into the bytes that the connect and the
// certificate check both take. No I/O.
#ifndef QUORVEL_TEXT_IP_ADDRESS_H
#define QUORVEL_TEXT_IP_ADDRESS_H

#include "text/ascii.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// One IPv4 or IPv6 address, its bytes in network order (an IPv4 address in the first four).
struct ip_address {
    enum class kind { v4, v6 };
    kind family = kind::v4;
    std::array<unsigned char, 16> bytes{};

    static ip_address v4(std::uint32_t host_order) {
        ip_address made;
        const std::array<unsigned char, 4> wire = ascii::ipv4_bytes(host_order);
        for (std::size_t i = 0; i < wire.size(); ++i)
            made.bytes[i] = wire[i];
        return made;
    }
    static ip_address v6(const std::array<unsigned char, 16>& wire) {
        ip_address made;
        made.family = kind::v6;
        made.bytes = wire;
        return made;
    }

    bool is_v6() const noexcept { return family == kind::v6; }
    std::size_t size() const noexcept { return is_v6() ? 16 : 4; }

    // The IPv4 address in host byte order, as ascii::parse_ipv4 gives it.
    std::uint32_t v4_value() const noexcept {
        return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
               (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
    }

    friend bool operator==(const ip_address& a, const ip_address& b) noexcept {
        return a.family == b.family && a.bytes == b.bytes;
    }
};

// The 16 bytes of an IPv6 address written as eight groups of one to four hexadecimal digits
// (either case) separated by colons, one run of zero groups possibly written "::", and the last
// two groups possibly a canonical dotted IPv4 address ("::ffff:192.0.2.1"). Nothing for any
// other text, a zone identifier ("fe80::1%eth0") among them: a zone names an interface of one
// machine, which no URL can carry to another.
constexpr std::optional<std::array<unsigned char, 16>> parse_ipv6(std::string_view text) noexcept {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;                      // bytes written before any "::"
    std::size_t gap_at = std::string_view::npos; // where "::" stands, in bytes
    std::array<unsigned char, 16> tail{};        // the groups after "::"
    std::size_t tail_filled = 0;
    if (text.size() < 2)
        return std::nullopt;
    std::size_t at = 0;
    if (text.substr(0, 2) == "::") {
        gap_at = 0;
        at = 2;
        if (at == text.size())
            return bytes; // "::", all zeros
    } else if (text[0] == ':') {
        return std::nullopt;
    }
    for (;;) {
        unsigned char* const out = gap_at == std::string_view::npos ? bytes.data() : tail.data();
        std::size_t& count = gap_at == std::string_view::npos ? filled : tail_filled;
        const std::size_t end = text.find(':', at);
        const std::string_view group =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (group.find('.') != std::string_view::npos) {
            // A dotted IPv4 address, only as the last 32 bits.
            const std::optional<std::uint32_t> v4 = ascii::parse_ipv4(group);
            if (!v4 || end != std::string_view::npos || filled + tail_filled + 4 > 16)
                return std::nullopt;
            const std::array<unsigned char, 4> wire = ascii::ipv4_bytes(*v4);
            for (const unsigned char b : wire)
                out[count++] = b;
            break;
        }
        if (group.empty() || group.size() > 4 || filled + tail_filled + 2 > 16)
            return std::nullopt;
        unsigned value = 0;
        for (const char c : group) {
            const int digit = ascii::hex_value(c);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        out[count++] = static_cast<unsigned char>(value >> 8);
        out[count++] = static_cast<unsigned char>(value & 0xFF);
        if (end == std::string_view::npos)
            break;
        at = end + 1;
        if (at < text.size() && text[at] == ':') {
            if (gap_at != std::string_view::npos)
                return std::nullopt; // a second "::"
            gap_at = filled;
            ++at;
            if (at == text.size())
                break; // "1::"
        } else if (at == text.size()) {
            return std::nullopt; // a trailing single ':'
        }
    }
    if (gap_at == std::string_view::npos) {
        if (filled != 16)
            return std::nullopt;
        return bytes;
    }
    // "::" stands for at least one group of zeros.
    if (filled + tail_filled > 14)
        return std::nullopt;
    for (std::size_t i = 0; i < tail_filled; ++i)
        bytes[16 - tail_filled + i] = tail[i];
    return bytes;
}

// The address of a host text that is an IP address: canonical dotted IPv4, or IPv6 (bare, or in
// brackets as a URL writes it). Nothing for a name or any other text.
inline std::optional<ip_address> parse_ip_address(std::string_view text) noexcept {
    if (const std::optional<std::uint32_t> v4 = ascii::parse_ipv4(text))
        return ip_address::v4(*v4);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    if (const auto v6 = parse_ipv6(text))
        return ip_address::v6(*v6);
    return std::nullopt;
}

// The text of an address for messages and the Host field: dotted decimal, or the RFC 5952 form
// of an IPv6 address (lower case, leading zeros dropped, the longest run of two or more zero
// groups as "::"), without brackets.
std::string address_text(const ip_address& address);

} // namespace quorvel

#endif // QUORVEL_TEXT_IP_ADDRESS_H
