// The shared library as a host sees it: loading, the exported names, the module's CString.
#include "host/c_string.h"
#include "quorvel/quorvel.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct library_closer {
    void operator()(void* handle) const { dlclose(handle); }
};
using library_handle = std::unique_ptr<void, library_closer>;

library_handle load_library() {
    return library_handle(dlopen(QUORVEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL));
}

TEST(Module, LoadsAndUnloadsWithNoCallMade) {
    for (int round = 0; round < 3; ++round) {
        library_handle library = load_library();
        ASSERT_NE(library, nullptr) << dlerror();
    }
}

// The names of cmake/exports.txt, as the build hands them over.
std::vector<std::string> export_names() {
    std::vector<std::string> names;
    std::stringstream list(QUORVEL_EXPORT_NAMES);
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name);
    return names;
}

TEST(Module, ExportsTheHostFunctionsOfTheListUnderPlainNames) {
    library_handle library = load_library();
    ASSERT_NE(library, nullptr) << dlerror();
    const std::vector<std::string> names = export_names();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names)
        EXPECT_NE(dlsym(library.get(), name.c_str()), nullptr) << name;
    EXPECT_EQ(dlsym(library.get(), "_ZN7quorvel14LastPostResultE"), nullptr);
}

TEST(Module, StrToMD5WorksThroughALoadedLibrary) {
    library_handle library = load_library();
    ASSERT_NE(library, nullptr) << dlerror();
    using str_to_md5 = void (*)(IString*, IString*);
    auto digest = reinterpret_cast<str_to_md5>(dlsym(library.get(), "StrToMD5"));
    ASSERT_NE(digest, nullptr);

    CString input;
    CString output;
    input.Set("abc");
    digest(&input, &output);
    EXPECT_STREQ(output.Get(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(CString, HoldsTheBytesUpToTheFirstZeroByte) {
    CString text;
    EXPECT_STREQ(text.Get(), "");
    text.Set("first");
    EXPECT_STREQ(text.Get(), "first");
    text.assign_until_nul(std::string("cut\0here", 8));
    EXPECT_STREQ(text.Get(), "cut");
    text.Set("");
    EXPECT_STREQ(text.Get(), "");
}

TEST(CString, HasNoTableEntryBeyondTheTwoOfIString) {
    // A host built by another compiler sees only the object's first word and a two-entry table:
    // the object must be exactly one pointer plus the text, with no second table pointer.
    EXPECT_EQ(sizeof(IString), sizeof(void*));
    EXPECT_EQ(sizeof(CString), sizeof(void*) + sizeof(std::string));
}

} // namespace
