// -o with a device or a FIFO on POSIX systems: whatever way the answer reaches it (straight from
// the library, or held back first for -i or -f), the answer is written into it and it stays what
// it was: `quorvel -sf -o /dev/null URL` run as root leaves /dev/null a device.
#include "run_capture.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using quorvel::test::loopback_server;
using quorvel::test::run_captured;

TEST(UrlRequestOutput, DeviceStaysADevice) {
    struct device_case {
        const char* why;
        std::vector<std::string> options;
    };
    const device_case cases[] = {
        {"-o alone: the library writes into it", {}},
        {"-f: the body is held back until the status is known", {"-f"}},
        {"-i: the header text goes first", {"-i"}},
    };
    const std::string folder = ::testing::TempDir() + "quorvel_output_device";
    std::filesystem::create_directories(folder);
    const std::string device = folder + "/null";
    for (const device_case& c : cases) {
        SCOPED_TRACE(c.why);
        ::unlink(device.c_str());
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0)
            << std::strerror(errno);
        loopback_server server(
            loopback_server::reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
        std::vector<std::string> words = c.options;
        for (const std::string& word : {std::string("-s"), std::string("-o"), device,
                                        "http://127.0.0.1:" + std::to_string(server.port()) + "/"})
            words.push_back(word);
        const auto run = run_captured(words);
        EXPECT_EQ(run.code, 0) << run.err;
        struct stat facts {};
        ASSERT_EQ(::lstat(device.c_str(), &facts), 0);
        EXPECT_TRUE(S_ISCHR(facts.st_mode));
        EXPECT_EQ(facts.st_rdev, makedev(1, 3));
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"null"});
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// A body held back for -i or -f replaces the file a link names, not the link, and the file it
// replaces keeps its permissions: a 0600 key file stays its owner's alone.
TEST(UrlRequestOutput, HeldBackBodyFollowsLinksAndKeepsPermissions) {
    const std::string folder = ::testing::TempDir() + "quorvel_output_kept";
    for (const char* option : {"-f", "-i"}) {
        SCOPED_TRACE(option);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder + "/real");
        std::ofstream(folder + "/real/key") << "old";
        ASSERT_EQ(::chmod((folder + "/real/key").c_str(), 0600), 0);
        std::filesystem::create_symlink("real/key", folder + "/link");
        loopback_server server(
            loopback_server::reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
        const auto run = run_captured({option, "-s", "-o", folder + "/link",
                                       "http://127.0.0.1:" + std::to_string(server.port()) + "/"});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(std::filesystem::is_symlink(folder + "/link"));
        std::ifstream kept(folder + "/real/key");
        const std::string content((std::istreambuf_iterator<char>(kept)),
                                  std::istreambuf_iterator<char>());
        EXPECT_NE(content.find("hello"), std::string::npos) << content;
        struct stat facts {};
        ASSERT_EQ(::stat((folder + "/real/key").c_str(), &facts), 0);
        EXPECT_EQ(facts.st_mode & 07777, 0600u);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace
