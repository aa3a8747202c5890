// Memory-card folders with a journal left by an interrupted save, rolled back, then driven by a script
// of card commands. The folder that holds the base folder also holds a sentinel folder, which links
// in the cards and in the journal point at: no file-system step of the card unit may act on a path
// whose folder leads out of the base folder, and the sentinel must come out untouched.
//
// The input: a count byte and that many tree entries (kind, path, content: three bytes each) made in
// the base folder, cards and journal items alike; a count byte and that many index lines (backup
// field, path: two bytes each) written to the journal's entries.txt; then commands, four bytes each
// (operation, port and flags, name, second name or flags). Paths and names come from small lists of
// the shapes that matter (links, "..", device prefixes, patterns, a line break).
#include "fuzz_target.h"

#include "runtime/ps2_runtime.h"
#include "runtime/stubs/ps2_host_paths.h"
#include "runtime/stubs/ps2_memory_card.h"
#include "tests/runtime/stubs/card_guest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using quorel::card_test::CardGuest;
using quorel::card_test::readTree;
using quorel::card_test::Tree;

namespace {

const char* const kTreePaths[] = {
    "mc0",
    "mc1",
    "mc0/A",
    "mc0/B",
    "mc0/A/F",
    "mc0/SAVE",
    "mc0/SAVE/DATA",
    "mc0/LINK",
    "mc1/X",
    "mc1/X/Y",
    "mc1/LINK",
    ".jxo-mc-journal",
    ".jxo-mc-journal/0",
    ".jxo-mc-journal/1",
    ".jxo-mc-journal/1/F",
    ".jxo-mc-journal/1/L",
    ".jxo-mc-journal/2",
    ".jxo-mc-journal/3",
    ".jxo-mc-journal/entries.txt",
    "mc0/A/L",
};
const char* const kIndexPaths[] = {
    "mc0",
    "mc1",
    "mc0/A",
    "mc0/A/F",
    "mc0/B",
    "mc0/SAVE",
    "mc0/SAVE/DATA",
    "mc0/LINK",
    "mc0/LINK/victim",
    "mc0/LINK/new",
    "mc1/X",
    "mc1/X/Y",
    "mc1/LINK/victim",
    "mc0/A/L/victim",
    "../sentinel/victim",
    "mc0/../../x",
    "/abs",
    "",
    "other",
    "mc0/A/../B",
    ".jxo-mc-journal/0",
    "mc1/",
};
const char* const kNames[] = {
    "/",         "/A",   "/A/F",       "/B",          "/SAVE",      "/SAVE/DATA", "LINK", "/LINK/victim",
    "/LINK/new", "..",   "../..",      "mc1:/X",      "mc0:\\A\\F", "/X/Y",       "*",    "/A/*",
    "?",         "/NEW", "/LINK/../A", "/A/L/victim", "/A/L",       "/A\nB",      "",
};
const char* const kContents[] = {"", "x", "old bytes", "0\tmc0\n", "-\tmc0/A\n"};

template <std::size_t N>
const char* pick(const char* const (&list)[N], std::uint8_t byte)
{
    return list[byte % N];
}

struct Place {
    fs::path root, base, sentinel;
    Tree sentinelTree;
};

Place& place()
{
    static Place* p = [] {
        auto* made = new Place;
        std::error_code ec;
        // The given temporary folder (the replay's own), else memory, where the journal's flushes
        // cost nothing; removed again at the end.
        const fs::path shm = "/dev/shm";
        const fs::path tmp =
            std::getenv("TMPDIR") == nullptr && fs::is_directory(shm, ec) ? shm : fs::temp_directory_path();
        made->root = tmp / ("quorel-fuzz-mc-" + std::to_string(::getpid()));
        std::atexit([] {
            std::error_code removeError;
            fs::remove_all(place().root, removeError);
        });
        made->base = made->root / "base";
        made->sentinel = made->root / "sentinel";
        fs::remove_all(made->root, ec);
        fs::create_directories(made->base);
        fs::create_directories(made->sentinel / "sub");
        std::ofstream(made->sentinel / "victim") << "v";
        std::ofstream(made->sentinel / "sub" / "deep") << "d";
        made->sentinelTree = readTree(made->sentinel);
        PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
        paths.memoryCardRoot = (made->base / "mc0").string();
        PS2Runtime::setIoPaths(paths);
        // The start-up rollback of the process, over an empty base folder: every input's rollback is
        // run by the target itself.
        (void)ps2_stubs::getMcRootPath(0);
        return made;
    }();
    return *p;
}

// Every step's folder must lead into the base folder once its links are followed; for the steps that
// follow a link at the path itself (an open, a write, a folder made or flushed) the path must too.
bool watchStep(ps2_stubs::McFsStep step, const fs::path& path, void*)
{
    using ps2_stubs::McFsStep;
    const Place& p = place();
    const bool followsPath = step == McFsStep::CardOpen || step == McFsStep::CardWrite || step == McFsStep::CardMkdir
                             || step == McFsStep::SyncFolder;
    if (!ps2_stubs::hostPathStaysInside(followsPath ? path : path.parent_path(), p.base))
        quorel::fuzz::broken("memory card: a step acts outside the base folder:",
                             (std::string(ps2_stubs::mcFsStepName(step)) + " " + path.string()).c_str());
    return true;
}

void makeEntry(const Place& p, std::uint8_t kind, const char* rel, const char* content)
{
    const fs::path at = p.base / rel;
    std::error_code ec;
    // Entries go where a link made before them does not lead out: the target itself must not touch
    // the sentinel.
    if (!ps2_stubs::hostPathStaysInside(at.parent_path(), p.base))
        return;
    fs::create_directories(at.parent_path(), ec);
    if (fs::exists(fs::symlink_status(at, ec)))
        return;
    switch (kind % 8) {
    case 0: fs::create_directory(at, ec); break;
    case 1: std::ofstream(at, std::ios::binary) << content; break;
    case 2: fs::create_directory_symlink(p.sentinel, at, ec); break;
    case 3: fs::create_symlink(p.sentinel / "victim", at, ec); break;
    case 4: fs::create_directory_symlink(p.base / "mc1", at, ec); break;
    case 5: (void)::mkfifo(at.c_str(), 0600); break;
    case 6: fs::create_symlink("../../../sentinel", at, ec); break;
    default: fs::create_symlink(p.root / "nowhere", at, ec); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Place& p = place();
    static CardGuest* guest = [] {
        auto* g = new CardGuest;
        static PS2Runtime runtime;
        runtime.guestRtc = std::make_unique<jxo::guest_time::GuestRtc>(1700000000, 0);
        g->runtime = &runtime;
        return g;
    }();

    // A clean unit over a fresh base folder.
    ps2_stubs::setMcFsStepObserver(nullptr, nullptr);
    guest->call(&ps2_stubs::sceMcEnd, {});
    ps2_stubs::g_mcJournal = {};
    for (ps2_stubs::McPortState& port : ps2_stubs::g_mcPorts)
        port = {};
    std::error_code ec;
    fs::remove_all(p.base, ec);
    fs::create_directories(p.base);

    std::size_t at = 0;
    auto byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    for (int n = byte() % 16; n > 0 && at < size; --n) {
        const std::uint8_t kind = byte(), path = byte(), content = byte();
        makeEntry(p, kind, pick(kTreePaths, path), pick(kContents, content));
    }
    const int lines = byte() % 8;
    if (lines > 0) {
        std::string index;
        for (int n = 0; n < lines; ++n) {
            const std::uint8_t field = byte(), path = byte();
            const unsigned f = field % 11;
            index += (f < 8    ? std::to_string(f)
                      : f == 8 ? std::string("-")
                      : f == 9 ? std::string("x")
                               : std::string());
            index += '\t';
            index += pick(kIndexPaths, path);
            if (field < 0xF0 || n + 1 < lines)
                index += '\n';
        }
        const fs::path journal = p.base / ".jxo-mc-journal";
        fs::create_directories(journal, ec);
        if (fs::is_directory(fs::symlink_status(journal, ec))
            && !fs::exists(fs::symlink_status(journal / "entries.txt", ec)))
            std::ofstream(journal / "entries.txt", std::ios::binary) << index;
    }

    // A card folder that is a link is the configuration's choice, which the commands follow; only a
    // start that rolls back a journal checks it, so one is kept only beside a journal index.
    const fs::path index = p.base / ".jxo-mc-journal" / "entries.txt";
    if (!fs::is_directory(fs::symlink_status(index.parent_path(), ec)) || !fs::exists(fs::symlink_status(index, ec)))
        for (const char* card : {"mc0", "mc1"})
            if (fs::is_symlink(fs::symlink_status(p.base / card, ec)))
                fs::remove(p.base / card, ec);

    ps2_stubs::setMcFsStepObserver(&watchStep, nullptr);
    ps2_stubs::gate8McJournalRollBack();
    std::int32_t fds[4] = {1, 2, 3, 4};
    while (at + 4 <= size) {
        const std::uint8_t op = data[at], arg = data[at + 1], name = data[at + 2], other = data[at + 3];
        at += 4;
        const int port = arg & 1;
        const char* first = pick(kNames, name);
        const char* second = pick(kNames, other);
        const std::int32_t fd = fds[(arg >> 1) & 3];
        switch (op % 16) {
        case 0: {
            static const std::uint32_t kFlags[] = {1, 2, 3, 0x0202, 0x0203, 0x0602, 0x0103, 0x0200};
            const std::int32_t got = guest->open(port, first, kFlags[other % 8]);
            if (got > 0)
                fds[(arg >> 1) & 3] = got;
            break;
        }
        case 1: guest->write(fd, std::string(first) + second); break;
        case 2: guest->read(fd, other % 64); break;
        case 3: guest->close(fd); break;
        case 4: guest->mkdir(port, first); break;
        case 5: guest->remove(port, first); break;
        case 6: guest->rename(port, first, second); break;
        case 7:
            guest->command(&ps2_stubs::sceMcGetDir, {static_cast<std::uint32_t>(port), 0, guest->text(first), 0,
                                                     other % 20u, quorel::card_test::kOut});
            break;
        case 8:
            guest->command(&ps2_stubs::sceMcChdir,
                           {static_cast<std::uint32_t>(port), 0, guest->text(first), quorel::card_test::kOut});
            break;
        case 9: guest->format(port); break;
        case 10: guest->unformat(port); break;
        case 11: guest->getInfo(port); break;
        case 12:
            guest->command(&ps2_stubs::sceMcSeek,
                           {static_cast<std::uint32_t>(fd), other, static_cast<std::uint32_t>(arg >> 6)});
            break;
        case 13: guest->init(); break;
        case 14:
            guest->command(&ps2_stubs::sceMcSetFileInfo,
                           {static_cast<std::uint32_t>(port), 0, guest->text(first), 0, 0});
            break;
        default: guest->command(&ps2_stubs::sceMcFlush, {static_cast<std::uint32_t>(fd)}); break;
        }
    }
    ps2_stubs::setMcFsStepObserver(nullptr, nullptr);
    guest->call(&ps2_stubs::sceMcEnd, {});

    if (readTree(p.sentinel) != p.sentinelTree)
        quorel::fuzz::broken("memory card: the sentinel folder beside the base folder changed");
    for (const fs::directory_entry& entry : fs::directory_iterator(p.root))
        if (entry.path() != p.base && entry.path() != p.sentinel)
            quorel::fuzz::broken("memory card: something was made beside the base folder:", entry.path().c_str());
    return 0;
}
