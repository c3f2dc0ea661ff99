// TLS client channels over OpenSSL 3 (Linux).
//
// OpenSSL never touches the socket: its records travel through a BIO whose read and write call
// the channel's transport, so the TCP socket's time limits bound every handshake step, read and
// write. Trust comes from OpenSSL's default verify paths (the system's store, or the CA file and
// folder named by SSL_CERT_FILE and SSL_CERT_DIR); OpenSSL checks the chain, the validity dates
// and the name during the handshake, and a failed check ends the handshake before any
// application byte goes out.
#include "tls/tls.h"

#include "tls/openssl_sessions.h"

#include "text/ascii.h"
#include "text/ip_address.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstddef>
#include <memory>
#include <new>

namespace quorvel::tls {

namespace {

// The oldest protocol accepted; OpenSSL refuses anything older during the handshake. A system
// configuration that asks for a newer one keeps its own.
constexpr int oldest_protocol = TLS1_2_VERSION;

// The lowest OpenSSL security level: keys and signatures of at least 112 bits of strength. A
// system configuration that asks for a higher one keeps its own.
constexpr int lowest_security_level = 2;

// How the certificate's names are matched: a wildcard only as a whole left-most label, and never
// the subject's common name, only the subjectAltName entries.
constexpr unsigned int name_check_flags =
    X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;

struct free_ssl {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
struct free_context {
    void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
};
struct free_method {
    void operator()(BIO_METHOD* method) const noexcept { BIO_meth_free(method); }
};
using ssl_ptr = std::unique_ptr<SSL, free_ssl>;
using context_ptr = std::unique_ptr<SSL_CTX, free_context>;
using method_ptr = std::unique_ptr<BIO_METHOD, free_method>;

// ---- the BIO over a transport -------------------------------------------------------------

transport* link_of(BIO* bio) {
    return static_cast<transport*>(BIO_get_data(bio));
}

// A transport call never blocks "for now" and asks to be called again: it moves bytes, reports
// the peer's close (0) or fails (-1), so no retry flag is ever set. Nothing thrown may cross
// OpenSSL's C frames; the socket calls do not throw, and anything else counts as a failure.
int transport_write(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    try {
        return link_of(bio)->send_raw(data, length);
    } catch (...) {
        return -1;
    }
}

int transport_read(BIO* bio, char* buffer, int size) {
    BIO_clear_retry_flags(bio);
    try {
        return link_of(bio)->receive_raw(buffer, size);
    } catch (...) {
        return -1;
    }
}

// Nothing is buffered here, so a flush has nothing to do; every other request is unsupported.
long transport_control(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int transport_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// The transport belongs to the caller: freeing the BIO leaves it alone.
int transport_destroy(BIO* bio) {
    BIO_set_data(bio, nullptr);
    return 1;
}

const BIO_METHOD* transport_method() {
    static const method_ptr method = [] {
        method_ptr made(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "transport"));
        if (!made || BIO_meth_set_write(made.get(), transport_write) != 1 ||
            BIO_meth_set_read(made.get(), transport_read) != 1 ||
            BIO_meth_set_ctrl(made.get(), transport_control) != 1 ||
            BIO_meth_set_create(made.get(), transport_create) != 1 ||
            BIO_meth_set_destroy(made.get(), transport_destroy) != 1)
            throw std::bad_alloc();
        return made;
    }();
    return method.get();
}

// ---- resumption ---------------------------------------------------------------------------

session_cache& sessions() {
    static session_cache cache;
    return cache;
}

// Where a connection keeps the key ("name@peer") of the TLS sessions it makes, for the callback
// that OpenSSL calls with each new session: at the end of a TLS 1.2 handshake, and in TLS 1.3 when
// a ticket arrives after it.
int key_slot() {
    static const int slot = SSL_get_ex_new_index(
        0, nullptr, nullptr, nullptr, [](void*, void* key, CRYPTO_EX_DATA*, int, long, void*) {
            delete static_cast<std::string*>(key);
        });
    return slot;
}

// Keeps a new session, but only one of a verified handshake with a known peer. Returns 1 when
// the cache took the reference that OpenSSL hands over, 0 when OpenSSL keeps it.
int keep_session(SSL* ssl, SSL_SESSION* made) {
    const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, key_slot()));
    if (key == nullptr || SSL_get_verify_result(ssl) != X509_V_OK ||
        SSL_get0_peer_certificate(ssl) == nullptr || SSL_SESSION_is_resumable(made) != 1)
        return 0;
    sessions().keep(*key, session_ptr(made));
    return 1;
}

// Offers the newest session kept for `host` at the link's peer, and names the key under which the
// sessions of this handshake are to be kept. Nothing when the peer is unknown.
void resume_for(SSL* ssl, const transport& link, const std::string& host) {
    const std::string peer = link.peer();
    if (peer.empty() || key_slot() < 0)
        return;
    auto key = std::make_unique<std::string>(host + "@" + peer);
    if (const session_ptr earlier = sessions().offer(*key))
        SSL_set_session(ssl, earlier.get());
    if (SSL_set_ex_data(ssl, key_slot(), key.get()) == 1)
        key.release();
}

// ---- the shared client context ------------------------------------------------------------

// One context serves every channel: it holds the trust store, which is read once (from the
// default paths, so SSL_CERT_FILE and SSL_CERT_DIR as they are at the first handshake), and the
// settings that no channel may change. OpenSSL allows channels on many threads to share it.
SSL_CTX* client_context() {
    static const context_ptr context = [] {
        context_ptr made(SSL_CTX_new(TLS_client_method()));
        if (!made)
            throw tls_error(refusal::handshake, "SSL connect error: no TLS context");
        // A system's OpenSSL configuration may loosen the defaults it gives every context; the
        // settings here hold whatever it says.
        SSL_CTX_set_verify(made.get(), SSL_VERIFY_PEER, nullptr);
        SSL_CTX_clear_options(made.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
        if (SSL_CTX_get_security_level(made.get()) < lowest_security_level)
            SSL_CTX_set_security_level(made.get(), lowest_security_level);
        // Read-ahead lets one receive take several records at once instead of a header and a
        // body per record.
        SSL_CTX_set_read_ahead(made.get(), 1);
        // New TLS sessions go to the module's own cache, keyed by name and peer, never to
        // OpenSSL's.
        SSL_CTX_set_session_cache_mode(made.get(),
                                       SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
        SSL_CTX_sess_set_new_cb(made.get(), keep_session);
        // The floor is raised to TLS 1.2 where the system's configuration asks less (0: no
        // floor at all), and never lowered where it asks more (MinProtocol = TLSv1.3).
        const long configured_floor = SSL_CTX_get_min_proto_version(made.get());
        if ((configured_floor == 0 || configured_floor < oldest_protocol) &&
            SSL_CTX_set_min_proto_version(made.get(), oldest_protocol) != 1)
            throw tls_error(refusal::handshake, "SSL connect error: no protocol floor");
        if (SSL_CTX_set_default_verify_paths(made.get()) != 1)
            throw tls_error(refusal::handshake, "SSL connect error: no trust store");
        return made;
    }();
    return context.get();
}

// ---- refusals ------------------------------------------------------------------------------

tls_error verify_refusal(long result, const std::string& host) {
    switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return tls_error(refusal::name_mismatch,
                         "SSL: no alternative certificate subject name matches target host name '" +
                             host + "'");
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
    case X509_V_ERR_CRL_NOT_YET_VALID:
        return tls_error(refusal::expired, std::string("SSL certificate problem: ") +
                                               X509_verify_cert_error_string(result));
    default:
        return tls_error(refusal::untrusted, std::string("SSL certificate problem: ") +
                                                 X509_verify_cert_error_string(result));
    }
}

bool is_protocol_refusal(unsigned long error) {
    if (ERR_GET_LIB(error) != ERR_LIB_SSL)
        return false;
    switch (ERR_GET_REASON(error)) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_VERSION_TOO_LOW:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
        return true;
    default:
        return false;
    }
}

// Why SSL_connect failed: a refused certificate first (OpenSSL stops the handshake there), then a
// server stuck below TLS 1.2, then whatever OpenSSL reported, or the connection itself.
tls_error handshake_refusal(SSL* ssl, int status, const std::string& host) {
    const long verified = SSL_get_verify_result(ssl);
    const int kind = SSL_get_error(ssl, status);
    const unsigned long error = ERR_peek_error();
    ERR_clear_error();
    if (verified != X509_V_OK)
        return verify_refusal(verified, host);
    if (is_protocol_refusal(error))
        return tls_error(refusal::old_protocol,
                         "SSL connect error: the server offers no protocol newer than TLS 1.1");
    if (error != 0 && ERR_reason_error_string(error) != nullptr)
        return tls_error(refusal::handshake,
                         std::string("SSL connect error: ") + ERR_reason_error_string(error));
    if (kind == SSL_ERROR_SYSCALL)
        return tls_error(refusal::handshake,
                         "SSL connect error: the connection failed or ended during the handshake");
    return tls_error(refusal::handshake, "SSL connect error");
}

// ---- the channel ---------------------------------------------------------------------------

class openssl_channel final : public channel {
public:
    explicit openssl_channel(ssl_ptr ssl)
        : ssl_(std::move(ssl)) {}

    // A healthy stream ends with the client's close_notify, as TLS asks of each side before it
    // closes (also after the server's own), sent once without waiting for an answer; a failed
    // one is only dropped, so a dead connection costs no further wait.
    ~openssl_channel() override {
        if (!failed_ && !write_failed_) {
            ERR_clear_error();
            SSL_shutdown(ssl_.get());
        }
        ERR_clear_error();
    }

    void forsake() noexcept override { write_failed_ = true; }

    // A failed send ends the sending side only: a server may have answered early (say 413 to a
    // body it will not take) and closed, and the records of that answer that have come are still
    // read.
    int send(const char* data, int length) override {
        if (failed_ || write_failed_ || length < 0)
            return -1;
        ERR_clear_error();
        std::size_t done = 0;
        const std::size_t total = static_cast<std::size_t>(length);
        while (done < total) {
            std::size_t written = 0;
            if (SSL_write_ex(ssl_.get(), data + done, total - done, &written) != 1) {
                write_failed_ = true;
                ERR_clear_error();
                return -1;
            }
            done += written;
        }
        return length;
    }

    int recv(char* buffer, int size) override {
        if (ended_)
            return 0;
        if (failed_ || size < 0)
            return -1;
        ERR_clear_error();
        std::size_t got = 0;
        const int status = SSL_read_ex(ssl_.get(), buffer, static_cast<std::size_t>(size), &got);
        if (status == 1)
            return static_cast<int>(got);
        if (SSL_get_error(ssl_.get(), status) == SSL_ERROR_ZERO_RETURN) {
            ended_ = true;
            ERR_clear_error();
            return 0;
        }
        fail();
        return -1;
    }

    bool has_buffered() const override {
        // Decrypted bytes not yet read and records not yet processed alike.
        return SSL_has_pending(ssl_.get()) == 1;
    }

    bool truncated() const override { return failed_; }

private:
    void fail() {
        failed_ = true;
        ERR_clear_error();
    }

    ssl_ptr ssl_;
    bool failed_ = false;       // a read failed, or the stream ended without close_notify
    bool write_failed_ = false; // a send failed: nothing more is sent, close_notify included
    bool ended_ = false;        // the server's close_notify came
};

// Names the peer for the handshake: SNI and a DNS-name check for a name, an IP-address check
// alone for an address (dotted IPv4, or IPv6 against the 16 bytes of an IP entry). False when
// OpenSSL refused the text.
bool name_peer(SSL* ssl, const std::string& host) {
    X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(check, name_check_flags);
    if (const auto address = parse_ip_address(host))
        return X509_VERIFY_PARAM_set1_ip(check, address->bytes.data(), address->size()) == 1;
    return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
           X509_VERIFY_PARAM_set1_host(check, host.c_str(), host.size()) == 1;
}

} // namespace

std::unique_ptr<channel> connect(transport& link, const std::string& host) {
    // An empty name would leave OpenSSL with no name to check at all.
    if (host.empty())
        throw tls_error(refusal::name_mismatch, "no host name to verify the certificate against");
    SSL_CTX* context = client_context();
    ERR_clear_error();
    ssl_ptr ssl(SSL_new(context));
    BIO* bio = ssl ? BIO_new(transport_method()) : nullptr;
    if (bio == nullptr) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    BIO_set_data(bio, &link);
    SSL_set_bio(ssl.get(), bio, bio); // the channel owns the BIO from here on
    if (!name_peer(ssl.get(), host)) {
        ERR_clear_error();
        throw tls_error(refusal::name_mismatch,
                        "the host name '" + host + "' cannot be checked against a certificate");
    }
    resume_for(ssl.get(), link, host);
    const int status = SSL_connect(ssl.get());
    if (status != 1)
        throw handshake_refusal(ssl.get(), status, host);
    // The handshake succeeds only with a verified certificate; both facts are checked once more
    // so that no setting elsewhere can let a channel through unverified.
    if (SSL_get_verify_result(ssl.get()) != X509_V_OK ||
        SSL_get0_peer_certificate(ssl.get()) == nullptr) {
        ERR_clear_error();
        throw tls_error(refusal::untrusted, "SSL certificate problem: no verified certificate");
    }
    return std::make_unique<openssl_channel>(std::move(ssl));
}

// OpenSSL's library state ends in a handler it registers at its first use; an object made after
// that is destroyed before the handler runs.
void start_backend() {
    OPENSSL_init_ssl(0, nullptr);
}

std::string backend_description() {
    // "OpenSSL 3.0.11 19 Sep 2023": the name and the version, without the date.
    const std::string full = OpenSSL_version(OPENSSL_VERSION);
    const std::size_t name_end = full.find(' ');
    const std::size_t version_end =
        name_end == std::string::npos ? name_end : full.find(' ', name_end + 1);
    return full.substr(0, version_end);
}

} // namespace quorvel::tls
