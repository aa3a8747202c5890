// The VU register state and the part of the interpreter that precompiled microprogram code reaches:
// the state, the flag pipeline, the memories of the current call and the catalogue rows. Generated
// sources are large and numerous, so this header includes nothing of the runtime's internals and no
// heavy standard header; the interpreter (ps2_vu1.h) derives from VU1InterpreterBase.
#pragma once

#include "common/Fnv1a.h"
#include <cstddef>
#include <cstdint>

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
    std::uint32_t i = 0;  // bit pattern of the float immediate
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

namespace jxo::vu {

// One decoded slot. The cache entry is valid only while `lower` and `upper` still equal the code.
// Generated code writes its slots' fields positionally: new fields go at the end.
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
    // For the interpreter's one routine of ADD, SUB, MUL, MADD and MSUB in all their forms: the
    // operation's class (fast::Cls; 0 for any other upper operation), its second operand (0-3 one
    // lane of ft, 4 ft, 5 Q, 6 I) and the byte offset of its result in the state (VF[fd] or ACC).
    std::uint8_t arith = 0;
    std::uint8_t operand = 0;
    std::uint16_t resultOffset = 0;
};

static_assert(offsetof(SlotIR, upper) == 4, "the slot loop compares both words as one");

// One entry of the flag pipeline.
struct FlagRecord {
    std::uint32_t mac = 0;
    std::uint32_t clip = 0;
    std::uint32_t status = 0;
    std::uint32_t zero = 0;
};

// The 8 bytes at `address` of data memory, each index taken modulo `dataSize`, little-endian (the
// host's order: a tag that does not wrap is read in one piece).
inline std::uint64_t readTag(const unsigned char* data, unsigned int dataSize, unsigned int address)
{
    if (static_cast<std::uint64_t>(address) + 8 <= dataSize) {
        std::uint64_t tag;
        __builtin_memcpy(&tag, data + address, 8);
        return tag;
    }
    std::uint64_t v = 0;
    for (unsigned int k = 0; k < 8; ++k)
        v |= static_cast<std::uint64_t>(data[(address + k) % dataSize]) << (8 * k);
    return v;
}

// 64-bit FNV-1a.
inline std::uint64_t fnv1a64(const unsigned char* data, std::size_t size) { return Fnv1a::Hash64(data, size); }

} // namespace jxo::vu

// What precompiled code reaches of the interpreter. VU1Interpreter derives from it first and only, so
// the state stays at offset 0 of the interpreter; precompiled functions take the base.
class VU1InterpreterBase {
public:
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
        std::uint32_t (*fn)(VU1InterpreterBase& vu, unsigned char* data, unsigned int dataMask, unsigned int entry,
                            unsigned int maxSlots, unsigned int& finished);
    };

    // CLIP: judges fs.xyz against |ft.w| and shifts the judgement into the clip flag.
    void clipOp(const float* fs, const float* ft);
    // The interpreter's XGKICK of the packet at quadword VI[is] from the slot at `pc`, and its routine
    // for one lower operation, for the slots precompiled code does not write out.
    void xgkick(unsigned int pc, unsigned int is);
    void execLower(const jxo::vu::SlotIR& slot, std::uint32_t pc);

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
    std::uint32_t entryPc = 0;
    // CLIP's per-call switches (the others are the interpreter's).
    std::uint8_t clipDiag = 0;
    std::uint8_t clipExact = 1;
    // The data memory of the current call and the code memory size blocks wrap their pc at.
    unsigned char* dataMem = nullptr;
    std::uint32_t dataSize = 0;
    std::uint32_t codeSizeForBlocks = 0;
    // The Q latency switch (a per-call switch, copied from the settings by every run) and the Q
    // pipeline: with the switch on, a quotient waits in qPendingValue until WAITQ, the next quotient
    // or the slot qReadyAt. Blocks commit it only at a quotient or WAITQ, never by time.
    std::uint8_t qLatency = 0;
    std::uint8_t qPending = 0;
    std::uint32_t qPendingValue = 0;
    std::uint32_t qReadyAt = 0;
    std::uint32_t slotCount = 0;

protected:
    VU1InterpreterBase() = default;
    ~VU1InterpreterBase() = default;
    VU1InterpreterBase(const VU1InterpreterBase&) = delete;
    VU1InterpreterBase& operator=(const VU1InterpreterBase&) = delete;
};

static_assert(offsetof(VU1InterpreterBase, state) == 0);

// One row of the block catalogue, sorted by `firstSlot` (compared as unsigned 64-bit numbers).
struct VuAotBlock {
    std::uint64_t firstSlot; // lower word in bits 0-31, upper word in bits 32-63
    std::uint32_t slots;
    std::uint32_t endsProgram;
    const unsigned char* code; // slots x 8 bytes
    void (*fn)(VU1InterpreterBase& vu, unsigned int pc);
};

namespace jxo::vu {

// The precompiled catalogues linked into the program. The runtime defines an empty pair as a weak
// symbol; the recompiler's output (or a test) links its own definition in its place.
struct Catalogues {
    const VuAotBlock* blocks;
    std::size_t blockCount;
    const char* blockCatalogId;
    const VU1InterpreterBase::ProgEntry* progs;
    std::size_t progCount;
    const char* progCatalogId;
};
const Catalogues& catalogues();

} // namespace jxo::vu
