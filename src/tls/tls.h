// TLS client channels: the one interface between the library and the system's TLS.
//
// A channel runs over a connected TCP socket that it reaches only through `transport`, so the
// socket's time limits bound every handshake step, read and write. Each system has one file that
// implements this header: tls_openssl.cpp (Linux, OpenSSL 3) and tls_schannel.cpp (Windows,
// Schannel through SSPI). Nothing here can turn verification off: every channel checks that the
// server's chain leads to a certificate the system trusts, is valid now, names the host, and
// speaks TLS 1.2 or newer.
#ifndef QUORVEL_TLS_TLS_H
#define QUORVEL_TLS_TLS_H

#include <memory>
#include <stdexcept>
#include <string>

namespace quorvel::tls {

// The connection under a channel: one call each, as the TCP socket's own send and receive
// (bytes moved; 0 from receive when the peer closed; -1 on failure or when a time limit ran out).
class transport {
public:
    virtual int send_raw(const char* data, int length) = 0;
    virtual int receive_raw(char* buffer, int size) = 0;

    // The address and port the connection reaches, in any form that tells servers apart: a
    // backend that resumes the TLS sessions of earlier handshakes resumes one only with the same
    // name at the same peer. Empty when unknown, and then nothing is resumed.
    virtual std::string peer() const { return {}; }

protected:
    ~transport() = default;
};

// Why a handshake was refused.
enum class refusal {
    untrusted,     // the chain does not lead to a trusted certificate
    expired,       // a certificate of the chain is not valid now
    name_mismatch, // the certificate does not name the host
    old_protocol,  // the server offers nothing newer than TLS 1.1
    handshake,     // anything else: a peer that does not speak TLS, a cut connection, a time limit
};

// A refused or failed handshake. what() is a one-line reason for people (the host program shows
// it); reason() tells the cases apart.
class tls_error : public std::runtime_error {
public:
    tls_error(refusal why, const std::string& text)
        : std::runtime_error(text)
        , why_(why) {}
    refusal reason() const noexcept { return why_; }

private:
    refusal why_;
};

// One verified TLS connection, as a client.
class channel {
public:
    virtual ~channel() = default;

    // Encrypts and sends every one of `length` bytes: `length`, or -1 when the connection failed.
    virtual int send(const char* data, int length) = 0;

    // Decrypted bytes (at most `size`); 0 once the server has ended the stream with close_notify;
    // -1 when the connection failed or ended without close_notify (truncated() is then true).
    virtual int recv(char* buffer, int size) = 0;

    // True when decrypted bytes are already waiting, so a receive would not wait for the socket.
    virtual bool has_buffered() const = 0;

    // True once the stream has ended in any way but the server's close_notify.
    virtual bool truncated() const = 0;
};

// Makes a client handshake over `link` for `host`: a name is sent as SNI and matched against the
// certificate's DNS names; a dotted IPv4 address is never sent as SNI and is matched against its
// IP address entries. Throws tls_error when the handshake fails or verification refuses it; not
// one byte of application data has then been sent.
std::unique_ptr<channel> connect(transport& link, const std::string& host);

// The backend and its version, for the host program's --version ("OpenSSL 3.0.19", "Schannel").
std::string backend_description();

} // namespace quorvel::tls

#endif // QUORVEL_TLS_TLS_H
