// A guest for the memory-card routines: RDRAM of its own, a register file, calls with arguments in
// a0..t1 and the card unit pointed at folders of the test's choice; and card trees read into memory so
// that two states can be compared byte for byte.
#pragma once

#include "runtime/ps2_r5900_context.h"
#include "runtime/ps2_runtime.h"
#include "runtime/stubs/ps2_memory_card.h"
#include "runtime/stubs/ps2_stubs.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorel::card_test {

using Routine = void (*)(std::uint8_t*, R5900Context*, PS2Runtime*);

inline constexpr std::uint32_t kRdramSize = 0x2000000;
inline constexpr std::uint32_t kText = 0x00100000;   // guest strings go here, 1 KiB each
inline constexpr std::uint32_t kBuffer = 0x00200000; // data buffers
inline constexpr std::uint32_t kOut = 0x00300000;    // out words

struct CardGuest {
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(kRdramSize);
    R5900Context ctx{};
    PS2Runtime* runtime = nullptr;
    std::uint32_t nextText = kText;

    std::uint8_t* rdram() { return memory.data(); }

    // A guest copy of `text`, NUL-terminated; its address.
    std::uint32_t text(const std::string& value)
    {
        const std::uint32_t at = nextText;
        nextText += 0x400;
        if (nextText >= kBuffer)
            nextText = kText;
        std::memcpy(memory.data() + at, value.c_str(), value.size() + 1);
        return at;
    }

    // Calls a routine with a0.. (then t0, t1) set; returns v0's low 32 bits.
    std::int32_t call(Routine routine, std::initializer_list<std::uint32_t> args)
    {
        static const int regs[] = {4, 5, 6, 7, 8, 9, 10, 11};
        int i = 0;
        for (std::uint32_t value : args) {
            ctx.gpr[regs[i]].low = value;
            ctx.gpr[regs[i]].high = 0;
            ++i;
        }
        routine(memory.data(), &ctx, runtime);
        return static_cast<std::int32_t>(ctx.gpr[2].low);
    }

    struct Sync {
        std::int32_t command = -1;
        std::int32_t result = -1;
    };
    Sync sync()
    {
        call(&ps2_stubs::sceMcSync, {0, kOut, kOut + 4});
        Sync s;
        std::memcpy(&s.command, memory.data() + kOut, 4);
        std::memcpy(&s.result, memory.data() + kOut + 4, 4);
        return s;
    }
    // Runs a recorded command and returns its recorded result.
    std::int32_t command(Routine routine, std::initializer_list<std::uint32_t> args)
    {
        call(routine, args);
        return sync().result;
    }

    std::int32_t open(int port, const std::string& name, std::uint32_t flags)
    {
        return command(&ps2_stubs::sceMcOpen, {static_cast<std::uint32_t>(port), 0, text(name), flags});
    }
    std::int32_t write(int fd, const std::string& bytes)
    {
        std::memcpy(memory.data() + kBuffer, bytes.data(), bytes.size());
        return command(&ps2_stubs::sceMcWrite,
                       {static_cast<std::uint32_t>(fd), kBuffer, static_cast<std::uint32_t>(bytes.size())});
    }
    std::string read(int fd, std::uint32_t size, std::int32_t* result = nullptr)
    {
        const std::int32_t got = command(&ps2_stubs::sceMcRead, {static_cast<std::uint32_t>(fd), kBuffer, size});
        if (result)
            *result = got;
        return got > 0
                   ? std::string(reinterpret_cast<const char*>(memory.data() + kBuffer), static_cast<std::size_t>(got))
                   : std::string();
    }
    std::int32_t close(int fd) { return command(&ps2_stubs::sceMcClose, {static_cast<std::uint32_t>(fd)}); }
    std::int32_t mkdir(int port, const std::string& name)
    {
        return command(&ps2_stubs::sceMcMkdir, {static_cast<std::uint32_t>(port), 0, text(name)});
    }
    std::int32_t remove(int port, const std::string& name)
    {
        return command(&ps2_stubs::sceMcDelete, {static_cast<std::uint32_t>(port), 0, text(name)});
    }
    std::int32_t rename(int port, const std::string& from, const std::string& to)
    {
        return command(&ps2_stubs::sceMcRename, {static_cast<std::uint32_t>(port), 0, text(from), text(to)});
    }
    std::int32_t format(int port) { return command(&ps2_stubs::sceMcFormat, {static_cast<std::uint32_t>(port), 0}); }
    std::int32_t unformat(int port)
    {
        return command(&ps2_stubs::sceMcUnformat, {static_cast<std::uint32_t>(port), 0});
    }
    std::int32_t getInfo(int port)
    {
        return command(&ps2_stubs::sceMcGetInfo, {static_cast<std::uint32_t>(port), 0, 0, 0, 0});
    }
    void init() { call(&ps2_stubs::sceMcInit, {}); }
};

// Points the card unit at `cards`/mc0 (and so mc1 and the journal beside it).
inline void useCardRoot(const std::filesystem::path& cards)
{
    PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    paths.memoryCardRoot = (cards / "mc0").string();
    PS2Runtime::setIoPaths(paths);
}

// Forgets what an earlier test of the same process left in the card unit (open files, the journal's
// state, unformatted cards). The start-up rollback runs once per process, so tests of it run alone.
inline void forgetEarlierCardUse()
{
    CardGuest guest;
    guest.call(&ps2_stubs::sceMcEnd, {});
    ps2_stubs::g_mcJournal = {};
    for (ps2_stubs::McPortState& port : ps2_stubs::g_mcPorts)
        port = {};
}

// Every entry under `root`, by relative path: a file's bytes, "<dir>" for a folder, "<link>target".
using Tree = std::map<std::string, std::string>;
inline Tree readTree(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    Tree tree;
    std::error_code ec;
    if (!fs::exists(root, ec))
        return tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink()) {
            tree[rel] = "<link>" + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[rel] = "<dir>";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            tree[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return tree;
}

// Both cards' trees, each entry under its card folder's name.
inline Tree readCards(const std::filesystem::path& cards)
{
    Tree both;
    for (const char* card : {"mc0", "mc1"}) {
        both[std::string(card)] = std::filesystem::exists(cards / card) ? "<dir>" : "<missing>";
        for (const auto& [rel, content] : readTree(cards / card))
            both[std::string(card) + "/" + rel] = content;
    }
    return both;
}

inline std::string describe(const Tree& tree)
{
    std::string text;
    for (const auto& [rel, content] : tree)
        text += rel + " = " + (content.size() > 40 ? content.substr(0, 40) + "..." : content) + "\n";
    return text;
}

} // namespace quorel::card_test
