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

int main() {
    text input("");
    text output("old");
    StrToMD5(&input, &output);
    // The digest of the empty message.
    const bool ok = std::strcmp(output.Get(), "d41d8cd98f00b204e9800998ecf8427e") == 0;
    std::printf("%s: StrToMD5 of the empty text from C++ gives %s\n", ok ? "ok  " : "FAIL",
                output.Get());
    return ok ? 0 : 1;
}
