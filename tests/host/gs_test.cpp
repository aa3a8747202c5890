// The built-in GS's register file, GIF packet walk and local-memory transfers, fed with packets.
#include "host/gs/ps2_gs_gpu.h"

#include "runtime/time/ps2_quiet_generation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Builds GIF packets quadword by quadword.
struct Packet {
    std::vector<std::uint8_t> bytes;
    void u64(std::uint64_t v)
    {
        const std::size_t at = bytes.size();
        bytes.resize(at + 8);
        std::memcpy(bytes.data() + at, &v, 8);
    }
    void qword(std::uint64_t lo, std::uint64_t hi)
    {
        u64(lo);
        u64(hi);
    }
    // Bit 15 is EOP, so nloop must stay below 32768. FLG 0 is PACKED, 1 REGLIST and 2 IMAGE. The
    // count of descriptors is cut to four bits, which makes 16 and 0 the same encoding.
    void tag(std::uint32_t nloop, std::uint32_t flg, std::uint32_t nreg, std::uint64_t regs, bool eop = false,
             bool pre = false, std::uint32_t prim = 0)
    {
        qword(std::uint64_t(nloop) | (std::uint64_t(eop) << 15) | (std::uint64_t(pre) << 46)
                  | (std::uint64_t(prim) << 47) | (std::uint64_t(flg) << 58) | (std::uint64_t(nreg & 15) << 60),
              regs);
    }
    // Only the data quadword is added here. A PACKED tag with descriptor 0xE must come before it,
    // and its NLOOP x NREG must match the number of these calls.
    void ad(std::uint8_t address, std::uint64_t value) { qword(value, address); }
    void raw(const std::vector<std::uint8_t>& data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
};

class GSTest : public ::testing::Test {
protected:
    GSTest() : memory(GSMem::kLocalMemoryBytes, 0)
    {
        gs.localMemory = memory.data();
        gs.localMemorySize = GSMem::kLocalMemoryBytes;
        gs.privilegedRegisters = privileged;
        // The pointers are in place before the reset, and every test starts from the register
        // values that reset() leaves.
        gs.reset();
    }
    void send(const Packet& p, std::uint8_t path = 3)
    {
        gs.processGIFPacket(path, p.bytes.data(), std::uint32_t(p.bytes.size()), 0, nullptr);
    }
    // A+D writes of the transfer registers and TRXDIR.
    void transfer(std::uint32_t dbp, std::uint32_t dbw, std::uint32_t dpsm, std::uint32_t dx, std::uint32_t dy,
                  std::uint32_t w, std::uint32_t h, std::uint32_t xdir, std::uint32_t sbp = 0, std::uint32_t sbw = 0,
                  std::uint32_t spsm = 0, std::uint32_t sx = 0, std::uint32_t sy = 0, std::uint32_t dir = 0)
    {
        // The one lock spans all four writes, so nothing else that takes the mutex can change a
        // transfer register between them.
        std::lock_guard<std::recursive_mutex> lock(gs.mutex);
        gs.writeRegisterUnlocked(0x50, std::uint64_t(sbp) | (std::uint64_t(sbw) << 16) | (std::uint64_t(spsm) << 24)
                                           | (std::uint64_t(dbp) << 32) | (std::uint64_t(dbw) << 48)
                                           | (std::uint64_t(dpsm) << 56));
        // DIR sits at bits 59-60, directly above the destination Y, and matters only for copies
        // within local memory. With 3 the copy starts at the bottom right corner.
        gs.writeRegisterUnlocked(0x51, std::uint64_t(sx) | (std::uint64_t(sy) << 16) | (std::uint64_t(dx) << 32)
                                           | (std::uint64_t(dy) << 48) | (std::uint64_t(dir) << 59));
        gs.writeRegisterUnlocked(0x52, std::uint64_t(w) | (std::uint64_t(h) << 32));
        // TRXDIR comes last because writing it starts the transfer with the values set above: 0 is
        // host to local, 1 local to host, 2 local to local, and 3 stops.
        gs.writeRegisterUnlocked(0x53, xdir);
    }
    void write(std::uint8_t address, std::uint64_t value)
    {
        std::lock_guard<std::recursive_mutex> lock(gs.mutex);
        gs.writeRegisterUnlocked(address, value);
    }
    std::vector<std::uint8_t> download(std::uint32_t sbp, std::uint32_t sbw, std::uint32_t spsm, std::uint32_t sx,
                                       std::uint32_t sy, std::uint32_t w, std::uint32_t h)
    {
        transfer(0, 0, 0, 0, 0, w, h, 1, sbp, sbw, spsm, sx, sy);
        // The 16 spare bytes keep the buffer non-empty even for an empty transfer and let the call
        // return more than expected. The returned count then trims the vector, so a comparison
        // also checks the length.
        std::vector<std::uint8_t> out(gs.localToHost.size() + 16);
        out.resize(gs.consumeLocalToHostBytes(out.data(), std::uint32_t(out.size())));
        return out;
    }

    std::vector<std::uint8_t> memory;
    std::uint64_t privileged[19] = {};
    GS gs;
};

TEST_F(GSTest, ResetValues)
{
    // The fields set here start away from the values expected below, so a reset that skipped one
    // of them would show.
    gs.ctx[1].FBW = 3;
    gs.q = 5;
    gs.trxdir = 0;
    gs.pendingImageBytes[3] = 7;
    gs.presentAtFrameClear = true;
    gs.pendingFrameClearPresent = true;
    gs.reset();
    for (const GSContext& c : gs.ctx) {
        EXPECT_EQ(c.FBW, 10u);
        EXPECT_EQ(c.SCAX0, 0u);
        EXPECT_EQ(c.SCAX1, 639u);
        EXPECT_EQ(c.SCAY0, 0u);
        EXPECT_EQ(c.SCAY1, 447u);
        EXPECT_FALSE(c.clut);
    }
    EXPECT_EQ(gs.r, 128);
    EXPECT_EQ(gs.a, 128);
    EXPECT_EQ(gs.q, 1.0f);
    EXPECT_EQ(gs.prmodecontAC, 1);
    EXPECT_EQ(gs.trxdir, 3u);
    EXPECT_EQ(gs.cbp0, 0xFFFFFFFFu);
    EXPECT_EQ(gs.cbp1, 0xFFFFFFFFu);
    EXPECT_EQ(gs.currentPath, 1);
    EXPECT_EQ(gs.pendingImageBytes[3], 0u);
    EXPECT_TRUE(gs.presentAtFrameClear) << "the enable flag keeps its value";
    EXPECT_FALSE(gs.pendingFrameClearPresent);
}

TEST_F(GSTest, TagsRegistersAndThePackedTable)
{
    // A 16-byte packet with NLOOP 0 changes only Q and, with PRE, PRIM.
    gs.q = 3.0f;
    // A value of 9 that nothing in the packet writes: if it survives, the empty tag touched no
    // other colour state.
    gs.r = 9;
    Packet p;
    p.tag(0, 0, 1, 0, true, true, 0x1E); // PRIM type 6, IIP, TME, FGE
    send(p);
    EXPECT_EQ(gs.q, 1.0f);
    EXPECT_EQ(gs.prim.type, 6);
    EXPECT_EQ(gs.prim.iip, 1);
    EXPECT_EQ(gs.prim.tme, 1);
    EXPECT_EQ(gs.r, 9);

    // NREG 0 means 16 descriptors (16 A+D quadwords); tags after EOP still run.
    Packet many;
    many.tag(1, 0, 0, 0xEEEEEEEEEEEEEEEEull, true);
    for (int i = 0; i < 16; ++i)
        many.ad(0x3B, std::uint64_t(i)); // TEXA.TA0
    many.tag(1, 0, 1, 0xE);
    many.ad(0x3D, 0xABCDEF12);
    send(many);
    // TA0 gets 0, 1, 2 and so on, so 15 proves that the sixteenth quadword was still read as data
    // of the first tag.
    EXPECT_EQ(gs.texaTA0, 15);
    // FOGCOL keeps 24 bits: 0xABCDEF12 becomes 0xCDEF12.
    EXPECT_EQ(gs.fogcol, 0xCDEF12u);

    // REGLIST 3 x 1: 24 data bytes and 8 padding bytes, then the next tag.
    Packet list;
    // REGLIST data is 8 bytes a register, so three values take 24 bytes, and the next tag starts
    // at the following 16-byte boundary.
    list.tag(3, 1, 1, 0x3); // UV
    list.u64(0x00010002);
    list.u64(0x00030004);
    list.u64(0x00050006);
    list.u64(0xFFFFFFFFFFFFFFFFull); // padding, not a register
    list.tag(1, 0, 1, 0xE);
    list.ad(0x3D, 0x42);
    send(list);
    // The last real value, 0x00050006, has U in its low half and V in its high half. Taking the
    // padding as a register would overwrite both.
    EXPECT_EQ(gs.u, 6);
    EXPECT_EQ(gs.v, 5);
    EXPECT_EQ(gs.fogcol, 0x42u);

    // Q of -0.0 becomes 1.0 in PACKED ST and in an RGBAQ write.
    Packet st;
    // Descriptors are read from the lowest nibble up: 0x21 means register 1 (RGBAQ) first, then
    // register 2 (ST).
    st.tag(1, 0, 2, 0x21); // RGBAQ, ST
    // PACKED RGBAQ has one component in the low byte of each 32-bit word, so the four words give
    // 0x11, 0x22, 0x33 and 0x44.
    st.qword(0x0000002200000011ull, 0x0000004400000033ull);
    // S is 0x3F000000 (0.5) and T is 0x3F800000 (1.0). The third word, 0x80000000, is -0.0 and
    // stands for Q.
    st.qword(0x3F8000003F000000ull, 0x80000000ull);
    send(st);
    EXPECT_EQ(gs.r, 0x11);
    EXPECT_EQ(gs.g, 0x22);
    EXPECT_EQ(gs.b, 0x33);
    EXPECT_EQ(gs.a, 0x44);
    EXPECT_EQ(gs.s, 0.5f);
    EXPECT_EQ(gs.t, 1.0f);
    EXPECT_EQ(gs.q, 1.0f);
    write(0x01, 0x8000000001020304ull);
    EXPECT_EQ(gs.q, 1.0f);
    // An ordinary Q passes unchanged: the high word 0x40000000 is 2.0f. The low byte, 0x04, is
    // red.
    write(0x01, 0x4000000001020304ull);
    EXPECT_EQ(gs.q, 2.0f);
    EXPECT_EQ(gs.r, 4);

    // PRMODE is ignored until PRMODECONT.AC is 0.
    write(0x1B, 1u << 4);
    EXPECT_EQ(gs.prim.tme, 1) << "from the PRIM above";
    write(0x00, 0);
    // AC is still 1 from the reset, so the TME bit of this write must not replace the 0 that PRIM
    // has just set.
    write(0x1B, 1u << 4);
    EXPECT_EQ(gs.prim.tme, 0);
    write(0x1A, 0);
    // The low three bits would be type 7 in PRIM. PRMODE has only the attribute bits, so the type
    // stays at 0.
    write(0x1B, (1u << 4) | 7);
    EXPECT_EQ(gs.prim.tme, 1);
    EXPECT_EQ(gs.prim.type, 0) << "PRMODE leaves the type";

    // Registers of the table.
    write(0x4C, 0x123456780A1B0123ull);
    // The word splits as FBP in bits 0-8, FBW from bit 16, PSM from bit 24 and the mask in the
    // high half. 0x4C is the even address of its pair and goes to ctx[0]; the odd addresses used
    // below go to ctx[1].
    EXPECT_EQ(gs.ctx[0].FBP, 0x123u);
    EXPECT_EQ(gs.ctx[0].FBW, 0x1Bu);
    EXPECT_EQ(gs.ctx[0].PSM, 0x0Au);
    EXPECT_EQ(gs.ctx[0].FBMSK, 0x12345678u);
    // ZBUF stores only the low four bits of the depth format, and 0x30 is added back: field 2
    // becomes 0x32 (Z16). Bit 32 is the depth write mask.
    write(0x4F, (1ull << 32) | (2ull << 24) | 0x55);
    EXPECT_EQ(gs.ctx[1].zpsm, 0x32);
    EXPECT_EQ(gs.ctx[1].zmsk, 1);
    EXPECT_EQ(gs.ctx[1].zbp, 0x55u);
    write(0x41, (0x1FFull << 48) | (0x10ull << 32) | (0x27Full << 16) | 5);
    EXPECT_EQ(gs.ctx[1].SCAX0, 5u);
    EXPECT_EQ(gs.ctx[1].SCAX1, 0x27Fu);
    EXPECT_EQ(gs.ctx[1].SCAY0, 0x10u);
    EXPECT_EQ(gs.ctx[1].SCAY1, 0x1FFu);
    // All 14 bits of CBP are set, from bit 37, so a field cut short or shifted by one would show.
    write(0x06, (std::uint64_t(0x3FFF) << 37) | (std::uint64_t(0x13) << 20) | (std::uint64_t(5) << 14) | 0x100);
    EXPECT_EQ(gs.ctx[0].tex0.TBP0, 0x100u);
    EXPECT_EQ(gs.ctx[0].tex0.TBW, 5);
    EXPECT_EQ(gs.ctx[0].tex0.PSM, 0x13);
    EXPECT_EQ(gs.ctx[0].tex0.CBP, 0x3FFFu);
    write(0x16, std::uint64_t(0x24) << 20);
    EXPECT_EQ(gs.ctx[0].tex0.PSM, 0x24);
    EXPECT_EQ(gs.ctx[0].tex0.TBP0, 0x100u) << "TEX2 keeps the base";
    // The offsets keep their raw 12.4 form: 0x7000 is 1792 pixels.
    write(0x18, (std::uint64_t(0x8000) << 32) | 0x7000);
    EXPECT_EQ(gs.ctx[0].ofx, 0x7000);
    EXPECT_EQ(gs.ctx[0].ofy, 0x8000);
    write(0x22, 1); // SCANMSK: ignored
    write(0x0A, 0x7Full << 56);
    EXPECT_EQ(gs.fog, 0x7F);
}

TEST_F(GSTest, ImageDataAcrossPacketsOnPath3AndDroppedOnPath1)
{
    for (const std::uint8_t path : {std::uint8_t(3), std::uint8_t(1)}) {
        SCOPED_TRACE(int(path));
        // Both runs start from empty memory, so the second cannot pass on pixels left by the
        // first.
        std::fill(memory.begin(), memory.end(), 0);
        transfer(0, 1, 0x00, 0, 0, 40, 10, 0); // 400 CT32 pixels = 100 quadwords
        Packet first;
        // The tag announces 100 quadwords while the packet brings only 40. What happens to the
        // other 60 is what differs between the two paths.
        first.tag(100, 2, 0, 0);
        std::vector<std::uint8_t> image(1600);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i * 7 + 1);
        first.raw(std::vector<std::uint8_t>(image.begin(), image.begin() + 640)); // 40 quadwords
        send(first, path);
        // 1600 - 640 = 960 bytes are still owed on path 3. The 640 bytes received make 160 CT32
        // pixels, on both paths.
        EXPECT_EQ(gs.pendingImageBytes[path % 4], path == 3 ? 960u : 0u);
        EXPECT_EQ(gs.donePixels, 160u);

        Packet second;
        // On path 3 the next packet must open with the owed 960 bytes. On path 1 nothing is owed,
        // so its first quadword is already a tag.
        if (path == 3)
            second.raw(std::vector<std::uint8_t>(image.begin() + 640, image.end()));
        second.tag(1, 0, 1, 0xE);
        second.ad(0x3D, 0x77);
        send(second, path);
        EXPECT_EQ(gs.fogcol, 0x77u) << "tags follow the pending bytes";
        if (path == 3) {
            EXPECT_EQ(gs.pendingImageBytes[3], 0u);
            EXPECT_EQ(gs.trxdir, 3u);
            std::uint32_t last;
            // Pixel (39, 9) is number 9 x 40 + 39 = 399, at byte 1596, so it is the last to
            // arrive.
            std::memcpy(&last, image.data() + 1596, 4);
            EXPECT_EQ(GSMem::ReadCT32(memory.data(), 0, 1, 39, 9), last);
        } else {
            EXPECT_EQ(gs.trxdir, 0u) << "the missing 960 bytes were dropped";
            EXPECT_EQ(gs.donePixels, 160u);
        }
        // Stops the transfer that path 1 leaves unfinished. FOGCOL is cleared as well, or the 0x77
        // of one run would satisfy the check in the next.
        write(0x53, 3);
        write(0x3D, 0);
    }
}

TEST_F(GSTest, VertexQueueStripsFansAndType7)
{
    struct Drawn {
        std::uint8_t type;
        std::vector<float> xs;
    };
    std::vector<Drawn> drawn;
    // The observer receives each primitive with its vertices. Only the X values are kept, since
    // kick() gives every vertex its own X and they identify it.
    gs.rasterizer.observer = [&](const GS&, std::uint8_t type, const GSVertex* v, int count) {
        Drawn d{type, {}};
        for (int i = 0; i < count; ++i)
            d.xs.push_back(v[i].x);
        drawn.push_back(d);
    };
    // Address 0x05 is XYZ2 and 0x0D is XYZ3. The vertex lands at (n, 0) with Z 7.
    auto kick = [&](int n, std::uint8_t address = 0x05) { write(address, std::uint64_t(n * 16) | (7ull << 32)); };
    // Returns what was drawn since the last call and clears the list, so each section below checks
    // its own primitives only.
    auto xs = [&] {
        std::vector<std::vector<float>> out;
        for (const Drawn& d : drawn)
            out.push_back(d.xs);
        drawn.clear();
        return out;
    };

    // A strip keeps its last two vertices after each triangle, so five vertices give three
    // triangles.
    write(0x00, 4); // triangle strip A..E
    for (int i = 1; i <= 5; ++i)
        kick(i);
    EXPECT_EQ(xs(), (std::vector<std::vector<float>>{{1, 2, 3}, {2, 3, 4}, {3, 4, 5}}));

    // Writing PRIM empties the queue, so the two vertices left over from the strip do not become
    // part of the fan.
    write(0x00, 5); // fan: the first vertex stays
    for (int i = 1; i <= 4; ++i)
        kick(i);
    EXPECT_EQ(xs(), (std::vector<std::vector<float>>{{1, 2, 3}, {1, 3, 4}}));

    write(0x00, 2); // line strip
    for (int i = 1; i <= 3; ++i)
        kick(i);
    EXPECT_EQ(xs(), (std::vector<std::vector<float>>{{1, 2}, {2, 3}}));

    write(0x00, 3); // a completing XYZ3 kick empties the queue without drawing
    kick(1);
    kick(2);
    // The third vertex completes the triangle through XYZ3, so 1, 2 and 3 are used up without
    // drawing, and the next triangle consists of 4, 5 and 6.
    kick(3, 0x0D);
    kick(4);
    kick(5);
    kick(6);
    EXPECT_EQ(xs(), (std::vector<std::vector<float>>{{4, 5, 6}}));

    // Type 7 names no primitive: the kicks are counted and the vertices queued, but the observer
    // must never be called.
    write(0x00, 7);
    const std::uint64_t kicksBefore = gs.kicks;
    for (int i = 1; i <= 8; ++i)
        kick(i);
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(gs.kicks, kicksBefore + 8);
    EXPECT_EQ(gs.vertexCount, 8);
    write(0x00, 0);
    EXPECT_EQ(gs.vertexCount, 0) << "PRIM restarts the queue";
    // Type 0 is a point, so one vertex is enough to draw.
    kick(9);
    EXPECT_EQ(xs(), (std::vector<std::vector<float>>{{9}}));

    // Packed XYZF2 with ADC set kicks without drawing; Z and FOG come from their fields.
    Packet p;
    p.tag(1, 0, 1, 0x4);
    // X is 32 / 16 = 2 and Y is 48 / 16 = 3. In the high half, Z starts at bit 4, fog at bit 36,
    // and bit 47 is ADC. PRIM is still a point, so without ADC this vertex would draw.
    p.qword(std::uint64_t(32) | (std::uint64_t(48) << 32),
            (std::uint64_t(0xABCDEF) << 4) | (std::uint64_t(0x5A) << 36) | (1ull << 47));
    send(p);
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(gs.vertices[0].z, double(0xABCDEF));
    EXPECT_EQ(gs.vertices[0].fog, 0x5A);
    EXPECT_EQ(gs.vertices[0].y, 3.0f);
}

TEST_F(GSTest, SignalFinishLabelAndDisplayRegisters)
{
    privileged[18] = 0x1111222233334444ull;
    const std::uint64_t generation = jxo::guest_time::quiet_generation.load();
    // SIGNAL has the new ID in its low word and a mask in its high word. With mask 0xFFFF the low
    // half of the register, 0x33334444, becomes 0x3333BBBB. Entry 18 of the block is SIGLBLID and
    // entry 15 is CSR.
    write(0x60, (0x0000FFFFull << 32) | 0xAAAABBBBull);
    EXPECT_EQ(privileged[18], 0x111122223333BBBBull) << "only the low 16 bits";
    EXPECT_EQ(privileged[15] & 1, 1u);
    // LABEL does the same on the high half: mask 0xFFFF0000 turns 0x11112222 into 0xCCCC2222.
    write(0x62, (0xFFFF0000ull << 32) | 0xCCCCDDDDull);
    EXPECT_EQ(privileged[18], 0xCCCC22223333BBBBull);
    write(0x61, 0);
    EXPECT_EQ(privileged[15] & 2, 2u);
    // Two of the three writes above advance the generation.
    EXPECT_EQ(jxo::guest_time::quiet_generation.load(), generation + 2);
    // Pairs of GS register address and index in the privileged block. The value contains the
    // address, so two swapped entries would show.
    for (const auto& [address, index] :
         {std::pair<std::uint8_t, int>{0x59, 7}, {0x5A, 8}, {0x5B, 9}, {0x5C, 10}, {0x5F, 14}}) {
        write(address, 0x1000u + address);
        EXPECT_EQ(privileged[index], 0x1000u + address);
    }
    // With no block attached, both writes must still return normally, and between them they
    // advance the generation by one.
    gs.privilegedRegisters = nullptr;
    write(0x61, 0);
    write(0x60, 1);
    EXPECT_EQ(jxo::guest_time::quiet_generation.load(), generation + 3) << "FINISH counts without an image";
}

// ---------------------------------------------------------------------------------------------
// Transfers

TEST_F(GSTest, HostToLocalInPiecesAndHwreg)
{
    // 8 x 2 CT32 in two 32-byte IMAGE payloads, then TRXDIR 3; a third payload is ignored.
    transfer(0, 1, 0x00, 4, 6, 8, 2, 0);
    std::vector<std::uint32_t> pixels(16);
    for (std::uint32_t i = 0; i < 16; ++i)
        pixels[i] = 0xA0000000u + i;
    // The rectangle takes 64 bytes, so the first two 32-byte payloads fill it. The third is all
    // 0xEE and would show in the pixel check if it were stored.
    for (int half = 0; half < 3; ++half) {
        Packet p;
        p.tag(2, 2, 0, 0);
        std::vector<std::uint8_t> bytes(32);
        std::memcpy(bytes.data(), pixels.data() + (half % 2) * 8, 32);
        if (half == 2)
            std::fill(bytes.begin(), bytes.end(), 0xEE);
        p.raw(bytes);
        send(p);
        if (half == 1) {
            EXPECT_EQ(gs.trxdir, 3u);
        }
    }
    for (std::uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(GSMem::ReadCT32(memory.data(), 0, 1, 4 + i % 8, 6 + i / 8), pixels[i]) << i;

    // HWREG values carry four CT16 pixels each: two of them complete an 8 x 1 transfer, and a
    // third value is ignored.
    transfer(64, 2, 0x02, 1, 1, 8, 1, 0);
    // The lowest 16 bits are the first pixel, so the two values put 0x1111 to 0x8888 at x = 1 to
    // 8.
    write(0x54, 0x4444333322221111ull);
    EXPECT_EQ(gs.trxdir, 0u);
    write(0x54, 0x8888777766665555ull);
    EXPECT_EQ(gs.trxdir, 3u);
    write(0x54, 0xFFFFFFFFFFFFFFFFull);
    for (std::uint32_t x = 0; x < 8; ++x)
        EXPECT_EQ(GSMem::ReadCT16(memory.data(), 64, 2, 1 + x, 1), 0x1111u * (x + 1));
    // The pixel just right of the rectangle stays 0, so the extra value did not run past the end.
    EXPECT_EQ(GSMem::ReadCT16(memory.data(), 64, 2, 9, 1), 0u);

    // A 3 x 1 T4 upload takes two bytes; the second byte's high nibble lands at x = DSAX + 3.
    transfer(128, 2, 0x14, 10, 2, 3, 1, 0);
    // The low nibble comes first: 0x21 gives 1 then 2, and 0x43 gives 3 then 4. Three pixels are
    // 12 bits, which rounds up to two bytes.
    const std::uint8_t t4[2] = {0x21, 0x43};
    gs.processImageData(t4, 2);
    EXPECT_EQ(gs.trxdir, 3u);
    for (std::uint32_t x = 0; x < 4; ++x)
        EXPECT_EQ(GSMem::ReadP4(memory.data(), 128, 2, 10 + x, 2), x + 1) << x;
}

// A CT24 pixel is three bytes, so two out of three splits cut one in the middle, and the partial
// pixel has to be carried into the next call. 37 pixels are 111 bytes, hence 110 splits.
TEST_F(GSTest, Ct24SplitAtEveryByteBoundaryMatchesOneCall)
{
    std::vector<std::uint8_t> data(3 * 37);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    // A non-zero fill makes the untouched fourth byte of each pixel visible, and it must be the
    // same before every run for the whole-memory comparison to hold.
    std::fill(memory.begin(), memory.end(), 0x5C);
    transfer(32, 1, 0x01, 3, 1, 37, 1, 0);
    gs.processImageData(data.data(), std::uint32_t(data.size()));
    const std::vector<std::uint8_t> whole = memory;
    for (std::size_t split = 1; split < data.size(); ++split) {
        std::fill(memory.begin(), memory.end(), 0x5C);
        transfer(32, 1, 0x01, 3, 1, 37, 1, 0);
        // Only the bytes handed over may be read: copies of each part, exactly sized.
        const std::vector<std::uint8_t> a(data.begin(), data.begin() + split), b(data.begin() + split, data.end());
        gs.processImageData(a.data(), std::uint32_t(a.size()));
        gs.processImageData(b.data(), std::uint32_t(b.size()));
        ASSERT_TRUE(memory == whole) << "split at " << split;
        EXPECT_EQ(gs.trxdir, 3u);
    }
    EXPECT_EQ(GSMem::ReadCT32(memory.data(), 32, 1, 3, 1) >> 24, 0x5Cu) << "the top byte is kept";
}

TEST_F(GSTest, RoundTripsForEveryFormat)
{
    // An even width keeps T4 rows on whole bytes, and 70 pixels from x = 5 end within the 192 that
    // a buffer width of 3 gives.
    const std::uint32_t w = 70, h = 33;
    const std::pair<const char*, std::uint32_t> formats[] = {{"CT32", 0x00},  {"CT24", 0x01}, {"CT16", 0x02},
                                                             {"CT16S", 0x0A}, {"T8", 0x13},   {"T4", 0x14},
                                                             {"Z32", 0x30},   {"Z24", 0x31},  {"Z16", 0x32}};
    // Matched by index with the formats above, so both arrays must be changed together.
    const std::uint32_t bitsPer[] = {32, 24, 16, 16, 8, 4, 32, 24, 16};
    // The fixed seed gives the same data on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (std::size_t f = 0; f < std::size(formats); ++f) {
        SCOPED_TRACE(formats[f].first);
        std::vector<std::uint8_t> data(bitsPer[f] * w * h / 8);
        for (auto& byte : data)
            byte = static_cast<std::uint8_t>(random());
        transfer(320, 3, formats[f].second, 5, 9, w, h, 0);
        Packet p;
        // IMAGE data counts whole quadwords. T4 needs 70 x 33 / 2 = 1155 bytes, sent as 73
        // quadwords, which leaves 13 padding bytes after the transfer is complete.
        p.tag(std::uint32_t((data.size() + 15) / 16), 2, 0, 0);
        std::vector<std::uint8_t> padded = data;
        padded.resize((data.size() + 15) / 16 * 16, 0);
        p.raw(padded);
        send(p);
        EXPECT_EQ(gs.trxdir, 3u);
        EXPECT_EQ(download(320, 3, formats[f].second, 5, 9, w, h), data);
    }
}

TEST_F(GSTest, LocalToLocalOrderAndFormats)
{
    // Against a per-pixel model: every pixel of the source rectangle read with the source format and
    // written with the destination format.
    std::mt19937 random(11);
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<std::uint8_t>(random());
    const std::vector<std::uint8_t> original = memory;
    struct Case {
        std::uint32_t spsm, dpsm, dir;
    };
    for (const Case& c : {Case{0x00, 0x00, 0}, Case{0x00, 0x00, 3}, Case{0x02, 0x0A, 1}, Case{0x13, 0x14, 2},
                          Case{0x01, 0x30, 0}, Case{0x32, 0x02, 3}}) {
        SCOPED_TRACE(testing::Message() << c.spsm << "->" << c.dpsm << " dir " << c.dir);
        memory = original;
        std::vector<std::uint8_t> model = original;
        const std::uint32_t w = 21, h = 13;
        // The model reads from the untouched copy, so it is independent of the visiting order.
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                GSMem::writerFor(c.dpsm)(model.data(), 2000, 4, 30 + x, 40 + y,
                                         GSMem::readerFor(c.spsm)(original.data(), 100, 2, 3 + x, 7 + y));
        transfer(2000, 4, c.dpsm, 30, 40, w, h, 2, 100, 2, c.spsm, 3, 7, c.dir);
        EXPECT_EQ(gs.trxdir, 3u);
        // Comparing all of local memory also catches pixels written outside the destination
        // rectangle.
        EXPECT_TRUE(memory == model);
    }

    // DIR 3 visits the last pixel of the last row first: an overlapping copy one pixel to the right
    // and down repeats nothing that was already copied.
    memory = original;
    // Values from before the copy, because the destination overlaps the source and some of these
    // pixels are overwritten.
    std::vector<std::uint32_t> before(5 * 5);
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 5; ++x)
            before[y * 5 + x] = GSMem::ReadCT32(memory.data(), 0, 1, x, y);
    // Copies (0,0)-(3,3) to (1,1)-(4,4). Starting at the top left would overwrite (1,1) before it
    // was read as a source.
    transfer(0, 1, 0x00, 1, 1, 4, 4, 2, 0, 1, 0x00, 0, 0, 3);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(GSMem::ReadCT32(memory.data(), 0, 1, x + 1, y + 1), before[y * 5 + x]) << x << "," << y;

    // An empty rectangle only ends the transfer.
    transfer(0, 1, 0x00, 0, 0, 0, 4, 2);
    EXPECT_EQ(gs.trxdir, 3u);
}

TEST_F(GSTest, LocalToHostBuffer)
{
    for (std::uint32_t x = 0; x < 4; ++x)
        GSMem::WriteP4(memory.data(), 0, 2, 10 + x, 0, x + 1);
    // A 3 x 1 T4 rectangle gives two bytes; the second's high nibble is the pixel right of it.
    const std::vector<std::uint8_t> t4 = download(0, 2, 0x14, 10, 0, 3, 1);
    // Pixels 1, 2 and 3 fill one and a half bytes. The spare nibble holds 4, which was written at
    // x = 13, outside the rectangle.
    EXPECT_EQ(t4, (std::vector<std::uint8_t>{0x21, 0x43}));
    EXPECT_EQ(gs.trxdir, 1u) << "TRXDIR keeps 1";

    GSMem::WriteCT32(memory.data(), 0, 1, 0, 0, 0x11223344);
    GSMem::WriteCT32(memory.data(), 0, 1, 1, 0, 0x55667788);
    transfer(0, 0, 0, 0, 0, 2, 1, 1, 0, 0, 0x00, 0, 0); // SBW 0 reads as width 1
    std::uint8_t out[8] = {};
    EXPECT_EQ(gs.consumeLocalToHostBytes(out, 0), 0u) << "maximum 0";
    EXPECT_EQ(gs.consumeLocalToHostBytes(nullptr, 8), 0u);
    // Each call takes bytes from the front, so 3 and then the remaining 5 of 8 come out, and an
    // empty buffer gives 0. The refused calls above must not have used any up.
    EXPECT_EQ(gs.consumeLocalToHostBytes(out, 3), 3u);
    EXPECT_EQ(gs.consumeLocalToHostBytes(out + 3, 8), 5u);
    EXPECT_EQ(gs.consumeLocalToHostBytes(out, 8), 0u);
    EXPECT_EQ(0, std::memcmp(out, "\x44\x33\x22\x11\x88\x77\x66\x55", 8));
}

TEST_F(GSTest, WithoutLocalMemoryNothingHappens)
{
    GS bare;
    // A complete packet: NLOOP 1 and NREG 1 with descriptor 0xE, followed by a zero quadword. It
    // would be processed if local memory were attached.
    const std::uint8_t packet[32] = {1, 0, 0, 0, 0, 0, 0, 0x10, 0xE, 0, 0, 0, 0, 0, 0, 0};
    bare.processGIFPacket(3, packet, 32, 0, nullptr);
    // Eight bytes are less than one tag, so this also covers the length check.
    bare.processGIFPacket(3, packet, 8, 0, nullptr);
    bare.processGIFPacket(3, nullptr, 32, 0, nullptr);
    EXPECT_EQ(bare.kicks, 0u);
    std::lock_guard<std::recursive_mutex> lock(bare.mutex);
    bare.writeRegisterUnlocked(0x53, 1);
    EXPECT_TRUE(bare.localToHost.empty());
}

} // namespace
