// The checks that follow a finished handshake; see schannel_verify.h.
#include "tls/schannel_verify.h"

#include "text/ascii.h"
#include "text/dns_name.h"
#include "text/ip_address.h"
#include "tls/tls.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace quorvel::tls::schannel {

namespace {

// TLS 1.2 and 1.3, as Schannel reports them (client or server side of each).
constexpr DWORD accepted_protocols = SP_PROT_TLS1_2 | SP_PROT_TLS1_3;

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID of the SSL policy (its header is WinHTTP's): for an
// address, whose match is checked here instead.
constexpr DWORD policy_skips_name = 0x00001000;

// OpenSSL's security level 2 (112 bits of strength), in sizes: RSA and DSA keys and
// Diffie-Hellman groups reach it from a modulus or prime of 2048 bits (a DSA key also needs a
// subgroup of 224 bits), elliptic curve keys from a curve of 224 bits.
constexpr std::size_t strong_modulus_bits = 2048;
constexpr std::size_t strong_subgroup_bits = 224;
constexpr std::size_t strong_curve_bits = 224;

// ---- Texts --------------------------------------------------------------------------------------

[[noreturn]] void refuse(refusal why, const std::string& text) {
    throw tls_error(why, text);
}

const std::string unknown_issuer =
    "SSL certificate problem: unable to get local issuer certificate";

std::string name_mismatch_text(const std::string& host) {
    return "SSL: no alternative certificate subject name matches target host name '" + host + "'";
}

// OpenSSL's words for a chain below its security level.
const std::string server_key_too_weak = "SSL certificate problem: EE certificate key too weak";
const std::string ca_key_too_weak = "SSL certificate problem: CA certificate key too weak";
const std::string digest_too_weak =
    "SSL certificate problem: CA signature digest algorithm too weak";

// ---- Keys and signatures ------------------------------------------------------------------------

// DER-encoded bytes (X.690), read one element at a time: as much as the sizes of keys and the
// digest of an RSASSA-PSS signature need.
class der_reader {
public:
    der_reader(const unsigned char* data, std::size_t size)
        : data_(data)
        , size_(size) {}

    // The contents of the next element when it is whole and tagged `tag`, past which the reader
    // then moves; nothing otherwise.
    std::optional<der_reader> next(unsigned char tag) {
        if (data_ == nullptr || size_ < 2 || data_[0] != tag)
            return std::nullopt;
        std::size_t length = data_[1];
        std::size_t header = 2;
        if (length & 0x80) {
            // The long form: this many bytes of length follow (three are 16 MiB).
            const std::size_t count = length & 0x7F;
            if (count == 0 || count > 3 || size_ - header < count)
                return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < count; ++i)
                length = (length << 8) | data_[header + i];
            header += count;
        }
        if (size_ - header < length)
            return std::nullopt;
        const der_reader contents(data_ + header, length);
        data_ += header + length;
        size_ -= header + length;
        return contents;
    }

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const unsigned char* data_;
    std::size_t size_;
};

constexpr unsigned char der_integer = 0x02;
constexpr unsigned char der_object_identifier = 0x06;
constexpr unsigned char der_sequence = 0x30;
constexpr unsigned char der_explicit_0 = 0xA0;

std::size_t integer_bits(const std::optional<der_reader>& integer) {
    return integer ? significant_bits(integer->data(), integer->size()) : 0;
}

// EdDSA keys (RFC 8410): Ed25519 has 128 bits of strength, Ed448 224.
constexpr std::string_view ed25519 = "1.3.101.112";
constexpr std::string_view ed448 = "1.3.101.113";

// True when a public key is as strong as level 2 asks. A key of any other algorithm is not:
// OpenSSL refuses a key whose strength it cannot tell.
bool strong_key(const CERT_PUBLIC_KEY_INFO& key) {
    const std::string_view algorithm =
        key.Algorithm.pszObjId != nullptr ? key.Algorithm.pszObjId : "";
    if (algorithm == szOID_RSA_RSA || algorithm == szOID_RSA_SSA_PSS) {
        // RSAPublicKey: SEQUENCE { modulus INTEGER, publicExponent INTEGER } (RFC 8017 A.1.1).
        der_reader public_key(key.PublicKey.pbData, key.PublicKey.cbData);
        std::optional<der_reader> fields = public_key.next(der_sequence);
        return fields && integer_bits(fields->next(der_integer)) >= strong_modulus_bits;
    }
    if (algorithm == szOID_X957_DSA) {
        // Dss-Parms: SEQUENCE { p INTEGER, q INTEGER, g INTEGER } (RFC 3279 2.3.2); a key without
        // parameters of its own cannot be weighed.
        der_reader parameters(key.Algorithm.Parameters.pbData, key.Algorithm.Parameters.cbData);
        std::optional<der_reader> fields = parameters.next(der_sequence);
        if (!fields)
            return false;
        const std::size_t prime = integer_bits(fields->next(der_integer));
        const std::size_t subgroup = integer_bits(fields->next(der_integer));
        return prime >= strong_modulus_bits && subgroup >= strong_subgroup_bits;
    }
    if (algorithm == szOID_ECC_PUBLIC_KEY) {
        // The point (SEC 1 2.3.3): 04 and both coordinates, 02 or 03 and X alone, 06 or 07 and
        // both again; a coordinate takes the whole bytes of the curve's field. The field's size
        // stands for the curve's: no curve in use lies between 216 and 224 bits.
        const DWORD size = key.PublicKey.cbData;
        if (size < 2)
            return false;
        const unsigned char form = key.PublicKey.pbData[0];
        std::size_t coordinate_bytes = 0;
        if (form == 0x02 || form == 0x03)
            coordinate_bytes = size - 1;
        else if (form == 0x04 || form == 0x06 || form == 0x07)
            coordinate_bytes = (size - 1) / 2;
        return coordinate_bytes * 8 >= strong_curve_bits;
    }
    return algorithm == ed25519 || algorithm == ed448;
}

// Signature algorithms whose digest is SHA-224 or stronger, and EdDSA, whose strength is its
// key's. Every other one is too weak: MD5 and SHA-1 above all, and as with keys, what cannot be
// weighed (OpenSSL refuses it the same way).
constexpr std::string_view strong_signatures[] = {
    "1.2.840.113549.1.1.11", // sha256WithRSAEncryption
    "1.2.840.113549.1.1.12", // sha384WithRSAEncryption
    "1.2.840.113549.1.1.13", // sha512WithRSAEncryption
    "1.2.840.113549.1.1.14", // sha224WithRSAEncryption
    "1.2.840.113549.1.1.15", // sha512-224WithRSAEncryption
    "1.2.840.113549.1.1.16", // sha512-256WithRSAEncryption
    "1.2.840.10045.4.3.1",   // ecdsa-with-SHA224
    "1.2.840.10045.4.3.2",   // ecdsa-with-SHA256
    "1.2.840.10045.4.3.3",   // ecdsa-with-SHA384
    "1.2.840.10045.4.3.4",   // ecdsa-with-SHA512
    ed25519,
    ed448,
};

// NIST's signature algorithms, each with SHA-224 or stronger: DSA with SHA-2 and, with SHA-3,
// DSA, ECDSA and RSA (2.16.840.1.101.3.4.3.1 to .16).
constexpr std::string_view nist_signatures = "2.16.840.1.101.3.4.3.";

// NIST's hash algorithms from SHA-224 up, as a DER-encoded OBJECT IDENTIFIER's contents:
// 2.16.840.1.101.3.4.2 and one last byte, 1 to 10 (the SHA-2 and SHA-3 digests).
constexpr unsigned char nist_hash_arc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02};
constexpr unsigned char last_strong_nist_hash = 10;

// RSASSA-PSS names its digest in its parameters (RFC 8017 A.2.3): a SEQUENCE whose first field,
// [0], holds the digest's AlgorithmIdentifier (SEQUENCE { OBJECT IDENTIFIER, ... }), and whose
// digest is SHA-1 when that field is left out.
bool strong_pss_digest(const CRYPT_OBJID_BLOB& parameters) {
    der_reader encoded(parameters.pbData, parameters.cbData);
    std::optional<der_reader> fields = encoded.next(der_sequence);
    std::optional<der_reader> hash = fields ? fields->next(der_explicit_0) : std::nullopt;
    std::optional<der_reader> identifier = hash ? hash->next(der_sequence) : std::nullopt;
    std::optional<der_reader> oid =
        identifier ? identifier->next(der_object_identifier) : std::nullopt;
    if (!oid || oid->size() != sizeof nist_hash_arc + 1 ||
        std::memcmp(oid->data(), nist_hash_arc, sizeof nist_hash_arc) != 0)
        return false;
    const unsigned char which = oid->data()[sizeof nist_hash_arc];
    return which >= 1 && which <= last_strong_nist_hash;
}

bool strong_signature(const CRYPT_ALGORITHM_IDENTIFIER& signature) {
    const std::string_view algorithm = signature.pszObjId != nullptr ? signature.pszObjId : "";
    if (algorithm == szOID_RSA_SSA_PSS)
        return strong_pss_digest(signature.Parameters);
    if (algorithm.substr(0, nist_signatures.size()) == nist_signatures)
        return true;
    for (const std::string_view strong : strong_signatures) {
        if (algorithm == strong)
            return true;
    }
    return false;
}

// Every key above the server's own and every signature but the trust anchor's (a root is trusted
// for itself, not for the signature it made on itself), in the order OpenSSL checks them: the
// chain upwards, each certificate's key, then its signature.
void refuse_weak_chain(const CERT_CHAIN_CONTEXT& chain) {
    if (chain.cChain == 0)
        refuse(refusal::untrusted, unknown_issuer);
    const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[0];
    for (DWORD i = 0; i < simple.cElement; ++i) {
        const CERT_INFO& info = *simple.rgpElement[i]->pCertContext->pCertInfo;
        if (i > 0 && !strong_key(info.SubjectPublicKeyInfo))
            refuse(refusal::untrusted, ca_key_too_weak);
        if (i + 1 < simple.cElement && !strong_signature(info.SignatureAlgorithm))
            refuse(refusal::untrusted, digest_too_weak);
    }
}

// ---- Names and addresses ------------------------------------------------------------------------

// The certificate's subjectAltName entries, decoded (null when it has none), and the memory
// CryptoAPI gave them.
struct alternative_names {
    std::unique_ptr<void, local_free> owner;
    const CERT_ALT_NAME_INFO* names = nullptr;
};

alternative_names subject_alternative_names(const CERT_CONTEXT& certificate) {
    alternative_names decoded;
    const CERT_INFO& info = *certificate.pCertInfo;
    const CERT_EXTENSION* extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
    if (extension == nullptr)
        return decoded;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                            extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                            &size)) {
        decoded.owner.reset(names);
        decoded.names = names;
    }
    return decoded;
}

// True when the certificate holds an IP address entry equal to `address`. An address is never
// found in a DNS name or in the subject's common name that merely spells it.
bool names_address(const CERT_CONTEXT& certificate, const ip_address& address) {
    const alternative_names decoded = subject_alternative_names(certificate);
    for (DWORD i = 0; decoded.names != nullptr && i < decoded.names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = decoded.names->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            entry.IPAddress.cbData == address.size() &&
            std::memcmp(entry.IPAddress.pbData, address.bytes.data(), address.size()) == 0)
            return true;
    }
    return false;
}

// A DNS entry as ASCII text; empty when it holds anything else (such a name never matches).
std::string ascii_name(const wchar_t* wide) {
    std::string text;
    for (; wide != nullptr && *wide != L'\0'; ++wide) {
        if (*wide >= 0x80)
            return std::string();
        text += static_cast<char>(*wide);
    }
    return text;
}

// True when a DNS entry of the certificate names `host`. Only subjectAltName counts: a
// certificate that has the name in its subject's common name alone does not name it.
bool names_host(const CERT_CONTEXT& certificate, const std::string& host) {
    const alternative_names decoded = subject_alternative_names(certificate);
    for (DWORD i = 0; decoded.names != nullptr && i < decoded.names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = decoded.names->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME &&
            dns::name_matches(ascii_name(entry.pwszDNSName), host))
            return true;
    }
    return false;
}

// ---- Verification -------------------------------------------------------------------------------

// Why CryptoAPI found the chain wanting, in the words OpenSSL-based programs use, checked in the
// order they check: the way to a trusted root first, then signatures, then dates, then purpose.
[[noreturn]] void refuse_trust_status(const CERT_CHAIN_CONTEXT& chain) {
    const DWORD status = chain.TrustStatus.dwErrorStatus;
    const CERT_SIMPLE_CHAIN* simple = chain.cChain > 0 ? chain.rgpChain[0] : nullptr;
    const DWORD length = simple != nullptr ? simple->cElement : 0;
    if (status & CERT_TRUST_IS_PARTIAL_CHAIN)
        refuse(refusal::untrusted, unknown_issuer);
    if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) {
        refuse(refusal::untrusted,
               length <= 1
                   ? "SSL certificate problem: self-signed certificate"
                   : "SSL certificate problem: self-signed certificate in certificate chain");
    }
    if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID)
        refuse(refusal::untrusted, "SSL certificate problem: certificate signature failure");
    if (status & CERT_TRUST_IS_REVOKED)
        refuse(refusal::untrusted, "SSL certificate problem: certificate revoked");
    if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
        // Expired, or not valid yet: the first element that is out of its dates tells which.
        for (DWORD i = 0; i < length; ++i) {
            const CERT_CHAIN_ELEMENT& element = *simple->rgpElement[i];
            if (CertVerifyTimeValidity(nullptr, element.pCertContext->pCertInfo) < 0)
                refuse(refusal::expired, "SSL certificate problem: certificate is not yet valid");
        }
        refuse(refusal::expired, "SSL certificate problem: certificate has expired");
    }
    if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE)
        refuse(refusal::untrusted, "SSL certificate problem: unsupported certificate purpose");
    refuse(refusal::untrusted,
           "SSL certificate problem: the certificate chain is not valid (trust status " +
               hex32(status) + ")");
}

[[noreturn]] void refuse_policy_status(DWORD error, const std::string& host) {
    switch (error) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
        refuse(refusal::name_mismatch, name_mismatch_text(host));
    case static_cast<DWORD>(CERT_E_EXPIRED):
        refuse(refusal::expired, "SSL certificate problem: certificate has expired");
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDCA):
        refuse(refusal::untrusted, unknown_issuer);
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
        refuse(refusal::untrusted, "SSL certificate problem: unsupported certificate purpose");
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
        refuse(refusal::untrusted, "SSL certificate problem: certificate signature failure");
    case static_cast<DWORD>(CRYPT_E_REVOKED):
        refuse(refusal::untrusted, "SSL certificate problem: certificate revoked");
    default:
        refuse(refusal::untrusted,
               "SSL certificate problem: the certificate was refused (policy status " +
                   hex32(error) + ")");
    }
}

const char* protocol_name(DWORD protocol) {
    if (protocol & SP_PROT_TLS1_3)
        return "TLS 1.3";
    if (protocol & SP_PROT_TLS1_2)
        return "TLS 1.2";
    if (protocol & SP_PROT_TLS1_1)
        return "TLS 1.1";
    if (protocol & SP_PROT_TLS1_0)
        return "TLS 1.0";
    if (protocol & (SP_PROT_SSL3 | SP_PROT_SSL2))
        return "SSL";
    return "an unknown protocol";
}

} // namespace

std::size_t significant_bits(const unsigned char* digits, std::size_t size) {
    for (; size > 0 && *digits == 0; ++digits)
        --size;
    if (size == 0)
        return 0;
    std::size_t bits = (size - 1) * 8;
    for (unsigned top = *digits; top != 0; top >>= 1)
        ++bits;
    return bits;
}

std::string hex32(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", value);
    return text;
}

std::wstring widen(const std::string& text) {
    if (text.empty())
        return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        refuse(refusal::handshake, "SSL connect error: the host name is not valid text");
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        &wide[0], length);
    return wide;
}

// The server's certificate must lead to a root in the system's (or the user's) trust store, be
// valid now and for server authentication, and name `host`.
void verify_server(CtxtHandle& context, const std::string& host) {
    const CERT_CONTEXT* received = nullptr;
    if (sspi().QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &received) !=
            SEC_E_OK ||
        received == nullptr)
        refuse(refusal::untrusted, "SSL certificate problem: the server sent no certificate");
    const certificate_ptr leaf(received);
    // As OpenSSL does, a weak server key is refused before the chain is even looked for.
    if (!strong_key(leaf->pCertInfo->SubjectPublicKeyInfo))
        refuse(refusal::untrusted, server_key_too_weak);

    // The intermediates the server sent travel in the certificate's own store.
    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {server_auth};
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof chain_para;
    chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
    chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf.get(), nullptr, leaf->hCertStore, &chain_para, 0,
                                 nullptr, &built) ||
        built == nullptr)
        refuse(refusal::untrusted, unknown_issuer);
    const chain_ptr chain(built);
    // A chain that reaches no trusted root says nothing of strength; one that does is weighed
    // before its other faults are told, as OpenSSL weighs it before it checks signatures and dates
    // (Windows itself may mark a weak signature as a fault of its own).
    const DWORD status = chain->TrustStatus.dwErrorStatus;
    if (status & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT))
        refuse_trust_status(*chain);
    refuse_weak_chain(*chain);
    if (status != CERT_TRUST_NO_ERROR)
        refuse_trust_status(*chain);

    // A name goes to the policy's own check, and must also be among the subjectAltName's DNS
    // entries (the policy, as Wine has it, falls back to the subject's common name). An address
    // is matched against the IP entries here instead (given an address, that policy compares it
    // as a name: it refuses a matching IP entry and accepts a DNS entry that spells it), so the
    // policy is told to leave the name alone for it.
    const std::optional<ip_address> address = parse_ip_address(host);
    const bool is_address = address.has_value();
    std::wstring wide_host = is_address ? std::wstring() : widen(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
    ssl_para.cbSize = sizeof ssl_para;
    ssl_para.dwAuthType = AUTHTYPE_SERVER;
    ssl_para.fdwChecks = is_address ? policy_skips_name : 0;
    ssl_para.pwszServerName = is_address ? nullptr : &wide_host[0];
    CERT_CHAIN_POLICY_PARA policy_para{};
    policy_para.cbSize = sizeof policy_para;
    policy_para.pvExtraPolicyPara = &ssl_para;
    CERT_CHAIN_POLICY_STATUS policy_status{};
    policy_status.cbSize = sizeof policy_status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy_para,
                                          &policy_status))
        refuse(refusal::untrusted, "SSL certificate problem: the SSL policy could not be checked");
    if (policy_status.dwError != 0)
        refuse_policy_status(policy_status.dwError, host);

    const bool named = is_address ? names_address(*leaf, *address) : names_host(*leaf, host);
    if (!named)
        refuse(refusal::name_mismatch, name_mismatch_text(host));
}

void require_modern_protocol(CtxtHandle& context) {
    SecPkgContext_ConnectionInfo info{};
    if (sspi().QueryContextAttributesW(&context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK)
        refuse(refusal::handshake, "SSL connect error: the negotiated protocol is unknown");
    if ((info.dwProtocol & accepted_protocols) == 0) {
        refuse(refusal::old_protocol,
               std::string("SSL connect error: the server offers no protocol newer than ") +
                   protocol_name(info.dwProtocol));
    }
}

// Schannel names the key exchange; under Wine it gives no strength for it (0), and then the prime
// that the channel read from the server's ServerKeyExchange tells the size. Only DHE is weighed:
// the curves that Schannel offers for ECDHE are all of 255 bits or more.
void require_strong_key_exchange(CtxtHandle& context, std::size_t seen_prime_bits) {
    SecPkgContext_ConnectionInfo info{};
    if (sspi().QueryContextAttributesW(&context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK)
        refuse(refusal::handshake, "SSL connect error: the negotiated key exchange is unknown");
    if (info.aiExch != CALG_DH_EPHEM)
        return;
    const std::size_t bits = seen_prime_bits != 0 ? seen_prime_bits : info.dwExchStrength;
    if (bits == 0)
        refuse(refusal::handshake, "SSL connect error: the server's DH group is of unknown size");
    if (bits < strong_modulus_bits)
        refuse(refusal::handshake, "SSL connect error: dh key too small");
}

} // namespace quorvel::tls::schannel
