// TLS channels on Windows: Schannel through SSPI, certificates checked with CryptoAPI.
//
// Schannel is told to leave the server's certificate alone (SCH_CRED_MANUAL_CRED_VALIDATION):
// its own automatic check is not trusted here, because Wine's version of it accepts any chain and
// any name. After the handshake the channel refuses anything older than TLS 1.2, whatever the
// credentials asked for (Wine ignores the protocol limits given there), and checks the server's
// chain and name itself (schannel_verify.cpp), and the strength of the chain's keys and
// signatures and of the key exchange. All of this happens before connect() returns, so a refused
// server never receives a byte of the request.
//
// Weak Diffie-Hellman groups are refused after the handshake rather than never offered: Wine
// ignores every limit on the algorithms a credential may use (palgSupportedAlgs, and the crypto
// settings of SCH_CREDENTIALS alike), so DHE would be offered anyway, and a server that speaks
// nothing else is refused for its group, in OpenSSL's words, instead of for a lack of common
// suites. Wine reports no size for the group, so the channel reads it from the server's
// ServerKeyExchange as it passes (server_flight).
//
// Records on the wire: Schannel encrypts and decrypts one TLS record per call, in place. Bytes
// read from the socket that do not yet form a whole record wait in `incoming_`; a decrypted
// record larger than the caller's buffer leaves its rest in `plain_`.
#include "text/ascii.h"
#include "text/ip_address.h"
#include "tls/schannel_system.h"
#include "tls/schannel_verify.h"
#include "tls/tls.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::tls {

namespace {

using namespace schannel;

// ---- Tunables -----------------------------------------------------------------------------------

// InitializeSecurityContext calls one handshake may take. A TLS 1.2 or 1.3 handshake needs a
// handful; the bound only stops a peer that keeps the exchange going forever.
constexpr int handshake_round_limit = 64;

// Encrypted bytes held while waiting for a whole record (or a whole handshake flight). A record
// is at most 2^14 bytes of payload plus 2048 of expansion and a 5-byte header; a flight with a
// long certificate chain spans several records.
constexpr std::size_t incoming_limit = 256 * 1024;

// The most bytes asked of the socket in one receive call.
constexpr std::size_t receive_chunk = 32 * 1024;

// Records without application data (empty records, TLS 1.3 session tickets) one recv() may skip
// before it gives up on the stream.
constexpr int empty_record_limit = 64;

// ---- Protocol facts -----------------------------------------------------------------------------

// The TLS record header: content type, protocol version, payload length (RFC 8446 §5.1).
constexpr std::size_t record_header_size = 5;
constexpr unsigned char record_type_alert = 21;
constexpr unsigned char record_type_handshake = 22;

// An alert: its level and its description (RFC 5246 §7.2).
constexpr std::size_t alert_size = 2;
constexpr unsigned char alert_level_fatal = 2;

// A handshake message's header: its type and the length of its body (RFC 5246 §7.4).
constexpr std::size_t message_header_size = 4;
constexpr unsigned char message_server_key_exchange = 12;

// The ServerKeyExchange of a DHE suite begins with the group's prime, dh_p<1..2^16-1>: two bytes
// of length, then the prime (RFC 5246 §7.4.3).
constexpr std::size_t prime_length_size = 2;

// Offered nothing older than TLS 1.2 (real Windows honours this; Wine does not, which the
// check after the handshake covers).
constexpr DWORD disabled_protocols =
    SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;

constexpr DWORD credential_flags =
    SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;

constexpr ULONG context_flags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

// ---- Texts --------------------------------------------------------------------------------------

// The name of an SSPI status, for the statuses a failed handshake usually ends with.
std::string status_text(SECURITY_STATUS status) {
    struct known {
        SECURITY_STATUS status;
        const char* name;
    };
    static const known names[] = {
        {SEC_E_ILLEGAL_MESSAGE, "SEC_E_ILLEGAL_MESSAGE (the peer sent something that is not TLS, "
                                "or a fatal alert)"},
        {SEC_E_ALGORITHM_MISMATCH,
         "SEC_E_ALGORITHM_MISMATCH (no protocol version or cipher suite in common)"},
        {SEC_E_UNSUPPORTED_FUNCTION, "SEC_E_UNSUPPORTED_FUNCTION (protocol version refused)"},
        {SEC_E_INVALID_TOKEN, "SEC_E_INVALID_TOKEN"},
        {SEC_E_MESSAGE_ALTERED, "SEC_E_MESSAGE_ALTERED"},
        {SEC_E_DECRYPT_FAILURE, "SEC_E_DECRYPT_FAILURE"},
        {SEC_E_INTERNAL_ERROR, "SEC_E_INTERNAL_ERROR"},
        {SEC_E_NO_CREDENTIALS, "SEC_E_NO_CREDENTIALS"},
        {SEC_E_UNKNOWN_CREDENTIALS, "SEC_E_UNKNOWN_CREDENTIALS"},
    };
    for (const known& k : names) {
        if (k.status == status)
            return std::string(k.name) + " " + hex32(static_cast<unsigned long>(status));
    }
    return "SSPI status " + hex32(static_cast<unsigned long>(status));
}

[[noreturn]] void handshake_failed(const std::string& what) {
    throw tls_error(refusal::handshake, "SSL connect error: " + what);
}

// A fatal alert from the server, in OpenSSL's words for it (RFC 8446 §6).
std::string alert_text(unsigned char description) {
    struct known {
        unsigned char description;
        const char* text;
    };
    static const known texts[] = {
        {10, "sslv3 alert unexpected message"},
        {20, "sslv3 alert bad record mac"},
        {21, "tlsv1 alert decryption failed"},
        {22, "tlsv1 alert record overflow"},
        {30, "sslv3 alert decompression failure"},
        {40, "sslv3 alert handshake failure"},
        {41, "sslv3 alert no certificate"},
        {42, "sslv3 alert bad certificate"},
        {43, "sslv3 alert unsupported certificate"},
        {44, "sslv3 alert certificate revoked"},
        {45, "sslv3 alert certificate expired"},
        {46, "sslv3 alert certificate unknown"},
        {47, "sslv3 alert illegal parameter"},
        {48, "tlsv1 alert unknown ca"},
        {49, "tlsv1 alert access denied"},
        {50, "tlsv1 alert decode error"},
        {51, "tlsv1 alert decrypt error"},
        {60, "tlsv1 alert export restriction"},
        {70, "tlsv1 alert protocol version"},
        {71, "tlsv1 alert insufficient security"},
        {80, "tlsv1 alert internal error"},
        {86, "tlsv1 alert inappropriate fallback"},
        {90, "tlsv1 alert user cancelled"},
        {100, "tlsv1 alert no renegotiation"},
        {109, "tlsv13 alert missing extension"},
        {110, "tlsv1 unsupported extension"},
        {111, "tlsv1 certificate unobtainable"},
        {112, "tlsv1 unrecognized name"},
        {113, "tlsv1 bad certificate status response"},
        {114, "tlsv1 bad certificate hash value"},
        {115, "tlsv1 alert unknown psk identity"},
        {116, "tlsv13 alert certificate required"},
        {120, "tlsv1 alert no application protocol"},
    };
    for (const known& k : texts) {
        if (k.description == description)
            return k.text;
    }
    return "the server ended the handshake with alert " + std::to_string(description);
}

// ---- The server's flight ------------------------------------------------------------------------

// The server's side of a TLS 1.2 handshake, read as it comes for what Schannel does not tell.
// Until the server's ChangeCipherSpec its records travel in the clear, and two of them say what
// Schannel under Wine leaves out: its ServerKeyExchange begins with the prime of an ephemeral
// Diffie-Hellman group, whose size Wine does not report (read as a DHE one whatever the suite:
// the size counts only when Schannel names DHE as the key exchange), and a fatal alert says why
// the server ended the handshake, which Wine reports as SEC_E_INTERNAL_ERROR. Nothing is kept but
// one record header, one message header and, of a ServerKeyExchange, the prime; the bytes are the
// very ones Schannel takes, and a finished handshake proves them the server's.
class server_flight {
public:
    void observe(const char* data, std::size_t size) {
        while (size > 0 && reading_) {
            std::size_t taken = 0;
            if (record_left_ > 0) {
                taken = std::min(size, record_left_);
                if (record_type_ == record_type_handshake)
                    take_handshake(reinterpret_cast<const unsigned char*>(data), taken);
                else
                    take_alert(data, taken);
                record_left_ -= taken;
            } else {
                taken = std::min(size, record_header_size - record_.size());
                record_.append(data, taken);
                if (record_.size() == record_header_size) {
                    // From a ChangeCipherSpec on, everything is encrypted.
                    record_type_ = byte(record_, 0);
                    reading_ =
                        record_type_ == record_type_handshake || record_type_ == record_type_alert;
                    record_left_ = (std::size_t{byte(record_, 3)} << 8) | byte(record_, 4);
                    record_.clear();
                }
            }
            data += taken;
            size -= taken;
        }
    }

    // The bits of the prime that the server's ServerKeyExchange began with; 0 when none came whole.
    std::size_t prime_bits() const { return prime_bits_; }

    // The description of the fatal alert that the server sent in the clear, if it sent one.
    std::optional<unsigned char> fatal_alert() const { return fatal_alert_; }

private:
    static unsigned char byte(const std::string& text, std::size_t at) {
        return static_cast<unsigned char>(text[at]);
    }

    // Handshake messages, in the pieces the records bring them in, until the ServerKeyExchange.
    void take_handshake(const unsigned char* data, std::size_t size) {
        while (size > 0 && reading_messages_) {
            std::size_t taken = 0;
            if (message_.empty() && message_left_ > 0) {
                // A message that tells nothing here, passed over.
                taken = std::min(size, message_left_);
                message_left_ -= taken;
            } else if (message_.size() < message_header_size) {
                taken = std::min(size, message_header_size - message_.size());
                message_.append(reinterpret_cast<const char*>(data), taken);
                if (message_.size() == message_header_size) {
                    message_left_ = (std::size_t{byte(message_, 1)} << 16) |
                                    (std::size_t{byte(message_, 2)} << 8) | byte(message_, 3);
                    if (byte(message_, 0) != message_server_key_exchange)
                        message_.clear();
                    else
                        reading_messages_ = message_left_ > 0;
                }
            } else {
                // The ServerKeyExchange's body, up to the end of its prime.
                const std::size_t body = message_.size() - message_header_size;
                const std::size_t wanted =
                    body < prime_length_size ? prime_length_size : prime_end();
                taken = std::min({size, message_left_, wanted - body});
                message_.append(reinterpret_cast<const char*>(data), taken);
                message_left_ -= taken;
                if (message_.size() - message_header_size >= prime_length_size &&
                    message_.size() - message_header_size == prime_end()) {
                    const std::size_t start = message_header_size + prime_length_size;
                    prime_bits_ = significant_bits(
                        reinterpret_cast<const unsigned char*>(message_.data()) + start,
                        message_.size() - start);
                    reading_messages_ = false;
                } else if (message_left_ == 0) {
                    reading_messages_ = false; // a message too short to hold a prime
                }
            }
            data += taken;
            size -= taken;
        }
    }

    // Where the prime ends in a ServerKeyExchange's body, once its length is in.
    std::size_t prime_end() const {
        return prime_length_size + ((std::size_t{byte(message_, message_header_size)} << 8) |
                                    byte(message_, message_header_size + 1));
    }

    // An alert: its level, then its description (RFC 5246 §7.2).
    void take_alert(const char* data, std::size_t size) {
        for (; size > 0 && reading_; ++data, --size) {
            alert_.push_back(*data);
            if (alert_.size() < alert_size)
                continue;
            if (byte(alert_, 0) == alert_level_fatal) {
                fatal_alert_ = byte(alert_, 1);
                reading_ = false;
            }
            alert_.clear();
        }
    }

    bool reading_ = true;          // false once the records are encrypted or ended by an alert
    bool reading_messages_ = true; // false once the ServerKeyExchange is read or cannot be
    std::string record_;           // the header of the next record, until it is whole
    unsigned char record_type_ = 0;
    std::size_t record_left_ = 0;  // bytes of the current record not yet taken
    std::string message_;          // a message header, then the ServerKeyExchange's start
    std::size_t message_left_ = 0; // bytes of the current message's body not yet taken
    std::size_t prime_bits_ = 0;
    std::string alert_; // an alert, until it is whole
    std::optional<unsigned char> fatal_alert_;
};

// ---- Credentials --------------------------------------------------------------------------------

// A client credential that offers TLS 1.2 and newer, presents no certificate and validates
// nothing itself. SCH_CREDENTIALS is what enables TLS 1.3 (Windows 10 1809 and newer); older
// systems refuse it, and get the older structure, limited to TLS 1.2.
void acquire(credentials& cred) {
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = disabled_protocols;
    SCH_CREDENTIALS current{};
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags = credential_flags;
    current.cTlsParameters = 1;
    current.pTlsParameters = &parameters;
    wchar_t package[] = UNISP_NAME_W;
    TimeStamp expiry{};
    SECURITY_STATUS status =
        sspi().AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &current,
                                         nullptr, nullptr, &cred.handle, &expiry);
    if (status != SEC_E_OK) {
        SCHANNEL_CRED older{};
        older.dwVersion = SCHANNEL_CRED_VERSION;
        older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        older.dwFlags = credential_flags;
        status = sspi().AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr,
                                                  &older, nullptr, nullptr, &cred.handle, &expiry);
    }
    if (status != SEC_E_OK)
        handshake_failed("no Schannel credentials: " + status_text(status));
    cred.held = true;
}

// ---- One step of the context --------------------------------------------------------------------

// One call of InitializeSecurityContext on a channel's context, which the first call makes: with
// `input` as the server's bytes (null for none: the call that starts the handshake, and the one
// that writes close_notify) and `target` as the server's name for SNI (null for an address, and
// once the handshake is over). Holds what the call gave back: its status, the token Schannel
// wrote for the server (freed with the step), and the tail of the input it left unread
// (SECBUFFER_EXTRA).
class context_step {
public:
    context_step(credentials& cred, security_context& context, SEC_WCHAR* target, char* input,
                 std::size_t input_size) {
        in_[0] = {static_cast<unsigned long>(input_size), SECBUFFER_TOKEN, input};
        in_[1].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_};
        out_.BufferType = SECBUFFER_TOKEN;
        SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_};
        unsigned long granted = 0;
        const bool first = !context.held;
        status = sspi().InitializeSecurityContextW(
            &cred.handle, context.existing(), target, context_flags, 0, 0,
            input != nullptr ? &in_desc : nullptr, 0, first ? &context.handle : nullptr, &out_desc,
            &granted, nullptr);
        token_.reset(out_.pvBuffer);
        if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED))
            context.held = true;
    }

    const char* token() const { return static_cast<const char*>(out_.pvBuffer); }
    std::size_t token_size() const { return out_.pvBuffer != nullptr ? out_.cbBuffer : 0; }
    const SecBuffer& extra() const { return in_[1]; }

    SECURITY_STATUS status = SEC_E_OK;

private:
    SecBuffer in_[2] = {};
    SecBuffer out_{};
    sspi_buffer token_{nullptr};
};

// ---- The channel --------------------------------------------------------------------------------

class sspi_channel final : public channel {
public:
    sspi_channel(transport& link, const std::string& host)
        : link_(link) {
        acquire(cred_);
        // SNI carries names only: an address as target would be sent as a server name.
        std::wstring target = parse_ip_address(host) ? std::wstring() : widen(host);
        server_flight flight;
        handshake(target.empty() ? nullptr : &target[0], flight);
        // In the order OpenSSL refuses a server in: its protocol, its chain, its key exchange.
        require_modern_protocol(context_.handle);
        verify_server(context_.handle, host);
        require_strong_key_exchange(context_.handle, flight.prime_bits());
        if (sspi().QueryContextAttributesW(&context_.handle, SECPKG_ATTR_STREAM_SIZES, &sizes_) !=
            SEC_E_OK)
            handshake_failed("no record sizes");
    }

    // A healthy stream says goodbye with close_notify, once: without waiting for the server's, or
    // in answer to it. A failed or cut one is only dropped.
    ~sspi_channel() override {
        if (!write_failed_ && (state_ == stream::open || state_ == stream::closed))
            send_close_notify();
    }

    void forsake() noexcept override { write_failed_ = true; }

    // A failed send ends the sending side only: a server may have answered early (say 413 to a
    // body it will not take) and closed, and the records of that answer that have come are still
    // read.
    int send(const char* data, int length) override {
        if (length < 0 || write_failed_ || state_ == stream::failed)
            return -1;
        std::size_t done = 0;
        const auto total = static_cast<std::size_t>(length);
        while (done < total) {
            const std::size_t piece = std::min<std::size_t>(total - done, sizes_.cbMaximumMessage);
            if (!send_record(data + done, piece)) {
                write_failed_ = true;
                return -1;
            }
            done += piece;
        }
        return length;
    }

    int recv(char* buffer, int size) override {
        if (size <= 0)
            return 0;
        for (int empty = 0; empty <= empty_record_limit; ++empty) {
            if (plain_begin_ < plain_.size())
                return hand_out(buffer, static_cast<std::size_t>(size));
            if (state_ == stream::closed)
                return 0;
            if (state_ != stream::open)
                return -1;
            if (!next_record())
                state_ = state_ == stream::open ? stream::failed : state_;
        }
        state_ = stream::failed;
        return -1;
    }

    bool has_buffered() const override {
        if (plain_begin_ < plain_.size() || state_ != stream::open)
            return true;
        if (incoming_used_ < record_header_size)
            return false;
        const auto* header = reinterpret_cast<const unsigned char*>(incoming_.data());
        const std::size_t payload = (std::size_t{header[3]} << 8) | header[4];
        return incoming_used_ >= record_header_size + payload;
    }

    bool truncated() const override { return state_ == stream::cut || state_ == stream::failed; }

private:
    enum class stream {
        open,   // records may follow
        closed, // the server sent close_notify
        cut,    // the connection ended without close_notify
        failed, // a record did not decrypt, the socket failed or a time limit ran out
    };

    bool write_failed_ = false; // a send failed: nothing more is sent, close_notify included

    // ---- Handshake ------------------------------------------------------------------------------

    // The handshake, each byte from the server shown to `flight` as it comes.
    void handshake(SEC_WCHAR* target, server_flight& flight) {
        bool need_input = false; // the first call starts the exchange with a ClientHello
        for (int round = 0; round < handshake_round_limit; ++round) {
            if (need_input) {
                const std::size_t before = incoming_used_;
                if (!read_more())
                    handshake_failed("the connection failed or ended during the handshake");
                flight.observe(incoming_.data() + before, incoming_used_ - before);
            }

            const context_step step(cred_, context_, target,
                                    context_.held ? incoming_.data() : nullptr, incoming_used_);
            const SECURITY_STATUS status = step.status;
            if ((status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) && !send_token(step))
                handshake_failed("the connection failed while sending the handshake");
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                need_input = true;
                continue;
            }
            if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
                // The server asks for a client certificate; there is none to give, so the same
                // input goes in again and the handshake goes on without one.
                need_input = false;
                continue;
            }
            if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
                // The server's own reason, where it gave one, rather than Schannel's status.
                const std::optional<unsigned char> alert = flight.fatal_alert();
                handshake_failed(alert ? alert_text(*alert) : status_text(status));
            }

            keep_extra(step.extra());
            if (status == SEC_E_OK)
                return; // whatever is left in incoming_ is the first application records
            need_input = incoming_used_ == 0;
        }
        handshake_failed("the server's handshake did not end");
    }

    // After a call that consumed input: the bytes it did not use (SECBUFFER_EXTRA, always the
    // tail of what was given) move to the front, and everything else is gone.
    void keep_extra(const SecBuffer& extra) {
        if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer > 0 &&
            extra.cbBuffer <= incoming_used_) {
            std::memmove(incoming_.data(), incoming_.data() + (incoming_used_ - extra.cbBuffer),
                         extra.cbBuffer);
            incoming_used_ = extra.cbBuffer;
        } else {
            incoming_used_ = 0;
        }
    }

    // ---- Transport ------------------------------------------------------------------------------

    // Appends what one receive brings to incoming_; false when the peer closed (the state is
    // then cut), the socket failed or a time limit ran out (failed), or a record would not fit.
    bool read_more() {
        if (incoming_used_ >= incoming_limit) {
            state_ = stream::failed;
            return false;
        }
        const std::size_t room = std::min(receive_chunk, incoming_limit - incoming_used_);
        if (incoming_.size() < incoming_used_ + room)
            incoming_.resize(incoming_used_ + room);
        const int got =
            link_.receive_raw(incoming_.data() + incoming_used_, static_cast<int>(room));
        if (got <= 0) {
            state_ = got == 0 ? stream::cut : stream::failed;
            return false;
        }
        incoming_used_ += static_cast<std::size_t>(got);
        return true;
    }

    bool send_all(const char* data, std::size_t length) {
        while (length > 0) {
            const int sent = link_.send_raw(data, static_cast<int>(length));
            if (sent <= 0)
                return false;
            data += sent;
            length -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    // Sends what a step of the context wrote for the server, if anything.
    bool send_token(const context_step& step) { return send_all(step.token(), step.token_size()); }

    // ---- Records --------------------------------------------------------------------------------

    bool send_record(const char* data, std::size_t length) {
        const std::size_t header = sizes_.cbHeader;
        outgoing_.resize(header + length + sizes_.cbTrailer);
        std::memcpy(outgoing_.data() + header, data, length);
        SecBuffer buffers[4] = {};
        buffers[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, outgoing_.data()};
        buffers[1] = {static_cast<unsigned long>(length), SECBUFFER_DATA,
                      outgoing_.data() + header};
        buffers[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER,
                      outgoing_.data() + header + length};
        buffers[3].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        if (sspi().EncryptMessage(&context_.handle, 0, &desc, 0) != SEC_E_OK)
            return false;
        // Header, data and trailer lie back to back; the trailer may have come out shorter.
        return send_all(outgoing_.data(),
                        buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
    }

    // Decrypts the next record into plain_ (reading from the socket until one is whole). False
    // when the stream ended or failed; true after any record, with or without data.
    bool next_record() {
        for (;;) {
            if (post_handshake_pending_) {
                const SECURITY_STATUS status = post_handshake();
                if (status == SEC_E_INCOMPLETE_MESSAGE) {
                    if (!read_more())
                        return false;
                    continue;
                }
                return status == SEC_E_OK;
            }
            if (incoming_used_ == 0 && !read_more())
                return false;
            const auto type = static_cast<unsigned char>(incoming_[0]);
            SecBuffer buffers[4] = {};
            buffers[0] = {static_cast<unsigned long>(incoming_used_), SECBUFFER_DATA,
                          incoming_.data()};
            for (int i = 1; i < 4; ++i)
                buffers[i].BufferType = SECBUFFER_EMPTY;
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status =
                sspi().DecryptMessage(&context_.handle, &desc, 0, nullptr);
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                if (!read_more())
                    return false;
                continue;
            }
            if (status == SEC_I_CONTEXT_EXPIRED) {
                // close_notify, as Windows reports it.
                state_ = stream::closed;
                return false;
            }
            if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE)
                return false;

            const SecBuffer* data = nullptr;
            const SecBuffer* extra = nullptr;
            for (const SecBuffer& b : buffers) {
                if (b.BufferType == SECBUFFER_DATA && data == nullptr)
                    data = &b;
                else if (b.BufferType == SECBUFFER_EXTRA && extra == nullptr)
                    extra = &b;
            }
            // The plaintext lies inside incoming_; copy it out before the rest moves up.
            plain_.clear();
            plain_begin_ = 0;
            if (data != nullptr && data->cbBuffer > 0) {
                const auto* begin = static_cast<const char*>(data->pvBuffer);
                plain_.assign(begin, begin + data->cbBuffer);
            }
            SecBuffer none{};
            keep_extra(extra != nullptr ? *extra : none);

            if (status == SEC_I_RENEGOTIATE) {
                // A handshake message after the handshake: a TLS 1.3 session ticket or key
                // update. It waits at the front of incoming_ for InitializeSecurityContext.
                post_handshake_pending_ = true;
                continue;
            }
            if (plain_.empty() && type == record_type_alert) {
                // close_notify, as Wine reports it: an alert record that decrypts to nothing.
                state_ = stream::closed;
                return false;
            }
            return true;
        }
    }

    // Hands the pending handshake message to Schannel. One message must settle it; a server that
    // wants a new handshake (TLS 1.2 renegotiation) is not followed: the certificate it would
    // bring has not been verified.
    SECURITY_STATUS post_handshake() {
        const context_step step(cred_, context_, nullptr, incoming_.data(), incoming_used_);
        if (step.status == SEC_E_INCOMPLETE_MESSAGE)
            return step.status;
        post_handshake_pending_ = false;
        if (step.status != SEC_E_OK)
            return step.status;
        if (!send_token(step))
            return SEC_E_INTERNAL_ERROR;
        keep_extra(step.extra());
        return SEC_E_OK;
    }

    void send_close_notify() noexcept {
        DWORD shutdown = SCHANNEL_SHUTDOWN;
        SecBuffer control[1] = {{sizeof shutdown, SECBUFFER_TOKEN, &shutdown}};
        SecBufferDesc control_desc{SECBUFFER_VERSION, 1, control};
        if (sspi().ApplyControlToken(&context_.handle, &control_desc) != SEC_E_OK)
            return;
        const context_step step(cred_, context_, nullptr, nullptr, 0);
        if (step.status == SEC_E_OK || step.status == SEC_I_CONTEXT_EXPIRED)
            send_token(step);
    }

    int hand_out(char* buffer, std::size_t size) {
        const std::size_t count = std::min(size, plain_.size() - plain_begin_);
        std::memcpy(buffer, plain_.data() + plain_begin_, count);
        plain_begin_ += count;
        return static_cast<int>(count);
    }

    transport& link_;
    credentials cred_;         // declared before the context, so it is freed after it
    security_context context_; // deleted first
    SecPkgContext_StreamSizes sizes_{};
    std::vector<char> incoming_; // encrypted bytes not yet decrypted: incoming_[0, incoming_used_)
    std::size_t incoming_used_ = 0;
    std::vector<char> plain_; // decrypted bytes not yet handed out: plain_[plain_begin_, size)
    std::size_t plain_begin_ = 0;
    std::vector<char> outgoing_; // one encrypted record on its way out
    bool post_handshake_pending_ = false;
    stream state_ = stream::open;
};

// secur32.dll from the system folder (never one beside the program), kept loaded for the rest of
// the process: unloading it from the library's own unload step would run under the loader lock.
const SecurityFunctionTableW* load_sspi() noexcept {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    const std::wstring path = std::wstring(folder, length) + L"\\secur32.dll";
    const HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr)
        return nullptr;
    const auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_W>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "InitSecurityInterfaceW")));
    return init != nullptr ? init() : nullptr;
}

} // namespace

namespace schannel {

const SecurityFunctionTableW& sspi() {
    static const SecurityFunctionTableW* const table = load_sspi();
    if (table == nullptr)
        handshake_failed("the system's security package (secur32.dll) cannot be loaded");
    return *table;
}

} // namespace schannel

std::unique_ptr<channel> connect(transport& link, const std::string& host) {
    return std::make_unique<sspi_channel>(link, host);
}

// Schannel is the system's: nothing of it is cleaned up at exit.
void start_backend() noexcept {}

// Schannel has no version of its own: it is the system's, so the system's version stands for it.
// RtlGetVersion tells the truth where GetVersionEx answers what the program's manifest claims.

std::string backend_description() {
    using get_version = LONG(WINAPI*)(OSVERSIONINFOW*);
    std::string text = "Schannel";
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto rtl_get_version =
        ntdll != nullptr ? reinterpret_cast<get_version>(
                               reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")))
                         : nullptr;
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (rtl_get_version != nullptr && rtl_get_version(&version) == 0) {
        text += " (Windows " + std::to_string(version.dwMajorVersion) + "." +
                std::to_string(version.dwMinorVersion) + "." +
                std::to_string(version.dwBuildNumber) + ")";
    }
    return text;
}

} // namespace quorvel::tls
