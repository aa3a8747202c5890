// UNPACK: every specialised loop against the general path on seeded random commands, and the general
// path against a small model of the unpack rules (mask, modes, ROW/COL, filling write).
#include "runtime/machine/ps2_vif_unpack.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

// vl selects the element size, 0 for 32, 1 for 16, 2 for 8 and 3 for 5 bits; components runs from
// 1 to 4, while the command word stores it less one.
struct Format {
    std::uint32_t vl;
    int components;
};

// The 13 formats of the specialised table.
constexpr Format kFormats[] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 1}, {1, 2}, {1, 3},
                               {1, 4}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 4}};

// For example, unpackCmd(1, 3, false, false, 3, 0) is 0x69030000, a V3-16 of three vectors. num is
// cut to 8 bits, so 256 becomes 0, which means the same. components must be at least 1, and the
// TOPS bit is never set.
std::uint32_t unpackCmd(std::uint32_t vl, std::uint32_t components, bool usn, bool masked, std::uint32_t num,
                        std::uint32_t addr)
{
    return 0x60000000u | (masked ? 0x10000000u : 0) | ((components - 1) << 26) | (vl << 24) | ((num & 0xFF) << 16)
           | (usn ? 0x4000u : 0) | (addr & 0x3FF);
}

TEST(VifUnpack, EverySpecialisedLoopMatchesTheGeneralPath)
{
    // The fixed seed makes each round repeatable. Adding or removing one rng() call changes all
    // the data drawn after it.
    std::mt19937 rng(20261219);
    int members = 0;
    for (const Format& f : kFormats) {
        for (int flags = 0; flags < 8; ++flags) {
            const bool usn = (flags & 4) != 0;
            const bool quirk = (flags & 2) != 0;
            const bool contiguous = (flags & 1) != 0;
            ++members;
            for (int round = 0; round < 24; ++round) {
                SCOPED_TRACE(testing::Message()
                             << "vl=" << f.vl << " comps=" << f.components << " usn=" << usn << " quirk=" << quirk
                             << " contiguous=" << contiguous << " round=" << round);
                // CL/WL: raw values 0 and 1 included; skipping write only (CL >= WL), CL > WL when not
                // contiguous.
                std::uint32_t cl = rng() % 5, wl = cl;
                // Draws WL from 1 to 4 and a CL at least one larger, so each block of writes is
                // followed by a gap. The contiguous case above keeps the two equal, from 0 to 4.
                if (!contiguous) {
                    wl = 1 + rng() % 4;
                    cl = wl + 1 + rng() % 4;
                }
                // Rounds 0 and 1 pin the count to its extremes, num 0 for 256 vectors and a single
                // vector. Round 2 pins the address to 1023, where a second vector already has to
                // wrap.
                const std::uint32_t num = round == 0 ? 0 : (round == 1 ? 1 : rng() % 256);
                const std::uint32_t addr = round == 2 ? 1023 : rng() % 1024;
                const std::uint32_t cmd =
                    unpackCmd(f.vl, static_cast<std::uint32_t>(f.components), usn, false, num, addr);
                const std::uint32_t cycle = cl | (wl << 8);
                const JxoVifUnpackShape shape = jxoVifUnpackShape(JxoVifUnit::Vif1, cmd, cycle);
                // The dispatcher covers only non-filling writes and picks its loop by whether CL
                // equals WL. These two checks confirm that the draw produced the case this round
                // claims to test.
                ASSERT_FALSE(shape.filling);
                ASSERT_EQ(shape.cl == shape.wl, contiguous);

                // The source ends exactly at the buffer's end in every other round, so that the last
                // vector's fourth element lies outside.
                const std::uint32_t lead = 4 * (rng() % 4);
                const std::uint32_t tail = (round % 2 == 0) ? 0 : 4 * (rng() % 3);
                std::vector<std::uint8_t> stream(lead + shape.sourceBytes + tail);
                for (std::uint8_t& b : stream)
                    b = static_cast<std::uint8_t>(rng());
                // 16384 bytes are the 1024 quadwords of VU1 data memory. Both copies start with
                // the same random content, so a loop that touches a component it should leave
                // alone shows up.
                std::vector<std::uint8_t> vuA(16384), vuB;
                for (std::uint8_t& b : vuA)
                    b = static_cast<std::uint8_t>(rng());
                vuB = vuA;

                // This call takes the decoded fields, while the general path decodes the command
                // word itself. Both also receive the start and size of the whole buffer, the bound
                // for a V3 vector's fourth element.
                jxoVif1UnpackDispatch(vuA.data(), stream.data() + lead, stream.data(),
                                      static_cast<std::uint32_t>(stream.size()), shape.num, addr, shape.cl, shape.wl,
                                      f.vl, f.components, usn, quirk);
                std::uint32_t row[4] = {0, 0, 0, 0};
                const std::uint32_t col[4] = {0, 0, 0, 0};
                // Mode 0 and an unmasked command leave ROW and COL unused, as the specialised
                // loops have no parameter for them; zeros merely fill the structure.
                JxoVifUnpackRegisters regs{0, 0, row, col};
                jxoVifUnpackGeneral(JxoVifUnit::Vif1, vuB.data(), stream.data() + lead, stream.data(),
                                    static_cast<std::uint32_t>(stream.size()), cmd, addr, shape, regs, quirk);
                ASSERT_EQ(vuA, vuB);
            }
        }
    }
    // 13 formats times 8 flag combinations. The count fails if a format is dropped from the table
    // or added to it.
    EXPECT_EQ(members, 104);
}

// A model of the rules, written apart from the implementation: it lists the destinations first,
// then fills each quadword component by component.
struct Model {
    std::uint32_t mode = 0, mask = 0;
    std::uint32_t row[4] = {}, col[4] = {};

    // Reads one little-endian element and widens it to 32 bits. Flipping the sign bit and
    // subtracting it extends the sign: for 16 bits, 0x8001 becomes 0x0001, and minus 0x8000 gives
    // 0xFFFF8001.
    static std::uint32_t ext(const std::uint8_t* p, std::uint32_t bits, bool usn)
    {
        std::uint32_t raw = 0;
        std::memcpy(&raw, p, bits / 8);
        if (usn || bits == 32)
            return raw;
        const std::uint32_t sign = 1u << (bits - 1);
        return (raw ^ sign) - sign;
    }

    // Updates vu and, in mode 2, the model's own row. The source is not checked for length, so the
    // caller has to size stream from the shape; srcAt is the byte index of the first vector.
    void run(std::vector<std::uint32_t>& vu, const std::vector<std::uint8_t>& stream, std::uint32_t srcAt,
             std::uint32_t cmd, std::uint32_t cycle, bool quirk)
    {
        const std::uint32_t vl = (cmd >> 24) & 3, vn = (cmd >> 26) & 3, n = vn + 1;
        const bool usn = (cmd >> 14) & 1, m = (cmd >> 28) & 1;
        std::uint32_t num = (cmd >> 16) & 0xFF;
        num = num ? num : 256;
        const std::uint32_t base = cmd & 0x3FF;
        const std::uint32_t rawCl = cycle & 0xFF, rawWl = (cycle >> 8) & 0xFF;
        const std::uint32_t cl = rawCl < 2 ? 1 : rawCl, wl = rawWl < 2 ? 1 : rawWl;
        const bool fill = cl < rawWl;
        const std::uint32_t bits = vl == 3 ? 16 : 32 >> vl;
        // A V4-5 vector is one halfword. The other formats with vl 3 are sized as 16-bit elements,
        // so V2 takes 4 bytes.
        const std::uint32_t vbytes = (vl == 3 && vn == 3) ? 2 : (bits * n + 7) / 8;
        std::uint32_t used = 0;
        for (std::uint32_t i = 0; i < num; ++i) {
            const std::uint32_t cyc = i % wl;
            // Filling writes go to consecutive quadwords. Otherwise each group of WL writes starts
            // CL further on: with CL 4 and WL 2 the offsets are 0, 1, 4, 5.
            const std::uint32_t dest = (fill ? base + i : base + cyc + (i / wl) * cl) % 1024;
            // In a filling write only the first CL writes of each WL take source data; the others
            // are filled from registers and must not advance the source.
            const bool data = fill ? cyc < cl : true;
            // MASK and COL have four rows, so the fourth and later writes of a cycle share the
            // last one.
            const std::uint32_t r = cyc > 3 ? 3 : cyc;
            std::array<std::uint32_t, 4> old{}, val{};
            for (int c = 0; c < 4; ++c)
                old[c] = vu[dest * 4 + c];
            // Components that the format does not supply start from the old content, which they
            // keep unless a mask, or ROW in modes 1 and 2, changes them.
            val = old;
            bool have = false;
            const std::uint8_t* p = data ? stream.data() + srcAt + used * vbytes : nullptr;
            if (data && vl == 3 && vn != 3) {
                // The 5-bit formats other than V4 are copied as raw bytes over the start of the
                // quadword, leaving the rest. When masked, or in modes 1 and 2, they write no
                // data, though the mask can still select ROW or COL and the vector still counts as
                // used.
                if (!m && (mode == 0 || mode == 3)) {
                    std::uint8_t bytes[16];
                    std::memcpy(bytes, &vu[dest * 4], 16);
                    std::memcpy(bytes, p, vbytes);
                    std::memcpy(&vu[dest * 4], bytes, 16);
                    // The continue below skips the increment at the end of the loop, so the vector
                    // is counted here.
                    ++used;
                    continue;
                }
            } else if (data && vl == 3) {
                std::uint32_t c16 = 0;
                std::memcpy(&c16, p, 2);
                val = {c16 & 31, (c16 >> 5) & 31, (c16 >> 10) & 31, c16 >> 15};
                have = true;
            } else if (data) {
                have = true;
                for (std::uint32_t c = 0; c < n; ++c)
                    val[c] = ext(p + c * bits / 8, bits, usn);
                if (n == 1)
                    val = {val[0], val[0], val[0], val[0]};
                if (n == 2 && quirk)
                    val[2] = val[0], val[3] = val[1];
                if (n == 3 && quirk) {
                    // The fourth element lies directly after the three of the vector, even if
                    // those bytes belong to the next vector. It reads as 0 unless the whole
                    // element fits in the buffer.
                    const std::size_t at = srcAt + used * vbytes + 3 * bits / 8;
                    val[3] = at + bits / 8 <= stream.size() ? ext(stream.data() + at, bits, usn) : 0;
                }
            }
            for (int c = 0; c < 4; ++c) {
                // Two mask bits per component: write 1, component Z uses bits 12-13. Value 0 takes
                // data, 1 ROW, 2 COL, and 3 keeps the old content.
                std::uint32_t mk = m ? (mask >> (8 * r + 2 * c)) & 3 : 0;
                // A filled write has no data to take, so an unmasked component falls back to ROW.
                if (!data && mk == 0)
                    mk = 1;
                std::uint32_t out = old[c];
                if (mk == 0 && have) {
                    out = val[c];
                    // Modes 1 and 2 add ROW to the data, except for V4-5. Mode 2 also stores the
                    // sum, so the next vector builds on it.
                    if ((mode == 1 || mode == 2) && !(vl == 3 && vn == 3)) {
                        out += row[c];
                        if (mode == 2)
                            row[c] = out;
                    }
                } else if (mk == 1) {
                    out = row[c];
                } else if (mk == 2) {
                    out = col[r];
                }
                vu[dest * 4 + c] = out;
            }
            if (data)
                ++used;
        }
    }
};

TEST(VifUnpack, GeneralPathFollowsTheRules)
{
    std::mt19937 rng(4242);
    for (int round = 0; round < 3000; ++round) {
        const std::uint32_t vl = rng() % 4, vn = rng() % 4;
        const bool usn = rng() & 1, masked = rng() & 1, quirk = rng() & 1;
        const std::uint32_t num = rng() % 64;
        const std::uint32_t addr = rng() % 1024;
        // CL and WL each range from 0 to 5, which brings in filling, skipping and contiguous
        // writes as well as the raw value 0.
        const std::uint32_t cycle = (rng() % 6) | ((rng() % 6) << 8);
        const std::uint32_t cmd = unpackCmd(vl, vn + 1, usn, masked, num, addr);
        SCOPED_TRACE(testing::Message() << "round=" << round << std::hex << " cmd=" << cmd << " cycle=" << cycle);
        const JxoVifUnpackShape shape = jxoVifUnpackShape(JxoVifUnit::Vif1, cmd, cycle);

        Model model;
        model.mode = rng() % 4;
        model.mask = static_cast<std::uint32_t>(rng());
        for (int c = 0; c < 4; ++c) {
            model.row[c] = static_cast<std::uint32_t>(rng());
            model.col[c] = static_cast<std::uint32_t>(rng());
        }
        // Four bytes before the source stand where the command word would be. An extra word after
        // it in about half the rounds gives the last V3 vector a fourth element in some and none
        // in others.
        std::vector<std::uint8_t> stream(4 + shape.sourceBytes + 4 * (rng() % 2));
        for (std::uint8_t& b : stream)
            b = static_cast<std::uint8_t>(rng());
        std::vector<std::uint32_t> vuModel(4096);
        for (std::uint32_t& w : vuModel)
            w = static_cast<std::uint32_t>(rng());
        std::vector<std::uint8_t> vu(16384);
        std::memcpy(vu.data(), vuModel.data(), vu.size());

        // The general path gets its own copies because mode 2 writes ROW back. Sharing the model's
        // arrays would let one run change the other's input.
        std::uint32_t row[4], col[4];
        std::memcpy(row, model.row, 16);
        std::memcpy(col, model.col, 16);
        JxoVifUnpackRegisters regs{model.mode, model.mask, row, col};
        jxoVifUnpackGeneral(JxoVifUnit::Vif1, vu.data(), stream.data() + 4, stream.data(),
                            static_cast<std::uint32_t>(stream.size()), cmd, addr, shape, regs, quirk);
        model.run(vuModel, stream, 4, cmd, cycle, quirk);

        ASSERT_EQ(std::memcmp(vu.data(), vuModel.data(), vu.size()), 0);
        // Catches a wrong running sum in mode 2 that the written quadwords alone might not show.
        ASSERT_EQ(std::memcmp(row, model.row, 16), 0);
    }
}

TEST(VifUnpack, ShapeLengthAndConsumption)
{
    struct Case {
        std::uint32_t cmd, cycle;
        // consumed counts the source vectors; length is the whole command, its own word plus the
        // data rounded up to words. Nine S-8 vectors are 9 bytes, so 4 + 12.
        std::uint32_t consumed, length;
        bool filling;
    };
    const Case cases[] = {
        {unpackCmd(0, 4, false, false, 0, 0), 0x0101, 256, 4 + 4096, false},
        {unpackCmd(0, 1, false, false, 4, 0), 0x0201, 2, 4 + 8, true},   // CL 1 WL 2
        {unpackCmd(1, 3, false, false, 3, 0), 0x0000, 3, 4 + 20, false}, // 18 bytes rounded up
        {unpackCmd(0, 1, false, false, 5, 0), 0x0302, 4, 4 + 16, true},  // CL 2 WL 3: 2 + min(2, 2)
        {unpackCmd(3, 4, false, false, 3, 0), 0x0404, 3, 4 + 8, false},  // V4-5
        {unpackCmd(3, 2, false, false, 1, 0), 0x0101, 1, 4 + 4, false},  // 5-bit V2 counts as 16-bit
        {unpackCmd(2, 1, false, false, 9, 0), 0x0104, 9, 4 + 12, false}, // CL 4 > WL 1: skipping
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cmd << " " << c.cycle);
        const JxoVifUnpackShape shape = jxoVifUnpackShape(JxoVifUnit::Vif1, c.cmd, c.cycle);
        EXPECT_EQ(shape.consumed, c.consumed);
        EXPECT_EQ(shape.lengthBytes, c.length);
        EXPECT_EQ(shape.filling, c.filling);
    }
    // WL 2 is below 256, so VIF0 skips and all four vectors come from the stream. VIF1 would read
    // CL 0 as 1, fill, and consume only two.
    const JxoVifUnpackShape vif0 = jxoVifUnpackShape(JxoVifUnit::Vif0, unpackCmd(0, 1, false, false, 4, 0), 0x0200);
    EXPECT_FALSE(vif0.filling) << "CL 0 is 256 in VIF0";
    EXPECT_EQ(vif0.consumed, 4u);
}

TEST(VifUnpack, MatrixTraceWatchList)
{
    using V = std::vector<std::uint32_t>;
    EXPECT_EQ(jxoParseVuMatrixTraceDest(nullptr), (V{0x391, 0x392}));
    EXPECT_EQ(jxoParseVuMatrixTraceDest(""), (V{0x391, 0x392}));
    // The prefix sets the base of each item: 0x10 is hexadecimal, 20 decimal, and 010 octal, which
    // gives 8.
    EXPECT_EQ(jxoParseVuMatrixTraceDest("0x10,20,010"), (V{0x10, 20, 8}));
    // An item that is not a number ends the list. What came before it is kept, and the 6 after it
    // is dropped.
    EXPECT_EQ(jxoParseVuMatrixTraceDest("5,x,6"), (V{5}));
    EXPECT_EQ(jxoParseVuMatrixTraceDest("5,,6"), (V{5}));
}

} // namespace
