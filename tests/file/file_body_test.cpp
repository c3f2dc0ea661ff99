// The file bodies below the export: sizes and offsets past 4 GiB, and the new file of a body
// sink, which takes the target's place only on commit.
#include "client/http_request_text.h"
#include "failure/failure.h"
#include "file/file.h"
#include "file/file_body.h"
#include "file/file_fixtures.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

// Offsets past 4 GiB: a file written at 5 GiB (the gap before it stays a hole, so nothing of
// that size is written or read) has the size, the bytes at that offset and the zero bytes before
// them that 64-bit offsets give, and a request from it announces that size.
TEST(FileBody, OffsetsPast4GiB) {
    constexpr std::uint64_t far = std::uint64_t(5) << 30;
    const std::string mark = "END-MARK";
    scratch_folder folder;
    const std::string name = folder.name("sparse.bin");
    {
        files::file out = files::file::create_new(name);
        out.seek(far);
        out.write(mark.data(), mark.size());
        out.close();
    }
    files::file in = files::file::open_to_read(name);
    EXPECT_EQ(in.size(), far + mark.size());
    in.seek(far - 4);
    char tail[16] = {};
    std::size_t got = 0;
    while (got < sizeof tail) {
        const std::size_t more = in.read(tail + got, sizeof tail - got);
        if (more == 0)
            break;
        got += more;
    }
    EXPECT_EQ(std::string(tail, got), std::string(4, '\0') + mark);

    file_source source(name);
    EXPECT_EQ(source.size(), far + mark.size());
    absolute_url url;
    url.host = "127.0.0.1";
    url.port = 80;
    url.target = "/";
    const std::string head = http_request_head("PUT", url, request_fields{}, source.size());
    EXPECT_NE(head.find("\r\nContent-Length: 5368709128\r\n"), std::string::npos) << head;
}

// The sink writes beside the target and leaves it alone until commit; dropped, it leaves
// nothing; discarded bytes are gone.
TEST(FileBody, SinkReplacesOnlyOnCommit) {
    scratch_folder folder;
    const std::string target = folder.name("target.bin");
    std::ofstream(fs::u8path(target), std::ios::binary) << "old";
    {
        file_sink dropped(target);
        dropped.write("new", 3);
        EXPECT_EQ(fs::path(fs::u8path(dropped.temporary_name())).parent_path(),
                  fs::path(fs::u8path(target)).parent_path());
        EXPECT_EQ(folder.count(), 2u);
    }
    EXPECT_EQ(folder.count(), 1u);
    EXPECT_EQ(read_file(target), "old");

    file_sink kept(target);
    kept.write("discarded", 9);
    kept.discard();
    const std::string large(file_sink::write_buffer_size * 3 + 5, 'L');
    kept.write("a", 1);
    kept.write(large.data(), large.size());
    kept.write("z", 1);
    EXPECT_EQ(read_file(target), "old");
    kept.commit();
    EXPECT_EQ(read_file(target), "a" + large + "z");
    EXPECT_EQ(folder.count(), 1u);
}

} // namespace
} // namespace quorvel::test
