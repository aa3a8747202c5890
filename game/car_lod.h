// Car level of detail: the game's table of car switch distances multiplied by a factor (never past a
// group's cull distance), the race display-list buffers enlarged to carry the longer lists, and the
// stock table kept for a selection while the display list is nearly full.
#pragma once

#include "runtime/ps2_translated_code.h"

#include <cstdint>
#include <vector>

class PS2Runtime;

namespace jxo::patches {

inline constexpr std::uint32_t kCarLodTable = 0x2F5460; // 7 groups of 4 switch distances and a cull distance
inline constexpr std::uint32_t kCarLodEntries = 35;
inline constexpr std::uint32_t kDisplayListFirst = 0x334DD0;
inline constexpr std::uint32_t kDisplayListSecond = 0x334DD4;
inline constexpr std::uint32_t kDisplayListSelector = 0x347084;
inline constexpr std::uint32_t kDisplayListWrite = 0x3470A0;
inline constexpr std::uint32_t kDisplayListEnd = 0x1D68500;
inline constexpr std::uint32_t kRaceBufferSaveArea = 0x1568500;
inline constexpr std::uint32_t kRaceBufferSaveBytes = 0x200000;

// The game's display list as the guard reads it: both buffer starts, the buffer in use, the write
// pointer; valid when the buffers end at 0x1D68500 and the pointer lies inside the buffer in use.
struct DisplayListState {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t base = 0;
    std::uint32_t size = 0;
    std::uint32_t write = 0;
    bool valid = false;
    std::uint32_t room() const { return base + size - write; }
    std::uint32_t used() const { return write - base; }
};
DisplayListState readDisplayList(std::uint8_t* rdram);

// What the car level of detail keeps for the process.
struct CarLodState {
    float factor = 1.0f;
    bool guard = false;
    bool log = false;
    float stock[kCarLodEntries] = {};
    bool captured = false;
    std::uint64_t raised = 0;
    std::uint64_t keptStock = 0;
    std::uint32_t largest300000 = 0;
    std::uint32_t largest400000 = 0;
    std::uint32_t largestOther = 0;
    std::uint32_t largestAtFieldEnd = 0;
    std::uint32_t bufferAtFieldEnd = 0;
    std::uint32_t raceDepth = 0;
    std::vector<std::uint8_t> saved;
    bool savedFlag = false;
};
CarLodState& carLodState();
// Folds a used display-list length into the maxima of its buffer size.
void carLodNoteListLength(std::uint32_t bufferSize, std::uint32_t used);

void patch_0x226eb0_car_lod(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x217628_car_lod_room(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x21e658_car_lod_room(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x220768_car_lod_log(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void jxoCarLodReport();

// The registration step: JXO_KV4_CAR_LOD, _GUARD and _LOG against what the runtime has registered.
void registerCarLod(PS2Runtime* runtime);

} // namespace jxo::patches
