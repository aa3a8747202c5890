// The frame barrier's developer tools: the anchor (a chosen moment of the attract sequence at which the
// GS recorder, the GS trace, a machine snapshot and RAM scans are triggered), the phase-39
// diagnostics, the attract timeline, the girl-queue line and the frame-barrier statistics. All are off
// unless their switch is set; the switches are read at the first call of the barrier.
#pragma once

#include "runtime/ps2_translated_code.h"

#include <chrono>
#include <cstdint>
#include <string>

class PS2Runtime;

namespace jxo::patches {

inline constexpr std::uint32_t kScenePhaseWord = 0x334E94;
inline constexpr std::uint32_t kScriptCursorWord = 0x3348AC;
inline constexpr std::uint32_t kFlagAWord = 0x334DE4;
inline constexpr std::uint32_t kAuxWord = 0x334DC8;
inline constexpr std::uint32_t kCharacterFlags = 0x368582; // 44 records of 136 bytes
inline constexpr std::uint32_t kCharacterRecords = 44;
inline constexpr std::uint32_t kCharacterRecordBytes = 136;
inline constexpr const char* kAnchorCaptureName = "a2_girl_anchor:phase2,script1,step2";

// Where the scene stands at one barrier call: the phase and, when the script cursor is usable (not
// zero, at most 0x1FFFFF8, a multiple of 4), the script and step words at it (else all ones).
struct SceneMoment {
    std::uint32_t phase = 0;
    std::uint32_t cursor = 0;
    bool cursorUsable = false;
    std::uint32_t script = 0xFFFFFFFFu;
    std::uint32_t step = 0xFFFFFFFFu;
};
SceneMoment readSceneMoment(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// Character records 0 to 43 whose flag word is 0.
std::uint32_t enabledCharacterRecords(std::uint8_t* rdram);

// JXO_GS_RECORD_ANCHOR: phase, then script and step (each -1 when absent), C notation, colons between.
struct ExplicitAnchor {
    bool set = false;
    std::int64_t phase = -1, script = -1, step = -1;
};
ExplicitAnchor explicitAnchorFrom(const char* text);

// Runs the diagnostics of the scene section in their order (phase 39, attract timeline, anchor with
// fix-scan, girl-queue line); the caller runs the pin after it. `preserve` is whether the pin leaves
// flag A as it is at this moment.
void sceneDiagnostics(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const SceneMoment& moment,
                      bool preserve);

// Frame-barrier statistics: the barrier word after the SDK call, then one frame with the number of
// polls beyond the first.
bool frameBarrierStatisticsOn();
void frameBarrierEntry(std::uint32_t barrierWord);
void frameBarrierFrame(std::uint32_t repeats, std::uint32_t phase);

// The clock of the statistics' line; tests set their own.
using SceneClock = std::chrono::steady_clock::time_point (*)();
void setSceneClock(SceneClock clock);

} // namespace jxo::patches
