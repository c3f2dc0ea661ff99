// HttpRequestFile's files when they are not plain files in a plain folder, on POSIX systems: a
// FIFO or a device as the body file is written as it is, a symbolic link is followed and stays a
// link, a replaced file keeps its mode and owner, the new file is private while it is written and
// has a short name of its own, and what cannot be a target or a data file is refused before
// anything connects.
#include "file/file_fixtures.h"
#include "support/loopback_server.h"

#include "quorvel/quorvel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Long enough that a hung call is caught, short enough for a loaded machine to never meet it.
constexpr auto generous_wait = std::chrono::seconds(20);

struct stat facts_of(const std::string& name, bool follow = true) {
    struct stat facts {};
    const int status = follow ? ::stat(name.c_str(), &facts) : ::lstat(name.c_str(), &facts);
    EXPECT_EQ(status, 0) << name << ": " << std::strerror(errno);
    return facts;
}

// The process's umask for the scope, then the one before.
class umask_scope {
public:
    explicit umask_scope(mode_t mask)
        : before_(::umask(mask)) {}
    ~umask_scope() { ::umask(before_); }
    umask_scope(const umask_scope&) = delete;
    umask_scope& operator=(const umask_scope&) = delete;

private:
    mode_t before_;
};

// The read end of a FIFO, opened without waiting for a writer, read on a thread of its own in
// pieces of random sizes until the writer has gone and the test says the call is over, or until
// `enough` bytes came: then the reader closes its end and goes away.
class fifo_reader {
public:
    explicit fifo_reader(const std::string& name, std::size_t enough = SIZE_MAX)
        : fd_(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
        , enough_(enough) {
        EXPECT_GE(fd_, 0) << std::strerror(errno);
        thread_ = std::thread([this] { run(); });
    }
    ~fifo_reader() {
        call_over_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    fifo_reader(const fifo_reader&) = delete;
    fifo_reader& operator=(const fifo_reader&) = delete;

    // Everything read, once the call is over.
    std::string bytes() {
        call_over_ = true;
        if (thread_.joinable())
            thread_.join();
        return bytes_;
    }

private:
    void run() {
        std::mt19937 generator(3);
        std::uniform_int_distribution<std::size_t> piece(1, 9000);
        std::vector<char> buffer(9000);
        const auto give_up = std::chrono::steady_clock::now() + generous_wait;
        while (fd_ >= 0 && std::chrono::steady_clock::now() < give_up) {
            pollfd ready{fd_, POLLIN, 0};
            ::poll(&ready, 1, 50);
            const ssize_t got = ::read(fd_, buffer.data(), piece(generator));
            if (got > 0)
                bytes_.append(buffer.data(), static_cast<std::size_t>(got));
            if (bytes_.size() >= enough_) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
            if (got == 0 && call_over_) // no writer now, and none to come
                return;
        }
    }

    int fd_;
    std::size_t enough_;
    std::atomic<bool> call_over_{false};
    std::string bytes_;
    std::thread thread_;
};

// Where the body goes is not a file the library may replace: it is written as it is, stays what
// it was, and no new file is left beside it.
TEST(HttpRequestFileTargets, WritesIntoAFifoOrADevice) {
    const std::string body = random_bytes(300000, 7);
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO with a reader" : "a character device like /dev/null");
        scratch_folder folder;
        const std::string node = folder.name("node");
        ASSERT_EQ(fifo ? ::mkfifo(node.c_str(), 0600)
                       : ::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)),
                  0)
            << std::strerror(errno);
        std::unique_ptr<fifo_reader> reader(fifo ? new fifo_reader(node) : nullptr);
        loopback_server server(answer_with(body));
        const call_result call = request_file_call(server.port(), "GET", "", node);
        EXPECT_EQ(call.result, 200) << call.message;
        EXPECT_EQ(call.reason, QUORVEL_OK) << call.message;
        const struct stat after = facts_of(node, false);
        if (fifo) {
            EXPECT_TRUE(S_ISFIFO(after.st_mode));
            EXPECT_EQ(digest(reader->bytes()), digest(body));
        } else {
            EXPECT_TRUE(S_ISCHR(after.st_mode));
            EXPECT_EQ(after.st_rdev, makedev(1, 3));
        }
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"node"});
    }
}

// A FIFO whose reader goes away mid-body fails the call with the write failure; the host's
// process lives on (a write to it would raise SIGPIPE, which ends a process by default).
TEST(HttpRequestFileTargets, FifoWhoseReaderGoesAwayFailsTheCall) {
    const std::string body = random_bytes(std::size_t(4) << 20, 31);
    scratch_folder folder;
    const std::string node = folder.name("node");
    ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0) << std::strerror(errno);
    fifo_reader reader(node, 10000);
    loopback_server server(answer_with(body));
    const call_result call = request_file_call(server.port(), "GET", "", node);
    EXPECT_EQ(call.result, -1);
    EXPECT_EQ(call.reason, QUORVEL_E_WRITE) << call.message;
    EXPECT_NE(call.message.find(node), std::string::npos) << call.message;
    EXPECT_TRUE(S_ISFIFO(facts_of(node, false).st_mode));
    const std::string taken = reader.bytes();
    EXPECT_EQ(digest(taken), digest(body.substr(0, taken.size())));
}

// A symbolic link is followed to the file it names; that file takes the body and the link stays
// the link it was.
TEST(HttpRequestFileTargets, FollowsSymbolicLinks) {
    struct link_case {
        const char* why;
        std::vector<std::pair<std::string, std::string>> links; // name, what it holds
    };
    const link_case cases[] = {
        {"a relative link into another folder", {{"link", "real/file.bin"}}},
        {"a chain of two links", {{"link", "second"}, {"second", "real/file.bin"}}},
        {"a link to a link in another folder", {{"link", "real/hop"}, {"real/hop", "file.bin"}}},
    };
    const std::string body = random_bytes(100000, 11);
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.why);
        scratch_folder folder;
        fs::create_directory(folder.name("real"));
        write_file(folder.name("real/file.bin"), "the file before");
        for (const auto& [name, holds] : c.links)
            fs::create_symlink(holds, folder.name(name));
        const auto before = folder.entries();
        const auto before_real = folder.entries("real");
        loopback_server server(answer_with(body));
        const call_result call = request_file_call(server.port(), "GET", "", folder.name("link"));
        EXPECT_EQ(call.result, 200) << call.message;
        EXPECT_EQ(digest(read_file(folder.name("real/file.bin"))), digest(body));
        for (const auto& [name, holds] : c.links) {
            ASSERT_TRUE(fs::is_symlink(folder.name(name))) << name;
            EXPECT_EQ(fs::read_symlink(folder.name(name)).u8string(), holds);
        }
        EXPECT_EQ(folder.entries(), before);
        EXPECT_EQ(folder.entries("real"), before_real);
    }
}

// What the body cannot go to is refused with the write failure before anything connects, and
// what was there stays as it was.
TEST(HttpRequestFileTargets, RefusesWhatItCannotWriteBeforeSending) {
    struct refusal {
        const char* why;
        std::function<void(const scratch_folder&)> make; // makes "target"
        const char* says;
    };
    const refusal cases[] = {
        {"a dangling link",
         [](const scratch_folder& f) { fs::create_symlink("missing/file", f.name("target")); },
         "dangling symbolic link"},
        {"a link to itself",
         [](const scratch_folder& f) { fs::create_symlink("target", f.name("target")); }, "loop"},
        {"two links to each other",
         [](const scratch_folder& f) {
             fs::create_symlink("other", f.name("target"));
             fs::create_symlink("target", f.name("other"));
         },
         "loop"},
        {"a folder", [](const scratch_folder& f) { fs::create_directory(f.name("target")); },
         "is a folder"},
        // Nothing would ever read what is written: a writer would wait for a reader forever.
        {"a FIFO without a reader",
         [](const scratch_folder& f) { ASSERT_EQ(::mkfifo(f.name("target").c_str(), 0600), 0); },
         "no process reads"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.why);
        scratch_folder folder;
        c.make(folder);
        const auto before = folder.entries();
        const struct stat facts_before = facts_of(folder.name("target"), false);
        loopback_server server(answer_with("body"));
        const call_result call = request_file_call(server.port(), "GET", "", folder.name("target"));
        EXPECT_EQ(call.result, -1);
        EXPECT_EQ(call.reason, QUORVEL_E_WRITE) << call.message;
        EXPECT_NE(call.message.find(c.says), std::string::npos) << call.message;
        EXPECT_NE(call.message.find(folder.name("target")), std::string::npos) << call.message;
        EXPECT_TRUE(server.requests().empty());
        EXPECT_EQ(folder.entries(), before);
        const struct stat facts_after = facts_of(folder.name("target"), false);
        EXPECT_EQ(facts_after.st_mode, facts_before.st_mode);
        EXPECT_EQ(facts_after.st_ino, facts_before.st_ino);
    }
}

// The file that takes the target's place has the target's mode and owner, so a private file
// stays private; a new target gets what the umask leaves of 0666, as any new file.
TEST(HttpRequestFileTargets, KeepsTheModeAndOwnerOfTheFileItReplaces) {
    struct mode_case {
        const char* why;
        bool exists;
        mode_t mode; // the target's, or the umask for a new one
        uid_t owner; // the target's
        gid_t group;
        mode_t after; // the mode the body file has after the call
    };
    const mode_case cases[] = {
        {"a key file, 0600", true, 0600, 0, 0, 0600},
        {"group-readable, 0640", true, 0640, 0, 0, 0640},
        {"executable, 0755", true, 0755, 0, 0, 0755},
        {"another user's file", true, 0640, 1234, 5678, 0640},
        {"a new file, umask 027", false, 027, 0, 0, 0640},
        {"a new file, umask 0", false, 0, 0, 0, 0666},
    };
    const std::string body = random_bytes(5000, 13);
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.why);
        scratch_folder folder;
        const std::string target = folder.name("target");
        umask_scope mask(c.exists ? 022 : c.mode);
        if (c.exists) {
            write_file(target, "the file before");
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            ASSERT_EQ(::chown(target.c_str(), c.owner, c.group), 0);
        }
        loopback_server server(answer_with(body));
        const call_result call = request_file_call(server.port(), "GET", "", target);
        EXPECT_EQ(call.result, 200) << call.message;
        EXPECT_EQ(digest(read_file(target)), digest(body));
        const struct stat after = facts_of(target);
        EXPECT_EQ(after.st_mode & 07777, c.after) << std::oct << after.st_mode;
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.group);
    }
}

// While the body comes, the new file lies beside the file it will replace (the file a link
// names, not the link), has a short name of its own, and only its owner may read it.
TEST(HttpRequestFileTargets, NewFileIsPrivateWhileTheBodyComes) {
    struct place_case {
        const char* why;
        std::string target;     // the name the call is given
        std::string new_folder; // where the new file must be
    };
    const place_case cases[] = {
        {"a world-readable file", "file.bin", ""},
        {"through a link into another folder", "link", "real"},
    };
    const std::string body = random_bytes(200000, 17);
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.why);
        scratch_folder folder;
        fs::create_directory(folder.name("real"));
        write_file(folder.name("real/file.bin"), "the file before");
        write_file(folder.name("file.bin"), "the file before");
        ASSERT_EQ(::chmod(folder.name("real/file.bin").c_str(), 0644), 0);
        ASSERT_EQ(::chmod(folder.name("file.bin").c_str(), 0644), 0);
        fs::create_symlink("real/file.bin", folder.name("link"));
        const auto before = folder.entries(c.new_folder);
        const auto in_new_folder = [&](const std::string& leaf) {
            return folder.name(c.new_folder.empty() ? leaf : c.new_folder + "/" + leaf);
        };

        std::mutex seen_lock;
        std::vector<std::string> seen; // the new entries of the folder, midway
        mode_t seen_mode = 0;
        loopback_server server(answer_with(body, [&] {
            std::lock_guard<std::mutex> hold(seen_lock);
            for (const std::string& name : folder.entries(c.new_folder))
                if (std::find(before.begin(), before.end(), name) == before.end())
                    seen.push_back(name);
            if (seen.size() == 1)
                seen_mode = facts_of(in_new_folder(seen[0]), false).st_mode;
        }));
        const call_result call = request_file_call(server.port(), "GET", "", folder.name(c.target));
        EXPECT_EQ(call.result, 200) << call.message;
        server.stop();
        std::lock_guard<std::mutex> hold(seen_lock);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_LE(seen[0].size(), 32u) << seen[0];
        EXPECT_EQ(seen_mode & 07777, 0600u) << std::oct << seen_mode;
        EXPECT_EQ(digest(read_file(in_new_folder("file.bin"))), digest(body));
        EXPECT_EQ(facts_of(in_new_folder("file.bin")).st_mode & 07777, 0644u);
    }
}

// A target whose name is as long as the file system allows is made and filled: the new file's
// name does not grow with it.
TEST(HttpRequestFileTargets, TakesTheLongestNameTheFileSystemTakes) {
    scratch_folder folder;
    const long longest = ::pathconf(folder.name("").c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 30);
    const std::string leaf(static_cast<std::size_t>(longest), 'n');
    const std::string body = random_bytes(70000, 19);
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "replacing a file of that name" : "a new file");
        if (exists)
            write_file(folder.name(leaf), "the file before");
        loopback_server server(answer_with(body));
        const call_result call = request_file_call(server.port(), "GET", "", folder.name(leaf));
        EXPECT_EQ(call.result, 200) << call.message;
        EXPECT_EQ(digest(read_file(folder.name(leaf))), digest(body));
        EXPECT_EQ(folder.entries(), std::vector<std::string>{leaf});
    }
}

// Opens the write end of a FIFO if it is still unopened after the generous wait, so that a call
// that waits in open() for a writer is freed (and found out) rather than waiting forever.
class fifo_rescuer {
public:
    explicit fifo_rescuer(std::string name)
        : thread_([this, name] {
            std::unique_lock<std::mutex> hold(lock_);
            if (done_changed_.wait_for(hold, generous_wait / 2, [this] { return done_; }))
                return;
            const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                rescued_ = true;
                ::close(fd);
            }
        }) {}
    ~fifo_rescuer() { finish(); }
    fifo_rescuer(const fifo_rescuer&) = delete;
    fifo_rescuer& operator=(const fifo_rescuer&) = delete;

    // True when the call had to be freed.
    bool finish() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        done_changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return rescued_;
    }

private:
    std::mutex lock_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::atomic<bool> rescued_{false};
    std::thread thread_;
};

// A data file that is no regular file has no size to announce: it is refused with the read
// failure, saying what it is, before anything connects; a FIFO is refused at once, not after a
// writer came.
TEST(HttpRequestFileData, RefusesWhatIsNoRegularFileBeforeConnecting) {
    struct data_case {
        const char* why;
        std::function<std::string(const scratch_folder&)> make; // the data file's name
        const char* says;
    };
    const data_case cases[] = {
        {"a folder named with a slash",
         [](const scratch_folder& f) {
             fs::create_directory(f.name("sub"));
             return f.name("sub") + "/";
         },
         "is a folder"},
        {"the current folder", [](const scratch_folder&) { return std::string("."); },
         "is a folder"},
        {"a FIFO",
         [](const scratch_folder& f) {
             EXPECT_EQ(::mkfifo(f.name("fifo").c_str(), 0600), 0);
             return f.name("fifo");
         },
         "is a FIFO"},
        {"a character device",
         [](const scratch_folder& f) {
             EXPECT_EQ(::mknod(f.name("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
             return f.name("null");
         },
         "is a character device"},
    };
    for (const data_case& c : cases) {
        SCOPED_TRACE(c.why);
        scratch_folder folder;
        const std::string data = c.make(folder);
        fifo_rescuer rescuer(folder.name("fifo"));
        loopback_server server(answer_with("body"));
        const call_result call = request_file_call(server.port(), "PUT", data, folder.name("out"));
        EXPECT_FALSE(rescuer.finish()) << "the call waited in open() for a writer";
        EXPECT_EQ(call.result, -1);
        EXPECT_EQ(call.reason, QUORVEL_E_READ) << call.message;
        EXPECT_NE(call.message.find(c.says), std::string::npos) << call.message;
        EXPECT_TRUE(server.requests().empty());
        EXPECT_FALSE(fs::exists(folder.name("out")));
    }
}

// A file name is text from outside: in a message its control bytes are escaped, so that the
// message stays one line and no terminal takes part of it as a command.
TEST(HttpRequestFileData, NamesInMessagesAreEscaped) {
    const std::string leaf = "no\nsuch\x1b[2Jfile";
    const std::string escaped = "no\\x0asuch\\x1b[2Jfile";
    for (const bool as_data : {true, false}) {
        SCOPED_TRACE(as_data ? "a missing data file" : "a dangling link as the body file");
        scratch_folder folder;
        if (!as_data)
            fs::create_symlink("missing", folder.name(leaf));
        loopback_server server(answer_with("body"));
        const call_result call = request_file_call(
            server.port(), as_data ? "PUT" : "GET", as_data ? folder.name(leaf) : "",
            as_data ? folder.name("out") : folder.name(leaf));
        EXPECT_EQ(call.reason, as_data ? QUORVEL_E_READ : QUORVEL_E_WRITE) << call.message;
        EXPECT_NE(call.message.find(escaped), std::string::npos) << call.message;
        EXPECT_TRUE(std::none_of(call.message.begin(), call.message.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20;
        })) << call.message;
        EXPECT_TRUE(server.requests().empty());
    }
}

} // namespace
} // namespace quorvel::test
