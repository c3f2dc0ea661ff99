// Windows: the environment through the system's own calls (a host that sets a variable with
// SetEnvironmentVariable is heard, which the C runtime's copy would miss), and the current
// user's proxy settings through WinHTTP: the manual proxy and its bypass list, or an automatic
// configuration script or auto-detection, which WinHTTP runs.
#include "proxy/system_proxy.h"

#include "proxy/bypass.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <vector>

namespace quorvel::proxy::system {

namespace {

// How long WinHTTP may take to find and fetch an automatic configuration script, each step:
// a network that offers none answers within this, and a call waits no longer for it.
constexpr int script_step_limit_ms = 5000;

// A string WinHTTP handed over, which the caller frees with GlobalFree.
struct global_text {
    LPWSTR text = nullptr;
    global_text() = default;
    global_text(const global_text&) = delete;
    global_text& operator=(const global_text&) = delete;
    ~global_text() {
        if (text != nullptr)
            GlobalFree(text);
    }
};

// A WinHTTP handle, closed by scope.
struct winhttp_closer {
    void operator()(void* handle) const noexcept { WinHttpCloseHandle(handle); }
};
using winhttp_handle = std::unique_ptr<void, winhttp_closer>;

std::string narrow(LPCWSTR text) {
    if (text == nullptr || *text == 0)
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

std::wstring widen(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 1)
        return {};
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}

// What the automatic configuration gives for `url`: true when it answered (`list` then holds
// its proxies, empty for a direct connection), false when it could not (no script found, a
// script that failed), after which the manual settings apply, as with the system's own clients.
bool automatic_list(const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config, const std::string& url,
                    bool secure, std::string_view host, int port, std::string& list) {
    const winhttp_handle opened(WinHttpOpen(L"Quorvel", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!opened)
        return false;
    WinHttpSetTimeouts(opened.get(), script_step_limit_ms, script_step_limit_ms,
                       script_step_limit_ms, script_step_limit_ms);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (config.lpszAutoConfigUrl != nullptr) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
    }
    if (config.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring wide_url = widen(url);
    const BOOL answered = WinHttpGetProxyForUrl(opened.get(), wide_url.c_str(), &options, &info);
    global_text proxy_text;
    global_text bypass_text;
    proxy_text.text = info.lpszProxy;
    bypass_text.text = info.lpszProxyBypass;
    if (!answered)
        return false;
    list.clear();
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY &&
        !bypass_list_exempts(narrow(info.lpszProxyBypass), secure, host, port))
        list = narrow(info.lpszProxy);
    return true;
}

} // namespace

std::optional<std::string> variable(const char* name) {
    std::vector<char> value(256);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SetLastError(ERROR_SUCCESS);
        const DWORD size =
            GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        if (size == 0)
            return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                            : std::optional<std::string>("");
        if (size < value.size())
            return std::string(value.data(), size);
        value.resize(size); // the size needed, its terminating zero included
    }
    return std::nullopt; // the value grew between the two reads: another thread is changing it
}

std::optional<std::string> user_proxy_list(const std::string& url, bool secure,
                                           std::string_view host, int port) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return std::nullopt;
    global_text script{};
    global_text manual{};
    global_text bypass{};
    script.text = config.lpszAutoConfigUrl;
    manual.text = config.lpszProxy;
    bypass.text = config.lpszProxyBypass;
    if (config.fAutoDetect || config.lpszAutoConfigUrl != nullptr) {
        std::string list;
        if (automatic_list(config, url, secure, host, port, list)) {
            if (list.empty())
                return std::nullopt;
            return list;
        }
    }
    if (config.lpszProxy == nullptr ||
        bypass_list_exempts(narrow(config.lpszProxyBypass), secure, host, port))
        return std::nullopt;
    std::string list = narrow(config.lpszProxy);
    if (list.empty())
        return std::nullopt;
    return list;
}

} // namespace quorvel::proxy::system
