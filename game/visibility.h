// Scenery visibility at guest 0x21D0B0: the draw distance that adds the blocks of further course
// sections to the visible-block list, the experiment that adds the neighbouring octants' blocks, and a
// logger of the game's choice. Each runs the function registered before it, then works on its list.
#pragma once

#include "runtime/ps2_translated_code.h"

#include <cstdint>

class PS2Runtime;

namespace jxo::patches {

inline constexpr std::uint32_t kVisibilityRoutine = 0x21D0B0;
inline constexpr std::uint32_t kVisibleCount = 0x1DE08A0;
inline constexpr std::uint32_t kVisibleNearCount = 0x1DE08A4;
inline constexpr std::uint32_t kVisibleBlocks = 0x1DE08A8;
inline constexpr std::uint32_t kVisibleMax = 256;
inline constexpr std::uint32_t kCourseLength = 0x334D44;
inline constexpr std::uint32_t kVisibilityTable = 0x334D78;
inline constexpr std::uint32_t kVisibilityMode = 0x334DD8;
inline constexpr std::uint32_t kCameraHeading = 0x1DE0E14;
inline constexpr std::uint32_t kFullTurn = 0x332D48;
inline constexpr std::uint32_t kOctantSpan = 0x332D4C;
inline constexpr std::uint32_t kSceneWord = 0x334E94;

// The record of section and octant: the guest address of its first block number and its count
// (at most 256); false without a table, without a record or where nothing is mapped.
bool jxoDdEntry(std::uint8_t* rdram, std::uint32_t section, std::uint32_t octant, std::uint32_t& listAddress,
                std::uint32_t& count);

struct VisibilityState {
    std::uint32_t extraSections = 0; // 1 to 32 when the draw distance is on
    bool drawDistanceLog = false;
    std::uint64_t drawDistanceCalls = 0;
    std::uint64_t logCalls = 0;
    bool logged = false;
    std::uint32_t lastSection = 0, lastOctant = 0, lastCount = 0, lastNear = 0, lastScene = 0;
};
VisibilityState& visibilityState();

void patch_0x21d0b0_visibility_log(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x21d0b0_octant_sides(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void patch_0x21d0b0_draw_distance(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The registration step: JXO_KV4_VISIBILITY_LOG, _SIDES and JXO_KV4_DRAW_DISTANCE (with _LOG), stacked
// in that order over what the runtime has at 0x21D0B0.
void registerVisibility(PS2Runtime* runtime);

} // namespace jxo::patches
