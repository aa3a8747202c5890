#include "vu_corpus.h"

#include <cstring>
#include <random>

#include "runtime/vu/ps2_vu1.h"

namespace vutest {
namespace {

const std::uint32_t kValues[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC00001,
    0x7F7FFFFF, 0xFF7FFFFF, 0x00800000, 0x3F800000, 0xBF800000, 0x40490FDB, 0x3E99999A, 0xC2C80000,
};

struct Gen {
    std::mt19937 rng;
    explicit Gen(std::uint32_t seed) : rng(seed) {}
    unsigned r(unsigned n) { return static_cast<unsigned>(rng() % n); }
    std::string vf() { return "vf" + std::to_string(1 + r(31)); }
    std::string vfLane() { return vf() + "xyzw"[r(4)]; }
    // VI1-VI12 are free; VI13 points at the packets, VI14 counts loops, VI15 links.
    std::string vi() { return "vi" + std::to_string(1 + r(12)); }
    std::string dest()
    {
        static const char* d[] = {"", ".x", ".y", ".z", ".w", ".xy", ".xyz", ".yzw", ".xw"};
        return d[r(9)];
    }
    std::string bc() { return std::string(1, "xyzw"[r(4)]); }
    std::string upper()
    {
        switch (r(17)) {
        case 0: return "add" + bc() + dest() + " " + vf() + ", " + vf() + ", " + vf();
        case 1: return "sub" + dest() + " " + vf() + ", " + vf() + ", " + vf();
        case 2: return "mul" + bc() + dest() + " " + vf() + ", " + vf() + ", " + vf();
        case 3: return "mulq" + dest() + " " + vf() + ", " + vf() + ", q";
        case 4: return "muli" + dest() + " " + vf() + ", " + vf() + ", i";
        case 5: return "madd" + bc() + dest() + " " + vf() + ", " + vf() + ", " + vf();
        case 6: return "maddq" + dest() + " " + vf() + ", " + vf() + ", q";
        case 7: return "mula" + bc() + dest() + " acc, " + vf() + ", " + vf();
        case 8: return "madda" + bc() + dest() + " acc, " + vf() + ", " + vf();
        case 9: return "opmula.xyz acc, " + vf() + ", " + vf();
        case 10: return "opmsub.xyz " + vf() + ", " + vf() + ", " + vf();
        case 11: return "max" + bc() + dest() + " " + vf() + ", " + vf() + ", " + vf();
        case 12: return "minii" + dest() + " " + vf() + ", " + vf() + ", i";
        case 13: return std::string(r(2) ? "itof0" : "itof4") + dest() + " " + vf() + ", " + vf();
        case 14: return std::string(r(2) ? "ftoi0" : "ftoi4") + dest() + " " + vf() + ", " + vf();
        case 15: return "clip " + vf() + ", " + vf();
        default: return "abs" + dest() + " " + vf() + ", " + vf();
        }
    }
    std::string lower()
    {
        switch (r(22)) {
        case 0: return "lq" + dest() + " " + vf() + ", " + std::to_string(r(60)) + "(vi0)";
        case 1: return "sq" + dest() + " " + vf() + ", " + std::to_string(60 + r(60)) + "(vi0)";
        case 2: return "ilw.x " + vi() + ", " + std::to_string(r(120)) + "(vi0)";
        case 3: return "isw.y " + vi() + ", " + std::to_string(60 + r(60)) + "(vi0)";
        case 4: return "iaddiu " + vi() + ", " + vi() + ", " + std::to_string(r(0x7FFF));
        case 5: return "isubiu " + vi() + ", " + vi() + ", " + std::to_string(r(300));
        case 6: return "iadd " + vi() + ", " + vi() + ", " + vi();
        case 7: return "iand " + vi() + ", " + vi() + ", " + vi();
        case 8: return "iaddi " + vi() + ", " + vi() + ", " + std::to_string(static_cast<int>(r(31)) - 15);
        case 9: return "move" + dest() + " " + vf() + ", " + vf();
        case 10: return "mr32" + dest() + " " + vf() + ", " + vf();
        case 11: return "div q, " + vfLane() + ", " + vfLane();
        case 12: return "mtir " + vi() + ", " + vfLane();
        case 13: return "mfir" + dest() + " " + vf() + ", " + vi();
        case 14: return "fcand vi1, " + std::to_string(rng() & 0xFFFFFF);
        case 15: return "fmand " + vi() + ", " + vi();
        case 16: return "fcget " + vi();
        case 17: return "esadd p, " + vf();
        case 18: return "eatanxy p, " + vf();
        case 19: return "mfp" + dest() + " " + vf() + ", p";
        case 20: return "waitq";
        default: return "nop";
        }
    }
    std::string slot()
    {
        if (r(10) == 0)
            return upper() + " | loi 0x" + [&] {
                char b[16];
                std::snprintf(b, sizeof b, "%08x", kValues[r(16)]);
                return std::string(b);
            }();
        return upper() + " | " + lower();
    }
};

// Straight runs joined by forward branches, counted loops, subroutine calls and kicks, then the E bit.
std::string randomProgram(std::uint32_t seed)
{
    Gen g(seed);
    std::string t = "nop | iaddiu vi13, vi0, 0x200\n";
    const unsigned segments = 3 + g.r(4);
    for (unsigned s = 0; s < segments; ++s) {
        const std::string id = std::to_string(s);
        switch (g.r(4)) {
        case 0: { // a counted loop
            t += "nop | iaddiu vi14, vi0, " + std::to_string(2 + g.r(3)) + "\n";
            t += "loop" + id + ": " + g.slot() + "\n";
            for (unsigned k = g.r(5); k > 0; --k)
                t += g.slot() + "\n";
            t += "nop | isubiu vi14, vi14, 1\n";
            t += "nop | ibne vi14, vi0, loop" + id + "\n";
            t += g.slot() + "\n";
            break;
        }
        case 1: // a forward branch over a slot
            for (unsigned k = 1 + g.r(6); k > 0; --k)
                t += g.slot() + "\n";
            t += "nop | b skip" + id + "\n" + g.slot() + "\n" + g.slot() + "\n";
            t += "skip" + id + ": " + g.slot() + "\n";
            break;
        case 2: // a kick
            for (unsigned k = 1 + g.r(4); k > 0; --k)
                t += g.slot() + "\n";
            t += "nop | xgkick vi13\n";
            break;
        default: // a subroutine call and its return
            t += "nop | bal vi15, sub" + id + "\n" + g.slot() + "\n";
            t += "nop | b after" + id + "\nnop\n";
            t += "sub" + id + ": " + g.slot() + "\n" + g.slot() + "\n";
            t += "nop | jr vi15\n" + g.slot() + "\n";
            t += "after" + id + ": " + g.slot() + "\n";
            break;
        }
    }
    t += g.slot() + " !e\n" + g.slot() + "\n";
    return t;
}

// A straight run of the forms the random programs leave out (ADD, MUL and MADD of two registers,
// ADDi, SUBbc, SUBi, ADDAbc, MINIbc, ITOF12; ISUB and IOR beside the random lower operations), on
// random registers and lanes, then the E bit.
std::string upperFormsProgram(std::uint32_t seed)
{
    Gen g(seed);
    std::string t;
    for (unsigned k = 0; k < 40; ++k) {
        std::string u;
        switch (g.r(9)) {
        case 0: u = "add" + g.dest() + " " + g.vf() + ", " + g.vf() + ", " + g.vf(); break;
        case 1: u = "mul" + g.dest() + " " + g.vf() + ", " + g.vf() + ", " + g.vf(); break;
        case 2: u = "madd" + g.dest() + " " + g.vf() + ", " + g.vf() + ", " + g.vf(); break;
        case 3: u = "addi" + g.dest() + " " + g.vf() + ", " + g.vf() + ", i"; break;
        case 4: u = "sub" + g.bc() + g.dest() + " " + g.vf() + ", " + g.vf() + ", " + g.vf(); break;
        case 5: u = "subi" + g.dest() + " " + g.vf() + ", " + g.vf() + ", i"; break;
        case 6: u = "adda" + g.bc() + g.dest() + " acc, " + g.vf() + ", " + g.vf(); break;
        case 7: u = "mini" + g.bc() + g.dest() + " " + g.vf() + ", " + g.vf() + ", " + g.vf(); break;
        default: u = "itof12" + g.dest() + " " + g.vf() + ", " + g.vf(); break;
        }
        std::string l;
        switch (g.r(6)) {
        case 0: l = "isub " + g.vi() + ", " + g.vi() + ", " + g.vi(); break;
        case 1: l = "ior " + g.vi() + ", " + g.vi() + ", " + g.vi(); break;
        default: l = g.lower(); break;
        }
        t += u + " | " + l + "\n";
    }
    return t + "nop !e\nnop\n";
}
// The one-register branch conditions on VI values below, at and above zero (-32768, -1, 0, 1), each
// skipping the slot that adds its own bit to VI10 or VI11; then DIV of the edge operands (0 by 0, -0
// by 0, -1 by 0, a NaN by 0, 1 by a denormal), each quotient added to a lane of VF25 or VF26; last,
// 2 * -FLT_MAX overflows x, and FMAND and FMOR with VI2 = -1 give results with bit 15 set (0x8080 and
// 0xFFFF), which a VI register holds zero-extended.
std::string edgeProgram()
{
    std::string t = "nop | iaddiu vi1, vi0, 0x7fff\n"
                    "nop | iaddiu vi1, vi1, 1\n"
                    "nop | isubiu vi2, vi0, 1\n"
                    "nop | iaddiu vi3, vi0, 1\n";
    std::string label;
    unsigned bit = 0;
    for (const char* condition : {"ibltz", "ibgtz", "iblez", "ibgez"})
        for (const char* reg : {"vi1", "vi2", "vi0", "vi3"}) {
            const std::string next = "c" + std::to_string(bit);
            t += label + "nop | " + condition + " " + reg + ", " + next + "\nnop\n";
            t += "nop | iaddiu " + std::string(bit < 8 ? "vi10, vi10, " : "vi11, vi11, ")
                 + std::to_string(1u << (bit % 8)) + "\n";
            label = next + ": ";
            ++bit;
        }
    return t + label + R"(subw.x vf21, vf0, vf0
        mul.x vf22, vf21, vf0
        nop | mfir.x vf24, vi2
        nop | isw.x vi3, 70(vi0)
        nop | lq.x vf23, 70(vi0)
        nop | div q, vf0x, vf0y
        addq.x vf25, vf0, q | div q, vf22x, vf0x
        addq.y vf25, vf0, q | div q, vf21x, vf0x
        addq.z vf25, vf0, q | div q, vf24x, vf0x
        addq.w vf25, vf0, q | div q, vf0w, vf23x
        addq.x vf26, vf0, q
        addw.x vf28, vf0, vf0
        add.x vf28, vf28, vf28
        mulq.x vf27, vf28, q
        nop
        nop
        nop
        nop | fmand vi4, vi2
        nop | fmor vi5, vi2
        nop !e
        nop
)";
}

// Three slots of a straight run ending in an always-taken IBEQ, then the E bit at its target.
const char* const kExample = R"(
        add.x vf14, vf20, vf0 | eatanxz p, vf3
        nop | ibeq vi0, vi0, 6
        nop | iaddiu vi5, vi0, 1
        nop
        nop
        nop
        nop
        nop
        nop !e
        nop
)";

// A subroutine whose return address is moved past the call's own return point (in BAL's delay slot):
// its JR VI15 goes to a slot no BAL returns to, where the program continues after the jump.
const char* const kForeignReturn = R"(
        nop | bal vi15, sub
        nop | iaddiu vi15, vi15, 3
        nop | iaddiu vi2, vi0, 1
        nop | b end
        nop
        nop | iaddiu vi3, vi0, 3
        nop | iaddiu vi4, vi0, 4 !e
        nop
sub:    nop | jr vi15
        nop
end:    nop !e
        nop
)";

// The lower forms the random programs leave out, in a loop whose flag tests read records four slots
// back within a block and across the loop's edge, and slots that write VF0.
const char* const kLowerForms = R"(
        nop | iaddiu vi1, vi0, 0x100
        nop | iaddiu vi2, vi0, 0x130
        nop | iaddiu vi14, vi0, 3
loop:   mul.xyzw vf4, vf1, vf2 | fmeq vi3, vi1
        clip vf3, vf5 | fceq vi1, 0x000041
        sub.xyz vf7, vf6, vf3 | lqi.xyw vf6, (vi1)
        madd.xy vf9, vf1, vf8 | fcor vi1, 0xfff000
        add.w vf10, vf9, vf6 | fmor vi4, vi2
        mulq.xyzw vf11, vf2, q | lqd.z vf8, (vi1)
        max.x vf0, vf1, vf2 | sqi.xz vf4, (vi2)
        maxi.yw vf12, vf4, i | fseq vi1, 0x0c0
        nop | sqd.yw vf7, (vi2)
        mul.w vf13, vf9, vf11 | fsand vi1, 0x0f0
        nop | fsor vi1, 0x03f
        ftoi4.xyzw vf14, vf4 | ilwr.y vi5, (vi1)
        nop | iswr.zw vi4, (vi2)
        itof0.xy vf15, vf14 | div q, vf1x, vf2y
        nop | sqrt q, vf3z
        nop | rsqrt q, vf4w, vf5x
        nop | move.y vf0, vf3
        nop | xtop vi6
        nop | xitop vi7
        nop | ersadd p, vf1
        nop | mfp.x vf16, p
        nop | eleng p, vf2
        nop | waitp
        nop | mfp.y vf16, p
        nop | erleng p, vf3
        nop | lq.w vf0, 3(vi0)
        nop | eatanxz p, vf4
        nop | mfp.z vf16, p
        nop | esum p, vf5
        nop | esqrt p, vf6x
        nop | mfp.w vf17, p
        nop | ersqrt p, vf7y
        nop | ercpr p, vf8z
        nop | mfp.x vf17, p
        nop | esin p, vf9w
        nop | eatan p, vf10x
        nop | mfp.y vf17, p
        nop | eexp p, vf11y
        nop | mfp.z vf17, p
        nop | fsset 0x3f000
        nop | fcset 0x123456
        nop | isubiu vi14, vi14, 1
        nop | ibne vi14, vi0, loop
        nop | fmeq vi8, vi3
        nop | fcget vi9
        nop | waitq !e
        nop
)";

// A JR in the first slot, through VI15 set to slot 34 before the call (corpusSetup, seed 1004): from
// start 0 it lands on the E bit of slot 34, from start 0x100 (slot 32) on the one of its slot 2.
const char* const kJumpAtEntry = R"(
        nop | jr vi15
        nop | iaddiu vi2, vi0, 7
        nop | iaddiu vi3, vi0, 1 !e
        nop
        mul.xy vf1, vf2, vf3
        nop
        nop
        mul.xy vf4, vf5, vf6
        nop
        nop
        mul.xy vf7, vf8, vf9
        nop
        nop
        mul.xy vf10, vf11, vf12
        nop
        nop
        mul.xy vf13, vf14, vf15
        nop
        nop
        mul.xy vf16, vf17, vf18
        nop
        nop
        mul.xy vf19, vf20, vf4
        nop
        nop
        mul.xy vf2, vf4, vf7
        nop
        nop
        mul.xy vf5, vf7, vf10
        nop
        nop
        mul.xy vf8, vf10, vf13
        nop
        nop
        nop | iaddiu vi4, vi0, 2 !e
        nop
)";

// Slots that write VF0 from either half, each followed by a slot that reads it; the last writer is a
// branch's delay slot, so the next block reads what the previous one left in VF0.
const char* const kVf0Writes = R"(
        max.x vf0, vf1, vf2
        add.xyzw vf18, vf0, vf1
        itof0.y vf0, vf3 | iaddiu vi1, vi0, 5
        nop | move.xyzw vf19, vf0
        nop | lq.w vf0, 3(vi0)
        nop | mr32.xyzw vf20, vf0
        nop | mfir.x vf0, vi1
        nop | b next
        mul.xyzw vf0, vf1, vf2
next:   add.xyzw vf21, vf0, vf1 | sq vf0, 70(vi0)
        nop !e
        nop
)";

// The E bit on a taken branch: after the delay slot the program stops at the branch target.
const char* const kEndOnBranch = R"(
        nop | iaddiu vi1, vi0, 1
        nop | b done !e
        nop | iaddiu vi2, vi0, 2
        nop | iaddiu vi3, vi0, 3
done:   nop | iaddiu vi4, vi0, 4
        nop
)";

// Registers made finite by clamped results, then overwritten with infinities and NaNs (quadword 50
// holds +inf, -inf and two NaNs, corpusSetup seed 1007) by every kind of writer, then read by
// operations whose answer depends on their operands' clamp (inf * 0, inf - inf, a NaN).
const char* const kClampAfterWrites = R"(
        add.xyzw vf1, vf0, vf0 | isubiu vi1, vi0, 1
        add.xyzw vf2, vf0, vf0 | lq.xyzw vf1, 50(vi0)
        mul.xyzw vf3, vf1, vf0
        max.xyzw vf2, vf1, vf1
        sub.xyzw vf4, vf2, vf2
        add.xyzw vf5, vf0, vf0
        nop | move.xyzw vf5, vf1
        mul.xyzw vf6, vf5, vf0
        add.xyzw vf7, vf0, vf0
        abs.xyzw vf7, vf1
        mul.xyzw vf8, vf7, vf0
        add.xyzw vf9, vf0, vf0
        nop | mfir.xyzw vf9, vi1
        mul.xyzw vf10, vf9, vf0
        add.xyzw vf11, vf0, vf0
        ftoi0.xyzw vf11, vf1
        mul.xyzw vf12, vf11, vf0
        add.xyzw vf13, vf0, vf0
        nop | mr32.xyzw vf13, vf1
        mul.xyzw vf14, vf13, vf0
        add.xyzw vf15, vf0, vf0
        nop | lq.y vf15, 50(vi0)
        mul.xy vf16, vf15, vf0
        mulx.xyzw vf17, vf0, vf15
        muly.xyzw vf18, vf0, vf15
        add.xyzw vf19, vf0, vf0 | iaddiu vi2, vi0, 50
        nop | lqi.xyzw vf19, (vi2)
        sub.xyzw vf20, vf19, vf19 | mfp.xyzw vf21, p
        add.xyzw vf22, vf0, vf0
        mulax.xyzw acc, vf1, vf0
        madd.xyzw vf23, vf22, vf0 !e
        nop
)";

// The same kind of overwrites where the knowledge must end: at a loop's head (the second pass reads
// what the end of the first left), in one slot whose two halves write one register, and through
// MINI, LQD and MFP of an infinite P. Quadword 50 as for the previous program (seed 1008).
const char* const kClampAcrossLabels = R"(
        nop | iaddiu vi13, vi0, 0x200
        add.xyzw vf1, vf0, vf0 | iaddiu vi14, vi0, 2
loop:   mul.xyzw vf2, vf1, vf0 | iaddiu vi3, vi0, 51
        add.xyzw vf4, vf0, vf0 | lq.xyzw vf4, 50(vi0)
        mul.xyzw vf5, vf4, vf0
        add.xyzw vf6, vf0, vf0
        mini.xyzw vf6, vf4, vf4
        mul.xyzw vf7, vf6, vf0
        add.xyzw vf8, vf0, vf0 | lqd.xyzw vf8, (vi3)
        mul.xyzw vf9, vf8, vf0
        add.xyzw vf10, vf0, vf0 | esqrt p, vf4x
        nop | mfp.xyzw vf10, p
        mul.xyzw vf11, vf10, vf0
        add.xyzw vf12, vf0, vf0 | xgkick vi13
        sub.xyzw vf13, vf12, vf12 | lq.xyzw vf1, 50(vi0)
        nop | isubiu vi14, vi14, 1
        nop | ibne vi14, vi0, loop
        nop
        mul.xyzw vf14, vf1, vf0 !e
        nop
)";

// A loop whose head is the program's first slot and whose body calls a subroutine: where the loop
// starts, on the first pass, VF1 holds the infinities and NaNs it was entered with (corpusSetup, seed
// 1009), although the loop's back edge leaves it finite; and the subroutine loads them again from
// quadword 50 before it returns, although the call site left VF1 finite.
const char* const kClampAtEntryAndReturn = R"(
top:    mul.xyzw vf2, vf1, vf0 | iaddiu vi14, vi14, 1
        sub.xyzw vf3, vf1, vf1 | iaddiu vi2, vi0, 2
        add.xyzw vf1, vf0, vf0 | bal vi15, sub
        nop
        mul.xyzw vf4, vf1, vf0
        sub.xyzw vf5, vf1, vf1 | ibne vi14, vi2, top
        add.xyzw vf1, vf0, vf0
        nop !e
        nop
sub:    nop | lq.xyzw vf1, 50(vi0)
        nop | jr vi15
        nop
)";

// Status tests four slots after an FSSET, which changes the status of the records after its own: in
// one block, across a loop's back edge and across the block boundary after the loop's branch.
const char* const kStatusAfterSet = R"(
        nop | iaddiu vi14, vi0, 2
loop:   nop | fsand vi1, 0xfff
        nop | iadd vi5, vi5, vi1
        nop | fsset 0x3f000
        nop | isubiu vi14, vi14, 1
        nop
        nop | fsset 0
        nop | fsand vi1, 0xfff
        nop | ibne vi14, vi0, loop
        nop | iadd vi6, vi6, vi1
        nop | fsand vi1, 0xfff
        nop | iadd vi7, vi7, vi1 !e
        nop
)";

// Clip reads four slots after an FCSET in a program with no CLIP, which changes the clip of the
// records after its own: in one block and across the block boundary after a branch whose delay slot
// sets it again.
const char* const kClipAfterSet = R"(
        nop | fcset 0x123456
        nop | iaddiu vi14, vi0, 1
        nop
        nop | fcset 0xabc
        nop | fcget vi1
        nop | fcget vi2
        nop | ibeq vi0, vi0, next
        nop | fcset 0x777
next:   nop | fcget vi3
        nop | fcget vi4
        nop | fcget vi5
        nop | fcget vi6 !e
        nop | fcget vi7
)";

} // namespace

const std::vector<CorpusProgram>& corpus()
{
    static const std::vector<CorpusProgram> programs = [] {
        std::vector<CorpusProgram> v;
        const std::string transform = transformAndKickProgram(24, 300, 400);
        v.push_back({"transform", transform, assemble(transform), 1000});
        v.push_back({"example", kExample, assemble(kExample), 1001});
        v.push_back({"foreign-return", kForeignReturn, assemble(kForeignReturn), 1002});
        for (std::uint32_t seed = 1; seed <= 24; ++seed) {
            const std::string text = randomProgram(seed);
            v.push_back({"random" + std::to_string(seed), text, assemble(text), seed});
        }
        v.push_back({"lower-forms", kLowerForms, assemble(kLowerForms), 1003});
        v.push_back({"jump-at-entry", kJumpAtEntry, assemble(kJumpAtEntry), 1004});
        v.push_back({"vf0-writes", kVf0Writes, assemble(kVf0Writes), 1005});
        v.push_back({"end-on-branch", kEndOnBranch, assemble(kEndOnBranch), 1006});
        v.push_back({"clamp-after-writes", kClampAfterWrites, assemble(kClampAfterWrites), 1007});
        v.push_back({"clamp-across-labels", kClampAcrossLabels, assemble(kClampAcrossLabels), 1008});
        v.push_back({"clamp-at-entry-and-return", kClampAtEntryAndReturn, assemble(kClampAtEntryAndReturn), 1009});
        v.push_back({"status-after-set", kStatusAfterSet, assemble(kStatusAfterSet), 1010});
        const std::string upperForms = upperFormsProgram(1011);
        v.push_back({"upper-forms", upperForms, assemble(upperForms), 1011});
        const std::string edges = edgeProgram();
        v.push_back({"branch-and-divide-edges", edges, assemble(edges), 1012});
        v.push_back({"clip-after-set", kClipAfterSet, assemble(kClipAfterSet), 1013});
        return v;
    }();
    return programs;
}

void corpusSetup(std::uint32_t seed, VU1State& state, std::uint8_t* data, std::uint32_t dataSize)
{
    std::mt19937 rng(seed * 7919u);
    auto value = [&]() -> std::uint32_t {
        if (rng() % 3 == 0)
            return kValues[rng() % 16];
        const std::uint32_t exp = 110 + static_cast<std::uint32_t>(rng() % 40);
        return (static_cast<std::uint32_t>(rng()) & 0x80000000u) | (exp << 23)
               | (static_cast<std::uint32_t>(rng()) & 0x7FFFFFu);
    };
    state = VU1State{};
    for (unsigned r = 1; r < 32; ++r)
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t b = value();
            std::memcpy(reinterpret_cast<unsigned char*>(&state.vf[r]) + 4 * k, &b, 4);
        }
    for (unsigned r = 1; r < 13; ++r)
        state.vi[r] = static_cast<std::int16_t>(rng());
    state.i = value();
    if (seed == 1004)
        state.vi[15] = 34; // the jump-at-entry program's JR target, slot 34
    for (std::uint32_t at = 0; at + 4 <= dataSize; at += 4) {
        const std::uint32_t b = value();
        std::memcpy(data + at, &b, 4);
    }
    // Integer vertices and a matrix for the transform; GIF tags at quadwords 0x200 and 400.
    for (std::uint32_t v = 0; v < 24; ++v) {
        const std::int32_t xyz[4] = {static_cast<std::int32_t>(rng() % 200) - 100,
                                     static_cast<std::int32_t>(rng() % 200) - 100,
                                     static_cast<std::int32_t>(rng() % 200) - 100, 0};
        std::memcpy(data + 16 * v, xyz, 16);
    }
    const float columns[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 2}};
    std::memcpy(data + 300 * 16, columns, sizeof columns);
    const std::uint64_t tag[2] = {24 | (1ull << 15) | (1ull << 60), 0x5};
    std::memcpy(data + 400 * 16, tag, 16);
    const std::uint64_t tag2[2] = {2 | (1ull << 15) | (1ull << 60), 0x5};
    std::memcpy(data + 0x200 * 16, tag2, 16);
    if (seed == 1007 || seed == 1008 || seed == 1009) {
        const std::uint32_t specials[4] = {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00001u};
        std::memcpy(data + 50 * 16, specials, 16);
        if (seed == 1009)
            std::memcpy(&state.vf[1], specials, 16);
    }
    // ACC as a run may find it (drawn last, so the values above stay as they were).
    for (int k = 0; k < 4; ++k) {
        const std::uint32_t b = value();
        std::memcpy(reinterpret_cast<unsigned char*>(&state.acc) + 4 * k, &b, 4);
    }
}

} // namespace vutest
