// The test assembler against the decoder and the instruction bit fields.
#include <gtest/gtest.h>

#include "vu_machine.h"

using namespace vutest;

// Turns VU assembly text into instruction words and checks them in two ways: the upper half
// through jxo::vu::decodeSlot, the lower half mostly by cutting its bit fields out by hand. Tables
// pair the text with the expected fields, and a loop assembles each row under a SCOPED_TRACE, so a
// failure names its instruction. The last test assembles a whole program to check what a lone slot
// cannot show: labels, branch offsets, slot flags and the errors thrown for bad text.
TEST(VuAssembler, UpperFormsDecodeToTheirRows)
{
    struct Case {
        const char* text;
        // dst tells where the result goes: 1 for the register in fd, 2 for the one in ft, 3 for
        // the accumulator, 0 for clip and nop. dest is the lane mask with x = 8, y = 4, z = 2 and
        // w = 1, so .yz gives 4 + 2 = 6.
        unsigned kind, dst, dest, fs, ft, fd, bc;
    };
    // bc is the broadcast lane, 0 to 3 for x to w, in forms such as maddy (1). Forms without a
    // lane have a fixed selector there: add, madd, mul and max use 0, 1, 2 and 3. In the rows that
    // write the accumulator or ft, fd is part of the opcode too: itof0 to itof15 are fd 4 with bc
    // 0 to 3.
    const Case cases[] = {
        {"addx.xyzw vf1, vf2, vf3x", 1, 1, 0xF, 2, 3, 1, 0},
        {"subw.x vf4, vf5, vf6", 2, 1, 8, 5, 6, 4, 3},
        {"maddy.yz vf7, vf8, vf9", 3, 1, 6, 8, 9, 7, 1},
        {"msubz.w vf1, vf2, vf3", 4, 1, 1, 2, 3, 1, 2},
        {"maxx vf1, vf2, vf3", 5, 1, 0xF, 2, 3, 1, 0},
        {"miniw vf1, vf2, vf3", 6, 1, 0xF, 2, 3, 1, 3},
        {"mulz vf31, vf30, vf29", 7, 1, 0xF, 30, 29, 31, 2},
        {"mulq.xy vf1, vf2, q", 8, 1, 0xC, 2, 0, 1, 0},
        {"maxi vf1, vf2, i", 9, 1, 0xF, 2, 0, 1, 1},
        {"muli vf1, vf2, i", 10, 1, 0xF, 2, 0, 1, 2},
        {"minii vf1, vf2, i", 11, 1, 0xF, 2, 0, 1, 3},
        {"addq vf1, vf2, q", 12, 1, 0xF, 2, 0, 1, 0},
        {"maddq vf1, vf2, q", 13, 1, 0xF, 2, 0, 1, 1},
        {"addi vf1, vf2, i", 14, 1, 0xF, 2, 0, 1, 2},
        {"maddi vf1, vf2, i", 15, 1, 0xF, 2, 0, 1, 3},
        {"subq vf1, vf2, q", 16, 1, 0xF, 2, 0, 1, 0},
        {"msubq vf1, vf2, q", 17, 1, 0xF, 2, 0, 1, 1},
        {"subi vf1, vf2, i", 18, 1, 0xF, 2, 0, 1, 2},
        {"msubi vf1, vf2, i", 19, 1, 0xF, 2, 0, 1, 3},
        {"add vf1, vf2, vf3", 20, 1, 0xF, 2, 3, 1, 0},
        {"madd vf1, vf2, vf3", 21, 1, 0xF, 2, 3, 1, 1},
        {"mul vf1, vf2, vf3", 22, 1, 0xF, 2, 3, 1, 2},
        {"max vf1, vf2, vf3", 23, 1, 0xF, 2, 3, 1, 3},
        {"sub vf1, vf2, vf3", 24, 1, 0xF, 2, 3, 1, 0},
        {"msub vf1, vf2, vf3", 25, 1, 0xF, 2, 3, 1, 1},
        {"opmsub.xyz vf1, vf2, vf3", 26, 1, 0xE, 2, 3, 1, 2},
        {"mini vf1, vf2, vf3", 27, 1, 0xF, 2, 3, 1, 3},
        {"addaz acc, vf2, vf3", 28, 3, 0xF, 2, 3, 0, 2},
        {"subaw acc, vf2, vf3", 29, 3, 0xF, 2, 3, 1, 3},
        {"maddax acc, vf2, vf3", 30, 3, 0xF, 2, 3, 2, 0},
        {"msubay acc, vf2, vf3", 31, 3, 0xF, 2, 3, 3, 1},
        {"itof0 vf1, vf2", 49, 2, 0xF, 2, 1, 4, 0},
        {"itof4 vf1, vf2", 50, 2, 0xF, 2, 1, 4, 1},
        {"itof12 vf1, vf2", 51, 2, 0xF, 2, 1, 4, 2},
        {"itof15 vf1, vf2", 52, 2, 0xF, 2, 1, 4, 3},
        {"ftoi0 vf1, vf2", 53, 2, 0xF, 2, 1, 5, 0},
        {"ftoi4 vf1, vf2", 54, 2, 0xF, 2, 1, 5, 1},
        {"ftoi12 vf1, vf2", 55, 2, 0xF, 2, 1, 5, 2},
        {"ftoi15 vf1, vf2", 56, 2, 0xF, 2, 1, 5, 3},
        {"mulax acc, vf2, vf3", 32, 3, 0xF, 2, 3, 6, 0},
        {"mulaq acc, vf2, q", 33, 3, 0xF, 2, 0, 7, 0},
        {"abs vf1, vf2", 57, 2, 0xF, 2, 1, 7, 1},
        {"mulai acc, vf2, i", 34, 3, 0xF, 2, 0, 7, 2},
        {"clip.xyz vf2, vf3w", 58, 0, 0xE, 2, 3, 7, 3},
        {"addaq acc, vf2, q", 35, 3, 0xF, 2, 0, 8, 0},
        {"maddaq acc, vf2, q", 36, 3, 0xF, 2, 0, 8, 1},
        {"addai acc, vf2, i", 37, 3, 0xF, 2, 0, 8, 2},
        {"maddai acc, vf2, i", 38, 3, 0xF, 2, 0, 8, 3},
        {"subaq acc, vf2, q", 39, 3, 0xF, 2, 0, 9, 0},
        {"msubaq acc, vf2, q", 40, 3, 0xF, 2, 0, 9, 1},
        {"subai acc, vf2, i", 41, 3, 0xF, 2, 0, 9, 2},
        {"msubai acc, vf2, i", 42, 3, 0xF, 2, 0, 9, 3},
        {"adda acc, vf2, vf3", 43, 3, 0xF, 2, 3, 10, 0},
        {"madda acc, vf2, vf3", 44, 3, 0xF, 2, 3, 10, 1},
        {"mula acc, vf2, vf3", 45, 3, 0xF, 2, 3, 10, 2},
        {"suba acc, vf2, vf3", 46, 3, 0xF, 2, 3, 11, 0},
        {"msuba acc, vf2, vf3", 47, 3, 0xF, 2, 3, 11, 1},
        {"opmula.xyz acc, vf2, vf3", 48, 3, 0xE, 2, 3, 11, 2},
        {"nop", 0, 0, 0xF, 0, 0, 11, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text has no bar, so the assembler supplies the lower half itself; lowerKind 1 below
        // is the lower nop.
        const Slot s = assembleSlot(c.text);
        jxo::vu::SlotIR ir;
        jxo::vu::decodeSlot(s.lower, s.upper, ir);
        EXPECT_EQ(ir.upperOp, c.kind);
        EXPECT_EQ(ir.upperDst, c.dst);
        EXPECT_EQ(ir.dest, c.dest);
        EXPECT_EQ(ir.fs, c.fs);
        EXPECT_EQ(ir.ft, c.ft);
        EXPECT_EQ(ir.fd, c.fd);
        EXPECT_EQ(ir.bc, c.bc);
        EXPECT_EQ(ir.lowerKind, 1u);
        EXPECT_EQ(ir.slotBits, 0u);
        EXPECT_EQ(ir.valid, 1u);
    }
}

TEST(VuAssembler, LowerFormsCarryTheirBitFields)
{
    // key -1: not a special; imm: the expected value of the named immediate field.
    enum Imm { None, Imm11, Imm15, Imm5, Imm24 };
    // it, is and id are the five-bit register fields at bits 16, 11 and 6, and dest is the lane
    // mask at bits 21 to 24. Where an immediate lies over some of them, the row holds 0 and the
    // loop skips the check.
    struct Case {
        const char* text;
        unsigned opcode;
        int key;
        unsigned it, is, id, dest;
        Imm immKind;
        long imm;
    };
    // The columns follow the encoding, not the order in the text: iadd vi1, vi2, vi3 has its
    // result in id, vi2 in is and vi3 in it. sq and sqi keep the address register in it, while lq
    // and lqi keep it in is.
    const Case cases[] = {
        {"lq.xyz vf4, -3(vi5)", 0, -1, 4, 5, 0, 0xE, Imm11, -3},
        {"sq.w vf6, 1023(vi7)", 1, -1, 7, 6, 0, 0x1, Imm11, 1023},
        {"ilw.y vi2, 4(vi3)", 4, -1, 2, 3, 0, 0x4, Imm11, 4},
        {"isw.xw vi2, -1024(vi3)", 5, -1, 2, 3, 0, 0x9, Imm11, -1024},
        {"iaddiu vi1, vi2, 0x7fff", 8, -1, 1, 2, 0, 0, Imm15, 0x7FFF},
        {"isubiu vi1, vi2, 0x1234", 9, -1, 1, 2, 0, 0, Imm15, 0x1234},
        {"fceq vi1, 0xabcdef", 16, -1, 0, 0, 0, 0, Imm24, 0xABCDEF},
        {"fcset 0x123456", 17, -1, 0, 0, 0, 0, Imm24, 0x123456},
        {"fcand vi1, 0x3f", 18, -1, 0, 0, 0, 0, Imm24, 0x3F},
        {"fcor vi1, 0xfff000", 19, -1, 0, 0, 0, 0, Imm24, 0xFFF000},
        {"fseq vi1, 0x800", 20, -1, 0, 0, 0, 0, Imm24, 0x800},
        {"fsset 0x3f000", 21, -1, 0, 0, 0, 0, Imm24, 0x3F000},
        {"fsand vi1, 0xfff", 22, -1, 0, 0, 0, 0, Imm24, 0xFFF},
        {"fsor vi1, 0x1", 23, -1, 0, 0, 0, 0, Imm24, 0x1},
        {"fmeq vi3, vi4", 24, -1, 3, 4, 0, 0, None, 0},
        {"fmand vi3, vi4", 26, -1, 3, 4, 0, 0, None, 0},
        {"fmor vi3, vi4", 27, -1, 3, 4, 0, 0, None, 0},
        {"fcget vi9", 28, -1, 9, 0, 0, 0, None, 0},
        {"b -2", 32, -1, 0, 0, 0, 0, Imm11, -2},
        {"bal vi15, 5", 33, -1, 15, 0, 0, 0, Imm11, 5},
        {"jr vi6", 36, -1, 0, 6, 0, 0, None, 0},
        {"jalr vi15, vi6", 37, -1, 15, 6, 0, 0, None, 0},
        {"ibeq vi1, vi2, 3", 40, -1, 1, 2, 0, 0, Imm11, 3},
        {"ibne vi1, vi2, -1", 41, -1, 1, 2, 0, 0, Imm11, -1},
        {"ibltz vi2, 7", 44, -1, 0, 2, 0, 0, Imm11, 7},
        {"ibgtz vi2, 7", 45, -1, 0, 2, 0, 0, Imm11, 7},
        {"iblez vi2, 7", 46, -1, 0, 2, 0, 0, Imm11, 7},
        {"ibgez vi2, 7", 47, -1, 0, 2, 0, 0, Imm11, 7},
        {"iadd vi1, vi2, vi3", 64, -1, 3, 2, 1, 0, None, 0},
        {"isub vi1, vi2, vi3", 64, -1, 3, 2, 1, 0, None, 0},
        {"iaddi vi1, vi2, -16", 64, -1, 1, 2, 0, 0, Imm5, -16},
        {"iand vi1, vi2, vi3", 64, -1, 3, 2, 1, 0, None, 0},
        {"ior vi1, vi2, vi3", 64, -1, 3, 2, 1, 0, None, 0},
        {"move.xz vf1, vf2", 64, 48, 1, 2, 0, 0xA, None, 0},
        {"mr32.y vf1, vf2", 64, 49, 1, 2, 0, 0x4, None, 0},
        {"lqi.xyzw vf1, (vi2)", 64, 52, 1, 2, 0, 0xF, None, 0},
        {"sqi.xyzw vf1, (vi2)", 64, 53, 2, 1, 0, 0xF, None, 0},
        {"lqd.x vf1, (vi2)", 64, 54, 1, 2, 0, 0x8, None, 0},
        {"sqd.x vf1, (vi2)", 64, 55, 2, 1, 0, 0x8, None, 0},
        {"waitq", 64, 59, 0, 0, 0, 0, None, 0},
        {"mfir.x vf1, vi2", 64, 61, 1, 2, 0, 0x8, None, 0},
        {"ilwr.z vi1, (vi2)", 64, 62, 1, 2, 0, 0x2, None, 0},
        {"iswr.w vi1, (vi2)", 64, 63, 1, 2, 0, 0x1, None, 0},
        {"rnext.x vf1, r", 64, 64, 1, 0, 0, 0x8, None, 0},
        {"rget.x vf1, r", 64, 65, 1, 0, 0, 0x8, None, 0},
        {"mfp.xyzw vf3, p", 64, 100, 3, 0, 0, 0xF, None, 0},
        {"xtop vi4", 64, 104, 4, 0, 0, 0, None, 0},
        {"xitop vi4", 64, 105, 4, 0, 0, 0, None, 0},
        {"xgkick vi5", 64, 108, 0, 5, 0, 0, None, 0},
        {"esadd p, vf2", 64, 112, 0, 2, 0, 0, None, 0},
        {"ersadd p, vf2", 64, 113, 0, 2, 0, 0, None, 0},
        {"eleng p, vf2", 64, 114, 0, 2, 0, 0, None, 0},
        {"erleng p, vf2", 64, 115, 0, 2, 0, 0, None, 0},
        {"eatanxy p, vf2", 64, 116, 0, 2, 0, 0, None, 0},
        {"eatanxz p, vf2", 64, 117, 0, 2, 0, 0, None, 0},
        {"esum p, vf2", 64, 118, 0, 2, 0, 0, None, 0},
        {"waitp", 64, 123, 0, 0, 0, 0, None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Slot s = assembleSlot(std::string("nop | ") + c.text);
        const std::uint32_t w = s.lower;
        jxo::vu::SlotIR ir;
        jxo::vu::decodeSlot(s.lower, s.upper, ir);
        EXPECT_EQ(ir.lowerKind, 0u);
        EXPECT_EQ(ir.lowerOp, c.opcode);
        EXPECT_EQ(w >> 25, c.opcode);
        // Special operations share opcode 64 and have low six bits of 60 to 63. The key joins bits
        // 6 to 10 with the low two bits: waitp is 30 * 4 + 3 = 123.
        if (c.key >= 0) {
            EXPECT_GE(w & 0x3F, 60u);
            EXPECT_EQ(((w >> 6) & 0x1F) * 4 + (w & 3), static_cast<unsigned>(c.key));
        }
        if (c.immKind != Imm24) {
            EXPECT_EQ((w >> 16) & 0x1F, c.it);
            EXPECT_EQ((w >> 11) & 0x1F, c.is);
        }
        // Bits 6 to 10 also hold the immediate of iaddi and the upper part of a key, so id is
        // compared just for iadd, isub, iand and ior.
        if (c.opcode == 64 && c.key < 0 && c.immKind == None) {
            EXPECT_EQ((w >> 6) & 0x1F, c.id);
        }
        if (c.immKind != Imm15 && c.immKind != Imm24) {
            EXPECT_EQ((w >> 21) & 0xF, c.dest);
        }
        switch (c.immKind) {
        // The left shift brings bit 10 to the sign position and the signed shift back extends it:
        // -3 is stored as 0x7FD and comes out as -3.
        case Imm11: EXPECT_EQ(static_cast<std::int32_t>(w << 21) >> 21, c.imm); break;
        // The upper four bits sit where dest would be: 0x1234 is stored as 2 in bits 21 to 24 and
        // 0x234 in the low 11. It is not sign-extended.
        case Imm15: EXPECT_EQ(static_cast<long>((((w >> 21) & 0xF) << 11) | (w & 0x7FF)), c.imm); break;
        // Shifting back by 27 drops bits 0 to 5 and leaves bits 6 to 10 as a signed number.
        case Imm5: EXPECT_EQ(static_cast<std::int32_t>(w << 21) >> 27, c.imm); break;
        case Imm24: EXPECT_EQ(static_cast<long>(w & 0xFFFFFF), c.imm); break;
        case None: break;
        }
    }

    // Lane-selecting forms: fsf in bits 21-22, ftf in bits 23-24.
    struct LaneCase {
        const char* text;
        int key;
        unsigned fs, fsf, ft, ftf;
    };
    const LaneCase lanes[] = {
        {"div q, vf1y, vf2w", 56, 1, 1, 2, 3},   {"sqrt q, vf2z", 57, 0, 0, 2, 2},
        {"rsqrt q, vf3x, vf4y", 58, 3, 0, 4, 1}, {"mtir vi3, vf5w", 60, 5, 3, 3, 0},
        {"rinit r, vf6y", 66, 6, 1, 0, 0},       {"rxor r, vf6z", 67, 6, 2, 0, 0},
        {"esqrt p, vf7x", 120, 7, 0, 0, 0},      {"ersqrt p, vf7y", 121, 7, 1, 0, 0},
        {"ercpr p, vf7z", 122, 7, 2, 0, 0},      {"esin p, vf7w", 124, 7, 3, 0, 0},
        {"eatan p, vf7x", 125, 7, 0, 0, 0},      {"eexp p, vf7y", 126, 7, 1, 0, 0},
    };
    for (const LaneCase& c : lanes) {
        SCOPED_TRACE(c.text);
        const std::uint32_t w = assembleSlot(std::string("nop | ") + c.text).lower;
        EXPECT_EQ(w >> 25, 64u);
        EXPECT_EQ(((w >> 6) & 0x1F) * 4 + (w & 3), static_cast<unsigned>(c.key));
        EXPECT_EQ((w >> 11) & 0x1F, c.fs);
        EXPECT_EQ((w >> 21) & 3, c.fsf);
        EXPECT_EQ((w >> 16) & 0x1F, c.ft); // MTIR: its VI destination
        // Of these forms, div, sqrt and rsqrt read a lane of ft. For div q, vf1y, vf2w, bits 21 to
        // 24 hold 3 * 4 + 1 = 13.
        if (c.key == 56 || c.key == 57 || c.key == 58) {
            EXPECT_EQ((w >> 23) & 3, c.ftf);
        }
    }
}

TEST(VuAssembler, SlotBitsImmediatesLabelsAndErrors)
{
    const auto slots = assemble(R"(
        start: addw.x vf1, vf1, vf0 | loi 1.5 !e
        loop:  nop | ibne vi1, vi2, loop !m
               nop | b start
               nop | nop !d !t
    )");
    ASSERT_EQ(slots.size(), 4u);
    jxo::vu::SlotIR ir;
    jxo::vu::decodeSlot(slots[0].lower, slots[0].upper, ir);
    EXPECT_EQ(ir.slotBits, jxo::vu::kSlotBitI | jxo::vu::kSlotBitE);
    EXPECT_EQ(ir.lowerKind, 2u);
    EXPECT_EQ(slots[0].lower, bits(1.5f));
    jxo::vu::decodeSlot(slots[1].lower, slots[1].upper, ir);
    EXPECT_EQ(ir.slotBits, 4u);
    EXPECT_EQ(static_cast<std::int32_t>(slots[1].lower << 21) >> 21, -1); // to itself: pc + 8 - 8
    // Offsets count slots from the one after the branch: slot 2 to slot 0 is 0 - 3 = -3.
    EXPECT_EQ(static_cast<std::int32_t>(slots[2].lower << 21) >> 21, -3);
    jxo::vu::decodeSlot(slots[3].lower, slots[3].upper, ir);
    EXPECT_EQ(ir.slotBits, 3u);
    // The lower nop is a move with zero registers and an empty lane mask (opcode 64, key 48). The
    // decoder gives it kind 1, while the move.xz row above has kind 0.
    EXPECT_EQ(slots[3].lower, 0x8000033Cu);
    EXPECT_EQ(ir.lowerKind, 1u);

    // One bad input per rule: an unknown mnemonic, an undefined label, a value just past the
    // 15-bit maximum 0x7FFF, a missing operand and a mask letter that is no lane.
    EXPECT_THROW(assemble("frob vf1, vf2"), std::invalid_argument);
    EXPECT_THROW(assemble("nop | b nowhere"), std::invalid_argument);
    EXPECT_THROW(assemble("nop | iaddiu vi1, vi2, 0x8000"), std::invalid_argument);
    EXPECT_THROW(assemble("add vf1, vf2"), std::invalid_argument);
    EXPECT_THROW(assemble("add.q vf1, vf2, vf3"), std::invalid_argument);
}
