// Writes the precompiled catalogue of the test corpus as C++: every straight run of every corpus
// program, from each of its slots to the run's end (a branch's delay slot, or the slot after an E bit),
// as one block function that keeps the block contract; and each corpus program whose shape it handles
// as one whole-program function entered at its first slot.
//
//   vu_gen OUTPUT.cpp
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/vu/ps2_vu1.h"
#include "runtime/vu/ps2_vu_fast.h"
#include "vu_corpus.h"
#include "common/Fnv1a.h"

namespace {

bool isBranch(const vutest::Slot& s)
{
    if (s.upper & 0x80000000u)
        return false;
    const unsigned op = s.lower >> 25;
    return op == 32 || op == 33 || op == 36 || op == 37 || op == 40 || op == 41 || (op >= 44 && op <= 47);
}
bool isEnd(const vutest::Slot& s) { return (s.upper >> 30) & 1; }

struct Block {
    std::vector<vutest::Slot> slots;
    bool endsProgram;
};

std::string hex(std::uint64_t v)
{
    char b[32];
    std::snprintf(b, sizeof b, "0x%llxull", static_cast<unsigned long long>(v));
    return b;
}

// `value` merged into `old` under `dest` (x = 8 ... w = 1): the value itself for xyzw, else an
// immediate blend (lane k from the value when its bit k is set).
std::string merged(const std::string& old, const std::string& value, unsigned dest)
{
    if (dest == 15)
        return value;
    const unsigned imm = (dest >> 3 & 1) | (dest >> 2 & 1) << 1 | (dest >> 1 & 1) << 2 | (dest & 1) << 3;
    return "_mm_blend_ps(" + old + ", " + value + ", " + std::to_string(imm) + ")";
}

// Flag tests: they read the flags of four slots back.
bool readsFlags(const vutest::Slot& s)
{
    if (s.upper & 0x80000000u)
        return false;
    const unsigned op = s.lower >> 25;
    return op >= 16 && op <= 28 && op != 17 && op != 21 && op != 25;
}

// Whether a slot's lower operation can leave VF0 written (MAX/LQ/MOVE... into register 0); operations
// left to the interpreter's routine count as writing it.
bool lowerMayWriteVf0(const vutest::Slot& s, bool inlined)
{
    if (s.upper & 0x80000000u)
        return false;
    const std::uint32_t w = s.lower;
    if (w == 0 || w == 0x8000033Cu)
        return false;
    if (!inlined)
        return true;
    const unsigned op = w >> 25, itF = (w >> 16) & 0x1F;
    if (op == 0)
        return itF == 0;
    if (op != 64 || (w & 0x3F) < 60)
        return false;
    const unsigned key = ((w >> 6) & 0x1F) * 4 + (w & 3);
    return (key == 48 || key == 49 || key == 52 || key == 54 || key == 61 || key == 100) && itF == 0;
}

bool upperWritesVf0(const jxo::vu::SlotIR& ir)
{
    if (ir.upperOp == 0 || ir.upperOp == 58 || ir.dest == 0)
        return false;
    return (ir.upperDst == 1 && ir.fd == 0) || (ir.upperDst == 2 && ir.ft == 0);
}

// Which fields of the flag record some slot of a program can change: MAC (an arithmetic upper
// operation), clip (CLIP, FCSET) and status (FSSET). A field no slot changes keeps its entry value in
// every record, which the flag ring already holds.
struct VaryingFlags {
    bool mac = false, clip = false, status = false;
    // By the field's letter: 'm', 'c' or 's'.
    bool of(char field) const { return field == 'm' ? mac : field == 'c' ? clip : status; }
};

// How generated code reaches the VU state, which stays in memory. Blocks test data memory's bounds;
// whole programs reach it through their `data` and `dataMask` arguments without a bound test, and give
// a flag test the record it reads in the slot's dMac, dClip and dStatus.
struct Regs {
    bool program = false;
    VaryingFlags varying;
    static std::string n(unsigned r) { return std::to_string(r); }
    std::string vi(unsigned r) const { return "vu.state.vi[" + n(r) + "]"; }
    std::string vf(unsigned r) const { return "_mm_loadu_ps(&vu.state.vf[" + n(r) + "].x)"; }
    // `value` merged into VF[r] under `dest`, as a statement.
    std::string setVf(unsigned r, unsigned dest, const std::string& value) const
    {
        return "{ float* r = &vu.state.vf[" + n(r) + "].x; _mm_storeu_ps(r, " + merged("_mm_loadu_ps(r)", value, dest)
               + "); }";
    }
    std::string lane(unsigned r, unsigned k) const { return "(&vu.state.vf[" + n(r) + "].x)[" + n(k) + "]"; }
    std::string laneBits(unsigned r, unsigned k) const { return "jxo::vu::fast::bitsOf(" + lane(r, k) + ")"; }
    // A field (mac, clip, status) of the flag record a flag test reads.
    std::string delayed(const std::string& field) const
    {
        return program ? "d" + std::string(1, static_cast<char>(field[0] - 'a' + 'A')) + field.substr(1)
                       : "vu.delayedFlags." + field;
    }
    std::string mem(const std::string& a) const { return (program ? "data + " : "vu.dataMem + ") + a; }
    std::string inBounds() const { return program ? "true" : "vu.dataMem != nullptr && a + 16u <= vu.dataSize"; }
    std::string dataMask() const { return program ? "dataMask" : "(vu.dataSize - 1u)"; }
};

// The common lower forms written out with their fields as constants; false for the rest, which go
// through the interpreter's routine. Blocks and programs run only in the default configuration: the
// flag pipeline on, the plain divide, the ratio EATAN; blocks still follow the Q latency switch.
bool inlineLower(std::ostringstream& o, const vutest::Slot& slot, const Regs& regs)
{
    const std::uint32_t w = slot.lower;
    const unsigned op = w >> 25;
    const unsigned itF = (w >> 16) & 0x1F, isF = (w >> 11) & 0x1F;
    const unsigned it = itF & 15, is = isF & 15, id = (w >> 6) & 15, dest = (w >> 21) & 0xF;
    const std::int32_t imm11 = static_cast<std::int32_t>(w << 21) >> 21;
    const std::int32_t imm15 = static_cast<std::int32_t>((((w >> 21) & 0xF) << 11) | (w & 0x7FF));
    const std::int32_t imm5 = static_cast<std::int32_t>(w << 21) >> 27;
    const std::uint32_t imm24 = w & 0xFFFFFF;
    auto vi = [&](unsigned r) { return regs.vi(r); };
    auto setVi = [&](unsigned r, const std::string& value) {
        if (r)
            o << "        " << vi(r) << " = static_cast<std::int16_t>(static_cast<std::uint16_t>(" << value << "));\n";
    };
    auto quad = [&](const std::string& base, std::int32_t imm) {
        o << "        const std::uint32_t a = (static_cast<std::uint32_t>(" << base << " + (" << imm << ")) * 16u) & "
          << regs.dataMask() << ";\n        const bool ok = " << regs.inBounds() << ";\n";
    };
    auto writeVf = [&](unsigned reg, const std::string& value) {
        o << "        " << regs.setVf(reg, dest, value) << "\n";
    };
    auto loadVf = [&](unsigned reg) {
        o << "        if (ok)\n    ";
        writeVf(reg, "_mm_loadu_ps(reinterpret_cast<const float*>(" + regs.mem("a") + "))");
    };
    auto storeVf = [&](unsigned reg) {
        o << "        if (ok) { float* m = reinterpret_cast<float*>(" << regs.mem("a") << "); _mm_storeu_ps(m, "
          << merged("_mm_loadu_ps(m)", regs.vf(reg), dest) << "); }\n";
    };
    // ILW/ILWR read the first lane dest selects; ISW/ISWR write every selected lane.
    auto loadInt = [&] {
        for (unsigned k = 0; k < 4; ++k)
            if (dest & (8u >> k)) {
                if (it)
                    o << "        if (ok) { std::uint32_t v; __builtin_memcpy(&v, "
                      << regs.mem("a + " + std::to_string(4 * k) + "u") << ", 4); " << regs.vi(it)
                      << " = static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }\n";
                return;
            }
    };
    auto storeInt = [&] {
        if (dest == 0)
            return;
        o << "        if (ok) { const std::uint32_t v = static_cast<std::uint32_t>(" << vi(it) << ") & 0xFFFFu;";
        for (unsigned k = 0; k < 4; ++k)
            if (dest & (8u >> k))
                o << " __builtin_memcpy(" << regs.mem("a + " + std::to_string(4 * k) + "u") << ", &v, 4);";
        o << " }\n";
    };
    auto block = [&](auto body) {
        o << "        {\n";
        body();
        o << "        }\n";
    };
    // The lanes fsf and ftf of DIV, SQRT, RSQRT and the one-lane elementary functions.
    const std::string fsLane = regs.lane(isF, (w >> 21) & 3);
    const std::string ftLane = regs.lane(itF, (w >> 23) & 3);
    const std::string dMac = regs.delayed("mac"), dClip = regs.delayed("clip"), dStatus = regs.delayed("status");
    // A quotient for Q. Programs write it at once (their callers keep the latency switch off, so
    // nothing is queued); blocks queue it when the switch is on, committing an earlier one first.
    auto setQ = [&](const std::string& value, unsigned latency) {
        if (regs.program) {
            o << "        vu.state.q = " << value << ";\n";
            return;
        }
        o << "        { const float v = " << value << ";\n"
          << "          if (vu.qLatency) {\n"
          << "              if (vu.qPending) __builtin_memcpy(&vu.state.q, &vu.qPendingValue, 4);\n"
          << "              __builtin_memcpy(&vu.qPendingValue, &v, 4);\n"
          << "              vu.qReadyAt = vu.slotCount + " << latency << "u;\n"
          << "              vu.qPending = 1;\n"
          << "          } else {\n"
          << "              vu.state.q = v;\n"
          << "          } }\n";
    };
    switch (op) {
    case 0:
        block([&] {
            quad(vi(is), imm11);
            loadVf(itF);
        });
        return true;
    case 1:
        block([&] {
            quad(vi(it), imm11);
            storeVf(isF);
        });
        return true;
    case 4:
        block([&] {
            quad(vi(is), imm11);
            loadInt();
        });
        return true;
    case 5:
        block([&] {
            quad(vi(is), imm11);
            storeInt();
        });
        return true;
    case 8: setVi(it, vi(is) + " + " + std::to_string(imm15)); return true;
    case 9: setVi(it, vi(is) + " - " + std::to_string(imm15)); return true;
    case 16:
        o << "        " << regs.vi(1) << " = (" << dClip << " & 0xFFFFFFu) == " << imm24 << "u ? 1 : 0;\n";
        return true;
    case 17:
        o << "        "
          << "vu.state.clip"
          << " = " << imm24 << "u;\n        vu.clipShadow = " << imm24 << "u;\n";
        return true;
    case 18: o << "        " << regs.vi(1) << " = (" << dClip << " & " << imm24 << "u) != 0 ? 1 : 0;\n"; return true;
    case 19:
        o << "        " << regs.vi(1) << " = ((" << dClip << " & 0xFFFFFFu) | " << imm24
          << "u) == 0xFFFFFFu ? 1 : 0;\n";
        return true;
    case 20:
        o << "        " << regs.vi(1) << " = ((" << dStatus << " ^ " << w << "u) & 0xFFFu) == 0 ? 1 : 0;\n";
        return true;
    case 21:
        o << "        "
          << "vu.state.status"
          << " = " << ((w >> 6) & 0xFC0) << "u;\n";
        return true;
    case 22:
        o << "        " << regs.vi(1) << " = static_cast<std::int32_t>(" << (w & 0xFFF) << "u & " << dStatus << ");\n";
        return true;
    case 23:
        o << "        " << regs.vi(1) << " = ((" << (w & 0xFFF) << "u | " << dStatus << ") == 0xFFFu) ? 1 : 0;\n";
        return true;
    case 24:
        if (it)
            o << "        " << regs.vi(it) << " = (" << dMac << " & 0xFFFFu) == (static_cast<std::uint32_t>(" << vi(is)
              << ") & 0xFFFFu) ? 1 : 0;\n";
        return true;
    case 26:
        if (it)
            o << "        " << regs.vi(it) << " = static_cast<std::int32_t>((static_cast<std::uint32_t>(" << vi(is)
              << ") & 0xFFFFu) & (" << dMac << " & 0xFFFFu));\n";
        return true;
    case 27:
        if (it)
            o << "        " << regs.vi(it) << " = static_cast<std::int32_t>(" << dMac
              << " | (static_cast<std::uint32_t>(" << vi(is) << ") & 0xFFFFu));\n";
        return true;
    case 28:
        if (it)
            o << "        " << regs.vi(it) << " = static_cast<std::int32_t>(" << dClip << " & 0xFFFu);\n";
        return true;
    case 64: break;
    default: return false;
    }
    const unsigned low6 = w & 0x3F;
    if (low6 < 60) {
        switch (low6) {
        case 48: setVi(id, vi(is) + " + " + vi(it)); return true;
        case 49: setVi(id, vi(is) + " - " + vi(it)); return true;
        case 50: setVi(it, vi(is) + " + (" + std::to_string(imm5) + ")"); return true;
        case 52:
            if (id)
                o << "        " << regs.vi(id) << " = " << vi(is) << " & " << vi(it) << ";\n";
            return true;
        case 53:
            if (id)
                o << "        " << regs.vi(id) << " = " << vi(is) << " | " << vi(it) << ";\n";
            return true;
        default: return true; // an unlisted key does nothing
        }
    }
    const unsigned key = ((w >> 6) & 0x1F) * 4 + (w & 3);
    const std::string maxF = "3.40282346638528859812e+38f";
    const std::string sx = regs.lane(isF, 0), sy = regs.lane(isF, 1), sz = regs.lane(isF, 2), sw = regs.lane(isF, 3);
    // The sum of squares and the component sum, added left to right.
    const std::string squares =
        "jxo::vu::addLeft(jxo::vu::addLeft(" + sx + " * " + sx + ", " + sy + " * " + sy + "), " + sz + " * " + sz + ")";
    const std::string P = "vu.state.p";
    auto setP = [&](const std::string& value) { o << "        " << P << " = " << value << ";\n"; };
    auto withU = [&](const std::string& value) {
        o << "        { const float u = jxo::vu::efuFlush(" << fsLane << "); " << P << " = " << value << "; }\n";
    };
    switch (key) {
    case 48: writeVf(itF, regs.vf(isF)); return true;
    case 49:
        writeVf(itF, "[&] { const __m128 v = " + regs.vf(isF)
                         + "; return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 3, 2, 1)); }()");
        return true;
    case 52: // LQI
        block([&] {
            quad(vi(is), 0);
            loadVf(itF);
        });
        if (isF)
            setVi(is, vi(is) + " + 1");
        return true;
    case 53: // SQI
        block([&] {
            quad(vi(it), 0);
            storeVf(isF);
        });
        if (itF)
            setVi(it, vi(it) + " + 1");
        return true;
    case 54: // LQD
        if (isF)
            setVi(is, vi(is) + " - 1");
        block([&] {
            quad(vi(is), 0);
            loadVf(itF);
        });
        return true;
    case 55: // SQD
        if (itF)
            setVi(it, vi(it) + " - 1");
        block([&] {
            quad(vi(it), 0);
            storeVf(isF);
        });
        return true;
    case 56:
        o << "        { const float a = " << fsLane << ", b = " << ftLane << ";\n";
        setQ("b == 0.0f ? (a >= 0.0f ? " + maxF + " : -" + maxF + ") : a / b", 7);
        o << "        }\n";
        return true;
    case 57: setQ("__builtin_sqrtf(__builtin_fabsf(" + ftLane + "))", 7); return true;
    case 58:
        setQ(ftLane + " == 0.0f ? " + maxF + " : " + fsLane + " / __builtin_sqrtf(__builtin_fabsf(" + ftLane + "))",
             13);
        return true;
    case 59: // WAITQ commits a queued quotient, whatever the latency switch says
        if (!regs.program)
            o << "        if (vu.qPending) { __builtin_memcpy(&vu.state.q, &vu.qPendingValue, 4); vu.qPending = 0; }\n";
        return true;
    case 60:
        if (it)
            o << "        " << regs.vi(it) << " = static_cast<std::int16_t>(static_cast<std::uint16_t>("
              << regs.laneBits(isF, (w >> 21) & 3) << "));\n";
        return true;
    case 61:
        writeVf(itF, "_mm_castsi128_ps(_mm_set1_epi32(static_cast<std::int16_t>(static_cast<std::uint16_t>(" + vi(is)
                         + "))))");
        return true;
    case 62:
        block([&] {
            quad(vi(is), 0);
            loadInt();
        });
        return true;
    case 63:
        block([&] {
            quad(vi(is), 0);
            storeInt();
        });
        return true;
    case 100: writeVf(itF, "_mm_set1_ps(" + P + ")"); return true;
    case 104: setVi(it, "vu.state.top"); return true;
    case 105: setVi(it, "vu.state.itop"); return true;
    case 112: setP(squares); return true;
    case 113:
        o << "        { const float s = " << squares << "; " << P << " = s == 0.0f ? " << maxF << " : 1.0f / s; }\n";
        return true;
    case 114: setP("__builtin_sqrtf(" + squares + ")"); return true;
    case 115:
        o << "        { const float s = " << squares << "; " << P << " = s == 0.0f ? " << maxF
          << " : 1.0f / __builtin_sqrtf(s); }\n";
        return true;
    case 116: setP("vuMvuEatanRatio(jxo::vu::efuFlush(" + sy + "), jxo::vu::efuFlush(" + sx + "))"); return true;
    case 117: setP("vuMvuEatanRatio(jxo::vu::efuFlush(" + sz + "), jxo::vu::efuFlush(" + sx + "))"); return true;
    case 118:
        setP("jxo::vu::addLeft(jxo::vu::addLeft(jxo::vu::addLeft(" + sx + ", " + sy + "), " + sz + "), " + sw + ")");
        return true;
    case 120: withU("u >= 0.0f ? __builtin_sqrtf(u) : u"); return true;
    case 121: withU("u >= 0.0f ? (u == 0.0f ? __builtin_sqrtf(u) : 1.0f / __builtin_sqrtf(u)) : u"); return true;
    case 122: setP(fsLane + " == 0.0f ? " + maxF + " : 1.0f / " + fsLane); return true;
    case 123: return true; // WAITP: the elementary functions write P at once
    case 124: withU("vuCalculateESIN(u)"); return true;
    case 125: withU("vuMvuEatanRatio(u, 1.0f)"); return true;
    case 126: withU("vuCalculateEEXP(u)"); return true;
    default: return false;
    }
}

// What the code around one slot must keep: its flag record (read by a flag test four slots on, or one
// of the last four records when the code leaves), and VF0/VI0 as constants (after the first slot of
// the code, which may have been entered with other values, and after a slot that writes VF0).
struct SlotNeeds {
    bool record = true;
    bool first = false;
    bool mac = true; // the MAC flags its upper operation writes are read before they are overwritten
    // Programs: the slot's position in its program block, and whether a later reader (a flag test of the
    // block, or the flag ring at the block's end) takes its clip and status from the slot's locals.
    std::size_t index = 0;
    bool keep = false;
    // Programs whose MAC varies: the MAC a flag test of the slot reads (an expression), whether the slot
    // keeps the MAC word after it in rm<index>, whether its upper operation keeps the result the word
    // is formed from in mr<index> (its word is formed only where read), and what an XGKICK of the slot
    // first writes to the state's MAC.
    std::string macRead;
    bool keepMac = false;
    bool rawMac = false;
    std::string macBeforeKick;
};

bool upperWritesMac(const vutest::Slot& slot)
{
    jxo::vu::SlotIR ir;
    jxo::vu::decodeSlot(slot.lower, slot.upper, ir);
    using jxo::vu::fast::Cls;
    const Cls c = jxo::vu::fast::kFastOps.ops[ir.upperOp].cls;
    return c == Cls::Add || c == Cls::Sub || c == Cls::Madd || c == Cls::Msub || c == Cls::Mul || c == Cls::Opmsub
           || c == Cls::Opmula;
}

bool isKick(const vutest::Slot& s)
{
    return !(s.upper & 0x80000000u) && (s.lower >> 25) == 64 && (s.lower & 0x3F) >= 60
           && ((s.lower >> 6) & 0x1F) * 4 + (s.lower & 3) == 108;
}

// The needs of each slot of a straight run (run as a whole) from the flag records it must store: a
// MAC write is needed when a record before the next MAC write holds it (the last four records always
// do, so the MAC the run leaves is always written), or when an XGKICK comes first, whose packet sink
// may look at the state.
std::vector<SlotNeeds> slotNeeds(const std::vector<vutest::Slot>& slots, std::size_t first, std::size_t count,
                                 const std::vector<bool>& records)
{
    std::vector<SlotNeeds> needs(count);
    for (std::size_t j = 0; j < count; ++j) {
        needs[j].record = records[j];
        if (!upperWritesMac(slots[first + j]))
            continue;
        bool read = false;
        for (std::size_t k = j; k < count && !read; ++k) {
            if (k > j && upperWritesMac(slots[first + k]))
                break;
            read = records[k] || isKick(slots[first + k]);
        }
        needs[j].mac = read;
    }
    return needs;
}

// Which lanes (x = 8 ... w = 1) of each VF register (0-31) and of ACC (32) are known, at a point of a
// straight run, to hold no infinity or NaN: written before in the run by an operation whose result is
// clamped, or VF0's constant. An upper operation leaves out the clamp of such an operand. Nothing is
// known at the start of a run but VF0, and VF0 only after the code's first slot (which may have been
// entered with another VF0).
struct KnownFinite {
    std::uint8_t lanes[33] = {};
};

KnownFinite runStart(bool firstOfCode)
{
    KnownFinite k;
    if (!firstOfCode)
        k.lanes[0] = 0xF;
    return k;
}

// The operands of the upper operation whose clamp can be left out (fastKind's Trusted bits).
unsigned trustedOperands(const jxo::vu::SlotIR& ir, const KnownFinite& known)
{
    using jxo::vu::fast::Cls;
    using jxo::vu::fast::Src;
    const jxo::vu::fast::FastOp op = jxo::vu::fast::kFastOps.ops[ir.upperOp];
    const bool prepared = op.cls == Cls::Add || op.cls == Cls::Sub || op.cls == Cls::Madd || op.cls == Cls::Msub
                          || op.cls == Cls::Mul || op.cls == Cls::Opmsub;
    if (!prepared)
        return 0;
    const auto all = [&](unsigned reg, unsigned lanes) { return (known.lanes[reg] & lanes) == lanes; };
    // The cross product's lanes come from every lane of x, y and z.
    const unsigned lanes = op.cls == Cls::Opmsub ? 0xEu : ir.dest;
    unsigned trusted = 0;
    if (all(ir.fs, lanes))
        trusted |= 1;
    if (op.src == Src::Bc ? all(ir.ft, 8u >> ir.bc) : op.src == Src::Ft && all(ir.ft, lanes))
        trusted |= 2;
    if ((op.cls == Cls::Madd || op.cls == Cls::Msub) && all(32, lanes))
        trusted |= 4;
    return trusted;
}

// After the upper operation: its destination lanes hold a clamped result (or an integer's conversion),
// or a value that is not known.
void afterUpper(const jxo::vu::SlotIR& ir, KnownFinite& known)
{
    using jxo::vu::fast::Cls;
    const Cls c = jxo::vu::fast::kFastOps.ops[ir.upperOp].cls;
    if (c == Cls::None || c == Cls::Clip || ir.dest == 0)
        return;
    const unsigned kind = ir.upperOp;
    const unsigned reg = kind >= 28 && kind <= 48 ? 32u : kind >= 49 ? ir.ft : ir.fd;
    const bool finite = c == Cls::Add || c == Cls::Sub || c == Cls::Madd || c == Cls::Msub || c == Cls::Mul
                        || c == Cls::Opmsub || c == Cls::Opmula || c == Cls::Itof;
    if (finite)
        known.lanes[reg] |= ir.dest;
    else
        known.lanes[reg] &= static_cast<std::uint8_t>(~ir.dest);
}

// After the lower operation: the VF lanes it may write are no longer known (`inlined` false: the
// interpreter's routine ran, and any register may have changed).
void afterLower(const vutest::Slot& slot, bool inlined, KnownFinite& known)
{
    if (slot.upper & 0x80000000u)
        return; // the float immediate
    const std::uint32_t w = slot.lower;
    if (w == 0x8000033Cu)
        return;
    if (!inlined) {
        known = KnownFinite{};
        return;
    }
    const unsigned op = w >> 25, itF = (w >> 16) & 0x1F, dest = (w >> 21) & 0xF;
    const auto lose = [&] { known.lanes[itF] &= static_cast<std::uint8_t>(~dest); };
    if (op == 0) {
        lose(); // LQ
        return;
    }
    if (op != 64 || (w & 0x3F) < 60)
        return; // the other forms write integer registers, flags, memory or branch state
    const unsigned key = ((w >> 6) & 0x1F) * 4 + (w & 3);
    if (key == 48 || key == 49 || key == 52 || key == 54 || key == 61 || key == 100)
        lose(); // MOVE, MR32, LQI, LQD, MFIR, MFP
    else if (!(key == 53 || key == 55 || (key >= 56 && key <= 63) || key == 104 || key == 105 || key == 108
               || (key >= 112 && key <= 126)))
        known = KnownFinite{}; // a form not listed here: nothing is known after it
}

// What is known after a whole slot of a program (whose lower operations are all written out), as
// emitSlot tracks it slot by slot.
void slotKnown(const vutest::Slot& slot, KnownFinite& known)
{
    jxo::vu::SlotIR ir;
    jxo::vu::decodeSlot(slot.lower, slot.upper, ir);
    afterUpper(ir, known);
    afterLower(slot, true, known);
    known.lanes[0] = 0xF;
}

// A field ('m', 'c' or 's') of the flag record after slot `i` of the current program block, as a
// program reads it: the slot's local for a slot of the block; the flag ring, oldest first, for the four
// slots before the block (the ring holds them in that order at every block start); the state itself
// for a field no slot of the program changes.
std::string programRecord(const Regs& regs, char field, long i)
{
    const char* member = field == 'm' ? "mac" : field == 'c' ? "clip" : "status";
    if (!regs.varying.of(field))
        return std::string("vu.state.") + member;
    if (i >= 0)
        return std::string("r") + field + std::to_string(i);
    return "vu.flagRing[" + std::to_string(4 + i) + "]." + member;
}

// One slot at byte position `at` (an expression). Blocks store its flag record in entry `ring` of
// the flag ring; programs keep the fields their program changes in locals of the block (rc3 = clip
// after slot 3) where a later reader takes them, form a MAC word only where a flag test, an XGKICK or
// an exit reads it (the ring holds the others as the result and dest they come from: lazyMac and
// lazyDest, dest 16 where the ring's word stands), and hold a pending branch in the locals bp and bt.
// False for a program slot whose lower operation has no inline form (such a program is left to blocks).
bool emitSlot(std::ostringstream& o, const vutest::Slot& slot, const std::string& at, const std::string& ring,
              const Regs& regs, SlotNeeds needs, KnownFinite& known)
{
    const bool program = regs.program;
    jxo::vu::SlotIR ir;
    jxo::vu::decodeSlot(slot.lower, slot.upper, ir);
    o << "    {\n        [[maybe_unused]] static constexpr jxo::vu::SlotIR s{" << slot.lower << "u, " << slot.upper
      << "u, " << unsigned(ir.upperOp) << ", " << unsigned(ir.upperDst) << ", " << unsigned(ir.upperFlags) << ", "
      << unsigned(ir.dest) << ", " << unsigned(ir.fs) << ", " << unsigned(ir.ft) << ", " << unsigned(ir.fd) << ", "
      << unsigned(ir.bc) << ", " << unsigned(ir.lowerKind) << ", " << unsigned(ir.lowerOp) << ", "
      << unsigned(ir.slotBits) << ", 1};\n";
    const bool iBit = ir.lowerKind == 2;
    const unsigned op = slot.lower >> 25;
    if (iBit)
        o << "        vu.state.i = " << slot.lower << "u;\n";
    if (readsFlags(slot)) {
        const long from = static_cast<long>(needs.index) - 4;
        if (program)
            o << "        [[maybe_unused]] const std::uint32_t dMac = "
              << (regs.varying.mac ? needs.macRead : programRecord(regs, 'm', from))
              << ", dClip = " << programRecord(regs, 'c', from) << ", dStatus = " << programRecord(regs, 's', from)
              << ";\n";
        else
            o << "        vu.delayedFlags = vu.flagRing[" + ring + "];\n";
    }
    // Programs run only with the exact CLIP (blocks may meet the float judgement and call the
    // interpreter's routine).
    if (program && ir.upperOp == 58)
        o << "        vu.state.clip = ((vu.state.clip << 6) | jxo::vu::fast::clipJudgeExact(&vu.state.vf["
          << unsigned(ir.fs) << "].x, &vu.state.vf[" << unsigned(ir.ft) << "].x)) & 0xFFFFFFu;\n";
    else if (ir.upperOp != 0)
        o << "        jxo::vu::fast::fastKind<" << unsigned(ir.upperOp) << ", true, false, true, "
          << (needs.mac ? "true" : "false") << ", " << trustedOperands(ir, known) << "u, " << unsigned(ir.dest)
          << ">(vu, s" << (needs.rawMac ? ", &mr" + std::to_string(needs.index) : std::string()) << ");\n";
    afterUpper(ir, known);
    if (program && needs.keep) {
        const std::string i = std::to_string(needs.index);
        if (regs.varying.clip)
            o << "        rc" << i << " = vu.state.clip;\n";
        if (regs.varying.status)
            o << "        rs" << i << " = vu.state.status;\n";
    } else if (!program && needs.record) {
        o << "        vu.flagRing[" << ring
          << "] = jxo::vu::FlagRecord{vu.state.mac, vu.state.clip, vu.state.status, 0};\n";
    }
    if (program && needs.keepMac)
        o << "        rm" << needs.index << " = vu.state.mac;\n";
    bool inlined = true;
    if (!iBit && ir.lowerKind == 0) {
        const unsigned it = (slot.lower >> 16) & 15, is = (slot.lower >> 11) & 15;
        const std::int32_t imm11 = static_cast<std::int32_t>(slot.lower << 21) >> 21;
        const std::string rel = "((" + at + " + 8u + " + std::to_string(imm11 * 8) + "u) & 0x3FFFu)";
        const std::string bp = program ? "bp" : "vu.state.branchPending", bt = program ? "bt" : "vu.state.branchTarget";
        auto take = [&](const std::string& cond, const std::string& target) {
            o << "        if (" << cond << ") {\n            " << bp << " = 1;\n            " << bt << " = " << target
              << ";\n        }\n";
        };
        const std::string vis = regs.vi(is), vit = regs.vi(it);
        auto link = [&] {
            if (it)
                o << "        " << regs.vi(it) << " = static_cast<std::int32_t>((" << at << " + 16u) / 8u);\n";
        };
        const unsigned key = ((slot.lower >> 6) & 0x1F) * 4 + (slot.lower & 3);
        switch (op) {
        case 32: take("true", rel); break;
        case 33:
            take("true", rel);
            link();
            break;
        case 36: take("true", "(static_cast<std::uint32_t>(" + vis + ") & 0x7FFu) * 8u"); break;
        case 37:
            o << "        const std::uint32_t t = (static_cast<std::uint32_t>(" << vis << ") & 0x7FFu) * 8u;\n";
            take("true", "t");
            link();
            break;
        case 40: take(is == it ? "true" : "(" + vis + " & 0xFFFF) == (" + vit + " & 0xFFFF)", rel); break;
        case 41: take(is == it ? "false" : "(" + vis + " & 0xFFFF) != (" + vit + " & 0xFFFF)", rel); break;
        case 44: take("static_cast<std::int16_t>(" + vis + ") < 0", rel); break;
        case 45: take("static_cast<std::int16_t>(" + vis + ") > 0", rel); break;
        case 46: take("static_cast<std::int16_t>(" + vis + ") <= 0", rel); break;
        case 47: take("static_cast<std::int16_t>(" + vis + ") >= 0", rel); break;
        default:
            if (op == 64 && (slot.lower & 0x3F) >= 60 && key == 108) {
                // The packet sink sees the state as it stands: a program writes back the branch
                // target it holds in a local (and leaves a branch taken into its locals not pending,
                // as the interpreter's slot loop does).
                if (program)
                    o << "        vu.state.branchTarget = bt;\n" << needs.macBeforeKick;
                o << "        vu.state.pc = " << at << ";\n        vu.xgkick(" << at << ", " << is << ");\n";
            } else if (!inlineLower(o, slot, regs)) {
                if (program)
                    return false;
                o << "        vu.execLower(s, " << at << ");\n";
                inlined = false;
            }
            break;
        }
    }
    afterLower(slot, inlined, known);
    if (needs.first || upperWritesVf0(ir) || lowerMayWriteVf0(slot, inlined))
        o << "        _mm_storeu_ps(&vu.state.vf[0].x, _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f));\n";
    known.lanes[0] = 0xF; // VF0 holds its constant after every slot
    // No lower operation writes VI0; only the state the code was entered with can hold another value.
    if (needs.first)
        o << "        vu.state.vi[0] = 0;\n";
    o << "    }\n";
    return true;
}

// Which slots of a straight run (run as a whole) must store their flag record: the last four, and those
// a flag test of the run reads.
std::vector<bool> recordsNeeded(const std::vector<vutest::Slot>& slots, std::size_t first, std::size_t count)
{
    std::vector<bool> need(count, false);
    for (std::size_t j = 0; j < count; ++j)
        need[j] = j + 4 >= count || readsFlags(slots[first + j + 4]);
    return need;
}

std::string slotFunctionBody(const Block& b)
{
    std::ostringstream o;
    o << "    const std::uint32_t k = vu.flagRingIndex;\n";
    const std::size_t n = b.slots.size();
    const std::vector<SlotNeeds> all = slotNeeds(b.slots, 0, n, recordsNeeded(b.slots, 0, n));
    KnownFinite known = runStart(true);
    Regs regs;
    for (std::size_t s = 0; s < n; ++s) {
        SlotNeeds needs = all[s];
        needs.first = s == 0;
        emitSlot(o, b.slots[s], "pc + " + std::to_string(8 * s) + "u", "(k + " + std::to_string(s) + ") & 3", regs,
                 needs, known);
    }
    o << "    vu.macPending = 0;\n"
      << "    vu.flagRingIndex = (k + " << n << "u) & 3u;\n"
      << "    const std::uint32_t next = pc + " << 8 * n << "u;\n"
      << "    vu.state.pc = vu.state.branchPending ? vu.state.branchTarget : (next >= vu.codeSizeForBlocks ? 0u : next);\n"
      << "    vu.state.branchPending = 0;\n";
    if (b.endsProgram)
        o << "    vu.state.ended = 1;\n";
    return o.str();
}

unsigned lowerOp(const vutest::Slot& s) { return s.upper & 0x80000000u ? 0xFFu : s.lower >> 25; }
bool isRelative(unsigned op) { return op == 32 || op == 33 || op == 40 || op == 41 || (op >= 44 && op <= 47); }
bool isConditional(unsigned op) { return op == 40 || op == 41 || (op >= 44 && op <= 47); }

// The whole program from slot 0 as one function by the program contract: program blocks with their
// budget test, branches and BAL relative to the start address, JR resolved against the BAL return
// points, the flag ring kept oldest first at every block end (so that every exit finds it as the
// caller reads it). False for a program whose shape it does not handle (a branch or E bit in a delay
// slot, a block starting at a delay slot).
bool programFunction(const std::vector<vutest::Slot>& slots, const std::string& name, unsigned& blockCount,
                     std::string& code)
{
    const std::size_t n = slots.size();
    std::vector<bool> reach(n + 2, false), delay(n + 2, false);
    std::set<std::size_t> starts{0}, returns;
    std::vector<std::size_t> work{0};
    std::vector<std::size_t> jumps;
    while (!work.empty()) {
        std::size_t i = work.back();
        work.pop_back();
        while (i < n && !reach[i]) {
            reach[i] = true;
            const vutest::Slot& s = slots[i];
            if (isEnd(s) || isBranch(s)) {
                if (i + 1 >= n || isEnd(slots[i + 1]) || isBranch(slots[i + 1]))
                    return false;
                reach[i + 1] = true;
                delay[i + 1] = true;
                if (isEnd(s))
                    break;
                const unsigned op = lowerOp(s);
                const std::int64_t imm11 = static_cast<std::int32_t>(s.lower << 21) >> 21;
                if (isRelative(op)) {
                    const std::int64_t t = static_cast<std::int64_t>(i) + 1 + imm11;
                    if (t >= 0 && t < static_cast<std::int64_t>(n)) {
                        starts.insert(static_cast<std::size_t>(t));
                        work.push_back(static_cast<std::size_t>(t));
                    }
                } else {
                    jumps.push_back(i);
                }
                if (op == 33 || op == 37)
                    returns.insert(i + 2);
                starts.insert(i + 2);
                if (isConditional(op) || op == 33 || op == 37)
                    work.push_back(i + 2);
                break;
            }
            ++i;
        }
    }
    for (const std::size_t r : returns) {
        if (r < n)
            starts.insert(r);
        if (r < n && !reach[r])
            work.push_back(r);
    }
    // Return points reached only through JR.
    while (!work.empty()) {
        std::size_t i = work.back();
        work.pop_back();
        for (; i < n && !reach[i]; ++i) {
            reach[i] = true;
            if (isEnd(slots[i]) || isBranch(slots[i]))
                return false; // keep the shapes simple: such a program is left to blocks
        }
    }
    for (const std::size_t st : starts)
        if (st < n && delay[st])
            return false;

    // The program blocks: each from its start up to the next start, a branch's delay slot or the slot
    // after an E bit; and the blocks each one continues in (the gotos written below).
    struct ProgBlock {
        std::size_t start, end;
        bool ended, branched;
        std::vector<std::size_t> next;
    };
    std::map<std::size_t, ProgBlock> blocks;
    const auto isLabel = [&](std::size_t t) { return t < n && starts.count(t) && reach[t]; };
    for (const std::size_t st : starts) {
        if (st >= n || !reach[st])
            continue;
        ProgBlock pb{st, st, false, false, {}};
        while (true) {
            if (isEnd(slots[pb.end])) {
                pb.ended = true;
                ++pb.end;
                break;
            }
            if (isBranch(slots[pb.end])) {
                pb.branched = true;
                ++pb.end;
                break;
            }
            if (pb.end + 1 >= n || starts.count(pb.end + 1))
                break;
            ++pb.end;
        }
        if (!pb.ended) {
            if (pb.branched) {
                const vutest::Slot& b = slots[pb.end - 1];
                if (isRelative(lowerOp(b))) {
                    const std::int64_t t =
                        static_cast<std::int64_t>(pb.end) + (static_cast<std::int32_t>(b.lower << 21) >> 21);
                    if (t >= 0 && isLabel(static_cast<std::size_t>(t)))
                        pb.next.push_back(static_cast<std::size_t>(t));
                } else {
                    for (const std::size_t r : returns)
                        if (isLabel(r))
                            pb.next.push_back(r);
                }
            }
            if (isLabel(pb.end + 1))
                pb.next.push_back(pb.end + 1);
        }
        blocks.emplace(st, pb);
    }
    // Which VF and ACC lanes are known finite where each block starts: what every block that goes there
    // leaves known (nothing at the program's entry), to a fixed point from "everything" at the others.
    std::map<std::size_t, std::vector<std::size_t>> into;
    for (const auto& [st, pb] : blocks)
        for (const std::size_t t : pb.next)
            into[t].push_back(st);
    KnownFinite everything;
    for (auto& l : everything.lanes)
        l = 0xF;
    std::map<std::size_t, KnownFinite> atStart, atEnd;
    for (const auto& [st, pb] : blocks) {
        atStart[st] = st == 0 || !into.count(st) ? runStart(true) : everything;
        atEnd[st] = everything;
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [st, pb] : blocks) {
            KnownFinite in = st == 0 || !into.count(st) ? runStart(true) : everything;
            if (st != 0)
                for (const std::size_t from : into[st])
                    for (unsigned r = 0; r < 33; ++r)
                        in.lanes[r] &= atEnd[from].lanes[r];
            KnownFinite out = in;
            for (std::size_t i = st; i <= pb.end; ++i)
                slotKnown(slots[i], out);
            if (std::memcmp(&out, &atEnd[st], sizeof out) != 0 || std::memcmp(&in, &atStart[st], sizeof in) != 0) {
                atStart[st] = in;
                atEnd[st] = out;
                changed = true;
            }
        }
    }

    std::ostringstream o;
    Regs regs;
    regs.program = true;
    const auto pos = [](std::size_t i) { return "(start + " + std::to_string(8 * i) + "u)"; };
    const auto leaveAt = [&](const std::string& pc) { return "{ vu.state.pc = " + pc + "; goto leave; }"; };
    const auto jumpTo = [&](std::size_t t) {
        if (t < n && starts.count(t) && reach[t])
            return "goto L" + std::to_string(t) + ";";
        return leaveAt(t >= n ? "((start + " + std::to_string(8 * t) + "u) >= vu.codeSizeForBlocks ? 0u : (start + "
                                    + std::to_string(8 * t) + "u))"
                              : pos(t));
    };
    for (const auto& [st, pb] : blocks)
        for (std::size_t i = st; i <= pb.end; ++i) {
            const vutest::Slot& s = slots[i];
            const unsigned lop = lowerOp(s);
            regs.varying.mac = regs.varying.mac || upperWritesMac(s);
            jxo::vu::SlotIR ir;
            jxo::vu::decodeSlot(s.lower, s.upper, ir);
            regs.varying.clip = regs.varying.clip || ir.upperOp == 58 || lop == 17;
            regs.varying.status = regs.varying.status || lop == 21;
        }
    blockCount = 0;
    for (const auto& [st, pb] : blocks) {
        const std::size_t end = pb.end;
        const bool ended = pb.ended, branched = pb.branched;
        const std::size_t length = end - st + 1;
        ++blockCount;
        o << "L" << st << ":\n    if (u + " << length << "u > maxSlots) " << leaveAt(pos(st)) << "\n    u += " << length
          << "u;\n    {\n";
        // A MAC word is formed where a flag test of the block or an XGKICK reads it (slotNeeds over
        // those readers alone); one that only the ring takes at the block's end stays unformed there.
        std::vector<bool> readHere(length, false);
        for (std::size_t j = 0; j + 4 < length; ++j)
            readHere[j] = readsFlags(slots[st + j + 4]);
        std::vector<SlotNeeds> all =
            slotNeeds(slots, st, length, regs.varying.mac ? readHere : recordsNeeded(slots, st, length));
        // The MAC writer in force after each slot of the block (-1: the one before the block).
        std::vector<long> writer(length, -1);
        for (std::size_t j = 0; j < length; ++j)
            writer[j] = upperWritesMac(slots[st + j]) ? static_cast<long>(j) : j ? writer[j - 1] : -1;
        const auto ringMac = [](std::size_t k) {
            const std::string n = std::to_string(k);
            return "(lazyDest[" + n + "] == 16u ? vu.flagRing[" + n
                   + "].mac : jxo::vu::fast::exactMac(_mm_load_ps(&lazyMac[" + std::to_string(4 * k) + "]), lazyDest["
                   + n + "]))";
        };
        std::string macFlush;
        if (regs.varying.mac) {
            for (std::size_t j = 0; j < length; ++j) {
                const long from = static_cast<long>(j) - 4;
                if (readsFlags(slots[st + j]))
                    all[j].macRead = from < 0 ? ringMac(static_cast<std::size_t>(4 + from))
                                     : writer[static_cast<std::size_t>(from)] < 0 ? ringMac(3)
                                                                                  : "rm" + std::to_string(from);
                if (from >= 0 && readsFlags(slots[st + j]) && writer[static_cast<std::size_t>(from)] >= 0)
                    all[static_cast<std::size_t>(from)].keepMac = true;
                if (isKick(slots[st + j]) && writer[j] < 0)
                    all[j].macBeforeKick = "        vu.state.mac = " + ringMac(3) + ";\n";
            }
            // The ring's MAC after the block, oldest first: a word formed in the block, the result an
            // unformed word comes from with its dest, or the entry the block found (taken before the
            // entry it comes from is overwritten: a later one, or the newest, written last).
            for (std::size_t k = 0; k < 4; ++k) {
                const long i = static_cast<long>(length) - 4 + static_cast<long>(k);
                const std::string kk = std::to_string(k);
                if (i >= 0 && writer[static_cast<std::size_t>(i)] >= 0) {
                    const auto w = static_cast<std::size_t>(writer[static_cast<std::size_t>(i)]);
                    if (all[w].mac) {
                        all[static_cast<std::size_t>(i)].keepMac = true;
                        macFlush += "    vu.flagRing[" + kk + "].mac = rm" + std::to_string(i) + "; lazyDest[" + kk
                                    + "] = 16u;\n";
                    } else {
                        jxo::vu::SlotIR wir;
                        jxo::vu::decodeSlot(slots[st + w].lower, slots[st + w].upper, wir);
                        all[w].rawMac = true;
                        macFlush += "    _mm_store_ps(&lazyMac[" + std::to_string(4 * k) + "], mr" + std::to_string(w)
                                    + "); lazyDest[" + kk + "] = " + std::to_string(unsigned(wir.dest)) + "u;\n";
                    }
                } else {
                    const std::size_t src = i < 0 ? static_cast<std::size_t>(4 + i) : 3;
                    if (src != k) {
                        const std::string ss = std::to_string(src);
                        macFlush += "    vu.flagRing[" + kk + "].mac = vu.flagRing[" + ss + "].mac; lazyDest[" + kk
                                    + "] = lazyDest[" + ss + "]; _mm_store_ps(&lazyMac[" + std::to_string(4 * k)
                                    + "], _mm_load_ps(&lazyMac[" + std::to_string(4 * src) + "]));\n";
                    }
                }
            }
        }
        // The records a later reader takes from locals: those of the block's last four slots, which go
        // into the ring at its end, and those a flag test of the block reads.
        for (std::size_t j = 0; j < length; ++j) {
            all[j].index = j;
            all[j].keep = j + 4 >= length || readsFlags(slots[st + j + 4]);
            for (const char f : {'c', 's'})
                if (all[j].keep && regs.varying.of(f))
                    o << "    std::uint32_t r" << f << j << ";\n";
            if (all[j].keepMac)
                o << "    std::uint32_t rm" << j << ";\n";
            if (all[j].rawMac)
                o << "    __m128 mr" << j << ";\n";
        }
        KnownFinite known = atStart[st];
        for (std::size_t i = st; i <= end; ++i) {
            SlotNeeds needs = all[i - st];
            needs.first = i == 0;
            if (!emitSlot(o, slots[i], pos(i), "", regs, needs, known))
                return false;
        }
        // The ring, oldest first, as it stands after the block: shifted by the block's length, the
        // block's own records last.
        o << macFlush;
        for (const char f : {'c', 's'}) {
            if (!regs.varying.of(f))
                continue;
            const std::string member = f == 'c' ? "clip" : "status";
            for (std::size_t k = 0; k < 4; ++k) {
                const long from = static_cast<long>(length) - 4 + static_cast<long>(k);
                o << "    vu.flagRing[" << k << "]." << member << " = "
                  << (from >= 0 ? programRecord(regs, f, from)
                                : "vu.flagRing[" + std::to_string(4 + from) + "]." + member)
                  << ";\n";
            }
        }
        if (ended) {
            // An E bit on a taken branch stops at the branch's target.
            o << "    vu.state.pc = bp ? bt : (" << pos(end + 1) << " >= vu.codeSizeForBlocks ? 0u : " << pos(end + 1)
              << ");\n    vu.state.ended = 1;\n    finished = 1;\n    goto leave;\n    }\n";
            continue;
        }
        if (branched) {
            const vutest::Slot& b = slots[end - 1];
            const unsigned op = lowerOp(b);
            o << "    if (bp) {\n        bp = 0;\n";
            if (isRelative(op)) {
                const std::int64_t imm11 = static_cast<std::int32_t>(b.lower << 21) >> 21;
                const std::int64_t t = static_cast<std::int64_t>(end) + imm11; // (end - 1) + 1 + imm11
                if (t >= 0 && t < static_cast<std::int64_t>(n))
                    o << "        " << jumpTo(static_cast<std::size_t>(t)) << "\n";
                else
                    o << "        " << leaveAt("bt") << "\n";
            } else {
                o << "        switch (bt - start) {\n";
                for (const std::size_t r : returns)
                    if (r < n && reach[r])
                        o << "        case " << 8 * r << "u: goto L" << r << ";\n";
                o << "        default: " << leaveAt("bt") << "\n        }\n";
            }
            o << "    }\n";
        }
        o << "    " << jumpTo(end + 1) << "\n    }\n";
    }

    std::ostringstream f;
    f << "std::uint32_t " << name
      << "(VU1InterpreterBase& vu, unsigned char* __restrict data, unsigned int dataMask, unsigned int start, unsigned int maxSlots, "
         "unsigned int& finished)\n{\n"
         "    (void)data; (void)dataMask;\n"
         "    std::uint32_t u = 0;\n    finished = 0;\n";
    f << "    std::uint8_t bp = vu.state.branchPending;\n    std::uint32_t bt = vu.state.branchTarget;\n";
    if (regs.varying.mac)
        f << "    alignas(16) float lazyMac[16] = {};\n    std::uint32_t lazyDest[4] = {16u, 16u, 16u, 16u};\n";
    f << o.str() << "leave:\n    {\n";
    if (regs.varying.mac) {
        for (unsigned k = 0; k < 4; ++k)
            f << "        if (lazyDest[" << k << "] != 16u) vu.flagRing[" << k
              << "].mac = jxo::vu::fast::exactMac(_mm_load_ps(&lazyMac[" << 4 * k << "]), lazyDest[" << k << "]);\n";
        f << "        vu.state.mac = vu.flagRing[3].mac;\n";
    }
    f << "        vu.flagRingIndex = 0;\n        vu.state.branchPending = 0;\n        vu.state.branchTarget = bt;\n"
         "        vu.macPending = 0;\n    }\n    return u;\n}\n";
    code = f.str();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vu_gen OUTPUT.cpp\n");
        return 2;
    }
    std::map<std::string, Block> unique; // by code bytes, so each block is written once
    for (const vutest::CorpusProgram& p : vutest::corpus()) {
        const auto& slots = p.slots;
        for (std::size_t start = 0; start < slots.size(); ++start) {
            std::size_t end = start;
            bool found = false, ends = false;
            for (; end < slots.size() && end - start < 96; ++end) {
                if (isBranch(slots[end]) || isEnd(slots[end])) {
                    ends = isEnd(slots[end]);
                    found = end + 1 < slots.size() && !isBranch(slots[end + 1]) && !isEnd(slots[end + 1]);
                    break;
                }
            }
            if (!found)
                continue;
            Block b{std::vector<vutest::Slot>(slots.begin() + static_cast<long>(start),
                                              slots.begin() + static_cast<long>(end) + 2),
                    ends};
            std::string key(reinterpret_cast<const char*>(b.slots.data()), b.slots.size() * sizeof(vutest::Slot));
            unique.emplace(key, std::move(b));
        }
    }
    // Catalogue order: by first slot as an unsigned 64-bit number.
    std::multimap<std::uint64_t, const Block*> sorted;
    std::uint64_t id = Fnv1a::kOffset64;
    for (const auto& [key, b] : unique) {
        const std::uint64_t first = static_cast<std::uint64_t>(b.slots[0].upper) << 32 | b.slots[0].lower;
        sorted.emplace(first, &b);
        id = Fnv1a::Hash64(key, id);
    }

    std::ostringstream out;
    out << "// Written by vu_gen from the test corpus; do not edit.\n"
           "#include \"runtime/vu/ps2_vu_precompiled.h\"\n\n"
           "// Program blocks are labelled whether or not a branch reaches them.\n#pragma GCC diagnostic ignored \"-Wunused-label\"\n\nnamespace {\n\n";
    std::size_t index = 0;
    std::ostringstream table;
    for (const auto& [first, b] : sorted) {
        char name[32];
        std::snprintf(name, sizeof name, "vuaot_%05zu", index);
        out << "void " << name << "(VU1InterpreterBase& vu, unsigned int pc)\n{\n" << slotFunctionBody(*b) << "}\n";
        out << "const unsigned char kCode_" << index << "[] = {";
        const auto* bytes = reinterpret_cast<const unsigned char*>(b->slots.data());
        for (std::size_t k = 0; k < b->slots.size() * 8; ++k)
            out << (k ? "," : "") << unsigned(bytes[k]);
        out << "};\n\n";
        table << "    {" << hex(first) << ", " << b->slots.size() << "u, " << (b->endsProgram ? 1 : 0) << "u, kCode_"
              << index << ", &" << name << "},\n";
        ++index;
    }
    char idText[32];
    std::snprintf(idText, sizeof idText, "%016llx", static_cast<unsigned long long>(id));

    // Whole programs, one per corpus program whose shape the generator handles, entered at slot 0.
    std::ostringstream progs;
    std::size_t progCount = 0;
    std::uint64_t progId = Fnv1a::kOffset64;
    for (const vutest::CorpusProgram& p : vutest::corpus()) {
        char name[32];
        std::snprintf(name, sizeof name, "vuprog_%05zu", progCount);
        unsigned blocks = 0;
        std::string fn;
        if (!programFunction(p.slots, name, blocks, fn))
            continue;
        out << fn << "const unsigned char kProgCode_" << progCount << "[] = {";
        const auto* bytes = reinterpret_cast<const unsigned char*>(p.slots.data());
        for (std::size_t k = 0; k < p.slots.size() * 8; ++k) {
            out << (k ? "," : "") << unsigned(bytes[k]);
            progId = Fnv1a::Step64(progId, bytes[k]);
        }
        out << "};\nconst std::uint32_t kProgChunks_" << progCount << "[1][2] = {{0u, " << p.slots.size() << "u}};\n\n";
        const std::uint64_t first = static_cast<std::uint64_t>(p.slots[0].upper) << 32 | p.slots[0].lower;
        progs << "    {0u, " << hex(first) << ", kProgCode_" << progCount << ", " << p.slots.size() << "u, kProgChunks_"
              << progCount << ", 1u, " << progCount << "u, " << blocks << "u, &" << name << "},\n";
        ++progCount;
    }
    char progIdText[32];
    std::snprintf(progIdText, sizeof progIdText, "%016llx", static_cast<unsigned long long>(progId));
    out << "const VuAotBlock kVuAotBlocks[] = {\n"
        << table.str() << "};\n\n"
        << "const VU1InterpreterBase::ProgEntry kVuProgs[] = {\n"
        << progs.str() << "};\n\n} // namespace\n\n"
        << "namespace jxo::vu {\n\nconst Catalogues& catalogues()\n{\n    static const Catalogues c{kVuAotBlocks, "
        << index << ", \"" << idText << "\", kVuProgs, " << progCount << ", \"" << progIdText
        << "\"};\n    return c;\n}\n\n} // namespace jxo::vu\n";
    std::ofstream file(argv[1]);
    file << out.str();
    return file ? 0 : 1;
}
