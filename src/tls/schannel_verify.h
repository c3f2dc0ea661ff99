// What the Schannel backend checks once a handshake has finished, before the channel carries a
// byte: the protocol version, and the server's certificate chain, dates, purpose and name. Each
// check throws tls_error with the refusal and a one-line reason in the words OpenSSL-based
// programs use.
#ifndef QUORVEL_TLS_SCHANNEL_VERIFY_H
#define QUORVEL_TLS_SCHANNEL_VERIFY_H

#include "tls/schannel_system.h"

#include <string>

namespace quorvel::tls::schannel {

// The negotiated protocol must be TLS 1.2 or newer (refusal::old_protocol otherwise).
void require_modern_protocol(CtxtHandle& context);

// The server's certificate must lead to a root that the system (or the user) trusts, with no
// fault CryptoAPI can find in the chain, be valid now and for server authentication, and name
// `host`: a name through the SSL policy, a dotted IPv4 address through an IP address entry.
void verify_server(CtxtHandle& context, const std::string& host);

// UTF-8 text as the wide string SSPI and CryptoAPI take.
std::wstring widen(const std::string& text);

// A status or error code as reasons show it: "0x80090326".
std::string hex32(unsigned long value);

} // namespace quorvel::tls::schannel

#endif // QUORVEL_TLS_SCHANNEL_VERIFY_H
