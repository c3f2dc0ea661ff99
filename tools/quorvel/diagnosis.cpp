#include "diagnosis.h"

#include "socket/platform.h"
#include "tls/tls.h"
#include "tls/tls_socket.h"

#include <cstdint>
#include <exception>
#include <sstream>

namespace {

namespace platform = quorvel::platform;

// The library waits 20 s for an answer to begin; a result 0 that took nearly as long is that
// wait running out. Any earlier 0 is an answer that began without a usable status line.
constexpr std::chrono::milliseconds answer_wait_seen(19500);

constexpr int ipv4_family = 2;
constexpr int stream_type = 1;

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

class descriptor {
public:
    explicit descriptor(std::int32_t fd)
        : fd_(fd) {}
    ~descriptor() {
        if (fd_ != platform::invalid_descriptor)
            platform::close_socket(fd_);
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    std::int32_t get() const { return fd_; }

private:
    std::int32_t fd_;
};

// The address the library would connect to: a dotted address as it stands, a name resolved.
bool resolve(const std::string& host, std::uint32_t& address) {
    address = platform::inet_addr(host.c_str());
    if (address != platform::inaddr_none)
        return true;
    platform::host_entry entry;
    if (!platform::host_by_name(host.c_str(), entry) || entry.addresses.empty())
        return false;
    address = entry.addresses.front();
    return true;
}

// Connects once and closes again; 0 when it worked, else the platform's error number.
int try_connect(std::uint32_t address, int port) {
    descriptor socket(platform::open_socket(ipv4_family, stream_type, 0));
    if (socket.get() == platform::invalid_descriptor)
        return platform::last_error();
    quorvel::sockaddr_in record{};
    record.sin_family = ipv4_family;
    record.sin_port = platform::htons(static_cast<std::uint16_t>(port));
    record.sin_addr = address;
    if (platform::connect_socket(socket.get(), record, sizeof record) != 0)
        return platform::last_error();
    return 0;
}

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
    socket_service service;
    std::uint32_t address = 0;
    if (!resolve(where.host, address))
        return "Could not resolve host: " + where.host;
    const int error = try_connect(address, where.port);
    if (error != 0)
        return "Failed to connect to " + host_and_port(where) + ": " + connect_error_text(error);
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
