// What the Schannel backend checks once a handshake has finished, before the channel carries a
// byte: the protocol version, the server's certificate chain, dates, purpose and name, and the
// strength of its keys, signatures and key exchange. Each check throws tls_error with the refusal
// and a one-line reason in the words OpenSSL-based programs use.
//
// Strong enough means what OpenSSL's security level 2 takes, which the OpenSSL backend holds:
// 112 bits of strength. Schannel checks none of it under Wine, which takes any key size, MD5 and
// SHA-1 signatures and any Diffie-Hellman group.
#ifndef QUORVEL_TLS_SCHANNEL_VERIFY_H
#define QUORVEL_TLS_SCHANNEL_VERIFY_H

#include "tls/schannel_system.h"

#include <cstddef>
#include <string>

namespace quorvel::tls::schannel {

// The negotiated protocol must be TLS 1.2 or newer (refusal::old_protocol otherwise).
void require_modern_protocol(CtxtHandle& context);

// The server's certificate must lead to a root that the system (or the user) trusts, with no
// fault CryptoAPI can find in the chain, be valid now and for server authentication, and name
// `host`: a name through the SSL policy, a dotted IPv4 address through an IP address entry.
// Every key of the chain must be strong enough, and every signature but the root's own.
void verify_server(CtxtHandle& context, const std::string& host);

// An ephemeral Diffie-Hellman group must have a prime of 2048 bits or more (refusal::handshake,
// as OpenSSL refuses it during the handshake). `seen_prime_bits` is the size of the prime in the
// server's ServerKeyExchange where the channel saw one (0 otherwise), or else the size Schannel
// reports counts; a DHE exchange of unknown size is refused too.
void require_strong_key_exchange(CtxtHandle& context, std::size_t seen_prime_bits);

// UTF-8 text as the wide string SSPI and CryptoAPI take.
std::wstring widen(const std::string& text);

// A status or error code as reasons show it: "0x80090326".
std::string hex32(unsigned long value);

// The bits of an unsigned big-endian number of `size` bytes, without its leading zero bits.
std::size_t significant_bits(const unsigned char* digits, std::size_t size);

} // namespace quorvel::tls::schannel

#endif // QUORVEL_TLS_SCHANNEL_VERIFY_H
