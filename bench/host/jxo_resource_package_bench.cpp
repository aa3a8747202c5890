// Start-up cost of verifying the resource package: SHA-256 throughput in memory and over files read
// in the same 64 KiB chunks as the verification.
#include "app/disc.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using quorel::disc::detail::Sha256;

static void BM_Sha256InMemory(benchmark::State& state)
{
    std::vector<unsigned char> chunk(65536);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<unsigned char>(i * 31 + 7);
    const auto chunks = state.range(0);
    for (auto _ : state) {
        Sha256 hash;
        for (std::int64_t i = 0; i < chunks; ++i)
            hash.update(chunk.data(), chunk.size());
        benchmark::DoNotOptimize(hash.finishHex());
    }
    state.SetBytesProcessed(state.iterations() * chunks * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(BM_Sha256InMemory)->Arg(1)->Arg(304); // 64 KiB, and about the package's 19 MB

// A 19 MB file in the page cache, read and hashed the way every package file is.
static void BM_HashPackageSizedFile(benchmark::State& state)
{
    char name[] = "/tmp/quorel-hash-bench-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        state.SkipWithError("mkstemp failed");
        return;
    }
    ::unlink(name);
    std::vector<unsigned char> chunk(65536);
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<unsigned char>(i * 13 + 1);
    const std::int64_t total = 19 * 1000 * 1000;
    for (std::int64_t written = 0; written < total;) {
        const auto n =
            ::write(fd, chunk.data(), static_cast<std::size_t>(std::min<std::int64_t>(total - written, 65536)));
        if (n <= 0) {
            ::close(fd);
            state.SkipWithError("write failed");
            return;
        }
        written += n;
    }
    for (auto _ : state) {
        ::lseek(fd, 0, SEEK_SET);
        Sha256 hash;
        for (;;) {
            const ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n <= 0)
                break;
            hash.update(chunk.data(), static_cast<std::size_t>(n));
        }
        benchmark::DoNotOptimize(hash.finishHex());
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_HashPackageSizedFile)->Unit(benchmark::kMillisecond);
