// What every fuzz target shares: the libFuzzer entry point, and a way to stop on a broken property
// that shows up as a crash under the fuzzer and as a failed test under the replay driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace quorel::fuzz {

[[noreturn]] inline void broken(const char* what, const char* detail = "")
{
    std::fprintf(stderr, "fuzz property broken: %s %s\n", what, detail);
    std::fflush(stderr);
    std::abort();
}

} // namespace quorel::fuzz
