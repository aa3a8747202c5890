// The VU state record, the slot loop, the upper operations with MAC and clamping, and CLIP.
#include <cfloat>
#include <filesystem>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

#include "platform/diagnostics_folder.h"
#include "platform/fp_control.h"
#include "tests/support/temp_dir.h"
#include "vu_machine.h"

using namespace vutest;

namespace {

// Bits of the largest finite float, which the upper operations store in place of an infinite
// result.
constexpr std::uint32_t kFltMax = 0x7F7FFFFF;
const float kInf = std::numeric_limits<float>::infinity();
// A quiet NaN with its sign bit clear. Tests that depend on a NaN's exact payload write the bits
// out instead.
const float kNaN = flt(0x7FC00000);

// Prints the state as "offset:word" pairs, with byte offsets in decimal and words in hex, so a
// failed image comparison can be matched to a field. Stepping by 4 stays inside the object because
// its size, 644, is a multiple of 4.
std::string hexState(const VU1State& s)
{
    std::string out;
    const auto* b = reinterpret_cast<const std::uint8_t*>(&s);
    char buf[16];
    for (std::size_t k = 0; k < sizeof s; k += 4) {
        std::uint32_t w;
        std::memcpy(&w, b + k, 4);
        std::snprintf(buf, sizeof buf, "%zu:", k);
        out += buf;
        std::snprintf(buf, sizeof buf, "%08x ", w);
        out += buf;
    }
    return out;
}

// The whole 644-byte image must match.
void expectState(const VU1State& actual, const VU1State& expected)
{
    // Comparing bytes tells -0 from +0 and lets a NaN equal itself, which float comparison would
    // not. It also catches a write to a field the case never mentions.
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(VU1State)), 0)
        << "actual   " << hexState(actual) << "\nexpected " << hexState(expected);
}

// Fills a vector from bit patterns, so integers, denormals, signed zeros and NaN payloads can be
// placed in a register exactly.
void setBits(VU1Vector& v, std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w)
{
    v = VU1Vector{flt(x), flt(y), flt(z), flt(w)};
}

} // namespace

TEST(VuState, LayoutAndFreshState)
{
    EXPECT_EQ(sizeof(VU1State), 644u);
    VuMachine m;
    const VU1State& s = m.vu->state;
    // The state is the interpreter's first member: an interpreter's address is its state's.
    EXPECT_EQ(static_cast<const void*>(m.vu.get()), static_cast<const void*>(&s));
    EXPECT_EQ(bits(s.vf[0].w), 0x3F800000u);
    EXPECT_EQ(bits(s.q), 0x3F800000u);
    std::uint8_t image[644];
    std::memcpy(image, &s, sizeof image);
    // Everything starts as zero except two words. VF0 opens the record, so its w is the fourth
    // float, at byte 12.
    std::uint8_t expected[644] = {};
    const std::uint32_t one = 0x3F800000;
    std::memcpy(expected + 12, &one, 4);  // VF0.w
    std::memcpy(expected + 592, &one, 4); // Q
    EXPECT_EQ(std::memcmp(image, expected, sizeof image), 0);
    // The caches live outside the object.
    EXPECT_LT(sizeof(VU1Interpreter), 4096u);
}

TEST(VuUpperTables, RowsAsListed)
{
    struct Row {
        unsigned index, kind, dest, flags;
    };
    // Transcribed from the operation list: index, kind, destination (1 fd, 2 ft, 3 ACC), flags.
    std::vector<Row> upper;
    // Each b gives one of four neighbouring indices, and the four share a kind: 0x00 to 0x03 all
    // have kind 1. Seven groups of four fill 0x00 to 0x1B, and the single rows go on from 0x1C.
    for (unsigned b = 0; b < 4; ++b) {
        upper.push_back({0x00 + b, 1, 1, 3});
        upper.push_back({0x04 + b, 2, 1, 3});
        upper.push_back({0x08 + b, 3, 1, 3});
        upper.push_back({0x0C + b, 4, 1, 3});
        upper.push_back({0x10 + b, 5, 1, 0});
        upper.push_back({0x14 + b, 6, 1, 0});
        upper.push_back({0x18 + b, 7, 1, 3});
    }
    const Row singles[] = {{0x1C, 8, 1, 3},  {0x1D, 9, 1, 0},  {0x1E, 10, 1, 3}, {0x1F, 11, 1, 0}, {0x20, 12, 1, 3},
                           {0x21, 13, 1, 3}, {0x22, 14, 1, 3}, {0x23, 15, 1, 3}, {0x24, 16, 1, 3}, {0x25, 17, 1, 3},
                           {0x26, 18, 1, 3}, {0x27, 19, 1, 3}, {0x28, 20, 1, 3}, {0x29, 21, 1, 3}, {0x2A, 22, 1, 3},
                           {0x2B, 23, 1, 0}, {0x2C, 24, 1, 3}, {0x2D, 25, 1, 3}, {0x2E, 26, 1, 3}, {0x2F, 27, 1, 0}};
    upper.insert(upper.end(), std::begin(singles), std::end(singles));
    std::vector<Row> special;
    // As in the first table, except that the groups at 0x10 and 0x14 have a kind for each index:
    // 0x12 has b = 2 and so kind 51, and 0x16 has kind 55.
    for (unsigned b = 0; b < 4; ++b) {
        special.push_back({0x00 + b, 28, 3, 3});
        special.push_back({0x04 + b, 29, 3, 3});
        special.push_back({0x08 + b, 30, 3, 3});
        special.push_back({0x0C + b, 31, 3, 3});
        special.push_back({0x10 + b, 49 + b, 2, 0});
        special.push_back({0x14 + b, 53 + b, 2, 0});
        special.push_back({0x18 + b, 32, 3, 3});
    }
    // Index 0x2B is left out on purpose of the comparison: check() then requires its kind to be 0.
    // Row 0x1F has destination 0, none of the three listed, and 0x2E is the one row with flags 1.
    const Row specials[] = {{0x1C, 33, 3, 3}, {0x1D, 57, 2, 0}, {0x1E, 34, 3, 3}, {0x1F, 58, 0, 0}, {0x20, 35, 3, 3},
                            {0x21, 36, 3, 3}, {0x22, 37, 3, 3}, {0x23, 38, 3, 3}, {0x24, 39, 3, 3}, {0x25, 40, 3, 3},
                            {0x26, 41, 3, 3}, {0x27, 42, 3, 3}, {0x28, 43, 3, 3}, {0x29, 44, 3, 3}, {0x2A, 45, 3, 3},
                            {0x2C, 46, 3, 3}, {0x2D, 47, 3, 3}, {0x2E, 48, 3, 1}};
    special.insert(special.end(), std::begin(specials), std::end(specials));

    // Compares a table with its list in both directions: listed rows must match in all three
    // fields, and the rest must have kind 0. An operation added to a table therefore fails here
    // until it is listed too.
    auto check = [](const jxo::vu::detail::UpperRow* table, unsigned size, const std::vector<Row>& rows,
                    const char* name) {
        std::vector<bool> listed(size, false);
        for (const Row& r : rows) {
            listed[r.index] = true;
            EXPECT_EQ(table[r.index].kind, r.kind) << name << " row " << r.index;
            EXPECT_EQ(table[r.index].dest, r.dest) << name << " row " << r.index;
            EXPECT_EQ(table[r.index].flags, r.flags) << name << " row " << r.index;
        }
        for (unsigned k = 0; k < size; ++k)
            if (!listed[k]) {
                EXPECT_EQ(table[k].kind, 0u) << name << " unlisted row " << k;
            }
    };
    check(jxo::vu::detail::kUpper, 64, upper, "kUpper");
    check(jxo::vu::detail::kUpperSpecial, 128, special, "kUpperSpecial");
}

// One assembled slot from a prepared state; the whole state image is compared with the expected one.
struct UpperCase {
    const char* name;
    const char* slot;
    // Runs on a fresh machine after the slot is loaded, and changes only what the case needs.
    std::function<void(VU1State&)> setup;
    // Receives a copy of the prepared state, so a case names just the fields the slot changes. The
    // test loop sets the expected pc itself.
    std::function<void(VU1State&)> expect;
};

TEST(VuUpper, EdgeCasesBitForBit)
{
    const UpperCase cases[] = {
        {"ADD with +infinity is computed with FLT_MAX", "add.xyzw vf3, vf1, vf2",
         [](VU1State& s) {
             s.vf[1] = VU1Vector{kInf, 1, 2, 3};
             s.vf[2] = VU1Vector{1, 1, 1, 1};
         },
         [](VU1State& s) {
             setBits(s.vf[3], kFltMax, bits(2.0f), bits(3.0f), bits(4.0f));
             // No overflow bit: the infinity became FLT_MAX before the add, and adding 1 to that,
             // rounded toward zero, gives FLT_MAX again, a finite result.
             s.mac = 0;
         }},
        {"denormal result stored as +0 with Z and U", "mul.x vf3, vf1, vf2",
         [](VU1State& s) {
             s.vf[1] = VU1Vector{1e-20f, 0, 0, 0};
             s.vf[2] = VU1Vector{1e-20f, 0, 0, 0};
         },
         [](VU1State& s) {
             s.vf[3].x = 0.0f;
             // 1e-20 squared is about 1e-40, below the smallest normal float. The MAC holds four
             // groups of four bits, Z lowest, then S, U and O, with x in the top bit of each
             // group: Z for x is 0x0008 and U for x is 0x0800.
             s.mac = 0x0808;
         }},
        {"negative denormal result stored as -0 with Z, S and U", "mul.y vf3, vf1, vf2",
         [](VU1State& s) {
             s.vf[1] = VU1Vector{0, -1e-20f, 0, 0};
             s.vf[2] = VU1Vector{0, 1e-20f, 0, 0};
         },
         [](VU1State& s) {
             s.vf[3].y = flt(0x80000000);
             s.mac = 0x0444;
         }},
        {"MUL overflow rounds toward zero to FLT_MAX", "mul.x vf3, vf1, vf2",
         [](VU1State& s) {
             s.vf[1] = VU1Vector{1e30f, 0, 0, 0};
             s.vf[2] = VU1Vector{1e30f, 0, 0, 0};
         },
         [](VU1State& s) {
             // The exact product, 1e60, is out of range, but rounding toward zero stops at FLT_MAX
             // and never reaches infinity, so the O bit stays clear.
             s.vf[3].x = flt(kFltMax);
             s.mac = 0;
         }},
        {"MADD rounds the product before the add", "madd.x vf3, vf1, vf2",
         [](VU1State& s) {
             setBits(s.vf[1], 0x3F800800, 0, 0, 0); // 1 + 2^-12
             setBits(s.vf[2], 0x3F800800, 0, 0, 0);
             setBits(s.acc, 0xBF801000, 0, 0, 0); // -(1 + 2^-11); a fused product would leave 2^-24
         },
         [](VU1State& s) {
             // The exact square is 1 + 2^-11 + 2^-24. Floats just above 1 are 2^-23 apart, so
             // rounding drops the last term and the add cancels completely. Rounded toward zero,
             // the sum is +0, hence Z without S.
             s.vf[3].x = 0.0f;
             s.mac = 0x0008;
         }},
        {"MAX with NaN in fs gives the other operand, MAC kept", "max.x vf3, vf1, vf2",
         [](VU1State& s) {
             s.vf[1] = VU1Vector{kNaN, 0, 0, 0};
             s.vf[2] = VU1Vector{5, 0, 0, 0};
             // A marker value: MAX must leave the MAC alone, and since expect does not mention it,
             // the image comparison checks that it survives.
             s.mac = 0x1234;
         },
         [](VU1State& s) { s.vf[3].x = 5.0f; }},
        {"FTOI0 truncates and saturates, NaN gives 0", "ftoi0.xyzw vf3, vf1",
         [](VU1State& s) {
             s.vf[1] = VU1Vector{3.9f, -3.9f, 3e9f, kNaN};
         },
         [](VU1State& s) { setBits(s.vf[3], 3, 0xFFFFFFFD, 0x7FFFFFFF, 0); }},
        {"dest x only keeps y, z, w and their MAC bits", "add.x vf3, vf1, vf2",
         [](VU1State& s) {
             s.vf[1] = VU1Vector{-1, -1, -1, -1};
             s.vf[2] = VU1Vector{0.5f, 0.5f, 0.5f, 0.5f};
             s.vf[3] = VU1Vector{7, 8, 9, 10};
         },
         [](VU1State& s) {
             // All four sums would be -0.5. If the destination mask were ignored, the MAC would be
             // 0x00F0 and not just the S bit of x.
             s.vf[3].x = -0.5f;
             s.mac = 0x0080;
         }},
        {"OPMULA writes w = 0", "opmula.xyzw acc, vf1, vf2",
         [](VU1State& s) {
             s.vf[1] = VU1Vector{1, 2, 3, 4};
             s.vf[2] = VU1Vector{5, 6, 7, 8};
             s.acc = VU1Vector{9, 9, 9, 5};
         },
         [](VU1State& s) {
             // The cross products are x = fs.y * ft.z = 2 * 7, y = fs.z * ft.x = 3 * 5 and z =
             // fs.x * ft.y = 1 * 6. The zero written to w sets its Z bit, 0x0001.
             s.acc = VU1Vector{14, 15, 6, 0};
             s.mac = 0x0001;
         }},
        {"OPMULA operands unclamped: infinite product stored as FLT_MAX with O", "opmula.xyz acc, vf1, vf2",
         [](VU1State& s) {
             s.vf[1] = VU1Vector{1, kInf, 1, 1};
             s.vf[2] = VU1Vector{1, 1, 2, 1};
         },
         [](VU1State& s) {
             // x is infinity * 2. Here w is not in the destination, so unlike in the case before,
             // its zero sets no Z bit.
             s.acc = VU1Vector{flt(kFltMax), 1, 1, 0};
             s.mac = 0x8000;
         }},
        {"MADDq with Q infinite: O set, stored as FLT_MAX", "maddq.x vf3, vf1, q",
         [](VU1State& s) {
             s.vf[1] = VU1Vector{2, 0, 0, 0};
             // Q goes in unclamped. Had it been turned into FLT_MAX first, 2 * FLT_MAX would round
             // toward zero to FLT_MAX and leave O clear.
             s.q = kInf;
             s.acc = VU1Vector{1, 0, 0, 0};
         },
         [](VU1State& s) {
             s.vf[3].x = flt(kFltMax);
             s.mac = 0x8000;
         }},
        {"ITOF0 of 0x7FFFFFFF rounds toward zero", "itof0.x vf3, vf1",
         [](VU1State& s) { setBits(s.vf[1], 0x7FFFFFFF, 0, 0, 0); }, [](VU1State& s) { s.vf[3].x = 2147483520.0f; }},
        {"ITOF12 and ITOF15 scale", "itof12.xy vf3, vf1", [](VU1State& s) { setBits(s.vf[1], 4096, 0xFFFFF000, 0, 0); },
         [](VU1State& s) {
             s.vf[3].x = 1.0f;
             s.vf[3].y = -1.0f;
         }},
        {"FTOI4 of 2^28 saturates", "ftoi4.x vf3, vf1", [](VU1State& s) { s.vf[1].x = 268435456.0f; },
         [](VU1State& s) { setBits(s.vf[3], 0x7FFFFFFF, 0, 0, 0); }},
        {"ABS clears the sign of a NaN", "abs.xy vf3, vf1",
         [](VU1State& s) { setBits(s.vf[1], 0xFFC00001, 0x80000000, 0, 0); },
         [](VU1State& s) { setBits(s.vf[3], 0x7FC00001, 0, 0, 0); }},
        {"MINIi with NaN in I gives I", "minii.x vf3, vf1, i",
         [](VU1State& s) {
             s.vf[1].x = 1.0f;
             s.i = 0x7FC00000;
         },
         [](VU1State& s) { setBits(s.vf[3], 0x7FC00000, 0, 0, 0); }},
        {"-0 result sets Z and S", "sub.x vf3, vf1, vf2",
         [](VU1State& s) {
             setBits(s.vf[1], 0x80000000, 0, 0, 0);
             s.vf[2].x = 0.0f;
         },
         [](VU1State& s) {
             setBits(s.vf[3], 0x80000000, 0, 0, 0);
             // Z goes by value and S by the sign bit, so -0 sets both: 0x0008 and 0x0080.
             s.mac = 0x0088;
         }},
        {"OPMSUB reads ACC unclamped", "opmsub.xyz vf3, vf1, vf2",
         [](VU1State& s) {
             // The products subtracted from ACC are 2 * 6 for x, 3 * 4 for y and 1 * 5 for z, the
             // same lane pairs as in OPMULA.
             s.vf[1] = VU1Vector{1, 2, 3, 0};
             s.vf[2] = VU1Vector{4, 5, 6, 0};
             s.acc = VU1Vector{kInf, 100, 100, 0};
         },
         [](VU1State& s) {
             // x: inf - 2*6 stays infinite (ACC unprepared) and is stored as FLT_MAX with O.
             s.vf[3] = VU1Vector{flt(kFltMax), 100 - 12, 100 - 5, 0};
             s.mac = 0x8000;
         }},
    };
    for (const UpperCase& c : cases) {
        SCOPED_TRACE(c.name);
        VuMachine m;
        m.load(c.slot);
        c.setup(m.vu->state);
        // The copy has to be taken after setup and before the slot runs; everything the case does
        // not change is then expected to stay as it was.
        VU1State expected = m.vu->state;
        c.expect(expected);
        expected.pc = 8;
        m.execute(0, 1);
        expectState(m.vu->state, expected);
    }
}

TEST(VuClip, Judgements)
{
    struct Case {
        const char* name;
        std::uint32_t x, y, z, w;
        // One bit for each side: 0x01 +x, 0x02 -x, 0x04 +y, 0x08 -y, 0x10 +z, 0x20 -z.
        std::uint32_t judgement;
    };
    // The exact method compares magnitudes as bit patterns and takes the side from the sign. In
    // the NaN case w is 0x7FC00000: x is one larger and sets 0x01, the infinity in y is smaller
    // and sets nothing, and z without its sign is one larger and sets 0x20, together 0x21.
    const Case cases[] = {
        {"w +0, x 1.0: +x", bits(1.0f), 0, 0, 0, 0x01},
        {"w +0, x denormal: inside", 0x00000001, 0, 0, 0, 0x00},
        {"w denormal, y -1.0: -y", 0, bits(-1.0f), 0, 0x00000005, 0x08},
        {"w 1.0, x -1.0: equal magnitude is inside", bits(-1.0f), 0, 0, bits(1.0f), 0x00},
        {"w -2.0 uses |w|: z 3.0 outside", 0, 0, bits(3.0f), bits(-2.0f), 0x10},
        {"w NaN: only larger NaN bits are outside", 0x7FC00001, 0x7F800000, 0xFFC00001, 0x7FC00000, 0x21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VuMachine m;
        m.load("clip vf1, vf2");
        setBits(m.vu->state.vf[1], c.x, c.y, c.z, 0);
        setBits(m.vu->state.vf[2], 0, 0, 0, c.w);
        // CLIP must leave the MAC as it is; this value would show a write.
        m.vu->state.mac = 0x0ABC;
        VU1State expected = m.vu->state;
        expected.clip = c.judgement;
        expected.pc = 8;
        m.execute(0, 1);
        expectState(m.vu->state, expected);
    }
}

TEST(VuClip, FourJudgementsKeptFifthShiftsOut)
{
    VuMachine m;
    m.load("clip vf1, vf2\nclip vf3, vf2\nclip vf4, vf2\nclip vf5, vf2\nclip vf6, vf2");
    m.setVf(2, 0, 0, 0, 1.0f);
    m.setVf(1, 2, 0, 0, 0);  // +x   0x01
    m.setVf(3, -2, 0, 0, 0); // -x   0x02
    m.setVf(4, 0, 2, 0, 0);  // +y   0x04
    m.setVf(5, 0, 0, -2, 0); // -z   0x20
    m.setVf(6, 0, -2, 0, 0); // -y   0x08
    m.execute(0, 4);
    // Each CLIP shifts the register left by 6 and puts its judgement in the low bits, so the
    // oldest of the four is at bit 18.
    EXPECT_EQ(m.vu->state.clip, (0x01u << 18) | (0x02u << 12) | (0x04u << 6) | 0x20u);
    // Carries on at the fifth slot with the flags kept. The register holds 24 bits, so the first
    // judgement, 0x01, drops out at the top.
    m.run(1);
    EXPECT_EQ(m.vu->state.clip, (0x02u << 18) | (0x04u << 12) | (0x20u << 6) | 0x08u);
}

TEST(VuLoop, EndBitRunsItsDelaySlot)
{
    VuMachine m;
    // VF0 is (0, 0, 0, 1), so "addw.x vfN, vf0, vf0" writes 1.0 to x and marks that its slot ran.
    m.load(R"(
        nop !e
        addw.x vf1, vf0, vf0   # delay slot
        addw.x vf2, vf0, vf0   # not reached
    )");
    m.execute(0, 100);
    EXPECT_EQ(m.vu->state.pc, 16u);
    EXPECT_EQ(m.vu->state.ended, 1);
    EXPECT_EQ(m.vu->state.vf[1].x, 1.0f);
    EXPECT_EQ(m.vu->state.vf[2].x, 0.0f);
    // The delay slot counts as an interpreted slot too: pc 16 is two slots of 8 bytes.
    EXPECT_EQ(m.vu->interpretedSlots, 2u);
}

TEST(VuLoop, EndBitAtTheBudgetThenResumeRunsTheDelaySlot)
{
    VuMachine m;
    m.load(R"(
        nop !e
        addw.x vf1, vf0, vf0
        addw.x vf2, vf0, vf0
    )");
    m.execute(0, 1);
    // The end is recorded by the slot with the E bit, before its delay slot has run. So ended = 1
    // alone does not say that the delay slot is done.
    EXPECT_EQ(m.vu->state.ended, 1);
    EXPECT_EQ(m.vu->state.pc, 8u);
    EXPECT_EQ(m.vu->state.vf[1].x, 0.0f);
    m.resume(1);
    EXPECT_EQ(m.vu->state.vf[1].x, 1.0f);
    EXPECT_EQ(m.vu->state.pc, 16u);
    EXPECT_EQ(m.vu->state.vf[2].x, 0.0f);

    // With a full budget the continuation ends after the delay slot too, as the program does.
    m.vu->state.vf[1].x = 0.0f;
    m.execute(0, 1);
    m.resume(65536);
    EXPECT_EQ(m.vu->state.vf[1].x, 1.0f);
    EXPECT_EQ(m.vu->state.vf[2].x, 0.0f);
    EXPECT_EQ(m.vu->state.pc, 16u);
    EXPECT_EQ(m.vu->state.ended, 1);

    // A program that ended with its delay slot continues at pc when resumed.
    m.execute(0, 65536);
    ASSERT_EQ(m.vu->state.pc, 16u);
    m.resume(1);
    EXPECT_EQ(m.vu->state.vf[2].x, 1.0f);
    EXPECT_EQ(m.vu->state.pc, 24u);
}

TEST(VuLoop, IBitLoadsIBeforeTheUpperOperationAndRunsNoLower)
{
    VuMachine m;
    // 0x40000010 read as a lower word would be a taken B to pc + 8 + 128.
    m.load(R"(
        addi.x vf1, vf0, i | loi 0x40000010
        nop
    )");
    m.execute(0, 2);
    EXPECT_EQ(m.vu->state.i, 0x40000010u);
    EXPECT_EQ(bits(m.vu->state.vf[1].x), 0x40000010u);
    EXPECT_EQ(m.vu->state.pc, 16u);
    EXPECT_EQ(m.vu->state.branchPending, 0);
}

TEST(VuLoop, SequentialExecutionWrapsToZero)
{
    VuMachine m;
    m.load("addw.x vf1, vf1, vf0");
    m.load("addw.y vf1, vf1, vf0", 16376);
    // Starts in the last slot of the 16384-byte code memory. The y add there and the x add at
    // address 0 each leave a mark, and pc ends one slot past 0.
    m.execute(16376, 2);
    EXPECT_EQ(m.vu->state.pc, 8u);
    EXPECT_EQ(m.vu->state.vf[1].x, 1.0f);
    EXPECT_EQ(m.vu->state.vf[1].y, 1.0f);
}

TEST(VuLoop, BudgetStopsAndResumeContinues)
{
    VuMachine m;
    std::string text;
    for (int k = 0; k < 8; ++k)
        text += "addw.x vf1, vf1, vf0\n";
    m.load(text);
    m.execute(0, 3);
    EXPECT_EQ(m.vu->state.vf[1].x, 3.0f);
    EXPECT_EQ(m.vu->state.pc, 24u);
    // The budget counts slots for each call, not in total: 3 and then 2 slots bring pc to 5 * 8 =
    // 40.
    m.resume(2);
    EXPECT_EQ(m.vu->state.vf[1].x, 5.0f);
    EXPECT_EQ(m.vu->state.pc, 40u);
}

TEST(VuLoop, ZeroBudgetRunsNothingAndDropsAPendingBranch)
{
    VuMachine m;
    m.load("addw.x vf1, vf1, vf0");
    // Sets by hand the state of a stop between a branch and its delay slot. Zero slots must
    // neither take the branch to 0x100 nor leave it pending for a later call.
    m.vu->state.branchPending = 1;
    m.vu->state.branchTarget = 0x100;
    m.vu->state.pc = 0;
    m.run(0);
    EXPECT_EQ(m.vu->state.branchPending, 0);
    EXPECT_EQ(m.vu->state.pc, 0u);
    EXPECT_EQ(m.vu->state.vf[1].x, 0.0f);
    // The call's code and data pointers are in place even though no slot ran.
    EXPECT_EQ(m.vu->code, m.code.data());
    EXPECT_EQ(m.vu->dataMem, m.data.data());
}

TEST(VuLoop, VfZeroAndViZeroAreRestored)
{
    // A slot that writes VF0; and calls that find other values in VF0 and VI0 (resume and run set
    // neither) and run slots that write neither: both are restored after the first slot.
    enum class Entry { Execute, Resume, Run };
    struct Case {
        const char* name;
        const char* code;
        Entry entry;
        std::uint32_t slots;
    } const cases[] = {
        {"upper writes VF0", "add.xyzw vf0, vf1, vf1", Entry::Execute, 1},
        {"resume, one slot writing nothing", "nop\nnop", Entry::Resume, 1},
        {"resume, two slots", "nop\nnop", Entry::Resume, 2},
        {"run, an integer add", "nop | iadd vi1, vi2, vi2\nnop", Entry::Run, 1},
    };
    for (const Case& c : cases) {
        VuMachine m;
        m.load(c.code);
        m.setVf(1, 3, 4, 5, 6);
        if (c.entry == Entry::Run)
            m.execute(0, 0); // takes the call switches; runs nothing
        // Execute is left out because that case gets its foreign VF0 from the slot itself.
        if (c.entry != Entry::Execute)
            m.setVf(0, 9, 8, 7, 6);
        m.vu->state.vi[0] = 7;
        m.vu->state.pc = 0;
        if (c.entry == Entry::Execute)
            m.execute(0, c.slots);
        else if (c.entry == Entry::Resume)
            m.resume(c.slots);
        else
            m.run(c.slots);
        // Compared as bits, so a -0 left in VF0 would fail.
        EXPECT_EQ(bits(m.vu->state.vf[0].x), 0u) << c.name;
        EXPECT_EQ(bits(m.vu->state.vf[0].y), 0u) << c.name;
        EXPECT_EQ(bits(m.vu->state.vf[0].z), 0u) << c.name;
        EXPECT_EQ(bits(m.vu->state.vf[0].w), 0x3F800000u) << c.name;
        EXPECT_EQ(m.vu->state.vi[0], 0) << c.name;
    }
}

TEST(VuLoop, ChangedCodeIsPickedUpWithoutInvalidation)
{
    VuMachine m;
    m.load("addw.x vf1, vf1, vf0");
    m.execute(0, 1);
    EXPECT_EQ(m.vu->state.vf[1].x, 1.0f);
    m.load("addw.y vf1, vf1, vf0"); // same slot, new bytes
    m.execute(0, 1);
    // If the decoded form of the old bytes were used again, x would be 2 and y would stay 0.
    EXPECT_EQ(m.vu->state.vf[1].x, 1.0f);
    EXPECT_EQ(m.vu->state.vf[1].y, 1.0f);
}

TEST(VuLoop, FlagRingHoldsTheFlagsAfterEachSlot)
{
    VuMachine m;
    m.load(R"(
        sub.x vf2, vf0, vf1
        sub.y vf2, vf0, vf1
        clip vf1, vf1
    )");
    m.setVf(1, 1, 1, 1, 0);
    // Flags that are not zero at the start make it visible which ring entries hold the start
    // values and which a slot has written.
    m.vu->state.mac = 0x0F0F;
    m.vu->state.clip = 0x3;
    m.vu->state.status = 0x40;
    m.execute(0, 3);
    const auto& ring = m.vu->flagRing;
    EXPECT_EQ(m.vu->flagRingIndex, 3u);
    EXPECT_EQ(ring[0].mac, 0x0080u);
    // The y subtraction clears the S bit x got from the slot before, so the MAC describes the last
    // operation and does not accumulate.
    EXPECT_EQ(ring[1].mac, 0x0040u);
    EXPECT_EQ(ring[2].mac, 0x0040u);
    // w is 0 and x, y and z are 1, so the judgement is 0x01 + 0x04 + 0x10 = 0x15, below the
    // starting 0x3 shifted up by 6.
    EXPECT_EQ(ring[2].clip, (0x3u << 6) | 0x15u);
    EXPECT_EQ(ring[1].clip, 0x3u);
    // The entry not yet rewritten still holds the flags of the call's start.
    EXPECT_EQ(ring[3].mac, 0x0F0Fu);
    EXPECT_EQ(ring[3].clip, 0x3u);
    EXPECT_EQ(ring[3].status, 0x40u);
    for (const auto& e : ring)
        EXPECT_EQ(e.status, 0x40u);
}

TEST(VuLoop, RoundingModeIsTowardZeroInsideAndRestoredAfter)
{
    using namespace jxo::platform;
    // The test runs under the opposite settings, so results that come out right show that the
    // interpreter sets its own mode.
    const FpControlScope outer(fpWithRounding(readFpControl(), FpRounding::TowardPlusInfinity) | kFpFlushToZero);
    VuMachine m;
    // (1/3) x 3 is 1 + 2^-25 before rounding: upward it would be 1 + 2^-23. The denormal product keeps
    // its underflow bit only without flush to zero.
    m.load("mul.x vf3, vf1, vf2\nmul.y vf4, vf5, vf5");
    m.setVf(1, 1.0f / 3.0f, 0, 0, 0);
    m.setVf(2, 3.0f, 0, 0, 0);
    m.setVf(5, 0, 1e-20f, 0, 0);
    m.execute(0, 2);
    EXPECT_EQ(bits(m.vu->state.vf[3].x), 0x3F800000u);
    // Z and U for y, from the second slot. With flush to zero the product would already be 0 when
    // the flags are formed, and U would be lost.
    EXPECT_EQ(m.vu->state.mac, 0x0404u);
    EXPECT_EQ(fpRounding(readFpControl()), FpRounding::TowardPlusInfinity);
    EXPECT_TRUE(fpFlushToZero(readFpControl()));
}

TEST(VuClip, FloatMethodWhenExactIsOff)
{
    setSwitch("JXO_VU_CLIP_EXACT", "0");
    // The switches are read once per process. This test can only check its setting when nothing
    // has read them before it.
    if (jxo::vu::settings().clipExact)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    VuMachine m;
    m.load("clip vf1, vf2\nclip vf3, vf2");
    setBits(m.vu->state.vf[1], 0x00000001, 0, 0, 0); // denormal x against w = +0: outside by value
    setBits(m.vu->state.vf[3], 0x7FC00000, 0, 0, 0); // NaN is never outside
    m.execute(0, 2);
    // The first CLIP sets +x and the second, with the NaN, adds an empty judgement that moves it
    // up by 6.
    EXPECT_EQ(m.vu->state.clip, 0x01u << 6);
}

TEST(VuClip, DiagnosticReportsDisagreementsAndDumpsTheCodeOnce)
{
    quorel::testing::TempDir tmp;
    // Has to be set before the diagnostics folder is first needed, so that the dumps land in the
    // test's own folder.
    setSwitch("TMPDIR", tmp.path().c_str());
    setSwitch("JXO_VU_CLIP_DIAG", "1");
    if (jxo::vu::settings().clipDiag != 1)
        GTEST_SKIP() << "switches were latched by an earlier test of this process";
    VuMachine m;
    // FCAND sits in slot 4, at address 0x20, and sees the flags as they stood after slot 0. That
    // is why the report below shows 000001 for the float method although its register ends as
    // 0x41.
    m.load(R"(
        clip vf1, vf2
        clip vf1, vf2
        nop
        nop
        nop | fcand vi1, 0x1
    )");
    setBits(m.vu->state.vf[1], 0x00000001, 0, 0, 0);
    testing::internal::CaptureStderr();
    m.execute(0, 5);
    const std::string err = testing::internal::GetCapturedStderr();
    // Exact (selected) says inside, the float method outside.
    EXPECT_EQ(m.vu->state.clip, 0u);
    // Both CLIPs judged +x by value: 0x01 shifted up by 6, plus 0x01.
    EXPECT_EQ(m.vu->clipShadow, 0x41u);
    EXPECT_EQ(m.vu->state.vi[1], 0);
    const std::string folder = jxo::platform::diagnosticsFolder();
    const std::string clipDump = folder + "/vu1_clip_0000_entry0000.code";
    const std::string readerDump = folder + "/vu1_reader_0020_entry0000.code";
    EXPECT_NE(err.find("[clipdiag] dumped 16384 bytes of the microprogram holding pc=0000 (entry 0000) -> " + clipDump
                       + "\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[clipdiag] pc=0000 exact=00 float=01 | w=00000000(0) x=00000001(1.4013e-45) y=00000000(0) "
                       "z=00000000(0)\n"),
              std::string::npos)
        << err;
    // One detail line only, and one dump.
    EXPECT_EQ(err.find("[clipdiag] pc=0008"), std::string::npos) << err;
    EXPECT_NE(
        err.find("[clipwho] DIVERGENCE at FCAND@0020 imm24=000001 (entry 0000): sel=000000->VI1=0 other=000001->VI1=1; "
                 "dumped -> "
                 + readerDump + "\n"),
        std::string::npos)
        << err;
    EXPECT_TRUE(std::filesystem::is_regular_file(clipDump));
    // The dump holds the whole code memory, not just the slots that ran.
    EXPECT_EQ(std::filesystem::file_size(readerDump), 16384u);
}

TEST(VuAotEmpty, WithoutCataloguesEveryLookupMissesAndTheLeanEntryInterprets)
{
    // Holds only in a program linked with the empty catalogue; with the test catalogue both counts
    // would be above zero.
    EXPECT_EQ(jxo::vu::catalogues().blockCount, 0u);
    EXPECT_EQ(jxo::vu::catalogues().progCount, 0u);
    VuMachine m;
    m.load("addw.x vf1, vf1, vf0\nnop !e\nnop");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(m.vu->aotLean(m.code.data(), 16384, m.data.data(), 16384, m.gs, nullptr, 0, 0, 100, 0));
    const std::string err = testing::internal::GetCapturedStderr();
    // The whole text is compared, so any further line on stderr fails the test.
    EXPECT_EQ(err, "[vu-aot] enabled for vu1: catalogue 0000000000000000, 0 blocks\n"
                   "[vu-prog] disabled for vu1: catalogue 0000000000000000, 0 programs\n");
    EXPECT_EQ(m.vu->state.vf[1].x, 1.0f);
    EXPECT_EQ(m.vu->state.ended, 1);
    EXPECT_EQ(m.vu->compiledSlots, 0u);
    EXPECT_EQ(m.vu->interpretedSlots, 3u);
    // One miss for three interpreted slots: the lookup is not repeated for each slot of this
    // straight run.
    EXPECT_EQ(m.vu->aotMisses, 1u);
}
