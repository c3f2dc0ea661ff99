// The checks that follow a finished handshake; see schannel_verify.h.
#include "tls/schannel_verify.h"

#include "text/ascii.h"
#include "text/dns_name.h"
#include "tls/tls.h"

#include <array>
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

// ---- Texts --------------------------------------------------------------------------------------

[[noreturn]] void refuse(refusal why, const std::string& text) {
    throw tls_error(why, text);
}

const std::string unknown_issuer =
    "SSL certificate problem: unable to get local issuer certificate";

std::string name_mismatch_text(const std::string& host) {
    return "SSL: no alternative certificate subject name matches target host name '" + host + "'";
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
bool names_address(const CERT_CONTEXT& certificate, const std::array<unsigned char, 4>& address) {
    const alternative_names decoded = subject_alternative_names(certificate);
    for (DWORD i = 0; decoded.names != nullptr && i < decoded.names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = decoded.names->rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
            entry.IPAddress.cbData == address.size() &&
            std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0)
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
    if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR)
        refuse_trust_status(*chain);

    // A name goes to the policy's own check, and must also be among the subjectAltName's DNS
    // entries (the policy, as Wine has it, falls back to the subject's common name). An address
    // is matched against the IP entries here instead (given an address, that policy compares it
    // as a name: it refuses a matching IP entry and accepts a DNS entry that spells it), so the
    // policy is told to leave the name alone for it.
    const std::optional<std::uint32_t> address = ascii::parse_ipv4(host);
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

    const bool named =
        is_address ? names_address(*leaf, ascii::ipv4_bytes(*address)) : names_host(*leaf, host);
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

} // namespace quorvel::tls::schannel
