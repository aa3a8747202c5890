// The machine-snapshot reader: any file loads or is refused with a message; every chunk it keeps lies
// inside the file and nothing it holds exceeds the file's size.
#include "fuzz_target.h"

#include "game/snapshot_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

struct File {
    std::string path;
    File()
    {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorel-fuzz-snapshot-" + std::to_string(::getpid())
               + ".jxosnap";
    }
    ~File() { std::remove(path.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static File file;
    {
        std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    jxo::snapshot::Reader reader;
    std::string error;
    bool loaded = false;
    try {
        loaded = reader.load(file.path, &error);
    } catch (const std::exception& e) {
        quorel::fuzz::broken("snapshot reader: an exception escaped:", e.what());
    }
    if (!loaded) {
        if (error.empty())
            quorel::fuzz::broken("snapshot reader: refused without a message");
        if (!reader.chunks().empty() || !reader.meta().empty())
            quorel::fuzz::broken("snapshot reader: a refused file kept chunks");
        return 0;
    }
    // Each chunk takes its 32-byte header and its payload from the file, so together they fit in it.
    std::size_t held = 0;
    for (const auto& chunk : reader.chunks()) {
        held += jxo::snapshot::kChunkHeaderSize + chunk.payload.size();
        if (held > size)
            quorel::fuzz::broken("snapshot reader: chunks hold more than the file");
        std::string copyError;
        std::string sink(chunk.payload.size(), '\0');
        if (!reader.copyChunkInto(chunk.tag, sink.data(), sink.size(), &copyError) && reader.find(chunk.tag) == &chunk)
            quorel::fuzz::broken("snapshot reader: its own chunk does not copy:", copyError.c_str());
    }
    return 0;
}
