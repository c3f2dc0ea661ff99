// HttpRequestFile's files on Windows when they are not plain files: a device name as the body
// file is written as it is in whatever folder it stands, a replaced file keeps its attributes,
// and a device or a folder as the data file is refused before anything connects.
#include "file/file_fixtures.h"
#include "support/loopback_server.h"

#include "quorvel/quorvel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

namespace quorvel::test {
namespace {

// A device name is the device in every folder: the body goes to it, and nothing is made in the
// folder, neither a new file nor one of that name.
TEST(HttpRequestFileTargets, WritesIntoADeviceName) {
    const std::string body = random_bytes(100000, 23);
    for (const char* device : {"NUL", "nul.txt", "Nul .bin"}) {
        SCOPED_TRACE(device);
        scratch_folder folder;
        loopback_server server(answer_with(body));
        const call_result call = request_file_call(server.port(), "GET", "", folder.name(device));
        EXPECT_EQ(call.result, 200) << call.message;
        EXPECT_EQ(call.reason, QUORVEL_OK) << call.message;
        EXPECT_EQ(folder.entries(), std::vector<std::string>{});
    }
}

// A replaced file keeps its attributes (and with them its security descriptor: ReplaceFileW
// keeps both); a new file is made where there was none.
TEST(HttpRequestFileTargets, KeepsTheAttributesOfTheFileItReplaces) {
    const std::string body = random_bytes(70000, 29);
    scratch_folder folder;
    const std::string target = folder.name("kept.bin");
    write_file(target, "the file before");
    const std::wstring wide = std::filesystem::u8path(target).wstring();
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN));
    for (const char* leaf : {"kept.bin", "new.bin"}) {
        SCOPED_TRACE(leaf);
        loopback_server server(answer_with(body));
        const call_result call = request_file_call(server.port(), "GET", "", folder.name(leaf));
        EXPECT_EQ(call.result, 200) << call.message;
        EXPECT_EQ(digest(read_file(folder.name(leaf))), digest(body));
    }
    EXPECT_NE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"kept.bin", "new.bin"}));
}

// A data file that is a device or a folder is refused with the read failure, saying what it is,
// before anything connects.
TEST(HttpRequestFileData, RefusesWhatIsNoRegularFileBeforeConnecting) {
    scratch_folder folder;
    std::filesystem::create_directory(std::filesystem::u8path(folder.name("sub")));
    struct data_case {
        std::string name;
        const char* says;
    };
    const data_case cases[] = {
        {"NUL", "is a character device"},
        {folder.name("nul.txt"), "is a character device"},
        {folder.name("sub"), "is a folder"},
        {folder.name("sub") + "\\", "is a folder"},
        {"\\\\.\\pipe\\quorvel-no-such-pipe", "is a FIFO"},
    };
    for (const data_case& c : cases) {
        SCOPED_TRACE(c.name);
        loopback_server server(answer_with("body"));
        const call_result call =
            request_file_call(server.port(), "PUT", c.name, folder.name("out"));
        EXPECT_EQ(call.result, -1);
        EXPECT_EQ(call.reason, QUORVEL_E_READ) << call.message;
        EXPECT_NE(call.message.find(c.says), std::string::npos) << call.message;
        EXPECT_TRUE(server.requests().empty());
    }
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"sub"});
}

} // namespace
} // namespace quorvel::test
