#include "diagnosis.h"

#include "http/url_encode.h"
#include "socket/platform.h"
#include "socket/sockaddress_error.h"
#include "socket/socket_error.h"
#include "socket/tcp_socket.h"
#include "tls/tls.h"
#include "tls/tls_socket.h"

#include <exception>
#include <sstream>

namespace {

namespace platform = quorvel::platform;

// The library waits 20 s for an answer to begin; a result 0 that took nearly as long is that
// wait running out. Any earlier 0 is an answer that began without a usable status line.
constexpr std::chrono::milliseconds answer_wait_seen(19500);

// The socket the library's exchange uses: TCP over IPv4.
using library_socket = quorvel::tcp::basic_socket<2>;

// The Windows C library has no text for Winsock's own error numbers (10000 and up), so the few
// that a connect reports are named here.
struct winsock_text {
    int code;
    const char* text;
};
constexpr winsock_text winsock_connect_errors[] = {
    {10049, "Cannot assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10064, "Host is down"},
    {10065, "No route to host"},
};

std::string connect_error_text(int code) {
    for (const winsock_text& known : winsock_connect_errors) {
        if (known.code == code)
            return known.text;
    }
    return platform::error_text(code);
}

// Socket service on Windows (counted, so this start and stop pair leaves others untouched).
class socket_service {
public:
    socket_service() { platform::start_socket_service(); }
    ~socket_service() { platform::stop_socket_service(); }
    socket_service(const socket_service&) = delete;
    socket_service& operator=(const socket_service&) = delete;
};

std::string host_and_port(const target& where) {
    return where.host + " port " + std::to_string(where.port);
}

// Connects and makes the TLS handshake as the library does; why the handshake failed or was
// refused (the reason as the TLS backend words it), or nothing when it succeeded.
std::string tls_refusal(const target& where) {
    try {
        quorvel::tls::socket probe;
        probe.addr.assign(where.host.c_str(), where.port);
        probe.connect(where.host);
        return {};
    } catch (const quorvel::tls::tls_error& refused) {
        return refused.what();
    } catch (const std::exception&) {
        return {};
    }
}

// Resolves, connects and (over TLS) makes the handshake as the library would; when all of that
// works, the exchange itself failed, for the reason `exchange_failure` gives.
std::string probe(const target& where, const std::string& exchange_failure) {
    // The address and the connection as the library's exchange makes them: the host text
    // form-encoded, a dotted address taken as it stands, a name resolved.
    socket_service service;
    {
        // Closed again before any TLS probe: a server that serves one connection at a time
        // would otherwise wait on this idle one and never answer the probe.
        library_socket socket;
        try {
            socket.addr.assign(quorvel::url_encode(where.host).c_str(), where.port);
        } catch (const quorvel::sockaddress_error&) {
            return "Could not resolve host: " + where.host;
        }
        try {
            socket.connect();
        } catch (const quorvel::socket_error& error) {
            return "Failed to connect to " + host_and_port(where) + ": " +
                   connect_error_text(error.code);
        }
    }
    if (where.secure) {
        const std::string refused = tls_refusal(where);
        if (!refused.empty())
            return refused;
    }
    return "Connected to " + host_and_port(where) +
           ", but the exchange failed: " + exchange_failure;
}

std::string explain_refusal(const target& where) {
    if (where.path.find_first_of("\r\n") != std::string::npos)
        return "The path holds CR or LF, which cannot go on the request line";
    return probe(where, "the answer ended before the end its framing announced, or its status "
                        "code was not a number");
}

std::string no_usable_status_line(const target& where) {
    return "The answer from " + host_and_port(where) +
           " had no usable status line (it needs a version, a numeric code and a reason)";
}

} // namespace

std::string explain_failure(const target& where, int result,
                            std::chrono::steady_clock::duration took) {
    if (result == -1)
        return explain_refusal(where);
    if (took >= answer_wait_seen)
        return "No answer from " + host_and_port(where) + " began within 20 seconds";
    return no_usable_status_line(where);
}

std::string explain_request_failure(const target& where, int result,
                                    std::chrono::steady_clock::duration took,
                                    std::chrono::duration<double> limit) {
    if (result == -1)
        return probe(where, "the answer was cut short or was not HTTP");
    // Waits end a little before their limit is seen from here, never after.
    if (took >= limit * 0.975) {
        std::ostringstream seconds;
        seconds << limit.count();
        return "No answer from " + host_and_port(where) + " began within " + seconds.str() +
               " seconds";
    }
    return no_usable_status_line(where);
}
