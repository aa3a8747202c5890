/*
 * Rewrites the game's car switch distances in guest memory just before the function that uses them
 * runs, through wrappers that each call the earlier function of their slot. The wrapper of
 * 0x226EB0 works from a stock copy taken on its first run and, with the guard on, asks
 * readDisplayList whether longer lists still fit. The wrappers of 0x217628 and 0x21E658 are a
 * pair: one marks the race set-up, the other enlarges the buffers requested inside it. All share
 * one CarLodState, which registerCarLod resets and fills before it installs them.
 */
#include "game/car_lod.h"

#include "game/patch_memory.h"
#include "game/patch_slots.h"
#include "game/patch_switches.h"
#include "runtime/ps2_runtime.h"
#include "runtime/switches/ps2_env.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace jxo::patches {
namespace {

// Drops the top four address bits, so 0x21768500 and 0x01768500 compare as the same place.
constexpr std::uint32_t kAddressMask = 0x0FFFFFFFu;

float readFloat(std::uint8_t* rdram, std::uint32_t address) { return patchmem::read<float>(rdram, address); }

void callPrevious(TranslatedFunction previous, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    if (previous)
        previous(rdram, ctx, runtime);
}

} // namespace

CarLodState& carLodState()
{
    static CarLodState state;
    return state;
}

DisplayListState readDisplayList(std::uint8_t* rdram)
{
    DisplayListState s;
    s.first = patchmem::read<std::uint32_t>(rdram, kDisplayListFirst) & kAddressMask;
    s.second = patchmem::read<std::uint32_t>(rdram, kDisplayListSecond) & kAddressMask;
    s.write = patchmem::read<std::uint32_t>(rdram, kDisplayListWrite) & kAddressMask;
    const bool secondInUse = (patchmem::read<std::uint8_t>(rdram, kDisplayListSelector) & 1) != 0;
    // Unordered or equal starts give no usable size; the result keeps size 0 and valid false,
    // which the guard treats as no room.
    if (s.second <= s.first)
        return s;
    s.size = s.second - s.first;
    s.base = secondInUse ? s.second : s.first;
    // With 0x300000-byte buffers the starts must be 0x1768500 and 0x1A68500, since 0x1A68500 +
    // 0x300000 is 0x1D68500; with 0x400000 they are 0x1568500 and 0x1968500. Any other layout
    // counts as invalid.
    s.valid = s.second + s.size == kDisplayListEnd && s.base <= s.write && s.write <= s.base + s.size;
    return s;
}

void carLodNoteListLength(std::uint32_t bufferSize, std::uint32_t used)
{
    CarLodState& state = carLodState();
    std::uint32_t& largest = bufferSize == 0x300000   ? state.largest300000
                             : bufferSize == 0x400000 ? state.largest400000
                                                      : state.largestOther;
    largest = std::max(largest, used);
}

void patch_0x226eb0_car_lod(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    CarLodState& state = carLodState();
    bool raise = true;
    if (state.guard) {
        const DisplayListState list = readDisplayList(rdram);
        // An invalid list keeps the stock distances; only a readable list with room can turn
        // raising back on.
        raise = false;
        if (list.valid) {
            if (state.log)
                carLodNoteListLength(list.size, list.used());
            // Counts free space in 512 KiB steps and needs at least three: 0x180000 bytes left
            // raises, 0x17FFFF gives 2 and keeps stock.
            raise = (list.room() >> 19) > 2;
        }
    }
    ++(raise ? state.raised : state.keptStock);
    // The table is copied once, before the first write below. A later copy would pick up raised
    // values, and the factor would compound from one selection to the next.
    if (!state.captured) {
        for (std::uint32_t i = 0; i < kCarLodEntries; ++i)
            state.stock[i] = readFloat(rdram, kCarLodTable + 4 * i);
        state.captured = true;
    }
    for (std::uint32_t group = 0; group < 7; ++group) {
        const float cull = state.stock[5 * group + 4];
        for (std::uint32_t i = 0; i < 4; ++i) {
            const float stock = state.stock[5 * group + i];
            // Entries that are zero, negative or NaN are left as the game has them.
            if (!(stock > 0.0f))
                continue;
            // Stock values are written back too, because an earlier selection may have left raised
            // ones. With factor 2 and cull 50, a stock 20 becomes 40 and a stock 30 stops at 50.
            patchmem::write<float>(rdram, kCarLodTable + 4 * (5 * group + i),
                                   raise ? std::min(cull, state.factor * stock) : stock);
        }
    }
    callPrevious(Slot<0x226EB0>::function, rdram, ctx, runtime);
}

void patch_0x217628_car_lod_room(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    CarLodState& state = carLodState();
    ++state.raceDepth;
    // The destructor lowers the depth on any way out of the call, and a counter instead of a flag
    // keeps nested calls marked until the outermost one returns.
    struct Leave {
        std::uint32_t& depth;
        ~Leave() { --depth; }
    } leave{state.raceDepth};
    callPrevious(Slot<0x217628>::function, rdram, ctx, runtime);
}

// Inside the race set-up the two display-list buffers are asked for at 0x400000 bytes instead of
// 0x300000; the larger first buffer covers 0x200000 bytes below the stock one, which are kept on the
// host and put back at the first allocation after the race.
void patch_0x21e658_car_lod_room(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    CarLodState& state = carLodState();
    const std::uint32_t requested = static_cast<std::uint32_t>(ctx->gpr[4].low) & 0xFFFFFF80u;
    const bool enlarge = state.raceDepth != 0 && requested == 0x300000;
    const TranslatedFunction previous = Slot<0x21E658>::function;
    // Only the first enlarged request saves the area. By the second, the first buffer may already
    // have been written there, and a new copy would replace the bytes worth keeping.
    if (enlarge && !state.savedFlag) {
        state.saved.resize(kRaceBufferSaveBytes);
        patchmem::readBytes(rdram, kRaceBufferSaveArea, state.saved.data(), kRaceBufferSaveBytes);
        state.savedFlag = true;
    }
    if (!enlarge) {
        // The first request that is not enlarged ends the saved period, and the bytes go back
        // before the allocator runs. A request for 0x400000 itself discards the copy without
        // restoring it.
        if (state.savedFlag) {
            if (requested != 0x400000)
                patchmem::writeBytes(rdram, kRaceBufferSaveArea, state.saved.data(), kRaceBufferSaveBytes);
            state.savedFlag = false;
        }
        callPrevious(previous, rdram, ctx, runtime);
        return;
    }
    ctx->gpr[4].low = 0x400000;
    callPrevious(previous, rdram, ctx, runtime);
    // Register a0 shows the stock size again after the call, so the caller does not see the
    // enlarged one.
    ctx->gpr[4].low = 0x300000;
}

void patch_0x220768_car_lod_log(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    CarLodState& state = carLodState();
    const std::uint32_t first = patchmem::read<std::uint32_t>(rdram, kDisplayListFirst) & kAddressMask;
    const std::uint32_t second = patchmem::read<std::uint32_t>(rdram, kDisplayListSecond) & kAddressMask;
    const std::uint32_t write = patchmem::read<std::uint32_t>(rdram, kDisplayListWrite) & kAddressMask;
    // The buffer is told from the write pointer alone, without the selector: below the second
    // start it is measured from the first. The check that follows keeps a pointer below both
    // starts from wrapping the subtraction.
    const std::uint32_t start = write < second ? first : second;
    if (write >= start && write - start > state.largestAtFieldEnd) {
        state.largestAtFieldEnd = write - start;
        state.bufferAtFieldEnd = second - first;
    }
    callPrevious(Slot<0x220768>::function, rdram, ctx, runtime);
}

void jxoCarLodReport()
{
    const CarLodState& s = carLodState();
    std::fprintf(stderr,
                 "[kv4-enhance] car LOD: %llu selections raised, %llu kept stock by the display-list guard; largest "
                 "list at a selection 0x%X (0x300000 buffers), 0x%X (0x400000), 0x%X (other)\n",
                 static_cast<unsigned long long>(s.raised), static_cast<unsigned long long>(s.keptStock),
                 s.largest300000, s.largest400000, s.largestOther);
    std::fprintf(stderr, "[kv4-enhance] car LOD: largest list at a field end 0x%X (buffers 0x%X)\n",
                 s.largestAtFieldEnd, s.bufferAtFieldEnd);
}

void registerCarLod(PS2Runtime* runtime)
{
    const char* value = jxo::env::nonEmptyOrNull("JXO_KV4_CAR_LOD");
    if (!value)
        return;
    const float factor = *carLodFactor(value);
    if (!takeSlot<0x226EB0>(runtime) || !carLodApplies(factor))
        return;
    CarLodState& state = carLodState();
    // Also clears the captured flag, so the next selection reads the stock table afresh.
    state = CarLodState{};
    state.factor = factor;
    runtime->registerFunction(0x226EB0, &patch_0x226eb0_car_lod);

    const char* guardValue = std::getenv("JXO_KV4_CAR_LOD_GUARD");
    // The guard needs both buffer functions, because it enlarges the buffers as well as watching
    // them.
    state.guard =
        !(guardValue && guardValue[0] == '0') && runtime->hasFunction(0x217628) && runtime->hasFunction(0x21E658);
    if (state.guard) {
        takeSlot<0x217628>(runtime);
        runtime->registerFunction(0x217628, &patch_0x217628_car_lod_room);
        takeSlot<0x21E658>(runtime);
        runtime->registerFunction(0x21E658, &patch_0x21e658_car_lod_room);
    }
    state.log = switchOn(std::getenv("JXO_KV4_CAR_LOD_LOG"));
    if (state.log && takeSlot<0x220768>(runtime)) {
        runtime->registerFunction(0x220768, &patch_0x220768_car_lod_log);
        std::atexit(&jxoCarLodReport);
    }
    std::fprintf(stderr,
                 "[kv4-enhance] car LOD: thresholds x%s (table 0x2F5460, capped at cull distance); display list %s\n",
                 value,
                 state.guard ? "race buffers 0x400000 (func_217628), stock table below 0x180000 left"
                             : "unguarded (JXO_KV4_CAR_LOD_GUARD=0)");
}

} // namespace jxo::patches
