// The executable loader: any file either loads into guest memory or is refused with a message.
#include "fuzz_target.h"

#include "runtime/ps2_runtime.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// One static instance serves all inputs, so its 32 MiB of guest memory (32 << 20 bytes) is set up
// once and carries over between them.
struct Loader {
    PS2Runtime runtime;
    std::string path;

    Loader()
    {
        if (!runtime.memory.initialize(32u << 20))
            quorel::fuzz::broken("executable loader: no guest memory");
        // An unset or empty TMPDIR falls back to /tmp; the process id keeps parallel runs off each
        // other's file.
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorel-fuzz-elf-" + std::to_string(::getpid()) + ".elf";
    }
    ~Loader() { std::remove(path.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Loader loader;
    {
        // The inner block closes the stream, so every byte is flushed before loadELF opens the
        // path.
        std::ofstream out(loader.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        (void)loader.runtime.loadELF(loader.path);
    } catch (const std::exception& e) {
        quorel::fuzz::broken("executable loader: an exception escaped:", e.what());
    }
    return 0;
}
