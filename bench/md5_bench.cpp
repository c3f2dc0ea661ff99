// MD5 throughput of quorvel::md5 beside OpenSSL's MD5, one whole message per iteration.
//
// Both sides are registered size by size (ours, then OpenSSL's, at 64 B, 1 KiB, 1 MiB), so each
// pair runs back to back under the same machine conditions. bench/run_md5.sh prints the ratios.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "digest/md5.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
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
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
