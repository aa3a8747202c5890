// VU1 (and VU0 micro mode) execution: the register state, the slot interpreter with its upper and
// lower operations, and the hand-over to precompiled microprogram code. XGKICK output goes to
// PS2Memory::submitGifPacket as PATH1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class GS;
class PS2Memory;
class VU1Interpreter;

struct VU1Vector {
    float x = 0, y = 0, z = 0, w = 0;
};

// The architectural register state. Its bytes are compared and written out as they stand, so the
// layout is fixed: 644 bytes, little-endian.
struct VU1State {
    VU1Vector vf[32];
    std::int32_t vi[16] = {};
    VU1Vector acc;
    float q = 1.0f;
    float p = 0.0f;
    std::uint32_t i = 0; // bit pattern of the float immediate
    std::uint32_t pc = 0; // byte address of the next slot
    std::uint32_t mac = 0;
    std::uint32_t clip = 0;
    std::uint32_t status = 0;
    std::uint8_t ended = 0;
    std::uint8_t reserved0[3] = {};
    std::uint32_t itop = 0;
    std::uint32_t reserved1 = 0;
    std::uint32_t top = 0;
    std::uint8_t branchPending = 0;
    std::uint8_t reserved2[3] = {};
    std::uint32_t branchTarget = 0;

    VU1State() { vf[0].w = 1.0f; }
};

static_assert(sizeof(VU1Vector) == 16);
static_assert(sizeof(VU1State) == 644);
static_assert(offsetof(VU1State, vf) == 0);
static_assert(offsetof(VU1State, vi) == 512);
static_assert(offsetof(VU1State, acc) == 576);
static_assert(offsetof(VU1State, q) == 592);
static_assert(offsetof(VU1State, p) == 596);
static_assert(offsetof(VU1State, i) == 600);
static_assert(offsetof(VU1State, pc) == 604);
static_assert(offsetof(VU1State, mac) == 608);
static_assert(offsetof(VU1State, clip) == 612);
static_assert(offsetof(VU1State, status) == 616);
static_assert(offsetof(VU1State, ended) == 620);
static_assert(offsetof(VU1State, itop) == 624);
static_assert(offsetof(VU1State, reserved1) == 628);
static_assert(offsetof(VU1State, top) == 632);
static_assert(offsetof(VU1State, branchPending) == 636);
static_assert(offsetof(VU1State, branchTarget) == 640);

// The XGKICK trace of the calling thread: the VIF1 interpreter activates it around a traced MSCAL,
// MSCALF or MSCNT, and each XGKICK of VU1 counts itself while it is active.
struct Vu1XgkickTrace {
    std::uint8_t active = 0;
    std::uint64_t chainSequence = 0;
    std::uint32_t vifCommandPosition = 0;
    std::uint32_t attempted = 0;
    std::uint32_t submitted = 0;
    std::uint32_t invalid = 0;
    std::uint32_t overflow = 0;
    std::uint32_t empty = 0;
};

extern constinit thread_local Vu1XgkickTrace g_vu1XgkickTrace;

namespace jxo::vu {

// One decoded slot. The cache entry is valid only while `lower` and `upper` still equal the code.
struct SlotIR {
    std::uint32_t lower = 0;
    std::uint32_t upper = 0;
    std::uint8_t upperOp = 0;
    std::uint8_t upperDst = 0;   // 0 none, 1 fd, 2 ft, 3 ACC
    std::uint8_t upperFlags = 0; // bit 0 writes MAC, bit 1 operands clamped
    std::uint8_t dest = 0;       // x = 8, y = 4, z = 2, w = 1
    std::uint8_t fs = 0;
    std::uint8_t ft = 0;
    std::uint8_t fd = 0;
    std::uint8_t bc = 0;
    std::uint8_t lowerKind = 0; // 2 float immediate, 1 no lower operation, 0 a lower operation
    std::uint8_t lowerOp = 0;
    std::uint8_t slotBits = 0; // I = 16, E = 8, M = 4, D = 2, T = 1
    std::uint8_t valid = 0;
    // For the slot loop: the lower operation's case (0 none: no operation, an unlisted one or the I
    // bit's immediate) and what the loop does around the slot (kLoop* bits).
    std::uint8_t lowerIndex = 0;
    std::uint8_t loopBits = 0;
};

static_assert(offsetof(SlotIR, upper) == 4, "the slot loop compares both words as one");

inline constexpr std::uint8_t kSlotBitI = 16;
inline constexpr std::uint8_t kSlotBitE = 8;

inline constexpr std::uint8_t kLoopReadsFlags = 1; // a flag test: it reads the flags of four slots back
inline constexpr std::uint8_t kLoopBranch = 2;     // a branch or jump: the slot after its delay slot starts a block
inline constexpr std::uint8_t kLoopWritesVf0 = 4;  // the upper or lower operation may write VF0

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

// The 8 bytes at `address` of data memory, each index taken modulo `dataSize`, little-endian.
inline std::uint64_t readTag(const unsigned char* data, unsigned int dataSize, unsigned int address)
{
    std::uint64_t v = 0;
    for (unsigned int k = 0; k < 8; ++k)
        v |= static_cast<std::uint64_t>(data[(address + k) % dataSize]) << (8 * k);
    return v;
}

// 64-bit FNV-1a.
inline std::uint64_t fnv1a64(const unsigned char* data, std::size_t size)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t k = 0; k < size; ++k) {
        h ^= data[k];
        h *= 0x100000001b3ull;
    }
    return h;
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

// One entry of the flag pipeline.
struct FlagRecord {
    std::uint32_t mac = 0;
    std::uint32_t clip = 0;
    std::uint32_t status = 0;
    std::uint32_t zero = 0;
};

} // namespace jxo::vu

namespace jxo::vu::detail {
// The fast path's handlers, one per operation kind, for one accuracy configuration.
using UpperHandler = void (*)(VU1Interpreter&, const SlotIR&);
const UpperHandler* upperHandlers(bool macExact, bool denormals, bool opClamp);
} // namespace jxo::vu::detail

class VU1Interpreter {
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

    // CLIP: judges fs.xyz against |ft.w| and shifts the judgement into the clip flag.
    void clipOp(const float* fs, const float* ft);
    void clipWho(const char* name, unsigned int imm24, unsigned int selected, unsigned int other,
                 unsigned int (*test)(unsigned int clip, unsigned int imm24));

    // XGKICK of the packet at quadword VI[is], from the slot at `pc`.
    void xgkick(unsigned int pc, unsigned int is);
    // One lower operation (not a branch or XGKICK of a precompiled block, which handle those inline).
    void execLower(const jxo::vu::SlotIR& slot, std::uint32_t pc);

    // Counts calls and reads the precompiled-code settings once.
    void aotEnsure();
    const char* unitName() const { return isVu0 ? "vu0" : "vu1"; }

    // One row of the whole-program catalogue.
    struct ProgEntry {
        std::uint32_t base;
        std::uint64_t slot; // the slot at the entry, lower word in bits 0-31
        const unsigned char* image;
        std::uint64_t imageSlots;
        const std::uint32_t (*chunks)[2]; // {byte offset from the entry, slots}
        std::uint32_t chunkCount;
        std::uint32_t number;
        std::uint32_t programBlocks;
        std::uint32_t (*fn)(VU1Interpreter& vu, unsigned char* data, unsigned int dataMask, unsigned int entry,
                            unsigned int maxSlots, unsigned int& finished);
    };

    // Precompiled code: settings read once, the block and program lookups keyed by the code bytes.
    const struct VuAotBlock* aotLookup(unsigned int pc, const unsigned char* code, unsigned int codeSize);
    const ProgEntry* progLookup(unsigned int startPc, const unsigned char* code, unsigned int codeSize);
    bool aotConfigIsDefault() const;
    void aotReportStats(const char* label, const char* ignored) const;
    // Blocks checked against pure interpretation; a program checked against blocks and interpretation.
    void runVerified(unsigned char* code, unsigned int codeSize, unsigned char* data, unsigned int dataSize, GS& gs,
                     PS2Memory* memory, unsigned int maxSlots);
    void progVerified(const ProgEntry* entry, unsigned char* code, unsigned int codeSize, unsigned char* data,
                      unsigned int dataSize, unsigned int startPc, unsigned int maxSlots, unsigned int& slots);
    void aotRecordMiss(unsigned int pc, const unsigned char* code, unsigned int codeSize);

    alignas(16) VU1State state;
    std::uint8_t macPending = 0;
    std::uint32_t clipShadow = 0;
    std::uint32_t clipShadowRing[4] = {};
    std::uint32_t clipShadowDelayed = 0;
    std::uint32_t clipDiagPc = 0;
    const unsigned char* code = nullptr;
    std::uint32_t codeSize = 0;
    jxo::vu::FlagRecord flagRing[4];
    std::uint32_t flagRingIndex = 0;
    jxo::vu::FlagRecord delayedFlags;
    bool isVu0 = false;
    std::uint32_t entryPc = 0;

    // Per-call switches, copied from the process-wide settings at the start of every run.
    std::uint8_t fastPath = 1;
    std::uint8_t verifyFastPath = 0;
    std::uint8_t macExact = 1;
    std::uint8_t denormals = 0;
    std::uint8_t flagRingActive = 1;
    std::uint8_t flagPipeline = 1;
    std::uint8_t clipDiag = 0;
    std::uint8_t traceActive = 0;
    std::uint8_t qLatency = 0;
    std::uint8_t opClamp = 1;
    std::uint8_t divExact = 0;
    std::uint8_t eatanMvu = 1;
    std::uint8_t clipExact = 1;

    // Q pipeline.
    std::uint8_t qPending = 0;
    std::uint32_t qPendingValue = 0;
    std::uint32_t qReadyAt = 0;
    std::uint32_t slotCount = 0;

    // One decoded slot per 8 bytes of a code memory of up to 16 KiB.
    std::unique_ptr<jxo::vu::SlotIR[]> slotCache;

    // The memories and GS of the current call, and the switches through which checks steer run.
    unsigned char* dataMem = nullptr;
    std::uint32_t dataSize = 0;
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
    std::unique_ptr<const struct VuAotBlock*[]> blockCache;
    std::unique_ptr<std::uint32_t[]> blockCacheGen;
    std::unique_ptr<std::uint64_t[]> missFirstWord;
    std::unique_ptr<std::uint32_t[]> missEpochTag;
    std::uint32_t missEpoch = 1;
    std::uint8_t progInit = 0;
    std::uint8_t progEnabled = 0;
    std::uint8_t progVerify = 0;
    std::unique_ptr<const ProgEntry*[]> progCache;
    std::unique_ptr<std::uint32_t[]> progCacheGen;
    std::uint32_t codeSizeForBlocks = 0;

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
    std::uint32_t chainBlocks(const unsigned char* code, unsigned int codeSize, std::uint32_t budget, bool& endedProgram);
    std::uint32_t codeGeneration() const;
    void deliverQ(float result, unsigned int latency);
};

// One row of the block catalogue, sorted by `firstSlot` (compared as unsigned 64-bit numbers).
struct VuAotBlock {
    std::uint64_t firstSlot; // lower word in bits 0-31, upper word in bits 32-63
    std::uint32_t slots;
    std::uint32_t endsProgram;
    const unsigned char* code; // slots x 8 bytes
    void (*fn)(VU1Interpreter& vu, unsigned int pc);
};

namespace jxo::vu {

// The precompiled catalogues linked into the program. The runtime defines an empty pair as a weak
// symbol; the recompiler's output (or a test) links its own definition in its place.
struct Catalogues {
    const VuAotBlock* blocks;
    std::size_t blockCount;
    const char* blockCatalogId;
    const VU1Interpreter::ProgEntry* progs;
    std::size_t progCount;
    const char* progCatalogId;
};
const Catalogues& catalogues();

} // namespace jxo::vu
