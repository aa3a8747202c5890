// A patch file's text: parsed into groups, every group enabled, and the boot and vertical-sync passes
// applied to 64 KiB of EE memory and 2 MiB of IOP memory. The groups hold only accepted commands
// under distinct names with at most one unlabelled group, and nothing is written outside the two
// memories: the EE window sits between guard bytes in its host block, and the rest of the EE's page
// map is unmapped.
#include "fuzz_target.h"

#include "common/Console.h"
#include "spu2/Host.h"
#include "wexlo/patches/Patch.h"
#include "wexlo/emu/EE/vtlb.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr u32 kWindow = 0x00100000;
constexpr u32 kWindowSize = 0x10000;
constexpr u32 kGuard = 0x1000;
constexpr u8 kGuardByte = 0xA5;

struct Memories {
    std::vector<u8> ee = std::vector<u8>(kGuard + kWindowSize + kGuard, kGuardByte);
    std::vector<std::intptr_t> map = std::vector<std::intptr_t>(vtlb_private::VTLB_VMAP_ITEMS);
    std::vector<u8> iop = std::vector<u8>(Ps2MemSize::ExposedIopRam);
    IopVM_MemoryAllocMess iop_block{iop.data()};

    Memories()
    {
        for (u32 page = 0; page < vtlb_private::VTLB_VMAP_ITEMS; page++)
            map[page] = static_cast<std::intptr_t>(0x8000000000000000ull - (static_cast<u64>(page) << 12));
        const std::intptr_t base =
            reinterpret_cast<std::intptr_t>(ee.data() + kGuard) - static_cast<std::intptr_t>(kWindow);
        // The window is seen at its physical address and at the two mirrors a patch may name.
        for (const u32 segment : {0x00000000u, 0x20000000u, 0x80000000u}) {
            for (u32 page = 0; page < kWindowSize >> 12; page++)
                map[((segment | kWindow) >> 12) + page] = base - static_cast<std::intptr_t>(segment);
        }
        // The fixed handlers serve the pages outside the window (a miss there reads 0); the map is
        // this target's own.
        vtlb_Init();
        vtlb_private::vtlbdata.vmap = map.data();
        iopMem = &iop_block;
        Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
    }

    void Reset()
    {
        std::fill(ee.begin(), ee.end(), kGuardByte);
        std::fill(ee.begin() + kGuard, ee.end() - kGuard, 0);
        std::fill(iop.begin(), iop.end(), 0);
    }

    bool GuardsIntact() const
    {
        const auto is_guard = [](u8 b) { return b == kGuardByte; };
        return std::all_of(ee.begin(), ee.begin() + kGuard, is_guard)
               && std::all_of(ee.end() - kGuard, ee.end(), is_guard);
    }
};

void CheckGroups(const Patch::PatchList& groups)
{
    std::set<std::string> names;
    for (const Patch::PatchGroup& group : groups) {
        if (!names.insert(group.name).second)
            quorel::fuzz::broken("pnach text: two groups of one name:", group.name.c_str());
        if (group.patches.empty() && group.dpatches.empty())
            quorel::fuzz::broken("pnach text: a group without commands or dynamic patches kept:", group.name.c_str());
        for (const Patch::PatchCommand& command : group.patches) {
            if (command.placetopatch >= Patch::PPT_END_MARKER || command.cpu >= Patch::CPU_END_MARKER
                || command.type >= Patch::TYPE_END_MARKER)
                quorel::fuzz::broken("pnach text: a command outside the tables in", group.name.c_str());
            if ((command.type == Patch::BYTES_T) != (command.data_ptr != nullptr)
                || (command.data_ptr && command.data == 0))
                quorel::fuzz::broken("pnach text: byte data that does not match its type in", group.name.c_str());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Memories memories;
    memories.Reset();

    const std::string text(reinterpret_cast<const char*>(data), size);
    Patch::PatchList groups;
    const u32 added = Patch::LoadPatchesFromString(&groups, text);
    if (added != groups.size())
        quorel::fuzz::broken("pnach text: the count of groups added is not the number in the list");
    CheckGroups(groups);

    Patch::EnablePatchList names;
    for (const Patch::PatchGroup& group : groups)
        names.push_back(group.name);

    // The active set points into `groups`: it is dropped before they go.
    Patch::UnloadPatches();
    Patch::EnablePatches(groups, names, nullptr);
    Patch::ApplyBootPatches();
    Patch::ApplyVsyncPatches();
    Patch::ApplyVsyncPatches();
    Patch::UnloadPatches();

    if (!memories.GuardsIntact())
        quorel::fuzz::broken("pnach text: a write landed outside the EE memory window");
    return 0;
}
