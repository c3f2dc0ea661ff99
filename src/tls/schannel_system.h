// The Windows headers that the Schannel backend needs, in the order they need, and scoped owners
// for every handle and buffer that SSPI and CryptoAPI hand out. Included only by the backend's
// own files (tls_schannel.cpp, schannel_verify.cpp).
#ifndef QUORVEL_TLS_SCHANNEL_SYSTEM_H
#define QUORVEL_TLS_SCHANNEL_SYSTEM_H

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#ifndef SCHANNEL_USE_BLACKLISTS
#define SCHANNEL_USE_BLACKLISTS // SCH_CREDENTIALS and TLS_PARAMETERS
#endif
#include <windows.h>

// UNICODE_STRING, which schannel.h's TLS_PARAMETERS uses, comes from here.
#include <subauth.h>

#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <memory>

namespace quorvel::tls::schannel {

// SSPI's functions, from secur32.dll. The library loads it at the first TLS connection instead
// of importing it: Wine's secur32 starts Winsock as it loads and never stops it, which would keep
// Winsock running after a host unloads the library. Throws tls_error when it cannot be loaded.
const SecurityFunctionTableW& sspi();

class credentials {
public:
    credentials() = default;
    credentials(const credentials&) = delete;
    credentials& operator=(const credentials&) = delete;
    ~credentials() {
        if (held)
            sspi().FreeCredentialsHandle(&handle);
    }

    CredHandle handle{};
    bool held = false;
};

class security_context {
public:
    security_context() = default;
    security_context(const security_context&) = delete;
    security_context& operator=(const security_context&) = delete;
    ~security_context() {
        if (held)
            sspi().DeleteSecurityContext(&handle);
    }

    // The handle to pass as the existing context: none before the first call.
    CtxtHandle* existing() { return held ? &handle : nullptr; }

    CtxtHandle handle{};
    bool held = false;
};

// A buffer that SSPI allocated (ISC_REQ_ALLOCATE_MEMORY).
class sspi_buffer {
public:
    explicit sspi_buffer(void* memory)
        : memory_(memory) {}
    sspi_buffer(const sspi_buffer&) = delete;
    sspi_buffer& operator=(const sspi_buffer&) = delete;
    ~sspi_buffer() { reset(nullptr); }

    // Frees what is held and takes `memory` instead.
    void reset(void* memory) {
        if (memory_ != nullptr)
            sspi().FreeContextBuffer(memory_);
        memory_ = memory;
    }

private:
    void* memory_;
};

struct certificate_free {
    void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
struct chain_free {
    void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};
struct local_free {
    void operator()(void* p) const { LocalFree(p); }
};
using certificate_ptr = std::unique_ptr<const CERT_CONTEXT, certificate_free>;
using chain_ptr = std::unique_ptr<const CERT_CHAIN_CONTEXT, chain_free>;

} // namespace quorvel::tls::schannel

#endif // QUORVEL_TLS_SCHANNEL_SYSTEM_H
