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

#include "failure/failure.h"

#include <memory>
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
    timed_out,     // a time limit ran out during the handshake
    handshake,     // anything else: a peer that does not speak TLS, a cut connection
};

// The failure reason of a refusal: a certificate or name refused is "not verified", a time limit
// is a time limit, and anything else a failed handshake.
constexpr failure_code failure_of(refusal why) {
    switch (why) {
    case refusal::untrusted:
    case refusal::expired:
    case refusal::name_mismatch:
        return failure_code::not_verified;
    case refusal::timed_out:
        return failure_code::timed_out;
    case refusal::old_protocol:
    case refusal::handshake:
        break;
    }
    return failure_code::tls_handshake;
}

// A refused or failed handshake. what() is a one-line reason for people, in the words OpenSSL and
// curl use; reason() tells the cases apart, and code() gives the failure reason.
class tls_error : public failed {
public:
    tls_error(refusal why, const std::string& text)
        : failed(failure_of(why), text)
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

    // From now on nothing is sent, close_notify included, and nothing of the system's TLS runs
    // when the channel is destroyed but freeing: for a connection that is let go where no
    // goodbye may be said (a child after fork, a library's unload).
    virtual void forsake() noexcept = 0;
};

// Makes a client handshake over `link` for `host`: a name is sent as SNI and matched against the
// certificate's DNS names; a dotted IPv4 address is never sent as SNI and is matched against its
// IP address entries. Throws tls_error when the handshake fails or verification refuses it; not
// one byte of application data has then been sent.
std::unique_ptr<channel> connect(transport& link, const std::string& host);

// connect(), from a caller whose transport knows when its time limit ran out: a handshake that
// failed because `timed_out()` turned true is refused as refusal::timed_out, in curl's words.
template <class TimedOut>
std::unique_ptr<channel> handshake(transport& link, const std::string& host, TimedOut timed_out) {
    try {
        return connect(link, host);
    } catch (const tls_error& refused) {
        if (refused.reason() == refusal::handshake && timed_out())
            throw tls_error(refusal::timed_out, "SSL connection timeout");
        throw;
    }
}

// Makes the backend's process-wide state now, once: whatever is made after this call is gone (at
// the process's exit or the library's unload) before that state is, so a store of connections
// made after it can still close its TLS channels then.
void start_backend();

// The backend and its version, for the host program's --version ("OpenSSL 3.0.19", "Schannel").
std::string backend_description();

} // namespace quorvel::tls

#endif // QUORVEL_TLS_TLS_H
