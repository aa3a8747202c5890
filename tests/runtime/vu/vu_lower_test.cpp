// Lower operations, the divide unit, the elementary functions, branches and XGKICK.
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <random>

#include "platform/fp_control.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/vu/ps2_vu_efu.h"
#include "vu_machine.h"

using namespace vutest;

namespace {

// The largest finite float, as bits. Dividing by zero is expected to give this value with a sign
// and not an infinity, and expected registers are compared as bit patterns throughout.
constexpr std::uint32_t kFltMax = 0x7F7FFFFF;

// Compares word by word, so a failure names the byte offset of the field that differs. Bits are
// compared and not floats: -0 differs from +0, and a NaN equals itself. The loop relies on the
// state's size being a multiple of 4.
void expectState(const VU1State& actual, const VU1State& expected)
{
    const auto* a = reinterpret_cast<const std::uint8_t*>(&actual);
    const auto* e = reinterpret_cast<const std::uint8_t*>(&expected);
    for (std::size_t k = 0; k < sizeof(VU1State); k += 4) {
        std::uint32_t x, y;
        std::memcpy(&x, a + k, 4);
        std::memcpy(&y, e + k, 4);
        EXPECT_EQ(x, y) << "state word at byte " << k;
    }
}

// Reads through memcpy, since the memory is a byte array. The byte offset must leave four bytes
// before the end.
std::uint32_t dataWord(const VuMachine& m, std::uint32_t byte)
{
    std::uint32_t v;
    std::memcpy(&v, m.data.data() + byte, 4);
    return v;
}

// A case lists just the changes it expects. The expected state is a copy taken after setup, so a
// register or flag that an instruction touches by mistake fails without being named. slots serves
// as the budget and gives the final pc, so these programs must run straight through. setup and
// checkData may be null, but expect may not.
struct LowerCase {
    const char* name;
    const char* program;
    std::uint32_t slots;
    std::function<void(VuMachine&)> setup;
    std::function<void(VU1State&)> expect;
    std::function<void(const VuMachine&)> checkData;
};

void runCases(const std::vector<LowerCase>& cases)
{
    for (const LowerCase& c : cases) {
        SCOPED_TRACE(c.name);
        VuMachine m;
        m.load(c.program);
        if (c.setup)
            c.setup(m);
        // Taken after setup and before the run, so the inputs set by the case count as unchanged.
        VU1State expected = m.vu->state;
        expected.pc = c.slots * 8;
        c.expect(expected);
        m.execute(0, c.slots);
        expectState(m.vu->state, expected);
        if (c.checkData)
            c.checkData(m);
    }
}

} // namespace

TEST(VuLower, EdgeCasesBitForBit)
{
    runCases({
        {"IADDIU above 0x7FFF stores a negative VI", "nop | iaddiu vi1, vi2, 1", 1,
         [](VuMachine& m) { m.vu->state.vi[2] = 0x7FFF; }, [](VU1State& s) { s.vi[1] = -32768; }, nullptr},
        {"ISW of 0xFFFF writes 0x0000FFFF, ILW of it reads -1", "nop | isw.xz vi1, 2(vi0)\nnop | ilw.z vi3, 2(vi0)", 2,
         [](VuMachine& m) { m.vu->state.vi[1] = -1; }, [](VU1State& s) { s.vi[3] = -1; },
         [](const VuMachine& m) {
             // Offset 2 from vi0 is quad 2, byte 32. The mask xz writes bytes 32 and 40, so y and
             // w at 36 and 44 must still be zero.
             EXPECT_EQ(dataWord(m, 32), 0x0000FFFFu);
             EXPECT_EQ(dataWord(m, 36), 0u);
             EXPECT_EQ(dataWord(m, 40), 0x0000FFFFu);
             EXPECT_EQ(dataWord(m, 44), 0u);
         }},
        {"LQI with is 0 loads from 0 and leaves VI0", "nop | lqi.xyw vf1, (vi0)", 1,
         [](VuMachine& m) {
             // Four distinct values in quad 0, so that a lane loaded from the wrong place is
             // noticed.
             const float v[4] = {1, 2, 3, 4};
             std::memcpy(m.data.data(), v, 16);
         },
         [](VU1State& s) {
             // z is not in the mask and keeps its 0. vi0 is left out of the changes, so an
             // increment that reached it would fail the comparison.
             s.vf[1] = VU1Vector{1, 2, 0, 4};
         },
         nullptr},
        {"SQD decrements then stores; LQD decrements then loads", "nop | sqd.xyzw vf2, (vi1)\nnop | lqd.x vf3, (vi1)",
         2,
         [](VuMachine& m) {
             // SQD lowers vi1 from 5 to 4 and stores at quad 4, whose w lane is byte 76. LQD
             // lowers it to 3 and loads quad 3.
             m.vu->state.vi[1] = 5;
             m.setVf(2, 7, 8, 9, 10);
         },
         [](VU1State& s) {
             s.vi[1] = 3;
             s.vf[3].x = 0; // quad 3 is still empty
         },
         [](const VuMachine& m) { EXPECT_EQ(dataWord(m, 4 * 16 + 12), bits(10.0f)); }},
        {"IAND and IOR keep all 32 bits; ISUB wraps to 16",
         "nop | iand vi3, vi1, vi2\nnop | ior vi4, vi1, vi2\nnop | isub vi5, vi0, vi6", 3,
         [](VuMachine& m) {
             // 0x12345678 AND 0xFFFF00FF is 0x12340078, and OR gives 0xFFFF56FF, upper halves
             // included. 0 - (-32768) is 32768, which wraps back to -32768 in 16 bits.
             m.vu->state.vi[1] = 0x12345678;
             m.vu->state.vi[2] = static_cast<std::int32_t>(0xFFFF00FFu);
             m.vu->state.vi[6] = -32768;
         },
         [](VU1State& s) {
             s.vi[3] = 0x12340078;
             s.vi[4] = static_cast<std::int32_t>(0xFFFF56FFu);
             s.vi[5] = -32768;
         },
         nullptr},
        {"MTIR, MFIR, MR32, MOVE, MFP, XTOP, XITOP", R"(
            nop | mtir vi1, vf1w
            nop | mfir.yw vf2, vi1
            nop | mr32.xyzw vf3, vf1
            nop | move.z vf4, vf1
            nop | mfp.x vf5, p
            nop | xtop vi6
            nop | xitop vi7)",
         7,
         [](VuMachine& m) {
             // Bit 15 of the low half is set, so the moves between register files must show their
             // sign extension.
             const std::uint32_t w = 0x4321ABCD;
             m.vu->state.vf[1] = VU1Vector{1, 2, 3, flt(w)};
             m.vu->state.p = 6.5f;
             m.top = 0x3F0;
             m.itop = 0x123;
         },
         [](VU1State& s) {
             // MTIR keeps the low 16 bits, 0xABCD, with their sign. MFIR then writes them as
             // 0xFFFFABCD, so the upper half 0x4321 does not come back.
             s.vi[1] = static_cast<std::int16_t>(0xABCD);
             s.vf[2].y = flt(0xFFFFABCD);
             s.vf[2].w = flt(0xFFFFABCD);
             // MR32 rotates the lanes by one: x takes y, y takes z, z takes w and w takes x. The w
             // pattern moves as bits.
             s.vf[3] = VU1Vector{2, 3, flt(0x4321ABCD), 1};
             s.vf[4].z = 3;
             s.vf[5].x = 6.5f;
             s.vi[6] = 0x3F0;
             s.vi[7] = 0x123;
             // execute also leaves top and itop in the state, so they belong to the expected
             // changes alongside the two registers.
             s.top = 0x3F0;
             s.itop = 0x123;
         },
         nullptr},
        {"DIV 1/0, -1/0 and 0/0",
         "nop | div q, vf1x, vf2x\nmulq.x vf3, vf0, q\nnop | div q, vf1y, vf2x\naddq.x vf4, vf0, q\nnop | div q, vf1z, vf2w",
         5,
         [](VuMachine& m) {
             m.setVf(1, 1, -1, 0, 0);
             m.setVf(2, 0, 0, 0, flt(0x80000000));
         },
         [](VU1State& s) {
             // The first quotient is the positive limit, and 0 times it is 0. The second is the
             // negative limit, which the addition to 0 copies into vf4.x and which sets the sign
             // flag of x, 0x80. The last DIV has no operation after it, so its result is read from
             // Q, positive in spite of the -0 divisor.
             s.vf[3].x = 0; // 0 x FLT_MAX
             s.vf[4].x = flt(0xFF7FFFFF);
             s.q = flt(kFltMax); // 0 / -0
             s.mac = 0x0080;
         },
         nullptr},
        {"FSSET with bits 12-17 clear empties status; FSSET sets bits 6-11", "nop | fsset 0\nnop | fsset 0x15000", 2,
         [](VuMachine& m) { m.vu->state.status = 0xFFF; }, [](VU1State& s) { s.status = 0x540; }, nullptr},
        {"FSAND reads status four slots back",
         "nop | fsset 0x3f000\nnop\nnop\nnop\nnop | fsand vi1, 0x0c1\nnop | fsand vi1, 0x0c1", 6, nullptr,
         [](VU1State& s) {
             // FSSET moves bits 12-17 down to 6-11, so 0x3F000 becomes 0xFC0, and 0xFC0 AND 0x0C1
             // is 0x0C0. The second FSAND overwrites the first one's result.
             s.status = 0xFC0;
             s.vi[1] = 0xC0;
         },
         nullptr},
        {"FSEQ", "nop | fsset 0x3f000\nnop\nnop\nnop\nnop | fseq vi1, 0x000\nnop | fseq vi1, 0xfc0", 7, nullptr,
         [](VU1State& s) {
             // Comparing with 0x000 gives 0; the later comparison with 0xFC0 matches and leaves 1
             // in vi1.
             s.status = 0xFC0;
             s.vi[1] = 1;
         },
         nullptr},
        {"FSOR", "nop | fsset 0x3f000\nnop\nnop\nnop\nnop\nnop | fsor vi1, 0x03f", 6, nullptr,
         [](VU1State& s) {
             // 0xFC0 OR 0x03F is 0xFFF. All twelve status bits are set, which is what makes FSOR
             // give 1.
             s.status = 0xFC0;
             s.vi[1] = 1;
         },
         nullptr},
        {"FMAND right after a MUL reads the MAC of four slots back", R"(
            sub.x vf2, vf0, vf1
            sub.y vf2, vf0, vf1
            nop
            nop
            nop | fmand vi2, vi3
            sub.z vf2, vf0, vf1 | fmand vi4, vi3
            nop | fmand vi5, vi3)",
         7,
         [](VuMachine& m) {
             // Each SUB produces -1 in a different lane, so its sign flag tells which slot's MAC
             // was read: 0x80 for x, 0x40 for y, 0x20 for z. The starting MAC, 0x1234, would show
             // a read from too far back.
             m.setVf(1, 1, 1, 1, 1);
             m.vu->state.vi[3] = -1;
             m.vu->state.mac = 0x1234;
         },
         [](VU1State& s) {
             s.vf[2] = VU1Vector{-1, -1, -1, 0};
             s.mac = 0x0020;
             s.vi[2] = 0x0080; // after slot 0
             s.vi[4] = 0x0040; // after slot 1: the slot's own SUB is not yet visible
             s.vi[5] = 0x0040; // after slot 2
         },
         nullptr},
        {"FMAND and FMOR store their 16-bit result zero-extended, whatever bit 15 holds",
         "nop | fmand vi2, vi3\nnop | fmor vi4, vi5", 2,
         [](VuMachine& m) {
             // 0x8421 AND 0xFFFF stays 0x8421, and OR with 0x8002 gives 0x8423. Both have bit 15
             // set, so sign extension would turn them negative.
             m.vu->state.mac = 0x8421; // the flag ring starts with it
             m.vu->state.vi[3] = -1;
             m.vu->state.vi[5] = static_cast<std::int16_t>(0x8002);
         },
         [](VU1State& s) {
             s.vi[2] = 0x8421;
             s.vi[4] = 0x8423;
         },
         nullptr},
        {"FCAND, FCEQ, FCOR, FCGET, FCSET", R"(
            nop | fcset 0x00a5c3
            nop
            nop
            nop
            nop
            nop | fcand vi1, 0x000040
            nop | fcget vi2
            nop | fcor vi1, 0xff5a3c)",
         8, nullptr,
         [](VU1State& s) {
             // 0x00A5C3 shares bit 0x40 with FCAND's mask, giving 1. FCGET takes the low 12 bits,
             // 0x5C3. FCOR fills all 24 bits, so it writes 1 over the earlier 1.
             s.clip = 0x00A5C3;
             s.vi[1] = 1;
             s.vi[2] = 0x5C3;
         },
         nullptr},
        {"ESQRT of -4, ERCPR of 0, EATAN of 1.0 in ratio mode, ESUM, ESADD", R"(
            nop | esqrt p, vf1x
            mul.x vf2, vf0, vf0 | ercpr p, vf1y
            nop | mfp.x vf3, p
            nop | eatan p, vf1z
            nop | mfp.y vf3, p
            nop | esum p, vf4
            nop | mfp.z vf3, p
            nop | esadd p, vf4)",
         8,
         [](VuMachine& m) {
             // ERCPR overwrites P before an MFP reads it, so the ESQRT result does not show here;
             // the next test checks it. ESUM adds 1 + 2 + 3 + 4 = 10, while ESADD gives 1 + 4 + 9
             // = 14 without w.
             m.setVf(1, -4.0f, 0.0f, 1.0f, 0);
             m.setVf(4, 1, 2, 3, 4);
         },
         [](VU1State& s) {
             s.vf[3] = VU1Vector{flt(kFltMax), 0.7853982f, 10.0f, 0};
             s.p = 14.0f;
             s.mac = 0x8; // x of vf0 * vf0 is 0
         },
         nullptr},
    });
}

TEST(VuLower, ESqrtOfNegativeGivesItself)
{
    VuMachine m;
    m.load("nop | esqrt p, vf1x");
    m.setVf(1, -4.0f, 0, 0, 0);
    m.execute(0, 1);
    EXPECT_EQ(bits(m.vu->state.p), bits(-4.0f));
}

TEST(VuLower, DivideExactModeSetsStatusBits)
{
    // The switches are read once and kept for the process, so this has to come before the first
    // use of the settings. If another test was first, the check below skips this one.
    setSwitch("JXO_VU_DIV_EXACT", "1");
    if (!jxo::vu::settings().divExact)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    VuMachine m;
    m.load("nop | div q, vf1x, vf2x\nnop | fsand vi1, 0\nnop | div q, vf1y, vf2x");
    m.setVf(1, 0, -1, 0, 0);
    m.vu->state.vf[2].x = flt(0x00000003); // a denormal divisor counts as 0
    m.execute(0, 1);
    // 0 divided by something that counts as 0 sets 0x10, while -1 by the same divisor sets 0x20
    // below. The second DIV also clears the first one's bit, or the status would be 0x30.
    EXPECT_EQ(m.vu->state.status, 0x10u);
    EXPECT_EQ(bits(m.vu->state.q), 0x7F7FFFFFu);
    // Byte 16 is slot 2, the second DIV; the FSAND in slot 1 is passed over.
    m.vu->state.pc = 16;
    m.run(1);
    EXPECT_EQ(m.vu->state.status, 0x20u);
    EXPECT_EQ(bits(m.vu->state.q), 0xFF7FFFFFu);
}

TEST(VuLower, FlagTestsReadTheLiveFlagsWithThePipelineOff)
{
    setSwitch("JXO_VU_FLAG_PIPELINE", "0");
    if (jxo::vu::settings().flagPipeline)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    VuMachine m;
    m.load(R"(
        sub.x vf2, vf0, vf1 | fmand vi2, vi3
        nop | fsset 0x3f000
        nop | fsand vi1, 0x0c1
        nop | fcset 0x00a5c3
        nop | fcget vi4)");
    m.setVf(1, 1, 1, 1, 1);
    m.vu->state.vi[3] = -1;
    m.vu->state.mac = 0x1234;
    m.execute(0, 5);
    // With the pipeline on, this FMAND would see 0x1234 from the start of the run. FSAND and FCGET
    // likewise read what the slot just before them set: 0xFC0 AND 0x0C1 is 0xC0, and the low 12
    // bits of 0xA5C3 are 0x5C3.
    EXPECT_EQ(m.vu->state.vi[2], 0x0080); // the same slot's SUB: x negative
    EXPECT_EQ(m.vu->state.vi[1], 0x00C0);
    EXPECT_EQ(m.vu->state.vi[4], 0x05C3);
}

TEST(VuLower, QLatencyDeliversSevenSlotsLater)
{
    setSwitch("JXO_VU_Q_LATENCY", "1");
    if (!jxo::vu::settings().qLatency)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    VuMachine m;
    // DIV sits in slot 0 and ADDQ in slots 1 to 7, each writing its own register vf11 to vf17. The
    // registers thus record what Q held slot by slot.
    std::string text = "nop | div q, vf1x, vf2x\n";
    for (int k = 1; k <= 7; ++k)
        text += "addq.x vf" + std::to_string(10 + k) + ", vf0, q\n";
    m.load(text);
    m.setVf(1, 1, 0, 0, 0);
    m.setVf(2, 4, 0, 0, 0);
    // An old value unlike the quotient 1 / 4, so that slots 1 to 6 can be seen to read Q from
    // before the DIV.
    m.vu->state.q = 3.0f;
    m.execute(0, 8);
    for (int k = 1; k <= 6; ++k)
        EXPECT_EQ(m.vu->state.vf[10 + k].x, 3.0f) << "slot " << k;
    EXPECT_EQ(m.vu->state.vf[17].x, 0.25f);
    // A run ending on the budget commits a pending result; RSQRT waits 13 slots, WAITQ commits at once.
    VuMachine r;
    r.load("nop | rsqrt q, vf1x, vf2x\nnop\nnop | waitq\naddq.x vf3, vf0, q");
    r.setVf(1, 1, 0, 0, 0);
    r.setVf(2, 4, 0, 0, 0);
    r.execute(0, 2);
    EXPECT_EQ(r.vu->state.q, 0.5f);
    // Spoils Q between the runs. Without WAITQ's commit, the ADDQ two slots after RSQRT would read
    // 9 and not 1 / sqrt(4) = 0.5.
    r.vu->state.q = 9.0f;
    r.execute(0, 4);
    EXPECT_EQ(r.vu->state.vf[3].x, 0.5f);
}

TEST(VuBranch, TakenBranchGoesToItsTargetAfterTheDelaySlot)
{
    VuMachine m;
    m.load(R"(
              nop | b target
              addw.x vf1, vf1, vf0
              addw.y vf1, vf1, vf0
      target: addw.z vf1, vf1, vf0
    )");
    // Each instruction adds 1 to a lane of its own, so the lanes show which slots ran. Three slots
    // cover the branch, its delay slot and the target at byte 24, which leaves pc at 32.
    m.execute(0, 3);
    EXPECT_EQ(m.vu->state.vf[1].x, 1.0f);
    EXPECT_EQ(m.vu->state.vf[1].y, 0.0f);
    EXPECT_EQ(m.vu->state.vf[1].z, 1.0f);
    EXPECT_EQ(m.vu->state.pc, 32u);
}

TEST(VuBranch, BranchInTheDelaySlotOfAnother)
{
    VuMachine m;
    m.load(R"(
              nop | b a
              nop | b b
              addw.w vf1, vf1, vf0
      a:      addw.x vf1, vf1, vf0
              addw.y vf1, vf1, vf0
      b:      addw.z vf1, vf1, vf0
    )");
    // The slots run are 0, 1, 3 and 5. The second branch stands in the first one's delay slot, so
    // the first instruction at a becomes the second branch's delay slot, and control then goes to
    // b. The w lane shows that slot 2 is skipped.
    m.execute(0, 4);
    EXPECT_EQ(m.vu->state.vf[1].x, 1.0f);
    EXPECT_EQ(m.vu->state.vf[1].y, 0.0f);
    EXPECT_EQ(m.vu->state.vf[1].z, 1.0f);
    EXPECT_EQ(m.vu->state.vf[1].w, 0.0f);
    EXPECT_EQ(m.vu->state.pc, 48u);
}

TEST(VuBranch, BalLinksRelativeToItsOwnAddress)
{
    VuMachine m;
    m.load("nop | bal vi15, 3\nnop", 0x100);
    m.execute(0x100, 2);
    // The link is a slot number: 0x100 / 8 + 2 = 34 = 0x22, the slot after the delay slot. The
    // target counts from the slot after the branch.
    EXPECT_EQ(m.vu->state.vi[15], 0x22);
    EXPECT_EQ(m.vu->state.pc, 0x100u + 8 + 3 * 8);
}

TEST(VuBranch, JumpPastVu0CodeMemoryEndsTheRun)
{
    VuMachine m(4096, true);
    m.load("nop | jalr vi15, vi1\naddw.x vf1, vf1, vf0");
    m.vu->state.vi[1] = 0x1200; // (0x1200 & 0x7FF) x 8 = 0x1000
    m.execute(0, 100);
    // 0x1000 is the first address past the 4 KiB, and pc keeps it without wrapping. The delay slot
    // still runs and the link is still written, so two slots count although the budget was 100.
    EXPECT_EQ(m.vu->state.pc, 0x1000u);
    EXPECT_EQ(m.vu->state.vi[15], 2);
    EXPECT_EQ(m.vu->state.vf[1].x, 1.0f);
    EXPECT_EQ(m.vu->interpretedSlots, 2u);
    m.vu->state.vi[1] = 0x7FF; // JR to 0x3FF8 on a 4 KiB code memory
    m.load("nop | jr vi1\nnop");
    m.execute(0, 100);
    EXPECT_EQ(m.vu->state.pc, 0x3FF8u);
    // The counter runs on over both calls: two slots from JALR and two from JR.
    EXPECT_EQ(m.vu->interpretedSlots, 4u);
}

TEST(VuBranch, BudgetEndingAfterABranchDropsItUnlessKept)
{
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "dropped");
        VuMachine m;
        m.load(R"(
                  nop | b target
                  addw.x vf1, vf1, vf0
                  addw.y vf1, vf1, vf0
          target: addw.z vf1, vf1, vf0
        )");
        // A budget of 1 ends between the branch and its delay slot. The branch then lives only in
        // the state, as a pending mark and a target.
        m.execute(0, 1);
        EXPECT_EQ(m.vu->state.branchPending, 1);
        EXPECT_EQ(m.vu->state.branchTarget, 24u);
        // With the mark kept, the next two slots are the delay slot and the target, setting x and
        // z. Without it the run falls through, setting x and y.
        m.vu->keepBranch = keep ? 1 : 0;
        m.run(2);
        EXPECT_EQ(m.vu->state.vf[1].x, 1.0f);
        EXPECT_EQ(m.vu->state.vf[1].y, keep ? 0.0f : 1.0f);
        EXPECT_EQ(m.vu->state.vf[1].z, keep ? 1.0f : 0.0f);
    }
}

TEST(VuBranch, ConditionsReadTheLow16Bits)
{
    struct Case {
        const char* op;
        std::int32_t a, b;
        bool taken;
    };
    // The upper halves hold values that would turn the result if they were read. 0x00018000 is
    // -32768 in its low 16 bits and so not above zero, while -32769 is 0xFFFF7FFF, whose low half
    // is 32767.
    const Case cases[] = {
        {"ibeq vi1, vi2, t", 0x00010005, 5, true},  {"ibeq vi1, vi2, t", 5, 6, false},
        {"ibne vi1, vi2, t", 0x00010005, 5, false}, {"ibne vi1, vi2, t", -1, 0xFFFF, false},
        {"ibltz vi2, t", 0, 0x8000, true},          {"ibltz vi2, t", 0, 0x00017FFF, false},
        {"ibgtz vi2, t", 0, 0x00018000, false},     {"ibgtz vi2, t", 0, 0x00010001, true},
        {"iblez vi2, t", 0, 0x00010000, true},      {"iblez vi2, t", 0, 1, false},
        {"ibgez vi2, t", 0, -32769, true},          {"ibgez vi2, t", 0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        VuMachine m;
        // The target is slot 3 and not slot 2, because a branch to the slot after its delay slot
        // would end at the same pc taken or not.
        m.load(std::string("nop | ") + c.op + "\nnop\nnop\nt: nop");
        m.vu->state.vi[1] = c.a;
        m.vu->state.vi[2] = c.b;
        m.execute(0, 2);
        EXPECT_EQ(m.vu->state.pc, c.taken ? 24u : 16u);
    }
}

// ---- elementary functions against a second reading of their series ----

namespace ref {

// Turns a denormal into a zero of the same sign: 0x807FFFFF becomes 0x80000000. Other values, NaNs
// included, pass unchanged.
float flush(float v)
{
    std::uint32_t b = bits(v);
    if ((b & 0x7F800000u) == 0)
        b &= 0x80000000u;
    return flt(b);
}

// The series name their left operand; of two NaNs the left one is returned (quieted), one NaN wins.
template <typename T>
T leftSum(T a, T b)
{
    // Adding 0 quiets the NaN and keeps its payload. A plain a + b could return either operand's
    // NaN, as the compiler may swap the operands, and the test compares payloads too.
    if (std::isnan(a))
        return a + T(0);
    if (std::isnan(b))
        return b + T(0);
    return a + b;
}

float ratio(float a, float b)
{
    const float c[8] = {0.99999934f,  0.19946536f,   -0.13908534f, 0.09642004f,
                        -0.33329856f, -0.055909887f, 0.02186123f,  -0.004054058f};
    // The series runs on (a - b) / (a + b) and adds a quarter of pi at the end. Equal inputs give
    // 0 here, so the result is 0.7853982 exactly, which the test checks for 1 and 1.
    const float t = (a - b) / (a + b);
    float power = t;
    float sum = t * c[0];
    for (int k = 1; k < 8; ++k) {
        // Two separate multiplications raise the power by two, from t to t^3 and up to t^15 at k =
        // 7. Each one rounds, so multiplying once by t * t could change the last bit.
        power = t * power;
        power = t * power;
        const float term = power * c[k];
        sum = leftSum(sum, term);
    }
    sum = leftSum(sum, 0.7853982f);
    return flush(sum);
}

// The coefficients are rounded to float first and then widened. The same digits written as double
// literals would be slightly different numbers and could change the result.
double wide(float f) { return static_cast<double>(f); }

// The terms are formed in double and narrowed once at the end. Which operand stands on the left
// alternates between the sums, and that decides which NaN survives when both are NaN.
float esin(float x)
{
    const double d = x;
    const double terms[4] = {std::pow(d, 3) * wide(-0.16666657f), std::pow(d, 5) * wide(0.0083330255f),
                             std::pow(d, 7) * wide(-0.00019807414f), std::pow(d, 9) * wide(2.601887e-06f)};
    double s = leftSum(d, terms[0]);
    s = leftSum(terms[1], s);
    s = leftSum(s, terms[2]);
    s = leftSum(terms[3], s);
    return flush(static_cast<float>(s));
}

// The result is 1 over the fourth power of a polynomial. The linear part is computed in float and
// the rest in double, with a narrowing before and after the fourth power; moving a narrowing would
// change the rounding. For x = 0 the polynomial is 1, and so is the result.
float eexp(float x)
{
    const float f = leftSum(x * 0.24999869f, 1.0f);
    const double d = x;
    double s = leftSum((d * d) * wide(0.031257585f), wide(f));
    const float c[4] = {0.0025913713f, 0.000171562f, 5.4302e-06f, 6.906e-07f};
    for (int k = 3; k <= 6; ++k)
        s = leftSum(std::pow(d, k) * wide(c[k - 3]), s);
    const float p = static_cast<float>(s);
    const float r = static_cast<float>(std::pow(wide(p), 4));
    return 1.0f / flush(r);
}

// x is the already reduced argument, so 0 gives 0.7853982 and not 0. The powers run from x^3 to
// x^15 in double, but the linear term and the final addition are in float.
float eatan(float x)
{
    const double d = x;
    const float c[7] = {-0.33329856f,  0.19946536f, -0.13085337f, 0.09642004f,
                        -0.055909887f, 0.02186123f, -0.004054058f};
    double s = wide(x * 0.99999934f);
    for (int k = 0; k < 7; ++k) {
        const double term = std::pow(d, 3 + 2 * k) * wide(c[k]);
        s = k % 2 == 0 ? leftSum(s, term) : leftSum(term, s);
    }
    return flush(leftSum(static_cast<float>(s), 0.7853982f));
}

} // namespace ref

TEST(VuEfu, RoutinesMatchASecondReadingBitForBit)
{
    // Held for the whole test, because the routines and their references round alike only under
    // the same mode.
    const jxo::platform::RoundTowardZeroScope rtz;
    std::vector<float> inputs;
    // Both zeros, two denormals, the largest finite values, both infinities, two NaNs with
    // different payloads, and plus and minus 1. The random inputs would rarely hit these.
    for (std::uint32_t b : {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u,
                            0xFF800000u, 0x7FC00000u, 0xFFC00001u, 0x3F800000u, 0xBF800000u})
        inputs.push_back(flt(b));
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> narrow(-1.5f, 1.5f);
    // One input in four is a random bit pattern, covering all exponents; the others lie between
    // -1.5 and 1.5. The fixed seed makes a difference repeatable.
    for (int k = 0; k < 1000000; ++k)
        inputs.push_back(k % 4 == 0 ? flt(rng()) : narrow(rng));
    std::size_t differences = 0;
    // All differences are counted, but just the first nine are printed, so a broken routine does
    // not flood the log with a million lines.
    auto same = [&](float a, float b, const char* name, float x) {
        if (bits(a) != bits(b)) {
            if (++differences < 10)
                ADD_FAILURE() << name << "(" << std::hex << bits(x) << ") " << bits(a) << " vs " << bits(b);
        }
    };
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        // y takes the inputs in another order: for k = 0 it is element 3. As 7 does not divide the
        // 1,000,012 inputs, each serves as y once.
        const float x = inputs[k], y = inputs[(k * 7 + 3) % inputs.size()];
        same(vuCalculateESIN(x), ref::esin(x), "ESIN", x);
        same(vuCalculateEEXP(x), ref::eexp(x), "EEXP", x);
        same(vuCalculateEATAN(x), ref::eatan(x), "EATAN", x);
        same(vuMvuEatanRatio(x, y), ref::ratio(x, y), "ratio", x);
    }
    EXPECT_EQ(differences, 0u);
    EXPECT_EQ(bits(vuMvuEatanRatio(1.0f, 1.0f)), bits(0.7853982f));
}

// ---- XGKICK ----

namespace {

// Builds the first 8 bytes of a tag. nloop must stay below 0x8000, or it would run into the EOP
// bit, and nreg below 16. gifTag(2, true, 0, 3) is 0x3000000000008002.
std::uint64_t gifTag(std::uint64_t nloop, bool eop, std::uint64_t flg, std::uint64_t nreg)
{
    return nloop | (eop ? 1ull << 15 : 0) | (flg << 58) | (nreg << 60);
}

// Collects packets as copies of their bytes, so they can be checked after the kick returns. The
// callback holds this object's address, so a bench must not be copied or moved.
struct KickBench {
    KickBench()
    {
        memory.gifPacketCallback = [this](const std::uint8_t* data, std::uint32_t size) {
            packets.emplace_back(data, data + size);
        };
    }
    void tagAt(std::uint32_t byte, std::uint64_t tag) { std::memcpy(m.data.data() + byte, &tag, 8); }
    // quad counts units of 16 bytes, so 0x20 kicks from byte 0x200. The E bit is in the slot after
    // the kick, and one more slot follows it. With a null memory the callback is not reached.
    void kick(std::uint32_t quad, PS2Memory* mem)
    {
        m.load("nop | xgkick vi1\nnop !e\nnop");
        m.vu->state.vi[1] = static_cast<std::int32_t>(quad);
        m.execute(0, 100, mem);
    }
    VuMachine m;
    PS2Memory memory;
    std::vector<std::vector<std::uint8_t>> packets;
};

} // namespace

TEST(VuKick, PacketExtentsByTagKind)
{
    struct Case {
        const char* name;
        std::vector<std::uint64_t> tags; // laid out one after another
        std::uint32_t bytes;
    };
    const Case cases[] = {
        {"PACKED NLOOP 2 NREG 3", {gifTag(2, true, 0, 3)}, 16 + 2 * 3 * 16},
        {"REGLIST NLOOP 3 NREG 1", {gifTag(3, true, 1, 1)}, 48},
        {"REGLIST NLOOP 2 NREG 1", {gifTag(2, true, 1, 1)}, 32},
        {"IMAGE NLOOP 4", {gifTag(4, true, 2, 5)}, 80},
        {"DISABLE NLOOP 1", {gifTag(1, true, 3, 5)}, 32},
        {"NREG 0 counts as 16", {gifTag(1, true, 0, 0)}, 16 + 256},
        {"two tags up to EOP", {gifTag(1, false, 0, 1), gifTag(2, true, 2, 0)}, 32 + 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KickBench k;
        std::uint32_t at = 0x200;
        for (std::uint64_t tag : c.tags) {
            k.tagAt(at, tag);
            const std::uint64_t nloop = tag & 0x7FFF, flg = (tag >> 58) & 3;
            // An NREG of 0 means 16 registers. REGLIST data is 8 bytes a register, padded to 16:
            // three registers take 24 bytes, padded to 32, and the tag makes 48.
            const std::uint64_t nreg = (tag >> 60) ? (tag >> 60) : 16;
            at += static_cast<std::uint32_t>(flg == 0   ? 16 + nloop * nreg * 16
                                             : flg == 1 ? 16 + nloop * nreg * 8 + (nloop * nreg % 2) * 8
                                                        : 16 + nloop * 16);
        }
        k.kick(0x20, &k.memory);
        // A chain of tags must arrive as one packet and not one for each tag.
        ASSERT_EQ(k.packets.size(), 1u);
        EXPECT_EQ(k.packets[0].size(), c.bytes);
        EXPECT_EQ(std::memcmp(k.packets[0].data(), k.m.data.data() + 0x200, c.bytes), 0);
    }
}

TEST(VuKick, WrappedPacketIsSentAsOneCopy)
{
    KickBench k;
    const std::uint32_t start = 16384 - 32;
    k.tagAt(start, gifTag(3, true, 0, 1)); // 64 bytes: 32 before the end, 32 from the start
    for (std::uint32_t b = 0; b < 32; ++b) {
        // Fills the 24 bytes behind the 8 already written for the tag, without touching those. The
        // last eight rounds write the same values again. The bytes from address 0 count up from 1,
        // so the two halves cannot be confused.
        k.m.data[start + 8 + (b % 24)] = static_cast<std::uint8_t>(0xA0 + b % 24);
        k.m.data[b] = static_cast<std::uint8_t>(b + 1);
    }
    k.kick(start / 16, &k.memory);
    ASSERT_EQ(k.packets.size(), 1u);
    ASSERT_EQ(k.packets[0].size(), 64u);
    EXPECT_EQ(std::memcmp(k.packets[0].data(), k.m.data.data() + start, 32), 0);
    EXPECT_EQ(std::memcmp(k.packets[0].data() + 32, k.m.data.data(), 32), 0);
}

// Every address of data memories of several sizes, the last whole tags before the end included: the
// tag is the 8 bytes from the address, each index taken modulo the size. The buffers are exactly as
// large as the memory they stand for.
TEST(VuKick, TagReaderNearTheEndOfDataMemory)
{
    // 20 and 37 are not powers of two, so wrapping with a mask instead of a modulo would fail.
    // With size 20, address 15 reads bytes 15 to 19 and then 0 to 2.
    for (const unsigned size : {16u, 20u, 37u}) {
        std::vector<unsigned char> data(size);
        // 0x11 is odd, so the bytes stay distinct after the cut to 8 bits, and an index that is
        // off by one changes the tag.
        for (unsigned k = 0; k < size; ++k)
            data[k] = static_cast<unsigned char>(0x11 * (k + 1));
        for (unsigned address = 0; address < size; ++address) {
            std::uint64_t expected = 0;
            for (unsigned k = 0; k < 8; ++k)
                expected |= static_cast<std::uint64_t>(data[(address + k) % size]) << (8 * k);
            EXPECT_EQ(jxo::vu::readTag(data.data(), size, address), expected)
                << "size " << size << " address " << address;
        }
    }
}

TEST(VuKick, OversizeTagDropsTheKickAndTheTagWalkStopsAt256)
{
    KickBench k;
    // Reached through a pointer read back from memory: g++ 12 folds the sanitizer's null check of a
    // reference to this thread-local wrongly and reports a store to a null pointer.
    Vu1XgkickTrace* volatile tracePointer = &g_vu1XgkickTrace;
    Vu1XgkickTrace& trace = *tracePointer;
    // The trace outlives a single test, so it is cleared before counting starts and again near the
    // end.
    trace = Vu1XgkickTrace{};
    trace.active = 1;
    // 32767 units of 16 bytes plus the tag make 524288 bytes, far more than the 16384 of data
    // memory.
    k.tagAt(0, gifTag(0x7FFF, true, 2, 0));
    k.kick(0, &k.memory);
    EXPECT_TRUE(k.packets.empty());
    EXPECT_EQ(trace.overflow, 1u);

    // 300 empty PACKED tags without EOP: the packet ends after the 256th.
    for (std::uint32_t n = 0; n < 300; ++n)
        k.tagAt(0x100 + n * 16, gifTag(0, false, 0, 1));
    k.kick(0x10, &k.memory);
    ASSERT_EQ(k.packets.size(), 1u);
    EXPECT_EQ(k.packets[0].size(), 256u * 16u);
    // Counted once for the kick, not once for each of its 256 empty tags.
    EXPECT_EQ(trace.empty, 1u);

    k.tagAt(0x100, gifTag(1, true, 0, 1));
    k.kick(0x10, nullptr); // no guest memory: straight to the built-in GS
    EXPECT_EQ(k.packets.size(), 1u);
    EXPECT_EQ(trace.submitted, 1u);

    VuMachine small(16384);
    // 8 bytes cannot hold a 16-byte tag, so this kick counts as invalid. With it the attempts are
    // four: oversize, empty, submitted and invalid.
    small.data.resize(8);
    small.load("nop | xgkick vi0\nnop !e\nnop");
    small.execute(0, 10, &k.memory);
    EXPECT_EQ(trace.invalid, 1u);
    EXPECT_EQ(trace.attempted, 4u);
    trace = Vu1XgkickTrace{};
    k.kick(0x10, &k.memory); // inactive trace: nothing counted
    EXPECT_EQ(trace.attempted, 0u);
}

TEST(VuKick, LogRecordsKicksEvenWhenSuppressed)
{
    KickBench k;
    k.tagAt(0x40, gifTag(1, true, 0, 1));
    std::vector<std::uint64_t> log;
    k.m.vu->kickLog = &log;
    k.m.vu->suppressKicks = 1;
    k.m.load("nop\nnop | xgkick vi1\nnop !e\nnop");
    k.m.vu->state.vi[1] = 0x10004; // low 16 bits are the quad address
    k.m.execute(0, 100, &k.memory);
    EXPECT_TRUE(k.packets.empty());
    ASSERT_EQ(log.size(), 2u);
    // A log entry starts with the byte address of the kick's slot in the upper half, 8 for slot 1,
    // and the quad address in the lower.
    EXPECT_EQ(log[0], (8ull << 32) | 4u);
    // The second word is a hash of the whole data memory at the kick. It can be recomputed
    // afterwards because this program stores nothing.
    EXPECT_EQ(log[1], jxo::vu::fnv1a64(k.m.data.data(), k.m.data.size()));
    k.m.vu->suppressKicks = 0;
    // The same program runs again from slot 0, so the log grows by two more words, and this time
    // the packet goes out.
    k.m.execute(0, 100, &k.memory);
    EXPECT_EQ(k.packets.size(), 1u);
    EXPECT_EQ(log.size(), 4u);
}
