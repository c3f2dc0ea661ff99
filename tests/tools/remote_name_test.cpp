// The file name -O takes from a URL, and the names it refuses. Rows say where the expectation
// comes from: curl's manual (-O takes the last path segment, not decoded), Microsoft's "Naming
// Files, Paths, and Namespaces" (separators, ':', control characters, device names), or this
// program's own choice.
#include "remote_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(RemoteName, LastPathSegment) {
    const struct {
        const char* target;
        const char* segment;
    } cases[] = {
        {"/dir/file.bin", "file.bin"},                   // curl: the last segment
        {"/a/b%2Fc.txt?x=/y/z.bin", "b%2Fc.txt"},        // curl: no decoding, no query
        {"/a\\..\\..\\evil.txt", "a\\..\\..\\evil.txt"}, // '\' is no separator in a URL
        {"/dir/", ""},
        {"/?name=x.bin", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(last_path_segment(c.target), c.segment) << c.target;
}

TEST(RemoteName, RefusesWhatIsNotAFileOfTheCurrentFolder) {
    const struct {
        std::string name;
        bool refused;
        const char* source;
    } cases[] = {
        {"file.bin", false, "curl"},
        {"b%2Fc.txt", false, "curl: an escape stays as it is"},
        {"..file", false, "ours: dots inside a name are a name"},
        {"console.log", false, "Microsoft: only the whole base name is a device"},
        {"com10.txt", false, "Microsoft: COM1-9 alone"},
        {"nul-device", false, "Microsoft: the base ends at the first dot only"},
        {"", true, "ours: no name"},
        {".", true, "ours: the folder itself"},
        {"..", true, "ours: the folder above"},
        {"a\\..\\..\\evil.txt", true, "Microsoft: '\\' separates folders"},
        {"x/y", true, "POSIX: '/' separates folders"},
        {"Z:\\x\\abs.txt", true, "Microsoft: a drive letter"},
        {"Z:abs.txt", true, "Microsoft: a drive-relative path"},
        {"file.txt:stream", true, "Microsoft: an NTFS stream"},
        {"tab\there", true, "Microsoft: control characters"},
        {"del\x7f", true, "ours: DEL as the other controls"},
        {"nul\0.txt"s, true, "ours: a zero byte would cut the name"},
        {"CON", true, "Microsoft: device"},
        {"con.txt", true, "Microsoft: a device with an extension"},
        {"Aux.tar.gz", true, "Microsoft: any letter case, several extensions"},
        {"NUL ", true, "Microsoft: trailing spaces dropped"},
        {"prn .log", true, "Microsoft: trailing spaces of the base dropped"},
        {"COM1", true, "Microsoft"},
        {"lpt9.bin", true, "Microsoft"},
        {"COM0", true, "Microsoft: COM0 and LPT0 listed since 2022"},
        {"LPT\xc2\xb3", true, "Microsoft: superscript digits"},
        {"conout$.txt", true, "CreateFile: the console's output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(remote_name_refusal(c.name) != nullptr, c.refused) << c.name;
    }
}

} // namespace
