/*
 * Changes or logs the list of visible scenery blocks that the guest routine at kVisibilityRoutine
 * leaves in guest memory. Each hook saves the arguments it needs, runs the function below it and
 * then reads the finished list. The two hooks that add blocks copy the list to the host, collect
 * new block numbers from the visibility table's records, and write the list back with the
 * additions at the end of its near group. The logger changes nothing in the guest. Settings and
 * the logger's last values are shared through visibilityState().
 */
#include "game/visibility.h"

#include "game/patch_memory.h"
#include "game/patch_slots.h"
#include "game/patch_switches.h"
#include "runtime/ps2_runtime.h"
#include "runtime/switches/ps2_env.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace jxo::patches {
namespace {

std::uint32_t read32(std::uint8_t* rdram, std::uint32_t address)
{
    return patchmem::read<std::uint32_t>(rdram, address);
}

void callPrevious(TranslatedFunction previous, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    if (previous)
        previous(rdram, ctx, runtime);
}

// The block numbers of one record; empty when there is none.
std::vector<std::uint32_t> recordBlocks(std::uint8_t* rdram, std::uint32_t section, std::uint32_t octant)
{
    std::uint32_t address = 0, count = 0;
    std::vector<std::uint32_t> blocks;
    if (!jxoDdEntry(rdram, section, octant, address, count))
        return blocks;
    blocks.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        blocks.push_back(patchmem::read<std::uint16_t>(rdram, address + 2 * i));
    return blocks;
}

// Looks only at the first `end` entries, which lets a caller search the near group alone. `end`
// must not exceed the list's size.
bool contains(const std::vector<std::uint32_t>& list, std::size_t end, std::uint32_t block)
{
    return std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(end), block)
           != list.begin() + static_cast<std::ptrdiff_t>(end);
}

struct VisibleList {
    std::vector<std::uint32_t> entries; // min(count, 256) entries
    std::uint32_t nearCount = 0;        // as read
    std::uint32_t near = 0;             // min(entries, near count)
};

// Clamps the count to kVisibleMax before anything is copied. The near count is also kept as read:
// a count of 10 with 12 near gives near = 10 and nearCount = 12, which tells writeList that there
// are no far entries to move.
VisibleList readList(std::uint8_t* rdram)
{
    VisibleList list;
    const std::uint32_t n = std::min(read32(rdram, kVisibleCount), kVisibleMax);
    list.nearCount = read32(rdram, kVisibleNearCount);
    list.near = std::min(n, list.nearCount);
    list.entries.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        list.entries[i] = read32(rdram, kVisibleBlocks + 4 * i);
    return list;
}

// Appends each block of `blocks` that is neither in the list nor added yet, while the list has room.
void addNew(const VisibleList& list, const std::vector<std::uint32_t>& blocks, std::vector<std::uint32_t>& added)
{
    const std::size_t n = list.entries.size();
    for (const std::uint32_t block : blocks) {
        // Room is counted over the old entries and the additions together, so writeList never goes
        // beyond kVisibleMax entries.
        if (n + added.size() >= kVisibleMax)
            return;
        if (!contains(list.entries, n, block) && !contains(added, added.size(), block))
            added.push_back(block);
    }
}

// The added blocks join the near group: they go in at its end, the far entries after them.
void writeList(std::uint8_t* rdram, const VisibleList& list, const std::vector<std::uint32_t>& added)
{
    // Far entries are overwritten first and then written again from the host copy. Entries 1 2 3 4
    // with two near and additions 9 8 become 1 2 9 8 3 4, with count 6 and near count 4.
    const std::uint32_t n = static_cast<std::uint32_t>(list.entries.size());
    std::uint32_t at = list.near;
    for (const std::uint32_t block : added)
        patchmem::write<std::uint32_t>(rdram, kVisibleBlocks + 4 * at++, block);
    if (list.nearCount < n)
        for (std::uint32_t i = list.nearCount; i < n; ++i)
            patchmem::write<std::uint32_t>(rdram, kVisibleBlocks + 4 * at++, list.entries[i]);
    patchmem::write<std::uint32_t>(rdram, kVisibleCount, n + static_cast<std::uint32_t>(added.size()));
    patchmem::write<std::uint32_t>(rdram, kVisibleNearCount, list.near + static_cast<std::uint32_t>(added.size()));
}

} // namespace

VisibilityState& visibilityState()
{
    static VisibilityState state;
    return state;
}

// Use the outputs only when the result is true: `count` may already have been changed when a read
// fails.
bool jxoDdEntry(std::uint8_t* rdram, std::uint32_t section, std::uint32_t octant, std::uint32_t& listAddress,
                std::uint32_t& count)
{
    const std::uint32_t table = read32(rdram, kVisibilityTable);
    if (table == 0)
        return false;
    std::uint32_t record = 0;
    // Each section has 32 bytes of record pointers, one 4-byte pointer per octant. Section 2,
    // octant 3 is read at table + 64 + 12 + 12.
    if (!patchmem::readBytes(rdram, table + section * 32 + octant * 4 + 12, &record, 4) || record == 0)
        return false;
    const std::uint32_t mode = read32(rdram, kVisibilityMode);
    bool mapped = true;
    // The mode selects which count in the record applies: the byte at 4, the byte at 5, or the
    // 32-bit word at 0. The block numbers start at 8 in every mode.
    if (mode == 1) {
        std::uint8_t byte = 0;
        mapped = patchmem::readBytes(rdram, record + 4, &byte, 1);
        count = byte;
    } else if (mode == 2 || mode == 3) {
        std::uint8_t byte = 0;
        mapped = patchmem::readBytes(rdram, record + 5, &byte, 1);
        count = byte;
    } else {
        mapped = patchmem::readBytes(rdram, record, &count, 4);
    }
    if (!mapped)
        return false;
    // Bounds the loops and the reservation in recordBlocks, whatever the record holds.
    count = std::min(count, kVisibleMax);
    listAddress = record + 8;
    return true;
}

void patch_0x21d0b0_draw_distance(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    VisibilityState& state = visibilityState();
    // Taken before the call, because the routine may change the argument registers.
    const std::uint32_t section = static_cast<std::uint32_t>(ctx->gpr[4].low);
    const std::uint32_t octant = static_cast<std::uint32_t>(ctx->gpr[5].low) & 7;
    callPrevious(Slot<kVisibilityRoutine, 2>::function, rdram, ctx, runtime);

    const std::uint32_t length = read32(rdram, kCourseLength);
    // Rounds up to sections of 20: a length of 41 gives 3. A length of 0, or one where adding 19
    // wraps, is turned away, which also keeps the modulo operations below from dividing by zero.
    const std::uint32_t sections = (length + 19) / 20;
    if (length + 19 < 20 || section >= sections)
        return;
    const VisibleList list = readList(rdram);
    const std::uint32_t n = static_cast<std::uint32_t>(list.entries.size());
    // Counts how many blocks of another section's record, for the same octant, are already in the
    // near group.
    auto shared = [&](std::uint32_t other) {
        std::uint32_t c = 0;
        for (const std::uint32_t block : recordBlocks(rdram, other, octant))
            c += contains(list.entries, list.near, block) ? 1 : 0;
        return c;
    };
    const std::uint32_t cNext = shared((section + 1) % sections);
    const std::uint32_t cPrev = shared((section + sections - 1) % sections);
    // The walk goes to the side whose record shares fewer near blocks. With 3 shared behind and 9
    // in front, step is -1; a tie gives 1.
    const int step = cPrev < cNext ? -1 : 1;

    std::vector<std::uint32_t> added;
    if (state.extraSections != 0 && n <= kVisibleMax - 1) {
        for (std::uint32_t j = 1; j <= state.extraSections && n + added.size() < kVisibleMax; ++j) {
            // Adding `sections` keeps the sum positive when stepping back, and the modulo wraps it
            // round the course. With 10 sections, section 1, step -1 and j = 3, the sum is 8,
            // which is section 8.
            const std::int64_t s =
                static_cast<std::int64_t>(section + sections) + static_cast<std::int64_t>(j % sections) * step;
            addNew(list, recordBlocks(rdram, static_cast<std::uint32_t>(s % sections), octant), added);
        }
    }
    // Calls are counted only while logging is on; the first is printed and then every 120th.
    if (state.drawDistanceLog && state.drawDistanceCalls++ % 120 == 0)
        std::fprintf(stderr, "[kv4-enhance] draw distance: section %u/%u octant %u step %d blocks %u (near %u) + %u\n",
                     section, sections, octant, step, n, list.near, static_cast<unsigned>(added.size()));
    if (!added.empty())
        writeList(rdram, list, added);
}

void patch_0x21d0b0_octant_sides(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t section = static_cast<std::uint32_t>(ctx->gpr[4].low);
    const std::uint32_t octant = static_cast<std::uint32_t>(ctx->gpr[5].low);
    callPrevious(Slot<kVisibilityRoutine, 1>::function, rdram, ctx, runtime);
    const VisibleList list = readList(rdram);
    std::vector<std::uint32_t> added;
    // The mask wraps both ways, so octant 0 has the neighbours 1 and 7. The second call also skips
    // blocks added by the first.
    addNew(list, recordBlocks(rdram, section, (octant + 1) & 7), added);
    addNew(list, recordBlocks(rdram, section, (octant - 1) & 7), added);
    if (!added.empty())
        writeList(rdram, list, added);
}

void patch_0x21d0b0_visibility_log(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    VisibilityState& state = visibilityState();
    // The inputs are read before the routine runs and the counts after it, so a line pairs a
    // choice with what it was made from.
    const float heading = patchmem::read<float>(rdram, kCameraHeading);
    const float fullTurn = patchmem::read<float>(rdram, kFullTurn);
    const float span = patchmem::read<float>(rdram, kOctantSpan);
    const std::uint32_t section = static_cast<std::uint32_t>(ctx->gpr[4].low);
    const std::uint32_t octant = static_cast<std::uint32_t>(ctx->gpr[5].low);
    const std::uint32_t ra = static_cast<std::uint32_t>(ctx->gpr[31].low);
    callPrevious(Slot<kVisibilityRoutine, 0>::function, rdram, ctx, runtime);
    const std::uint64_t call = ++state.logCalls;

    // Works the octant out again on the host, rounded to the nearest. If a full turn were 8 and a
    // span 1, heading -0.4 would give angle 7.6, turns 8.1 and octant 0.
    const float angle = heading < 0.0f ? fullTurn + heading : heading;
    const double turns = static_cast<double>(angle / span) + 0.5;
    const int hostOctant = static_cast<int>(turns) % 8;
    const std::uint32_t count = read32(rdram, kVisibleCount);
    const std::uint32_t nearCount = read32(rdram, kVisibleNearCount);
    const std::uint32_t scene = read32(rdram, kSceneWord);
    const bool same = state.logged && state.lastSection == section && state.lastOctant == octant
                      && state.lastCount == count && state.lastNear == nearCount && state.lastScene == scene;
    // An unchanged result is printed once, but a call where the host's octant differs from the
    // guest's is printed each time.
    if (same && static_cast<std::int64_t>(hostOctant) == static_cast<std::int64_t>(octant))
        return;
    // The raw bits tell apart headings that look equal at six decimals.
    std::uint32_t headingBits = 0;
    std::memcpy(&headingBits, &heading, 4);
    std::fprintf(stderr,
                 "[kv4-vis] call %llu scene %u ra %06X section %u octant %u host octant %d (heading %.6f %08X, turns "
                 "%.6f) blocks %u near %u\n",
                 static_cast<unsigned long long>(call), scene, ra, section, octant, hostOctant,
                 static_cast<double>(heading), headingBits, turns, count, nearCount);
    state.logged = true;
    state.lastSection = section;
    state.lastOctant = octant;
    state.lastCount = count;
    state.lastNear = nearCount;
    state.lastScene = scene;
}

// A hook registered later runs outside the earlier ones. The logger therefore sees the list before
// additions, and the draw distance works on a list that already holds the neighbouring octants'
// blocks.
void registerVisibility(PS2Runtime* runtime)
{
    if (switchOn(std::getenv("JXO_KV4_VISIBILITY_LOG")) && takeSlot<kVisibilityRoutine, 0>(runtime)) {
        runtime->registerFunction(kVisibilityRoutine, &patch_0x21d0b0_visibility_log);
        std::fprintf(stderr, "[kv4-vis] logging the scenery visibility choice (func_21D0B0)\n");
    }
    if (switchOn(std::getenv("JXO_KV4_VISIBILITY_SIDES")) && takeSlot<kVisibilityRoutine, 1>(runtime)) {
        runtime->registerFunction(kVisibilityRoutine, &patch_0x21d0b0_octant_sides);
        std::fprintf(stderr, "[kv4-vis] experiment: the neighbouring octants' scenery blocks are drawn too "
                             "(func_21D0B0; clipped group)\n");
    }
    const char* value = jxo::env::nonEmptyOrNull("JXO_KV4_DRAW_DISTANCE");
    if (!value)
        return;
    const std::optional<std::uint32_t> sections = drawDistanceSections(value);
    if (!takeSlot<kVisibilityRoutine, 2>(runtime) || !sections)
        return;
    VisibilityState& state = visibilityState();
    state.extraSections = *sections;
    state.drawDistanceLog = switchOn(std::getenv("JXO_KV4_DRAW_DISTANCE_LOG"));
    runtime->registerFunction(kVisibilityRoutine, &patch_0x21d0b0_draw_distance);
    std::fprintf(stderr,
                 "[kv4-enhance] draw distance: +%u course sections ahead (visibility lists, func_21D0B0; clipped "
                 "group)\n",
                 state.extraSections);
}

} // namespace jxo::patches
