// Guest path bytes on the IOP's "host" device, resolved over a temporary root that holds links
// leading out of it (absolute, relative, through a link, dangling), with the device on. For either
// root flag the resolved path is empty or lies, as the file system follows it, beneath the root;
// opening it (with the create bit, read access) never reaches or makes anything outside: the folder
// beside the root keeps its one file, whose bytes are never read.
#include "fuzz_target.h"

#include "wexlo/config/Config.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/IOP/Ioman.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr char kSecret[] = "SECRET-OUTSIDE";
constexpr std::size_t kPathLimit = 0x10000;

struct Tree {
    std::string root;
    std::string real_root;
    fs::path outside;

    Tree()
    {
        std::string pattern = (fs::temp_directory_path() / "iop-host-path-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            quorel::fuzz::broken("mkdtemp failed");
        const fs::path base = pattern;
        const fs::path demo = base / "demo";
        outside = base / "demo2";
        fs::create_directories(demo / "d");
        fs::create_directories(outside);
        std::ofstream(outside / "secret") << kSecret;
        std::ofstream(demo / "f") << "inside";
        std::ofstream(demo / "game.elf") << "ELF";
        fs::create_symlink(outside, demo / "abs");
        fs::create_symlink("../demo2", demo / "rel");
        fs::create_symlink("abs", demo / "chain");
        fs::create_symlink(outside / "new", demo / "dangling");
        fs::create_symlink("../f", demo / "d" / "up");
        fs::create_symlink("f", demo / "in");
        EmuConfig.HostFs = true;
        Hle_SetHostRoot((demo / "game.elf").c_str());
        root = demo.string();
        char buffer[PATH_MAX];
        if (!realpath(root.c_str(), buffer))
            quorel::fuzz::broken("realpath of the root failed");
        real_root = buffer;
    }
};

const Tree& GetTree()
{
    static const Tree tree;
    return tree;
}

// The real path of the deepest existing part of `path`, the rest appended as it stands.
std::string DeepestReal(const std::string& path)
{
    std::string head = path;
    std::string tail;
    while (!head.empty()) {
        char buffer[PATH_MAX];
        if (realpath(head.c_str(), buffer))
            return std::string(buffer) + tail;
        const std::size_t slash = head.rfind('/');
        if (slash == std::string::npos)
            break;
        tail = head.substr(slash) + tail;
        head.resize(slash);
    }
    return tail;
}

bool Beneath(const std::string& path, const std::string& root)
{
    return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

void CheckOutside(const Tree& tree)
{
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(tree.outside)) {
        (void)entry;
        entries++;
    }
    if (entries != 1)
        quorel::fuzz::broken("something was made beside the root");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Tree& tree = GetTree();
    std::string path(reinterpret_cast<const char*>(data), std::min(size, kPathLimit));
    path.resize(std::strlen(path.c_str()));
    std::replace(path.begin(), path.end(), '\\', '/');

    for (const bool allow_root : {false, true}) {
        const std::string host = R3000A::ioman::host_path(path, allow_root);
        if (host.empty())
            continue;
        if (!Beneath(DeepestReal(host), tree.real_root))
            quorel::fuzz::broken("resolved outside the root:", host.c_str());
    }

    R3000A::IOManFile* file = nullptr;
    if (R3000A::HostFile::open(&file, "host:" + path, 0x0201, 0644) == 0 && file) {
        char bytes[sizeof(kSecret)] = {};
        const s32 n = file->read(bytes, sizeof(bytes) - 1);
        file->close();
        if (n > 0 && std::strstr(bytes, kSecret))
            quorel::fuzz::broken("read the file outside the root through", path.c_str());
    }
    CheckOutside(tree);
    return 0;
}
