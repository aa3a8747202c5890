// VU1 (and VU0 micro mode) execution: the slot interpreter with its upper and lower operations, and
// the hand-over to precompiled microprogram code (the register state is in ps2_vu_state.h). XGKICK output goes to
// PS2Memory::submitGifPacket as PATH1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/machine/ps2_vu1_xgkick_trace.h"
#include "runtime/vu/ps2_vu_state.h"

class GS;
class PS2Memory;

namespace jxo::vu {

inline constexpr std::uint8_t kSlotBitI = 16;
inline constexpr std::uint8_t kSlotBitE = 8;

inline constexpr std::uint8_t kLoopReadsFlags = 1; // a flag test: it reads the flags of four slots back
inline constexpr std::uint8_t kLoopBranch = 2;     // a branch or jump: the slot after its delay slot starts a block
inline constexpr std::uint8_t kLoopWritesVf0 = 4;  // the upper or lower operation may write VF0
inline constexpr std::uint8_t kLoopIBit = 8;       // the I bit: the lower word is the float immediate
inline constexpr std::uint8_t kLoopEndBit = 16;    // the E bit: the program ends after the next slot

void decodeSlot(unsigned int lower, unsigned int upper, SlotIR& out);

// The case of a lower operation word in the slot loop's dispatch (0 for one that does nothing).
constexpr std::uint8_t lowerIndexOf(std::uint32_t w)
{
    const unsigned op = w >> 25;
    if (op < 64)
        return static_cast<std::uint8_t>(1 + op);
    if (op != 64)
        return 0;
    const unsigned low6 = w & 0x3F;
    if (low6 < 60)
        return low6 >= 48 ? static_cast<std::uint8_t>(65 + (low6 - 48)) : 0;
    return static_cast<std::uint8_t>(128 + ((w >> 6) & 0x1F) * 4 + (w & 3));
}

namespace detail {
struct UpperRow {
    std::uint8_t kind;
    std::uint8_t dest;
    std::uint8_t flags;
};
extern const UpperRow kUpper[64];
extern const UpperRow kUpperSpecial[128];
} // namespace detail

// The process-wide switches of VU execution, read from the environment once.
struct Settings {
    bool fastPath;
    bool verify;
    bool macExact;
    bool denormals;
    bool opClamp;
    bool flagPipeline;
    bool fmandDiag;
    bool qLatency;
    bool divExact;
    bool eatanMvu;
    bool clipExact;
    unsigned int clipDiag;
    bool cadence;
};
const Settings& settings();

} // namespace jxo::vu

namespace jxo::vu::detail {
// The fast path's handlers, one per operation kind, for one accuracy configuration.
using UpperHandler = void (*)(VU1InterpreterBase&, const SlotIR&);
const UpperHandler* upperHandlers(bool macExact, bool denormals, bool opClamp);
} // namespace jxo::vu::detail

class VU1Interpreter : public VU1InterpreterBase {
public:
    VU1Interpreter();
    ~VU1Interpreter();
    VU1Interpreter(const VU1Interpreter&) = delete;
    VU1Interpreter& operator=(const VU1Interpreter&) = delete;

    // Runs from the precompiled catalogue when it holds code matching the code memory at `startPc`;
    // false when the caller must call execute instead.
    bool aotLean(unsigned char* code, unsigned int codeSize, unsigned char* data, unsigned int dataSize, GS& gs,
                 PS2Memory* memory, unsigned int startPc, unsigned int itop, unsigned int maxSlots, unsigned int top);
    // Starts the microprogram at `startPc` (an MSCAL).
    void execute(unsigned char* code, unsigned int codeSize, unsigned char* data, unsigned int dataSize, GS& gs,
                 PS2Memory* memory, unsigned int startPc, unsigned int itop, unsigned int maxSlots, unsigned int top);
    // Continues the microprogram at its current program counter (an MSCNT).
    void resume(unsigned char* code, unsigned int codeSize, unsigned char* data, unsigned int dataSize, GS& gs,
                PS2Memory* memory, unsigned int itop, unsigned int maxSlots, unsigned int top);
    // The slot loop.
    void run(unsigned char* code, unsigned int codeSize, unsigned char* data, unsigned int dataSize, GS& gs,
             PS2Memory* memory, unsigned int maxSlots);

    // All registers zero except VF0.w = 1.0 and Q = 1.0.
    void resetState() { state = VU1State{}; }

    // Upper operations: the table-driven fast path and the lane-by-lane reference.
    void execUpperFast(const jxo::vu::SlotIR& slot);
    void execUpper(unsigned int upper);
    void applyDest(float* dst, const float* src, unsigned char dest);
    void reportFastPathMismatch(const jxo::vu::SlotIR& slot, const VU1State& reference);

    void clipWho(const char* name, unsigned int imm24, unsigned int selected, unsigned int other,
                 unsigned int (*test)(unsigned int clip, unsigned int imm24));

    // XGKICK of the packet at quadword VI[is], from the slot at `pc`.
    void xgkick(unsigned int pc, unsigned int is);
    // One lower operation (not a branch or XGKICK of a precompiled block, which handle those inline).
    void execLower(const jxo::vu::SlotIR& slot, std::uint32_t pc);

    // Counts calls and reads the precompiled-code settings once.
    void aotEnsure();
    const char* unitName() const { return isVu0 ? "vu0" : "vu1"; }

    // Precompiled code: settings read once, the block and program lookups keyed by the code bytes.
    const VuAotBlock* aotLookup(unsigned int pc, const unsigned char* code, unsigned int codeSize);
    const ProgEntry* progLookup(unsigned int startPc, const unsigned char* code, unsigned int codeSize);
    bool aotConfigIsDefault() const;
    void aotReportStats(const char* label, const char* ignored) const;
    // Blocks checked against pure interpretation; a program checked against blocks and interpretation.
    void runVerified(unsigned char* code, unsigned int codeSize, unsigned char* data, unsigned int dataSize, GS& gs,
                     PS2Memory* memory, unsigned int maxSlots);
    void progVerified(const ProgEntry* entry, unsigned char* code, unsigned int codeSize, unsigned char* data,
                      unsigned int dataSize, unsigned int startPc, unsigned int maxSlots, unsigned int& slots);
    void aotRecordMiss(unsigned int pc, const unsigned char* code, unsigned int codeSize);

    bool isVu0 = false;

    // Per-call switches, copied from the process-wide settings at the start of every run.
    std::uint8_t fastPath = 1;
    std::uint8_t verifyFastPath = 0;
    std::uint8_t macExact = 1;
    std::uint8_t denormals = 0;
    std::uint8_t flagRingActive = 1;
    std::uint8_t flagPipeline = 1;
    std::uint8_t traceActive = 0;
    std::uint8_t opClamp = 1;
    std::uint8_t divExact = 0;
    std::uint8_t eatanMvu = 1;

    // One decoded slot per 8 bytes of a code memory of up to 16 KiB.
    std::unique_ptr<jxo::vu::SlotIR[]> slotCache;

    // The GS and memory of the current call, and the switches through which checks steer run.
    GS* gs = nullptr;
    PS2Memory* memory = nullptr;
    std::uint8_t referenceRun = 0;
    std::uint8_t suppressKicks = 0;
    std::uint8_t keepBranch = 0;
    // Set when a run stopped on its budget right after the E slot: the delay slot is still to run,
    // and it is the last slot of the program.
    std::uint8_t endDelayPending = 0;
    std::vector<std::uint64_t>* kickLog = nullptr;
    std::vector<unsigned char> kickScratch; // a wrapped packet, copied out in one piece

    // Precompiled-code settings and caches (the caches indexed by pc / 8).
    std::uint8_t aotInit = 0;
    std::uint8_t aotEnabled = 0;
    std::uint8_t aotVerify = 0;
    std::uint8_t aotStats = 0;
    std::uint8_t genCheck = 0;
    const char* aotRecordDir = nullptr;
    std::unique_ptr<const VuAotBlock*[]> blockCache;
    std::unique_ptr<std::uint32_t[]> blockCacheGen;
    std::unique_ptr<std::uint64_t[]> missFirstWord;
    std::unique_ptr<std::uint32_t[]> missEpochTag;
    std::uint32_t missEpoch = 1;
    std::uint8_t progInit = 0;
    std::uint8_t progEnabled = 0;
    std::uint8_t progVerify = 0;
    std::unique_ptr<const ProgEntry*[]> progCache;
    std::unique_ptr<std::uint32_t[]> progCacheGen;

    // Counters.
    std::uint64_t compiledSlots = 0;
    std::uint64_t interpretedSlots = 0;
    std::uint64_t aotMisses = 0;
    std::uint64_t aotEnsureCalls = 0;
    std::uint64_t genStale = 0;
    std::uint64_t verifiedSlots = 0;
    std::uint64_t fastPathMismatches = 0;
    std::uint64_t progInvocations = 0;
    std::uint64_t progNativeSlots = 0;
    std::uint64_t progHandedOver = 0;
    std::uint64_t progMissing = 0;

private:
    void beginCall();
    void resetFlagPipeline();
    void loadCallSwitches();
    void commitQ()
    {
        if (qPending) {
            __builtin_memcpy(&state.q, &qPendingValue, 4);
            qPending = 0;
        }
    }
    void verifyUpper(const jxo::vu::SlotIR& slot);
    // The lower operation of case `index` (lowerIndexOf) with word `w`, from the slot at `pc`.
    void lowerCase(unsigned index, std::uint32_t w, std::uint32_t pc);
    // Runs catalogue blocks from pc while they match and fit the budget; the slots they ran.
    std::uint32_t chainBlocks(const unsigned char* code, unsigned int codeSize, std::uint32_t budget,
                              bool& endedProgram);
    std::uint32_t codeGeneration() const;
    // Tags every program cache entry as not looked up yet: one value behind the unit's own code
    // counter, which is known only once the unit is (VU0 or VU1).
    void readyProgramCache();
    std::uint8_t progCacheReady = 0;
    void deliverQ(float result, unsigned int latency);
};
