// Running out of memory at every point of an export: for each N, the Nth allocation made inside
// the call fails, through one whole GET, one POST followed by HttpLastPostGet, and one StrToMD5,
// each against a loopback peer. Every N must end in the defined result: the failure's (-1 and
// empty texts) or, where the failed allocation had a fallback, the full correct one; never a
// partial answer, a thrown exception or an open descriptor. Under the sanitizer stage,
// LeakSanitizer checks at exit that no failure path lost memory.
//
// This program replaces the global operator new and new[]; counting happens only on a thread
// that armed it and only outside the host's own string objects, so the test's peer, GoogleTest
// and the host side allocate freely. Clang links its sanitizer runtimes whole, their own
// operator new included, so there this program cannot replace it and the file adds no tests;
// GCC's runtimes are shared libraries that yield to the program's own.
#include "export_call.h"
#include "host/module.h"
#include "support/loopback_server.h"
#include "support/open_descriptors.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define QUORVEL_TEST_RUNTIME_OWNS_NEW
#endif
#endif

#ifndef QUORVEL_TEST_RUNTIME_OWNS_NEW

namespace {

// The allocation counter of one thread. fail_at 0: count without failing.
struct allocation_counter {
    bool counting = false;
    std::size_t count = 0;
    std::size_t fail_at = 0;
    bool failed = false;
};

thread_local allocation_counter counter;

void* allocate(std::size_t size) {
    if (counter.counting) {
        ++counter.count;
        if (counter.count == counter.fail_at) {
            counter.failed = true;
            throw std::bad_alloc();
        }
    }
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace quorvel::test {
namespace {

// Suspends counting while the host's own code runs.
class host_side {
public:
    host_side()
        : was_counting_(counter.counting) {
        counter.counting = false;
    }
    ~host_side() { counter.counting = was_counting_; }
    host_side(const host_side&) = delete;
    host_side& operator=(const host_side&) = delete;

private:
    bool was_counting_;
};

// A host string whose work is not counted: only the library's allocations can fail.
class torture_string final : public IString {
public:
    explicit torture_string(std::string text = "stale")
        : text_(std::move(text)) {}
    const char* Get() override { return text_.c_str(); }
    void Set(const char* text) override {
        const host_side host;
        text_ = text;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Runs `call` with counting armed; the Nth allocation fails (none when fail_at is 0). Returns
// the number of allocations counted.
template <class Call>
std::size_t run_counted(std::size_t fail_at, Call call) {
    counter = allocation_counter{true, 0, fail_at, false};
    call();
    counter.counting = false;
    return counter.count;
}

// Runs `exchange(fail_at)` for fail_at = 0 (clean, to count), then 1 through that count. Each
// run must leave as many descriptors open as before it; `exchange` checks its own results.
template <class Exchange>
void torture(Exchange exchange) {
    exchange(0); // first use of the lazily made objects (locales, the last POST object)
    const std::size_t clean = exchange(0);
    ASSERT_GT(clean, 0u);
    for (std::size_t n = 1; n <= clean; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(clean));
        const int before = open_descriptors();
        exchange(n);
        if (before >= 0) {
            EXPECT_EQ(open_descriptors(), before);
        }
        if (testing::Test::HasFailure())
            return; // the first faulty N is the one worth reading
    }
}

constexpr const char* answer = "HTTP/1.1 200 OK\r\nServer: torture\r\nContent-Type: text/plain\r\n"
                               "\r\nline one\r\nline two";
constexpr const char* answer_headers = "Content-Type: text/plain\nServer: torture\n";
constexpr const char* answer_body = "line one\nline two\n";
constexpr const char* request_answer_headers =
    "HTTP/1.1 200 OK\nServer: torture\nContent-Type: text/plain\n";
constexpr const char* request_answer_body = "line one\r\nline two";

TEST(AllocationTorture, GetEndsInMinusOneOrTheWholeAnswer) {
    torture([](std::size_t fail_at) {
        loopback_server server(loopback_server::reply(answer, get_request_end));
        torture_string host("127.0.0.1");
        torture_string path("/a/path/long/enough/to/be/allocated");
        torture_string headers;
        torture_string body;
        int result = 12345;
        const std::size_t count = run_counted(fail_at, [&] {
            result = HttpGetRequest(&host, server.port(), &path, &headers, &body);
        });
        if (result == -1) {
            EXPECT_EQ(headers.text(), "");
            EXPECT_EQ(body.text(), "");
        } else {
            EXPECT_EQ(result, 200);
            EXPECT_EQ(headers.text(), answer_headers);
            EXPECT_EQ(body.text(), answer_body);
        }
        if (fail_at == 0) {
            EXPECT_EQ(result, 200);
        }
        return count;
    });
}

TEST(AllocationTorture, PostAndLastPostGetEndInMinusOneOrTheWholeAnswer) {
    const std::string data = "name=Quorvel&text=some+form+data+of+a+few+dozen+bytes";
    torture([&](std::size_t fail_at) {
        loopback_server server(loopback_server::reply(answer, post_header_end + data));
        torture_string host("127.0.0.1");
        torture_string path("/a/path/long/enough/to/be/allocated");
        torture_string form(data);
        torture_string headers;
        torture_string body;
        LastPostResult = "the body of an earlier POST";
        int result = 12345;
        std::string last;
        const std::size_t count = run_counted(fail_at, [&] {
            result = HttpPostRequest(&host, server.port(), &path, &form, &headers, &body);
            IString* const object = HttpLastPostGet();
            const host_side host_reads;
            last = object->Get();
        });
        EXPECT_EQ(headers.text(), "");
        if (result == -1) {
            EXPECT_EQ(body.text(), "");
            EXPECT_EQ(last, "");
        } else {
            EXPECT_EQ(result, 200);
            EXPECT_EQ(body.text(), answer_body);
            // HttpLastPostGet's own copy can fail too; it then hands back empty text.
            if (!last.empty() || fail_at == 0) {
                EXPECT_EQ(last, answer_body);
            }
        }
        if (fail_at == 0) {
            EXPECT_EQ(result, 200);
        }
        return count;
    });
}

// HttpRequest connects through the address race (socket/happy_eyeballs.h): a name with two
// loopback addresses runs two attempts, a literal one. The answer's body ends with the close, so
// no connection is kept and every descriptor must be closed again after each call.
TEST(AllocationTorture, RequestEndsInMinusOneOrTheWholeAnswer) {
    for (const char* name : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(name);
        torture([name](std::size_t fail_at) {
            loopback_server server(loopback_server::reply(answer, get_request_end));
            torture_string method("GET");
            torture_string url("http://" + std::string(name) + ":" + std::to_string(server.port()) +
                               "/a/path/long/enough");
            torture_string none("");
            torture_string headers;
            torture_string body;
            int result = 12345;
            const std::size_t count = run_counted(fail_at, [&] {
                result = HttpRequest(&method, &url, &none, &none, 0, &headers, &body);
            });
            if (result == -1) {
                EXPECT_EQ(headers.text(), "");
                EXPECT_EQ(body.text(), "");
            } else {
                // README: the status line and the field lines as received, each ending in LF; the
                // body byte for byte.
                EXPECT_EQ(result, 200);
                EXPECT_EQ(headers.text(), request_answer_headers);
                EXPECT_EQ(body.text(), request_answer_body);
            }
            if (fail_at == 0) {
                EXPECT_EQ(result, 200);
            }
            return count;
        });
    }
}

TEST(AllocationTorture, DigestEndsInEmptyTextOrTheDigest) {
    torture([](std::size_t fail_at) {
        torture_string input("The quick brown fox jumps over the lazy dog");
        torture_string output;
        const std::size_t count = run_counted(fail_at, [&] { StrToMD5(&input, &output); });
        if (!output.text().empty() || fail_at == 0) {
            EXPECT_EQ(output.text(), "9e107d9d372bb6826bd81d3542a419d6");
        }
        return count;
    });
}

} // namespace
} // namespace quorvel::test

#endif // QUORVEL_TEST_RUNTIME_OWNS_NEW
