// The upper (FMAC) half of a slot: the operation tables, slot decoding, the table-driven fast path,
// the lane-by-lane reference path with its comparison, and CLIP with its diagnostics.
#include "ps2_vu1.h"

#include <array>
#include <cmath>
#include <utility>
#include <cstdio>
#include <cstring>
#include <map>
#include <smmintrin.h>
#include <string>
#include <tmmintrin.h>

#include "platform/diagnostics_folder.h"
#include "ps2_vu_fast.h"

namespace jxo::vu {
namespace detail {

namespace {
// The flags agree with the tests in execUpper: 0 for kinds that leave MAC alone, 1 for kind 48,
// which sets MAC from unprepared operands, and 3 for the rest. Change both places together, or
// verifyUpper will report differences.
constexpr UpperRow row(std::uint8_t kind, std::uint8_t dest, std::uint8_t flags) { return UpperRow{kind, dest, flags}; }
// Where a result goes: the fd register, the ft register or the accumulator. A row with 0 here
// names no destination.
constexpr std::uint8_t kFd = 1, kFt = 2, kAcc = 3;

// Indexed by the low six bits of the upper word. Rows not set stay all zero, which is kind 0, no
// operation. The last four, 0x3C to 0x3F, are not used for lookup, because decodeSlot sends those
// words to the second table.
constexpr auto makeUpper()
{
    struct Table {
        UpperRow rows[64];
    } t{};
    // The low two bits of these codes choose the broadcast lane, so four neighbouring rows share
    // one kind. Code 0x05 is kind 2 with lane 1, a subtraction of ft.y.
    for (int b = 0; b < 4; ++b) {
        t.rows[0x00 + b] = row(1, kFd, 3);
        t.rows[0x04 + b] = row(2, kFd, 3);
        t.rows[0x08 + b] = row(3, kFd, 3);
        t.rows[0x0C + b] = row(4, kFd, 3);
        t.rows[0x10 + b] = row(5, kFd, 0);
        t.rows[0x14 + b] = row(6, kFd, 0);
        t.rows[0x18 + b] = row(7, kFd, 3);
    }
    t.rows[0x1C] = row(8, kFd, 3);
    t.rows[0x1D] = row(9, kFd, 0);
    t.rows[0x1E] = row(10, kFd, 3);
    t.rows[0x1F] = row(11, kFd, 0);
    t.rows[0x20] = row(12, kFd, 3);
    t.rows[0x21] = row(13, kFd, 3);
    t.rows[0x22] = row(14, kFd, 3);
    t.rows[0x23] = row(15, kFd, 3);
    t.rows[0x24] = row(16, kFd, 3);
    t.rows[0x25] = row(17, kFd, 3);
    t.rows[0x26] = row(18, kFd, 3);
    t.rows[0x27] = row(19, kFd, 3);
    t.rows[0x28] = row(20, kFd, 3);
    t.rows[0x29] = row(21, kFd, 3);
    t.rows[0x2A] = row(22, kFd, 3);
    t.rows[0x2B] = row(23, kFd, 0);
    t.rows[0x2C] = row(24, kFd, 3);
    t.rows[0x2D] = row(25, kFd, 3);
    t.rows[0x2E] = row(26, kFd, 3);
    t.rows[0x2F] = row(27, kFd, 0);
    return t;
}

// Indexed by bits 10 to 6 times four plus the low two bits. The common NOP word 0x000002FF gives
// 11 * 4 + 3 = 0x2F, a row left at zero.
constexpr auto makeUpperSpecial()
{
    struct Table {
        UpperRow rows[128];
    } t{};
    for (int b = 0; b < 4; ++b) {
        t.rows[0x00 + b] = row(28, kAcc, 3);
        t.rows[0x04 + b] = row(29, kAcc, 3);
        t.rows[0x08 + b] = row(30, kAcc, 3);
        t.rows[0x0C + b] = row(31, kAcc, 3);
        // Here the low two bits do not choose a lane but the operation itself, so each code has a
        // kind of its own. execUpper subtracts 49 or 53 to find the scale.
        t.rows[0x10 + b] = row(static_cast<std::uint8_t>(49 + b), kFt, 0);
        t.rows[0x14 + b] = row(static_cast<std::uint8_t>(53 + b), kFt, 0);
        t.rows[0x18 + b] = row(32, kAcc, 3);
    }
    t.rows[0x1C] = row(33, kAcc, 3);
    t.rows[0x1D] = row(57, kFt, 0);
    t.rows[0x1E] = row(34, kAcc, 3);
    // CLIP changes the clip history instead of a register, hence no destination.
    t.rows[0x1F] = row(58, 0, 0);
    t.rows[0x20] = row(35, kAcc, 3);
    t.rows[0x21] = row(36, kAcc, 3);
    t.rows[0x22] = row(37, kAcc, 3);
    t.rows[0x23] = row(38, kAcc, 3);
    t.rows[0x24] = row(39, kAcc, 3);
    t.rows[0x25] = row(40, kAcc, 3);
    t.rows[0x26] = row(41, kAcc, 3);
    t.rows[0x27] = row(42, kAcc, 3);
    t.rows[0x28] = row(43, kAcc, 3);
    t.rows[0x29] = row(44, kAcc, 3);
    t.rows[0x2A] = row(45, kAcc, 3);
    t.rows[0x2C] = row(46, kAcc, 3);
    t.rows[0x2D] = row(47, kAcc, 3);
    // The one row with flag value 1: it writes MAC, but its operands are taken as they are.
    t.rows[0x2E] = row(48, kAcc, 1);
    return t;
}

constexpr auto kUpperTable = makeUpper();
constexpr auto kUpperSpecialTable = makeUpperSpecial();
} // namespace

// An array cannot be initialised from another array, so the macros spell out each row of the table
// built at compile time. R is redefined in between to point R8 at the second table.
const UpperRow kUpper[64] = {
#define R(n) kUpperTable.rows[n]
#define R8(n) R(n), R(n + 1), R(n + 2), R(n + 3), R(n + 4), R(n + 5), R(n + 6), R(n + 7)
    R8(0), R8(8), R8(16), R8(24), R8(32), R8(40), R8(48), R8(56)};
#undef R
#define R(n) kUpperSpecialTable.rows[n]
const UpperRow kUpperSpecial[128] = {R8(0),  R8(8),  R8(16), R8(24), R8(32), R8(40),  R8(48),  R8(56),
                                     R8(64), R8(72), R8(80), R8(88), R8(96), R8(104), R8(112), R8(120)};
#undef R
#undef R8

} // namespace detail

// Fills in everything the executors and the loop analysis need, so that a slot is taken apart
// once. The raw words stay in it, since execUpper decodes from them on its own.
void decodeSlot(unsigned int lower, unsigned int upper, SlotIR& out)
{
    out.lower = lower;
    out.upper = upper;
    // Bits 5 to 2 all set mark the second group of operations. There the fd field is part of the
    // operation code, which is why such operations write ft, the accumulator or nothing.
    const detail::UpperRow& r = ((upper >> 2) & 0xF) != 0xF
                                    ? detail::kUpper[upper & 0x3F]
                                    : detail::kUpperSpecial[((upper >> 6) & 0x1F) * 4 + (upper & 3)];
    out.upperOp = r.kind;
    out.upperDst = r.dest;
    out.upperFlags = r.flags;
    out.dest = static_cast<std::uint8_t>((upper >> 21) & 0xF);
    out.fs = static_cast<std::uint8_t>((upper >> 11) & 0x1F);
    out.ft = static_cast<std::uint8_t>((upper >> 16) & 0x1F);
    out.fd = static_cast<std::uint8_t>((upper >> 6) & 0x1F);
    // Overlaps the low bits of the operation code and means a lane only for the broadcast kinds.
    out.bc = static_cast<std::uint8_t>(upper & 3);
    if (upper & 0x80000000u)
        out.lowerKind = 2;
    else if (lower == 0x8000033Cu || lower == 0)
        out.lowerKind = 1;
    else
        out.lowerKind = 0;
    out.lowerOp = static_cast<std::uint8_t>(lower >> 25);
    // Keeps the five control bits, 31 to 27, in bits 4 to 0.
    out.slotBits = static_cast<std::uint8_t>(upper >> 27);
    out.valid = 1;
    // Zero for immediates and empty operations, so the tests on index below keep a number that
    // happens to look like an instruction from setting loop bits.
    const unsigned index = out.lowerKind == 0 ? lowerIndexOf(lower) : 0;
    out.lowerIndex = static_cast<std::uint8_t>(index);
    std::uint8_t loop = 0;
    const unsigned op = lower >> 25;
    // The flag instructions lie between 16 and 28. FCSET at 17 and FSSET at 21 write flags rather
    // than read them, and 25 is no flag read.
    if (index != 0 && op >= 16 && op <= 28 && op != 17 && op != 21 && op != 25)
        loop |= kLoopReadsFlags;
    // Unconditional branches and jumps are 32, 33, 36 and 37; the conditional ones are 40, 41 and
    // 44 to 47.
    if (index != 0 && (op == 32 || op == 33 || op == 36 || op == 37 || op == 40 || op == 41 || (op >= 44 && op <= 47)))
        loop |= kLoopBranch;
    // Looks at the register number only. A slot with an empty dest mask is marked as well, which
    // errs on the side of caution.
    if (r.kind != 0 && ((r.dest == 1 && out.fd == 0) || (r.dest == 2 && out.ft == 0)))
        loop |= kLoopWritesVf0;
    // LQ, MOVE, MR32, LQI, LQD, MFIR and MFP write VF[it].
    const unsigned key = index >= 128 ? index - 128 : 0xFFu;
    // Bits 20 to 16 are the register field these instructions write. The value 0xFF given to key
    // for an index below 128 matches none of the listed numbers, so a plain operation can enter
    // only through op 0.
    if (index != 0 && ((lower >> 16) & 0x1F) == 0
        && (op == 0 || key == 48 || key == 49 || key == 52 || key == 54 || key == 61 || key == 100))
        loop |= kLoopWritesVf0;
    if (out.slotBits & kSlotBitI)
        loop |= kLoopIBit;
    if (out.slotBits & kSlotBitE)
        loop |= kLoopEndBit;
    out.loopBits = loop;
    const fast::FastOp fastOp = fast::kFastOps.ops[r.kind];
    const bool arith = fastOp.cls == fast::Cls::Add || fastOp.cls == fast::Cls::Sub || fastOp.cls == fast::Cls::Madd
                       || fastOp.cls == fast::Cls::Msub || fastOp.cls == fast::Cls::Mul;
    out.arith = arith ? static_cast<std::uint8_t>(fastOp.cls) : 0;
    // Names the second operand in one number: 0 to 3 is a lane of ft, 4 the whole of ft, 5 is Q
    // and 6 covers whatever remains.
    out.operand = static_cast<std::uint8_t>(fastOp.src == fast::Src::Bc   ? out.bc
                                            : fastOp.src == fast::Src::Ft ? 4
                                            : fastOp.src == fast::Src::Q  ? 5
                                                                          : 6);
    // The register case counts from the start of the register array, so it is an offset into
    // VU1State only while vf comes first there. fd 5 gives 5 * 16 = 80. For kinds that write ft
    // the value has no meaning.
    out.resultOffset = static_cast<std::uint16_t>(r.dest == 3 ? offsetof(VU1State, acc) : out.fd * sizeof(VU1Vector));
}

} // namespace jxo::vu

using jxo::vu::SlotIR;

namespace {

using namespace jxo::vu::fast;

// Sets the top mantissa bit, turning a signalling NaN into a quiet one with the same payload:
// 0x7F800001 becomes 0x7FC00001.
inline float sQuiet(float a) { return fromBits(bitsOf(a) | 0x00400000u); }
// With two NaN operands SSE returns the first, but a compiler may swap the operands of a sum or
// product. Choosing a explicitly fixes the payload, so the reference can be compared bit for bit.
// The two functions below follow the same rule.
inline float sAdd(float a, float b) { return std::isnan(a) && std::isnan(b) ? sQuiet(a) : a + b; }
inline float sSub(float a, float b) { return std::isnan(a) && std::isnan(b) ? sQuiet(a) : a - b; }
inline float sMul(float a, float b) { return std::isnan(a) && std::isnan(b) ? sQuiet(a) : a * b; }

// Shared by all interpreters in the process: clipOp counts how often the two judgements differ,
// clipWho counts where that difference reaches a program. The two done flags limit each kind of
// code dump to one per process.
struct ClipDiagCounters {
    std::uint32_t seen = 0;
    std::uint32_t disagreements = 0;
    std::uint32_t detailLines = 0;
    bool clipDumpDone = false;
    bool readerDumpDone = false;
    struct CensusRow {
        const char* name = "";
        std::uint64_t reads = 0;
        std::uint64_t divergences = 0;
        std::uint32_t lastSelected = 0;
        std::uint32_t lastOther = 0;
    };
    // Keyed by the reading instruction's pc in the upper half and its 24-bit immediate in the
    // lower.
    std::map<std::uint64_t, CensusRow> census;
    std::uint64_t censusReads = 0;
};
ClipDiagCounters& clipDiagCounters()
{
    static ClipDiagCounters counters;
    return counters;
}

// Writes the whole code memory to the diagnostics folder; returns the path written, or an explanation.
std::string dumpCode(const char* name, const unsigned char* code, std::uint32_t size)
{
    // A failure comes back as text in place of the path, so the callers can print the result
    // without a separate test.
    std::string error;
    if (!jxo::platform::writeDiagnosticsFile(name, code, size, &error))
        return "(not written: " + error + ")";
    return jxo::platform::diagnosticsFolder() + "/" + name;
}

// One limit for all interpreters, whereas fastPathMismatches counts for each instance.
std::uint32_t fastPathMismatchReports = 0;

} // namespace

namespace {

// One handler per operation kind and accuracy configuration: straight-line four-lane code, the
// result merged into its destination under the dest mask.
using FastHandler = jxo::vu::detail::UpperHandler;

// Expands to one handler for each of 64 kind numbers under a single configuration, including
// numbers no table row uses, so the kind serves directly as the index.
template <bool Exact, bool Denormals, bool Clamp, std::size_t... K>
constexpr std::array<FastHandler, 64> handlerRow(std::index_sequence<K...>)
{
    return {{&fastKind<K, Exact, Denormals, Clamp>...}};
}

// Indexed by exact MAC (4), denormal flushing (2) and operand clamping (1).
constexpr std::array<std::array<FastHandler, 64>, 8> kFastHandlers = {
    handlerRow<false, false, false>(std::make_index_sequence<64>{}),
    handlerRow<false, false, true>(std::make_index_sequence<64>{}),
    handlerRow<false, true, false>(std::make_index_sequence<64>{}),
    handlerRow<false, true, true>(std::make_index_sequence<64>{}),
    handlerRow<true, false, false>(std::make_index_sequence<64>{}),
    handlerRow<true, false, true>(std::make_index_sequence<64>{}),
    handlerRow<true, true, false>(std::make_index_sequence<64>{}),
    handlerRow<true, true, true>(std::make_index_sequence<64>{}),
};

} // namespace

const jxo::vu::detail::UpperHandler* jxo::vu::detail::upperHandlers(bool macExact, bool denormals, bool opClamp)
{
    // The weights must match the order of the eight rows above. Exact MAC with clamping and no
    // denormal flushing gives 4 + 1 = 5, the row built with true, false, true. The caller gets a
    // row of 64 and can keep it while the configuration stands.
    return kFastHandlers[(macExact ? 4u : 0u) | (denormals ? 2u : 0u) | (opClamp ? 1u : 0u)].data();
}

void VU1Interpreter::execUpperFast(const SlotIR& s)
{
    kFastHandlers[(macExact ? 4u : 0u) | (denormals ? 2u : 0u) | (opClamp ? 1u : 0u)][s.upperOp](*this, s);
}

// ---- reference path ----

void VU1Interpreter::execUpper(unsigned int upper)
{
    // Decodes the raw word again instead of using a SlotIR, so a mistake in the decoded slot shows
    // up in verifyUpper as a difference too.
    const bool special = ((upper >> 2) & 0xF) == 0xF;
    const unsigned kind = special ? jxo::vu::detail::kUpperSpecial[((upper >> 6) & 0x1F) * 4 + (upper & 3)].kind
                                  : jxo::vu::detail::kUpper[upper & 0x3F].kind;
    const unsigned dest = (upper >> 21) & 0xF;
    const unsigned fsIdx = (upper >> 11) & 0x1F, ftIdx = (upper >> 16) & 0x1F, fdIdx = (upper >> 6) & 0x1F;
    const unsigned bc = upper & 3;
    if (kind == 0)
        return;
    float* vfs = &state.vf[fsIdx].x;
    float* vft = &state.vf[ftIdx].x;
    // CLIP judges the registers as stored, before any clamping, and has no lanes to merge, so it
    // leaves before the common path.
    if (kind == 58) {
        macPending = 0;
        clipOp(vfs, vft);
        return;
    }

    // Work on copies: the destination may be one of the sources, and in vf3 = vf3 * vf3.x the
    // first lane written would otherwise change the factor for the other three.
    float a[4], b[4], c[4], r[4];
    std::memcpy(a, vfs, 16);
    std::memcpy(b, vft, 16);
    std::memcpy(c, &state.acc.x, 16);
    const bool writesMac =
        !(kind == 5 || kind == 6 || kind == 9 || kind == 11 || kind == 23 || kind == 27 || kind >= 49);
    // Kind 48 sets MAC but multiplies unprepared operands, matching its flag value in the table.
    const bool prepared = writesMac && kind != 48;
    if (prepared) {
        auto prep = [this](float& v) {
            std::uint32_t x = bitsOf(v);
            // Denormals become zero of the same sign, then infinities and NaNs become the largest
            // finite value of the same sign: 0x80000001 gives 0x80000000, and 0xFF800000 gives
            // 0xFF7FFFFF.
            if (denormals && (x & 0x7F800000u) == 0 && (x & 0x007FFFFFu) != 0)
                x &= 0x80000000u;
            if (opClamp && (x & 0x7F800000u) == 0x7F800000u)
                x = (x & 0x80000000u) | 0x7F7FFFFFu;
            v = fromBits(x);
        };
        for (int k = 0; k < 4; ++k) {
            prep(a[k]);
            prep(b[k]);
            // Kind 26 takes the accumulator as stored, although its two factors are prepared.
            if (kind != 26)
                prep(c[k]);
        }
    }
    // Tells applyDest whether this result sets MAC; applyDest clears it again.
    macPending = writesMac ? 1 : 0;

    const float q = state.q, imm = fromBits(state.i);
    auto lanes = [&](auto f) {
        for (int k = 0; k < 4; ++k)
            r[k] = f(k);
    };
    // Paired labels compute the same thing for two destinations: the lower kind writes fd, the
    // higher one the accumulator. The choice is made after the switch, from the kind's range. All
    // four lanes are computed whatever the mask.
    switch (kind) {
    case 1:
    case 28: lanes([&](int k) { return sAdd(a[k], b[bc]); }); break;
    case 2:
    case 29: lanes([&](int k) { return sSub(a[k], b[bc]); }); break;
    case 3:
    case 30: lanes([&](int k) { return sAdd(c[k], sMul(a[k], b[bc])); }); break;
    case 4:
    case 31: lanes([&](int k) { return sSub(c[k], sMul(a[k], b[bc])); }); break;
    case 7:
    case 32: lanes([&](int k) { return sMul(a[k], b[bc]); }); break;
    case 8:
    case 33: lanes([&](int k) { return sMul(a[k], q); }); break;
    case 12:
    case 35: lanes([&](int k) { return sAdd(a[k], q); }); break;
    case 13:
    case 36: lanes([&](int k) { return sAdd(c[k], sMul(a[k], q)); }); break;
    case 16:
    case 39: lanes([&](int k) { return sSub(a[k], q); }); break;
    case 17:
    case 40: lanes([&](int k) { return sSub(c[k], sMul(a[k], q)); }); break;
    case 10:
    case 34: lanes([&](int k) { return sMul(a[k], imm); }); break;
    case 14:
    case 37: lanes([&](int k) { return sAdd(a[k], imm); }); break;
    case 15:
    case 38: lanes([&](int k) { return sAdd(c[k], sMul(a[k], imm)); }); break;
    case 18:
    case 41: lanes([&](int k) { return sSub(a[k], imm); }); break;
    case 19:
    case 42: lanes([&](int k) { return sSub(c[k], sMul(a[k], imm)); }); break;
    case 20:
    case 43: lanes([&](int k) { return sAdd(a[k], b[k]); }); break;
    case 21:
    case 44: lanes([&](int k) { return sAdd(c[k], sMul(a[k], b[k])); }); break;
    case 22:
    case 45: lanes([&](int k) { return sMul(a[k], b[k]); }); break;
    case 24:
    case 46: lanes([&](int k) { return sSub(a[k], b[k]); }); break;
    case 25:
    case 47: lanes([&](int k) { return sSub(c[k], sMul(a[k], b[k])); }); break;
    // When the comparison is false the second operand is taken, which covers equal values and
    // NaNs: the maximum of +0 and -0 gives the -0 held in b. The minimum below is written so that
    // these cases also yield the second operand.
    case 5: lanes([&](int k) { return a[k] > b[bc] ? a[k] : b[bc]; }); break;
    case 9: lanes([&](int k) { return a[k] > imm ? a[k] : imm; }); break;
    case 23: lanes([&](int k) { return a[k] > b[k] ? a[k] : b[k]; }); break;
    case 6: lanes([&](int k) { return b[bc] > a[k] ? a[k] : b[bc]; }); break;
    case 11: lanes([&](int k) { return imm > a[k] ? a[k] : imm; }); break;
    case 27: lanes([&](int k) { return b[k] > a[k] ? a[k] : b[k]; }); break;
    // The second half of a cross product, each lane using the other two. After kind 48 with fs =
    // (1,0,0) and ft = (0,1,0) the accumulator holds z = 1; this kind with the operands exchanged
    // subtracts 0 * 0 and leaves (0,0,1).
    case 26: {
        r[0] = sSub(c[0], sMul(a[1], b[2]));
        r[1] = sSub(c[1], sMul(a[2], b[0]));
        r[2] = sSub(c[2], sMul(a[0], b[1]));
        r[3] = 0.0f;
        break;
    }
    case 48:
        r[0] = sMul(a[1], b[2]);
        r[1] = sMul(a[2], b[0]);
        r[2] = sMul(a[0], b[1]);
        r[3] = 0.0f;
        break;
    case 49:
    case 50:
    case 51:
    case 52: {
        // The scales are 1, 1/16, 1/4096 and 1/32768, for integers with 0, 4, 12 or 15 fraction
        // bits. Integer 24 under kind 50 becomes 1.5.
        static const float scale[4] = {1.0f, 0.0625f, 0.000244140625f, 0.000030517578125f};
        for (int k = 0; k < 4; ++k)
            r[k] = static_cast<float>(static_cast<std::int32_t>(bitsOf(a[k]))) * scale[kind - 49];
        break;
    }
    case 53:
    case 54:
    case 55:
    case 56: {
        static const float scale[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};
        for (int k = 0; k < 4; ++k) {
            const float v = a[k] * scale[kind - 53];
            std::int32_t n;
            // Converting a NaN or an out-of-range float to an integer is undefined in C++, so
            // these cases are settled first: NaN gives 0 and large values stop at the ends of the
            // range. The remaining values lose their fraction toward zero; 1.5 under kind 54 gives
            // 24.
            if (std::isnan(v))
                n = 0;
            else if (v >= 2147483648.0f)
                n = 0x7FFFFFFF;
            else if (v <= -2147483648.0f)
                n = static_cast<std::int32_t>(0x80000000u);
            else
                n = static_cast<std::int32_t>(v);
            r[k] = fromBits(static_cast<std::uint32_t>(n));
        }
        break;
    }
    case 57:
        // Clears the sign bit without arithmetic, so a NaN keeps its payload.
        for (int k = 0; k < 4; ++k)
            r[k] = fromBits(bitsOf(a[k]) & 0x7FFFFFFFu);
        break;
    default: return;
    }

    float* dst;
    // These ranges repeat the destination column of the tables. Register 0 is written like any
    // other here; decodeSlot marks such slots with kLoopWritesVf0.
    if (kind >= 28 && kind <= 48)
        dst = &state.acc.x;
    else if (kind >= 49)
        dst = vft;
    else
        dst = &state.vf[fdIdx].x;
    applyDest(dst, r, static_cast<unsigned char>(dest));
}

void VU1Interpreter::applyDest(float* dst, const float* src, unsigned char dest)
{
    float out[4];
    std::memcpy(out, src, 16);
    if (macPending) {
        // Starts from zero, so lanes outside the mask read as no flags rather than keeping their
        // old ones.
        std::uint32_t mac = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned laneBit = 8u >> k; // x = 8 ... w = 1
            if (!(dest & laneBit))
                continue;
            const std::uint32_t x = bitsOf(src[k]);
            const unsigned exponent = (x >> 23) & 0xFF;
            // Each group of four MAC bits has x at the top and w at the bottom: zero in bits 0 to
            // 3, sign in 4 to 7, underflow in 8 to 11, overflow in 12 to 15. Minus infinity in x
            // sets bits 7 and 15, giving 0x8080, and is stored as 0xFF7FFFFF.
            const int j = 3 - k;
            if (x >> 31)
                mac |= 1u << (4 + j);
            if (macExact) {
                const bool equalZero = src[k] == 0.0f;
                if (equalZero || exponent == 0)
                    mac |= 1u << j;
                // A denormal result counts as zero and as underflow, and is stored as a signed
                // zero: bit pattern 1 in w gives MAC 0x0101. This needs the comparison above to
                // tell a denormal from zero, so denormals-are-zero must be off.
                if (exponent == 0 && !equalZero)
                    mac |= 1u << (8 + j);
                if (exponent == 255)
                    mac |= 1u << (12 + j);
                if (exponent == 255)
                    out[k] = fromBits((x & 0x80000000u) | 0x7F7FFFFFu);
                else if (exponent == 0)
                    out[k] = fromBits(x & 0x80000000u);
            } else if (src[k] == 0.0f) {
                // Without exact MAC only the sign and zero flags are formed, and the value is
                // stored unchanged.
                mac |= 1u << j;
            }
        }
        state.mac = mac;
        macPending = 0;
    }
    for (int k = 0; k < 4; ++k)
        if (dest & (8u >> k))
            dst[k] = out[k];
}

void VU1Interpreter::verifyUpper(const SlotIR& slot)
{
    // Runs the slot both ways from the same state and keeps the fast result, unlike runVerified,
    // which keeps its reference.
    const VU1State saved = state;
    const std::uint32_t savedShadow = clipShadow;
    execUpper(slot.upper);
    const VU1State reference = state;
    state = saved;
    // The clip shadow lies outside state and would otherwise be shifted twice by one CLIP.
    clipShadow = savedShadow;
    execUpperFast(slot);

    ++verifiedSlots;
    if ((verifiedSlots & ((1ull << 24) - 1)) == 0)
        std::fprintf(stderr, "[vu-verify] %s: %llu M slots checked, %llu mismatches\n", unitName(),
                     static_cast<unsigned long long>(verifiedSlots >> 20),
                     static_cast<unsigned long long>(fastPathMismatches));
    // Compares what an upper operation can change: the flags, the accumulator and the registers.
    // Using memcmp makes NaN payloads and signs of zero count.
    bool differs = state.mac != reference.mac || state.status != reference.status || state.clip != reference.clip
                   || std::memcmp(&state.acc, &reference.acc, sizeof state.acc) != 0
                   || std::memcmp(state.vf, reference.vf, sizeof state.vf) != 0;
    if (differs)
        reportFastPathMismatch(slot, reference);
}

void VU1Interpreter::reportFastPathMismatch(const SlotIR& slot, const VU1State& reference)
{
    // Every mismatch is counted before the limit is tested, so the periodic total stays right
    // after the detailed reports stop. At this point state holds the fast result.
    ++fastPathMismatches;
    if (fastPathMismatchReports >= 32)
        return;
    ++fastPathMismatchReports;
    std::fprintf(stderr,
                 "[vu-verify] MISMATCH #%llu pc=%04x upper=%08x lower=%08x uop=%u dest=%x fs=%u ft=%u fd=%u bc=%u\n",
                 static_cast<unsigned long long>(fastPathMismatches), state.pc, slot.upper, slot.lower, slot.upperOp,
                 slot.dest, slot.fs, slot.ft, slot.fd, slot.bc);
    auto words = [](const VU1Vector& v, std::uint32_t out[4]) { std::memcpy(out, &v, 16); };
    for (unsigned r = 0; r < 32; ++r) {
        if (std::memcmp(&state.vf[r], &reference.vf[r], 16) == 0)
            continue;
        std::uint32_t f[4], g[4];
        words(state.vf[r], f);
        words(reference.vf[r], g);
        std::fprintf(stderr, "[vu-verify]   vf%02u fast=%08x,%08x,%08x,%08x ref=%08x,%08x,%08x,%08x\n", r, f[0], f[1],
                     f[2], f[3], g[0], g[1], g[2], g[3]);
    }
    if (std::memcmp(&state.acc, &reference.acc, 16) != 0) {
        std::uint32_t f[4], g[4];
        words(state.acc, f);
        words(reference.acc, g);
        std::fprintf(stderr, "[vu-verify]   acc  fast=%08x,%08x,%08x,%08x ref=%08x,%08x,%08x,%08x\n", f[0], f[1], f[2],
                     f[3], g[0], g[1], g[2], g[3]);
    }
    if (state.mac != reference.mac || state.status != reference.status || state.clip != reference.clip)
        std::fprintf(stderr,
                     "[vu-verify]   flags fast mac=%08x status=%08x clip=%06x | ref mac=%08x status=%08x clip=%06x\n",
                     state.mac, state.status, state.clip, reference.mac, reference.status, reference.clip);
}

// ---- CLIP ----

void VU1InterpreterBase::clipOp(const float* fs, const float* ft)
{
    const std::uint32_t wBits = bitsOf(ft[3]);
    std::uint32_t exact = 0, floatJ = 0;
    // Normally one judgement is computed; with the diagnostic on, both are, so that they can be
    // compared. The setting clipExact alone decides which one enters the clip history.
    const bool needExact = clipExact || clipDiag, needFloat = !clipExact || clipDiag;
    if (needExact)
        exact = jxo::vu::fast::clipJudgeExact(fs, ft);
    if (needFloat) {
        const float m = std::fabs(ft[3]);
        for (int k = 0; k < 3; ++k) {
            // Each axis owns two bits, the lower for beyond +|w| and the upper for beyond -|w|.
            // With w = 1 and (2, -3, 0.5), x sets 1 and y sets 8, giving 0x09. A value equal to
            // the limit sets nothing, and neither does a comparison with a NaN.
            if (fs[k] > m)
                floatJ |= 1u << (2 * k);
            if (fs[k] < -m)
                floatJ |= 2u << (2 * k);
        }
    }
    const std::uint32_t selected = clipExact ? exact : floatJ;
    if (clipDiag) {
        ClipDiagCounters& d = clipDiagCounters();
        const std::uint32_t other = clipExact ? floatJ : exact;
        // Builds the history the other judgement would have produced, in the same layout as
        // state.clip, so a later flag read can be tried against both.
        clipShadow = ((clipShadow << 6) | other) & 0xFFFFFFu;
        ++d.seen;
        if (exact != floatJ) {
            ++d.disagreements;
            clipDiagPc = state.pc;
            if (d.detailLines == 0 && !d.clipDumpDone && code != nullptr) {
                d.clipDumpDone = true;
                char name[64];
                std::snprintf(name, sizeof name, "vu1_clip_%04X_entry%04X.code", state.pc, entryPc);
                const std::string path = dumpCode(name, code, codeSize);
                std::fprintf(stderr,
                             "[clipdiag] dumped %u bytes of the microprogram holding pc=%04X (entry %04X) -> %s\n",
                             codeSize, state.pc, entryPc, path.c_str());
            }
            // The limit comes from the setting that turned the diagnostic on; disagreements go on
            // being counted after it is reached.
            if (d.detailLines < jxo::vu::settings().clipDiag) {
                ++d.detailLines;
                std::fprintf(stderr,
                             "[clipdiag] pc=%04X exact=%02X float=%02X | w=%08X(%g) x=%08X(%g) y=%08X(%g) z=%08X(%g)\n",
                             state.pc, exact, floatJ, wBits, static_cast<double>(ft[3]), bitsOf(fs[0]),
                             static_cast<double>(fs[0]), bitsOf(fs[1]), static_cast<double>(fs[1]), bitsOf(fs[2]),
                             static_cast<double>(fs[2]));
            }
        }
        if (d.seen % 200000 == 0)
            std::fprintf(stderr, "[clipdiag] total=%u disagreements=%u\n", d.seen, d.disagreements);
    }
    // The newest judgement enters the low six bits and the mask keeps the latest four. History
    // 0x000009 followed by 0x01 becomes 0x000241.
    state.clip = ((state.clip << 6) | selected) & 0xFFFFFFu;
}

void VU1Interpreter::clipWho(const char* name, unsigned int imm24, unsigned int selected, unsigned int other,
                             unsigned int (*test)(unsigned int clip, unsigned int imm24))
{
    ClipDiagCounters& d = clipDiagCounters();
    // Applies the reading instruction's own test to both histories. Two histories may differ
    // without consequence; a divergence is counted only when the instruction's result would
    // change.
    const unsigned a = test(selected, imm24), b = test(other, imm24);
    const std::uint64_t key = (static_cast<std::uint64_t>(state.pc) << 32) | imm24;
    ClipDiagCounters::CensusRow& row = d.census[key];
    // Stores the pointer, not the text, so name must stay valid for the rest of the process, as a
    // string literal does.
    row.name = name;
    ++row.reads;
    if (a != b) {
        ++row.divergences;
        row.lastSelected = selected & 0xFFFFFFu;
        row.lastOther = other & 0xFFFFFFu;
        if (!d.readerDumpDone && code != nullptr) {
            d.readerDumpDone = true;
            char file[64];
            std::snprintf(file, sizeof file, "vu1_reader_%04X_entry%04X.code", state.pc, entryPc);
            const std::string path = dumpCode(file, code, codeSize);
            std::fprintf(
                stderr,
                "[clipwho] DIVERGENCE at %s@%04X imm24=%06X (entry %04X): sel=%06X->VI1=%u other=%06X->VI1=%u; "
                "dumped -> %s\n",
                name, state.pc, imm24, entryPc, selected & 0xFFFFFFu, a, other & 0xFFFFFFu, b, path.c_str());
        }
    }
    ++d.censusReads;
    if (d.censusReads % 2000000 == 0) {
        std::fprintf(stderr, "[clipcensus] ---- after %llu reads ----\n",
                     static_cast<unsigned long long>(d.censusReads));
        // The map is ordered by key, so the lines come out by pc and then by immediate.
        for (const auto& [k, r] : d.census) {
            const double pct =
                r.reads ? 100.0 * static_cast<double>(r.divergences) / static_cast<double>(r.reads) : 0.0;
            std::fprintf(stderr, "[clipcensus] %s@%04X imm24=%06X total=%llu diverge=%llu (%.4f%%)%s\n", r.name,
                         static_cast<unsigned>(k >> 32), static_cast<unsigned>(k & 0xFFFFFFu),
                         static_cast<unsigned long long>(r.reads), static_cast<unsigned long long>(r.divergences), pct,
                         r.divergences > 0 ? "   <<< CONSUMES THE DIFFERENCE" : "");
            if (r.divergences > 0)
                std::fprintf(stderr, "[clipcensus]     last divergent pair: sel=%06X other=%06X\n", r.lastSelected,
                             r.lastOther);
        }
    }
}
