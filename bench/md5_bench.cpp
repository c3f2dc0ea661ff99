// MD5 throughput beside OpenSSL's MD5, one whole message per iteration, in two pairs:
//   md5/...     the digest alone: quorvel::md5 against OpenSSL's MD5 over the same bytes;
//   export/...  as a host gets it: StrToMD5 on host string objects against a host that takes
//               its text and hands back OpenSSL's digest in hex through the same objects.
// Both sides are registered size by size (ours, then OpenSSL's, at 64 B, 1 KiB, 1 MiB), so each
// pair runs under the same machine conditions. bench/run_md5.sh prints the ratios.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "digest/md5.h"
#include "host_string.h"
#include "quorvel/quorvel.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> message(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    std::uint32_t x = 0x9e3779b9u;
    for (auto& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<unsigned char>(x);
    }
    return bytes;
}

// A text of `size` bytes, none of them zero.
std::string message_text(std::size_t size) {
    const auto bytes = message(size);
    std::string text(bytes.begin(), bytes.end());
    for (char& c : text) {
        if (c == '\0')
            c = '0';
    }
    return text;
}

void quorvel_export(benchmark::State& state) {
    host_string input(message_text(static_cast<std::size_t>(state.range(0))));
    host_string output;
    for (auto _ : state) {
        StrToMD5(&input, &output);
        benchmark::DoNotOptimize(output);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// What a host would write with OpenSSL in place of StrToMD5.
void openssl_export(benchmark::State& state) {
    host_string input(message_text(static_cast<std::size_t>(state.range(0))));
    host_string output;
    static const char digits[] = "0123456789abcdef";
    for (auto _ : state) {
        const char* text = input.Get();
        unsigned char digest[MD5_DIGEST_LENGTH];
        MD5(reinterpret_cast<const unsigned char*>(text), std::strlen(text), digest);
        char hex[2 * MD5_DIGEST_LENGTH + 1];
        for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) {
            hex[2 * i] = digits[digest[i] >> 4];
            hex[2 * i + 1] = digits[digest[i] & 0x0f];
        }
        hex[2 * MD5_DIGEST_LENGTH] = '\0';
        output.Set(hex);
        benchmark::DoNotOptimize(output);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// What StrToMD5 does per call, less the hex text: a fresh object, reset, update, finish.
void quorvel_md5(benchmark::State& state) {
    const auto bytes = message(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        quorvel::md5 m;
        m.encode(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        benchmark::DoNotOptimize(m);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void openssl_md5(benchmark::State& state) {
    const auto bytes = message(static_cast<std::size_t>(state.range(0)));
    unsigned char digest[MD5_DIGEST_LENGTH];
    for (auto _ : state) {
        MD5_CTX ctx;
        MD5_Init(&ctx);
        MD5_Update(&ctx, bytes.data(), bytes.size());
        MD5_Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

int main(int argc, char** argv) {
    for (const std::int64_t size : {64, 1024, 1024 * 1024}) {
        benchmark::RegisterBenchmark("md5/quorvel", quorvel_md5)->Arg(size);
        benchmark::RegisterBenchmark("md5/openssl", openssl_md5)->Arg(size);
        benchmark::RegisterBenchmark("export/quorvel", quorvel_export)->Arg(size);
        benchmark::RegisterBenchmark("export/openssl", openssl_export)->Arg(size);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
