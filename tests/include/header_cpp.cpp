// A C++11 host against the public header alone: IString keeps the shape hosts derive from, and a
// derived object crosses into the library.
#include "quorvel/quorvel.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

static_assert(std::is_abstract<IString>::value, "IString has pure virtual operations");
static_assert(!std::is_destructible<IString>::value,
              "nothing outside a derived class may destroy an IString");
static_assert(!std::has_virtual_destructor<IString>::value,
              "the table holds Get and Set only, no destructor");
static_assert(sizeof(IString) == sizeof(void*), "an IString is its table pointer and nothing else");

static_assert(std::is_same<decltype(&HttpLastError), int(QUORVEL_CALL*)(IString*)>::value,
              "HttpLastError takes the message object and returns the code");
// The codes are a contract: libcurl's numbers below 1000, the library's own from 1001.
static_assert(QUORVEL_OK == 0 && QUORVEL_E_RESOLVE == 6 && QUORVEL_E_CONNECT == 7 &&
                  QUORVEL_E_TIMED_OUT == 28 && QUORVEL_E_NOT_VERIFIED == 60,
              "reason codes below 1000 are libcurl's CURLcode numbers");
static_assert(QUORVEL_E_ARGUMENT == 1001 && QUORVEL_E_TEXT_CUT_AT_ZERO == 1003 &&
                  QUORVEL_E_INTERNAL == 1004,
              "the library's own reason codes");

namespace {

class text final : public IString {
public:
    explicit text(const char* value)
        : value_(value) {}
    const char* Get() override { return value_.c_str(); }
    void Set(const char* value) override { value_ = value; }

private:
    std::string value_;
};

} // namespace

namespace {

bool report(bool ok, const char* what, const char* got) {
    std::printf("%s: %s%s%s\n", ok ? "ok  " : "FAIL", what, ok ? "" : ": got ", ok ? "" : got);
    return ok;
}

} // namespace

int main() {
    bool ok = true;

    // A method that is not a token is refused before anything is sent: no server needed.
    text method("NOT A TOKEN"), url("http://127.0.0.1:1/"), headers(""), data("");
    text headers_out("old"), body_out("old");
    const int status = HttpRequest(&method, &url, &headers, &data, 1000, &headers_out, &body_out);
    text message("old");
    const int code = HttpLastError(&message);
    ok &= report(status == -1 && code == QUORVEL_E_ARGUMENT && *message.Get() != '\0',
                 "a refused HttpRequest gives QUORVEL_E_ARGUMENT and a message", message.Get());

    text input("");
    text output("old");
    StrToMD5(&input, &output);
    // The digest of the empty message.
    ok &= report(std::strcmp(output.Get(), "d41d8cd98f00b204e9800998ecf8427e") == 0,
                 "StrToMD5 of the empty text from C++", output.Get());
    ok &= report(HttpLastError(&message) == QUORVEL_OK && *message.Get() == '\0',
                 "after a digest HttpLastError gives QUORVEL_OK and empty text", message.Get());
    return ok ? 0 : 1;
}
