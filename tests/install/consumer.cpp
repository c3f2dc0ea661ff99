// A host project built against an installed Quorvel, as its users would build one.
#include <quorvel/quorvel.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

class text final : public IString {
public:
    explicit text(const char* value = "")
        : value_(value) {}
    const char* Get() override { return value_.c_str(); }
    void Set(const char* value) override { value_ = value; }

private:
    std::string value_;
};

} // namespace

int main() {
    text input("abc");
    text digest;
    StrToMD5(&input, &digest);
    text reason("stale");
    const bool ok = std::strcmp(digest.Get(), "900150983cd24fb0d6963f7d28e17f72") == 0 &&
                    std::strcmp(HttpLastPostGet()->Get(), "") == 0 &&
                    HttpLastError(&reason) == QUORVEL_OK && std::strcmp(reason.Get(), "") == 0;
    std::printf("%s\n", digest.Get());
    return ok ? 0 : 1;
}
