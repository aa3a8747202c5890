// The game's end-of-frame barrier at 0x220100 on the host: the same guest instructions, with pending
// DMA completed before every poll of the barrier word and the optional pin of flag A.
#pragma once

#include "runtime/ps2_translated_code.h"

#include <cstdint>
#include <string>

class PS2Runtime;

namespace jxo::patches {

inline constexpr std::uint32_t kBarrierEntry = 0x220100;
inline constexpr std::uint32_t kBarrierResume = 0x220114; // after the sceGsSyncPath call
inline constexpr std::uint32_t kBarrierPoll = 0x220120;   // the poll loop's head, the preemption point
inline constexpr std::uint32_t kBarrierWord = 0x346E84;
inline constexpr std::uint32_t kBarrierPolls = 0x2000000;

// JXO_FLAG_A_PIN: in which scene phases flag A is pinned to 2.
enum class FlagAPin : int { None = 0, Boot = 1, A2 = 2, Early = 3, All = 4 };
const char* flagAPinName(FlagAPin mode);

// The pin mode from JXO_FLAG_A_PIN, then the deprecated JXO_GIRL_QUEUE_FIX and JXO_DISABLE_60FPS (null:
// unset); the lines it prints are appended to `lines`.
FlagAPin flagAPinFrom(const char* pin, const char* girlQueueFix, const char* disable60fps, std::string& lines);

// Whether the pin stores 2 into flag A in phase `phase` at script record (script, step).
bool flagAPinStores(FlagAPin mode, std::uint32_t phase, std::uint32_t script, std::uint32_t step);

void patch_0x220100(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

} // namespace jxo::patches
