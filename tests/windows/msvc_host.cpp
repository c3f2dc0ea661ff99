// A host built the way a Microsoft-toolchain program is: compiled for the MSVC object model
// (clang --target=*-pc-windows-msvc), linked by lld-link against the release archive's
// quorvel.lib and the system's import libraries, with no C or C++ runtime at all. It checks that
// the import library binds its calls to quorvel.dll and that IString objects cross in both
// directions: the host's own objects (StrToMD5, HttpGetRequest) and the library's
// (HttpLastPostGet).
//
// Environment: QUORVEL_PACKAGE_PORT, a loopback HTTP server's port; QUORVEL_PACKAGE_BODY, the
// body it serves at /package.txt. Prints what it saw and exits with 0 when every check held.
#include <quorvel/quorvel.h>

extern "C" {
// The few kernel32 functions the host needs, declared as the system headers would.
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char* name, char* value,
                                                                      unsigned long size);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

// The compiler's table entry for a pure virtual function; never called here.
int __cdecl _purecall() {
    ExitProcess(3);
}
}

namespace {

constexpr unsigned long standard_output = static_cast<unsigned long>(-11);
constexpr unsigned long text_capacity = 512;

unsigned long length_of(const char* text) {
    unsigned long length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

bool same_text(const char* left, const char* right) {
    while (*left != '\0' && *left == *right) {
        ++left;
        ++right;
    }
    return *left == *right;
}

void print(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(standard_output), text, length_of(text), &written, nullptr);
}

// The host's own string object, in a fixed buffer since there is no heap without a runtime.
// A text that does not fit is marked as cut, so no check can pass on a prefix.
class FixedText : public IString {
public:
    explicit FixedText(const char* text = "") { assign(text); }
    const char* Get() override { return text_; }
    void Set(const char* text) override {
        assign(text);
        ++sets_;
    }
    bool cut() const { return cut_; }
    int sets() const { return sets_; }

private:
    void assign(const char* text) {
        unsigned long length = 0;
        while (text[length] != '\0' && length + 1 < text_capacity) {
            text_[length] = text[length];
            ++length;
        }
        text_[length] = '\0';
        cut_ = text[length] != '\0';
    }

    char text_[text_capacity];
    bool cut_ = false;
    int sets_ = 0;
};

int failures = 0;

void check(bool holds, const char* what) {
    print(holds ? "ok   " : "FAIL ");
    print(what);
    print("\n");
    if (!holds) {
        ++failures;
    }
}

int to_port(const char* digits) {
    int port = 0;
    for (; *digits >= '0' && *digits <= '9'; ++digits) {
        port = port * 10 + (*digits - '0');
    }
    return port;
}

void check_digest() {
    FixedText input("abc");
    FixedText digest;
    StrToMD5(&input, &digest);
    print("md5 abc: ");
    print(digest.Get());
    print("\n");
    check(same_text(digest.Get(), "900150983cd24fb0d6963f7d28e17f72") && digest.sets() == 1,
          "StrToMD5 wrote the digest of abc through the host's Set once");
}

void check_last_post_object() {
    // No POST has run: the library's own object holds empty text, called through its table.
    IString* last = HttpLastPostGet();
    check(last != nullptr && same_text(last->Get(), ""),
          "HttpLastPostGet's object answers Get with empty text");
    check(HttpLastPostGet() == last, "HttpLastPostGet returns the same object again");
}

void check_get() {
    char port_text[16];
    char expected_body[text_capacity];
    if (GetEnvironmentVariableA("QUORVEL_PACKAGE_PORT", port_text, sizeof port_text) == 0 ||
        GetEnvironmentVariableA("QUORVEL_PACKAGE_BODY", expected_body, sizeof expected_body) == 0) {
        check(false, "QUORVEL_PACKAGE_PORT and QUORVEL_PACKAGE_BODY are set");
        return;
    }
    FixedText host("127.0.0.1");
    FixedText path("/package.txt");
    FixedText headers;
    FixedText body;
    const int status = HttpGetRequest(&host, to_port(port_text), &path, &headers, &body);
    print("GET /package.txt body: ");
    print(body.Get());
    print("\n");
    check(status == 200, "HttpGetRequest returned 200");
    check(!body.cut() && same_text(body.Get(), expected_body), "the body arrived whole");
    check(headers.sets() == 1 && length_of(headers.Get()) > 0, "the header lines arrived");
}

} // namespace

extern "C" void __cdecl host_main() {
    check_digest();
    check_last_post_object();
    check_get();
    print(failures == 0 ? "every check held\n" : "some checks failed\n");
    ExitProcess(failures == 0 ? 0 : 1);
}
