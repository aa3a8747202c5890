// The build's shader-library packer: reads SPIR-V modules, reflects what each declares and writes one
// library file. Usage: metallib_pack OUTPUT NAME=MODULE.spv...
#include "platform/metal/vulkan/metallib_format.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Exit status is 2 for a malformed command line, 1 for a module or an output that fails, 0 on
// success. Nothing is written until every module has been reflected, so one bad module leaves an
// existing library as it was.
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: metallib_pack OUTPUT NAME=MODULE.spv...\n");
        return 2;
    }
    std::vector<jxo::mtl::lib::Function> functions;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // The first '=' splits, so a path may hold more of them: "blur=a=b.spv" gives the name
        // "blur" and the path "a=b.spv".
        const size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "metallib_pack: %s is not NAME=MODULE.spv\n", arg.c_str());
            return 2;
        }
        const std::string name = arg.substr(0, eq), path = arg.substr(eq + 1);
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The buffer iterators bypass the stream's state, but a file that did not open has its
        // fail bit set without the end bit, which this catches.
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "metallib_pack: cannot read %s\n", path.c_str());
            return 1;
        }
        // SPIR-V is a sequence of 32-bit words, so a length such as 10 bytes cannot be a module.
        if (bytes.empty() || bytes.size() % 4 != 0) {
            std::fprintf(stderr, "metallib_pack: %s is not a SPIR-V module\n", path.c_str());
            return 1;
        }
        std::vector<uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        std::string error;
        auto f = jxo::mtl::lib::reflect(words, &error);
        if (!f) {
            std::fprintf(stderr, "metallib_pack: %s (%s): %s\n", name.c_str(), path.c_str(), error.c_str());
            return 1;
        }
        f->name = name;
        functions.push_back(std::move(*f));
    }
    const std::vector<uint8_t> file = jxo::mtl::lib::write(functions);
    std::string error;
    if (!jxo::mtl::lib::read(file, &error)) {
        std::fprintf(stderr, "metallib_pack: the written library does not read back: %s\n", error.c_str());
        return 1;
    }
    // Written beside the output and renamed over it, so that the old library is replaced only
    // after the new one was written.
    const std::string out = argv[1], tmp = out + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        if (!o) {
            std::fprintf(stderr, "metallib_pack: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::fprintf(stderr, "metallib_pack: cannot rename %s to %s\n", tmp.c_str(), out.c_str());
        return 1;
    }
    return 0;
}
