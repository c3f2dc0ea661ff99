// Room for an answer's body, reserved ahead of the bytes from the size its Content-Length field
// announces.
//
// A true announcement spares the body string most of its regrowth (each one a copy into fresh
// memory). But the announcement is the peer's word only: the room reserved at any moment is at
// most a fixed multiple of the body bytes that have actually arrived plus a few MiB, so a peer
// that announces a gigabyte and sends a byte claims no more than that. An honest large body
// grows in a few steps of that factor until it reaches the announced size. A reservation that
// cannot be had is simply not made; the string then grows as the bytes come.
#ifndef QUORVEL_HTTP_BODY_RESERVE_H
#define QUORVEL_HTTP_BODY_RESERVE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

namespace quorvel {

// Room allowed ahead of any body bytes: a body of this size arrives with a single reservation.
inline constexpr std::size_t body_reserve_base = std::size_t(4) << 20;

// Beyond the base, the room may be this many times the bytes received so far.
inline constexpr std::size_t body_reserve_factor = 8;

// The most room a body may hold once `received` of its bytes have arrived.
inline std::size_t body_reserve_allowance(std::uint64_t received) noexcept {
    constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
    if (received > (largest - body_reserve_base) / body_reserve_factor)
        return largest;
    return body_reserve_base + static_cast<std::size_t>(received) * body_reserve_factor;
}

// Makes room in `body` before `adding` more bytes are appended to it, when the string would
// otherwise have to grow: up to the `announced` size and the LF a last line may be given, but
// never beyond the allowance for the `received` bytes (those appended so far and the `adding`
// ones). An `announced` of 0 (no Content-Length) leaves the growth to the string.
inline void reserve_body(std::string& body, std::size_t adding, std::uint64_t received,
                         std::uint64_t announced) noexcept {
    if (announced == 0)
        return;
    // Every received byte gives at most one byte of body (a held-back CR included), and the last
    // line may get an LF.
    const std::uint64_t most = received + 1;
    const std::uint64_t after = std::uint64_t{body.size()} + adding + 2;
    const std::uint64_t needed = after < most ? after : most;
    if (needed <= body.capacity())
        return;
    const std::uint64_t wanted =
        announced < std::numeric_limits<std::uint64_t>::max() ? announced + 1 : announced;
    const std::uint64_t allowed = body_reserve_allowance(received);
    const std::uint64_t room = wanted < allowed ? wanted : allowed;
    if (room < needed || room > body.max_size())
        return;
    try {
        // Into a fresh string: reserving on `body` itself may round a growth below twice its
        // capacity up to twice, beyond the announced size.
        std::string larger;
        larger.reserve(static_cast<std::size_t>(room));
        larger.append(body);
        body.swap(larger);
    } catch (const std::bad_alloc&) {
        // Read without it: the string grows as the bytes come.
    }
}

} // namespace quorvel

#endif // QUORVEL_HTTP_BODY_RESERVE_H
