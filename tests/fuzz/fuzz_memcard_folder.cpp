// A folder card over a host tree made from the input: save folders, files, index and metadata files,
// links into a sentinel folder beside the card folder, and the superblock; every page is read, then
// the input's page writes and erases are flushed. Nothing outside the card folder may change: the
// sentinel comes out untouched and nothing new appears beside the two folders.
//
// The input: a flag byte (bit 0 writes the superblock file, bit 1 suppresses host writes, bit 2 turns
// the filter on), then records of an operation byte, an argument byte, a length byte and that many
// bytes. Tree records (made before the card opens): 0 a folder, 1 a file with the bytes (appended to
// one made before), 2 a link to
// the sentinel folder, 3 a link to a file in it, all at a path picked by the argument from a list of
// the shapes that matter; 4 patches the bytes into the superblock at the argument's offset (times 4).
// Card records (in order, after every page is read): 5 writes the bytes after a two-byte page number
// at the argument's offset in that page, 6 flushes, 7 erases the block of a two-byte page number.
#include "fuzz_target.h"

#include "tests/wexlo/emu/SIO/memcard_fs_tool.h"
#include "wexlo/emu/SIO/Memcard/FolderMemoryCard.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kPaths[] = {
    "S",
    "S/f",
    "S/g",
    "S/_wexlo_index",
    "S/_wexlo_meta",
    "S/_wexlo_meta/f",
    "S/_wexlo_meta_directory",
    "T",
    "T/U",
    "T/U/h",
    "T/_wexlo_index",
    "T/U/_wexlo_index",
    "_wexlo_superblock",
    "L",
    "S/L",
    "T/L",
    "loose",
    "S/_wexlo_deleted_f",
    "_wexlo_deleted_S",
    "S/_wexlo_index.invalid.bak",
    "S/A_B",
    "S/_wexlo_meta/A_B",
    "T/U/_wexlo_meta",
};

using Tree = std::map<std::string, std::string>;

Tree readTree(const fs::path& root)
{
    Tree tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink(ec))
            tree[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_directory(ec))
            tree[rel] = "<dir>";
        else {
            std::ifstream in(it->path(), std::ios::binary);
            tree[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return tree;
}

struct Place {
    fs::path root, card, sentinel;
    Tree sentinelTree;
};

Place& place()
{
    static Place* p = [] {
        auto* made = new Place;
        made->root = fs::temp_directory_path() / ("quorel-fuzz-fmc-" + std::to_string(::getpid()));
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(place().root, ec);
        });
        made->card = made->root / "card";
        made->sentinel = made->root / "sentinel";
        std::error_code ec;
        fs::remove_all(made->root, ec);
        fs::create_directories(made->sentinel / "sub");
        std::ofstream(made->sentinel / "victim") << "v";
        std::ofstream(made->sentinel / "sub" / "_wexlo_index") << "$ROOT: {timeCreated: 1, timeModified: 2}\n";
        made->sentinelTree = readTree(made->sentinel);
        return made;
    }();
    return *p;
}

void makeEntry(const Place& p, std::uint8_t op, const char* rel, const std::uint8_t* bytes, std::size_t length)
{
    const fs::path at = p.card / rel;
    std::error_code ec;
    // The target itself never writes through a link it made.
    for (fs::path up = at.parent_path(); up != p.card; up = up.parent_path()) {
        if (fs::is_symlink(up, ec))
            return;
    }
    fs::create_directories(at.parent_path(), ec);
    const fs::file_status status = fs::symlink_status(at, ec);
    if (op == 1 && fs::is_regular_file(status)) {
        std::ofstream(at, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
        return;
    }
    if (fs::exists(status))
        return;
    switch (op) {
    case 0: fs::create_directory(at, ec); break;
    case 1:
        std::ofstream(at, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
        break;
    case 2: fs::create_directory_symlink(p.sentinel / "sub", at, ec); break;
    default: fs::create_symlink(p.sentinel / "victim", at, ec); break;
    }
}

struct Record {
    std::uint8_t op, arg;
    const std::uint8_t* bytes;
    std::size_t length;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Place& p = place();
    if (size == 0)
        return 0;
    std::error_code ec;
    fs::remove_all(p.card, ec);
    fs::create_directories(p.card);

    const std::uint8_t flags = data[0];
    std::vector<Record> records;
    for (std::size_t at = 1; at + 3 <= size;) {
        const std::size_t length = std::min<std::size_t>(data[at + 2], size - at - 3);
        records.push_back({static_cast<std::uint8_t>(data[at] % 8), data[at + 1], data + at + 3, length});
        at += 3 + length;
    }

    std::vector<std::uint8_t> superblock = sio_test::McFsTool::StandardSuperblock();
    for (const Record& r : records) {
        if (r.op <= 3)
            makeEntry(p, r.op, kPaths[r.arg % std::size(kPaths)], r.bytes, r.length);
        else if (r.op == 4) {
            const std::size_t offset = std::size_t{r.arg} * 4;
            for (std::size_t i = 0; i < r.length && offset + i < superblock.size(); i++)
                superblock[offset + i] = r.bytes[i];
        }
    }
    if ((flags & 1) && !fs::exists(fs::symlink_status(p.card / "_wexlo_superblock", ec)))
        std::ofstream(p.card / "_wexlo_superblock", std::ios::binary)
            .write(reinterpret_cast<const char*>(superblock.data()), static_cast<std::streamsize>(superblock.size()));

    {
        auto card = std::make_unique<FolderMemoryCard>();
        WexloConfig::McdOptions options;
        options.Enabled = true;
        options.Type = MemoryCardType_Folder;
        card->Open(p.card.string(), options, 0, (flags & 4) != 0, "S", (flags & 2) != 0);

        std::vector<std::uint8_t> page(528);
        for (std::uint32_t i = 0; i < sio_test::McFsTool::PAGES; i++)
            card->Read(page.data(), i * 528, 528);

        for (const Record& r : records) {
            if (r.op < 5 || r.length < 2)
                continue;
            const std::uint32_t number = r.bytes[0] | (std::uint32_t{r.bytes[1]} << 8);
            if (r.op == 5)
                card->Save(r.bytes + 2, number * 528 + r.arg * 2, static_cast<int>(r.length - 2));
            else if (r.op == 6)
                card->Flush();
            else
                card->EraseBlock(number * 528);
        }
        card->Flush();
        for (std::uint32_t i = 0; i < sio_test::McFsTool::PAGES; i += 7)
            card->Read(page.data(), i * 528, 528);
        card->Close(true);
    }

    if (readTree(p.sentinel) != p.sentinelTree)
        quorel::fuzz::broken("memcard_folder: the sentinel folder beside the card changed");
    for (const auto& entry : fs::directory_iterator(p.root, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != "card" && name != "sentinel")
            quorel::fuzz::broken("memcard_folder: a host entry appeared beside the card folder:", name.c_str());
    }
    return 0;
}
