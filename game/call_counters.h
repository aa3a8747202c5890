// Developer call diagnostics: the function-hit counters (a trampoline that counts each entry of an
// armed guest address, then runs what was registered there) and the Euler-angle call log at 0x207438.
#pragma once

#include "runtime/ps2_translated_code.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

class PS2Runtime;

namespace jxo::patches {

// Armed addresses: their counters and what was registered there before arming (may be null). The
// maps' structure is fixed after registration; only the counts change.
struct FnHits {
    std::map<std::uint32_t, std::unique_ptr<std::atomic<std::uint64_t>>> counters;
    std::map<std::uint32_t, TranslatedFunction> replaced;
};
FnHits& fnHits();

// Arms one address: records its function, creates its counter at 0 and registers the trampoline. An
// address armed twice keeps what it recorded the first time.
void armFnHit(PS2Runtime* runtime, std::uint32_t address);
void jxoFnHitTrampoline(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// "[fn-hits] LABEL: addr=count ..." in ascending address order; nothing while no address is armed.
void jxoDumpFnHits(const char* label);

inline constexpr std::uint32_t kEulerRoutine = 0x207438;
inline constexpr std::uint32_t kSceneSelector = 0x334E04;
inline constexpr std::uint32_t kEulerSelectorValue = 0x20005;
inline constexpr std::uint32_t kEulerTransform = 0x70000170;
// Calls still to be logged (six at start).
inline int g_eulerBudget = 6;
void patch_0x207438_euler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The registration steps: JXO_P39_EULER, then JXO_FN_HITS.
void registerEulerLog(PS2Runtime* runtime);
void registerFnHits(PS2Runtime* runtime);

} // namespace jxo::patches
