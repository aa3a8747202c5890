// The SDK's GS routines: environment records computed from their arguments, the reset, register
// pairs to the built-in GS or the bridge, double-buffer swaps, image transfers and path sync.
#include "tests/runtime/stubs/gs_sdk_kit.h"

#include "runtime/stubs/ps2_gs_sdk.h"
#include "tests/support/subprocess.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <stdexcept>

using namespace quorel::gs_sdk_kit;
namespace stubs = ps2_stubs;
using testing::HasSubstr;

namespace {

// Serves both as the guest address handed to the routines and as the offset into rdram where the
// tests look at the result, since main memory starts at guest address 0.
constexpr std::uint32_t kRecord = 0x00080000;

// What the SDK's formulas give for a drawing environment of width w, height h (context addresses
// frame, zbuf, xyoffset, scissor, test).
std::vector<std::uint64_t> drawEnvPairs(std::uint64_t frame, std::uint64_t zbuf, std::uint64_t w, std::uint64_t h,
                                        std::uint64_t dthe, std::uint64_t test, bool context2 = false)
{
    // XYOFFSET holds 12.4 fixed-point numbers, hence the shift by 4. The window is centred on
    // 2048: 640 x 448 gives 1728 and 1824, stored as 0x6C00 and, from bit 32 up, 0x7200.
    const std::uint64_t xy = ((2048 - w / 2) << 4) | ((2048 - h / 2) << 4) << 32;
    // SCISSOR's far corner is inclusive, so 640 x 448 stores 639 and 447. The near corner stays 0.
    const std::uint64_t sc = (w - 1) << 16 | (h - 1) << 48;
    // Eight A+D pairs, value first and register number second. The second context's registers sit
    // one number above the first's, while 0x1A, 0x46 and 0x45 are shared by both contexts and
    // don't change.
    return {frame, context2 ? 0x4Du : 0x4Cu,
            zbuf,  context2 ? 0x4Fu : 0x4Eu,
            xy,    context2 ? 0x19u : 0x18u,
            sc,    context2 ? 0x41u : 0x40u,
            1,     0x1A,
            1,     0x46,
            dthe,  0x45,
            test,  context2 ? 0x48u : 0x47u};
}

// Copies instead of casting, so p needs no alignment. The caller must make sure that 8 * count
// bytes are readable.
std::vector<std::uint64_t> wordsAt(const std::uint8_t* p, std::size_t count)
{
    std::vector<std::uint64_t> out(count);
    std::memcpy(out.data(), p, 8 * count);
    return out;
}

TEST_F(SdkRoutines, DisplayEnvironmentAfterAnInterlacedFrameReset)
{
    // An arbitrary image value: finding it in the record's first word shows that the routine reads
    // PMODE from the registers and that the reset left it alone.
    regs()[PS2Memory::PMODE] = 0x66;
    EXPECT_EQ(call(stubs::sceGsResetGraph, {0, 1, 2, 1}), 0);
    EXPECT_EQ(call(stubs::sceGsSetDefDispEnv, {kRecord, 2, 0, 0}), 0);
    // Width and height 0 stand for 640 x 448. Four clocks a pixel (MAGH 3) make 640 * 4 - 1 =
    // 2559, and the doubled height makes 448 * 2 - 1 = 895.
    const std::uint64_t magh = 3, dw = 2559, dh = 895;
    EXPECT_EQ(word64(kRecord), 0x66u);
    EXPECT_EQ(word64(kRecord + 8), 3u); // interlace | frame mode << 1
    // DISPFB counts the buffer width in units of 64 pixels, so 640 becomes 10. The pixel format 2
    // passed in goes to bit 15.
    EXPECT_EQ(word64(kRecord + 16), 0xAull << 9 | 2ull << 15);
    EXPECT_EQ(word64(kRecord + 24), magh << 23 | dw << 32 | dh << 44);

    // The fifth and sixth arguments: t0/t1 win; with both 0 the stack words count.
    call(stubs::sceGsSetDefDispEnv, {kRecord, 0, 640, 224, 7, 9}, {10, 20});
    // The mask keeps DX (12 bits) and DY (11 bits) of DISPLAY. The stack's 10 and 20 must not show
    // up while t0 and t1 hold 7 and 9.
    EXPECT_EQ(word64(kRecord + 24) & 0x7FFFFF, 7u | 9u << 12);
    call(stubs::sceGsSetDefDispEnv, {kRecord, 0, 640, 224, 0, 0}, {10, 0});
    EXPECT_EQ(word64(kRecord + 24) & 0x7FFFFF, 10u);

    // PutDispEnv copies the record into the register images.
    const std::uint64_t env[5] = {0x8001, 1, 0x1400, 0x1BF27F00000000ull, 0x123456};
    // The record is five 64-bit words: PMODE, SMODE2, DISPFB, DISPLAY, BGCOLOR. The one DISPFB and
    // the one DISPLAY are written to both read circuits, which is why the checks below see the
    // same value twice.
    std::memcpy(rdram + kRecord, env, sizeof env);
    EXPECT_EQ(call(stubs::sceGsPutDispEnv, {kRecord}), 0);
    EXPECT_EQ(regs()[PS2Memory::PMODE], 0x8001u);
    EXPECT_EQ(regs()[PS2Memory::SMODE2], 1u);
    EXPECT_EQ(regs()[PS2Memory::DISPFB1], 0x1400u);
    EXPECT_EQ(regs()[PS2Memory::DISPFB2], 0x1400u);
    EXPECT_EQ(regs()[PS2Memory::DISPLAY1], 0x1BF27F00000000ull);
    EXPECT_EQ(regs()[PS2Memory::DISPLAY2], 0x1BF27F00000000ull);
    EXPECT_EQ(regs()[PS2Memory::BGCOLOR], 0x123456u);
    // Only 32 bytes are left at this address and the record takes 40.
    EXPECT_EQ(call(stubs::sceGsPutDispEnv, {0x01FFFFE0}), -1); // runs past the end of RDRAM
    // The -1 fills the low 64 bits of v0 only; the upper half of the 128-bit register is cleared,
    // not sign-extended.
    EXPECT_EQ(ctx.gpr[2].high, 0u);
}

TEST_F(SdkRoutines, ResetGraphProgramsSendsAndReprograms)
{
    auto& owner = *runtime->temporalOwner;
    std::uint64_t* r = regs();
    // Images that differ from the NTSC table in bits the video schedule does not read.
    const std::uint64_t smode1 = 0x740814505ull, syncv = 0xC7800601A01803ull;
    r[PS2Memory::SMODE1] = smode1;
    r[PS2Memory::SYNCV] = syncv;
    for (const auto i : {PS2Memory::SRFSH, PS2Memory::SYNCH1, PS2Memory::SYNCH2})
        r[i] = 0x5A;
    r[PS2Memory::SMODE2] = 1;

    // omode 3: no sync registers, but the packet and the owner's programming.
    owner.smode1 = owner.smode2 = owner.syncv = 0;
    // The owner was zeroed just before, so its values below can only come from this call. They
    // equal the images set above, because output mode 3 leaves those as they are.
    EXPECT_EQ(call(stubs::sceGsResetGraph, {0, 1, 3, 0}), 0);
    EXPECT_EQ(r[PS2Memory::SMODE1], smode1);
    EXPECT_EQ(r[PS2Memory::SRFSH], 0x5Au);
    EXPECT_EQ(r[PS2Memory::SYNCV], syncv);
    EXPECT_EQ(owner.smode1, smode1);
    EXPECT_EQ(owner.smode2, 1u);
    EXPECT_EQ(owner.syncv, syncv);
    // This scratchpad word is the one whose address sceGsGetGParam returns. Its bytes, from the
    // lowest, are interlace, output mode and frame mode: 1, 3, 0 here, and 1, 2, 1 after the NTSC
    // reset.
    std::uint32_t gparam = 0;
    std::memcpy(&gparam, runtime->memory.getScratchpad() + 0x100, 4);
    EXPECT_EQ(gparam, 0x0301u);

    // NTSC.
    EXPECT_EQ(call(stubs::sceGsResetGraph, {0, 1, 2, 1}), 0);
    // Each sync register was preset to something else above, so these values prove that the table
    // was written. The owner is programmed after that: it already has the new SYNCV.
    EXPECT_EQ(r[PS2Memory::SMODE1], 0x740814504ull);
    EXPECT_EQ(r[PS2Memory::SRFSH], 8u);
    EXPECT_EQ(r[PS2Memory::SYNCH1], 0x7F5B61F06F040ull);
    EXPECT_EQ(r[PS2Memory::SYNCH2], 0x33A4D8u);
    EXPECT_EQ(r[PS2Memory::SYNCV], 0xC7800601A01801ull);
    EXPECT_EQ(owner.syncv, 0xC7800601A01801ull);

    // Mode 1 only reprograms the owner from the images.
    r[PS2Memory::SYNCV] = syncv;
    EXPECT_EQ(call(stubs::sceGsResetGraph, {1, 0, 0, 0}), 0);
    EXPECT_EQ(owner.syncv, syncv);
    std::memcpy(&gparam, runtime->memory.getScratchpad() + 0x100, 4);
    // The arguments 1, 0, 0, 0 leave no trace in the parameter word, which still describes the
    // NTSC reset, and SMODE1 keeps its table value as well.
    EXPECT_EQ(gparam, 0x010201u);
    EXPECT_EQ(r[PS2Memory::SMODE1], 0x740814504ull);

    // Without a temporal profile: v0 = 0, then the refusal.
    runtime->temporalOwner.reset();
    // The owner reference dangles once the profile is gone, so nothing from here on may use it.
    // The exception is caught by hand because its text matters as well as its type.
    try {
        call(stubs::sceGsResetGraph, {1, 0, 0, 0});
        ADD_FAILURE() << "no refusal";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Gate3 temporal profile unbound");
    }
    EXPECT_EQ(ctx.gpr[2].low, 0u);
}

TEST_F(SdkRoutinesWithBridge, ResetPacketReachesTheGifPathByDma)
{
    EXPECT_EQ(call(stubs::sceGsResetGraph, {0, 1, 2, 1}), 0);
    ASSERT_EQ(driver().submittedPackets.size(), 1u);
    EXPECT_EQ(driver().submittedPaths[0], 3u);
    // One GIF tag (7 loops, end of packet, one A+D register per loop) is followed by seven pairs
    // of value and register number. That makes 8 quadwords, or 128 bytes. The third word pair's
    // value carries interlace and frame mode, both 1.
    EXPECT_EQ(
        words(driver().submittedPackets[0]),
        (std::vector<std::uint64_t>{0x1000000000008007ull, 0x0E, 0x8005, 0x41, 1 | 1 << 1, 0x42, 0x1400, 0x59,
                                    0x1BF27F00000000ull, 0x5A, 0x1400, 0x5B, 0x1BF27F00000000ull, 0x5C, 0, 0x5F}));
    // The block came from the guest heap and went back to it.
    const std::uint32_t again = runtime->guestMalloc(128, 16);
    // A request of the packet's own size lands on the heap base only if the packet's block was
    // freed; otherwise it would be placed behind that block.
    EXPECT_EQ(again, runtime->guestHeapBase());
}

TEST_F(SdkRoutines, DrawingEnvironmentsAndPageCounts)
{
    call(stubs::sceGsResetGraph, {0, 1, 0, 0}); // interlaced, output mode 0: pages counted once
    // A 32-bit page is 64 x 32 pixels, so 640 x 448 takes 10 x 14 pages. The odd second argument
    // has no influence on the count.
    EXPECT_EQ(call(stubs::sceGszbufaddr, {0, 0xBAD, 640, 448}), 10 * 14);
    EXPECT_EQ(call(stubs::sceGszbufaddr, {2, 0xBAD, 640, 448}), 10 * 7); // 16-bit pages are 64 high
    // Both directions round up: 65 pixels need two pages across and 33 lines need two down. A
    // width of 0 gives no pages at all, as the next check shows.
    EXPECT_EQ(call(stubs::sceGszbufaddr, {0, 0, 65, 33}), 2 * 2);
    EXPECT_EQ(call(stubs::sceGszbufaddr, {0, 0, 0, 33}), 0);
    call(stubs::sceGsResetGraph, {0, 1, 2, 1}); // NTSC: doubled
    EXPECT_EQ(call(stubs::sceGszbufaddr, {0, 0, 640, 448}), 2 * 10 * 14);

    // The return value is the number of A+D pairs in the record, not a status.
    EXPECT_EQ(call(stubs::sceGsSetDefDrawEnv, {kRecord, 2, 640, 448, 2, 1}), 8);
    const std::uint64_t pages = 2 * 10 * 7;
    // FRAME has width 10 at bit 16 and format 2 at bit 24; ZBUF starts right after the doubled
    // page count, 140. The 16-bit format turns dithering on, and depth test 2 goes to bit 17 next
    // to the enable bit 16.
    EXPECT_EQ(wordsAt(rdram + kRecord, 16),
              drawEnvPairs(10ull << 16 | 2ull << 24, pages | 1ull << 24, 640, 448, 1, 2ull << 17 | 1ull << 16));
    // Width and height 0: 640 x 448 for the registers, but the pages come from the arguments as given.
    EXPECT_EQ(call(stubs::sceGsSetDefDrawEnv2, {kRecord, 0, 0, 0}, {0, 0}), 8);
    // With arguments 0 x 0 the page count is 0, and so is the depth buffer's base. Depth test 0
    // becomes an enabled test that always passes (0x30000), with bit 32 of ZBUF masking depth
    // writes.
    EXPECT_EQ(wordsAt(rdram + kRecord, 16), drawEnvPairs(10ull << 16, 1ull << 32, 640, 448, 0, 0x30000, true));

    // Unreachable records: still 8, nothing written.
    std::memset(rdram + 0x1FFFF90, 0xCC, 0x70);
    // The record takes 128 bytes and only 112 are left here. The caller can't tell from the 8 that
    // nothing was stored, whereas sceGsPutDrawEnv below reports the same address with -1.
    EXPECT_EQ(call(stubs::sceGsSetDefDrawEnv, {0x01FFFF90, 0, 640, 448}), 8);
    EXPECT_EQ(rdram[0x1FFFF90], 0xCC);
    EXPECT_EQ(call(stubs::sceGsPutDrawEnv, {0x01FFFF90}), -1);
}

TEST_F(SdkRoutines, DoubleBufferRecords)
{
    call(stubs::sceGsResetGraph, {0, 1, 2, 1});
    const std::uint64_t pages = 2 * 10 * 14;
    // The low part is DX 0x27C = 636 and DY 0x20 = 32; the sizes are again stored less one.
    const std::uint64_t display = 0x2027Cu | 639ull << 32 | 447ull << 44;
    EXPECT_EQ(call(stubs::sceGsSetDefDBuff, {kRecord, 0, 640, 448}, {1, 2}), 0);
    for (std::uint32_t b = 0; b < 2; ++b) {
        EXPECT_EQ(wordsAt(rdram + kRecord + 40 * b, 5), (std::vector<std::uint64_t>{0x8007, 3, 10u << 9, display, 0}));
        // Two 40-byte display records come first. Each half then takes 240 bytes, a 16-byte tag,
        // 128 of drawing environment and 96 of clear, so the tags are at 80 and 320 and the whole
        // record is 560 bytes long.
        const std::uint32_t tag = kRecord + (b == 0 ? 80 : 320);
        // The stored tag counts 14 loops, 8 pairs of drawing environment plus 6 of clear, even
        // though the clear's twelve words are zero here.
        EXPECT_EQ(wordsAt(rdram + tag, 2), (std::vector<std::uint64_t>{0x100000000000800Eull, 0x0E0E0E0E0E0E0E0Eull}));
        EXPECT_EQ(wordsAt(rdram + tag + 16, 16),
                  drawEnvPairs(10ull << 16, pages | 2ull << 24, 640, 448, 0, 1ull << 17 | 1ull << 16));
        EXPECT_EQ(wordsAt(rdram + tag + 144, 12), std::vector<std::uint64_t>(12, 0));
    }
    EXPECT_EQ(call(stubs::sceGsSetDefDBuff, {0x01FFFF00, 0, 640, 448}), -1);

    // Dual context with a clear, arguments from the stack.
    EXPECT_EQ(call(stubs::sceGsSetDefDBuffDc, {kRecord, 0, 640, 448}, {1, 0, 1}), 0);
    // Each half shows one buffer and draws into the other: display record 0 starts at page 280,
    // where the second half draws, and display record 1 at page 0, where the first half draws.
    EXPECT_EQ(word64(kRecord + 16), 10u << 9 | pages);
    EXPECT_EQ(word64(kRecord + 56), 10u << 9);
    // 0x16 = 22 pairs: 8 for each of the two contexts and 6 for the clear. Without a clear the
    // count drops to 16, as checked further down.
    EXPECT_EQ(word64(kRecord + 80), 0x1000000000008016ull);
    EXPECT_EQ(wordsAt(rdram + kRecord + 96, 16), drawEnvPairs(10ull << 16, pages, 640, 448, 0, 0x30000));
    EXPECT_EQ(wordsAt(rdram + kRecord + 224, 16), drawEnvPairs(10ull << 16, pages, 640, 448, 0, 0x30000, true));
    // A half is now 368 bytes long (16 + 128 + 128 + 96), so the second tag is at 448 and its
    // first drawing environment at 464.
    EXPECT_EQ(wordsAt(rdram + kRecord + 464, 2), (std::vector<std::uint64_t>{10ull << 16 | pages, 0x4C}));
    const std::uint64_t x0 = 2048 - 320, y0 = 2048 - 224, x1 = x0 + 640, y1 = y0 + 448;
    // The clear is a sprite: set a depth test that always passes, select primitive 6, colour 0,
    // give two opposite corners, then set the test again. The corners start from the same
    // 2048-centred offset as XYOFFSET, 1728 and 1824, in 12.4 fixed point.
    EXPECT_EQ(wordsAt(rdram + kRecord + 352, 12),
              (std::vector<std::uint64_t>{0x30000, 0x47, 6, 0, 0, 1, x0 << 4 | y0 << 20, 5, x1 << 4 | y1 << 20, 5,
                                          0x30000, 0x47}));
    // The second half clears through context 2: TEST is register 0x48, and bit 9 of the primitive
    // (0x200) selects that context.
    EXPECT_EQ(wordsAt(rdram + kRecord + 720, 4), (std::vector<std::uint64_t>{0x30000, 0x48, 0x206, 0}));
    // Registers win over the stack; no clear leaves both clear records zero.
    EXPECT_EQ(call(stubs::sceGsSetDefDBuffDc, {kRecord, 0, 640, 448, 2, 0, 0}, {1, 0, 1}), 0);
    EXPECT_EQ(word64(kRecord + 80), 0x1000000000008010ull);
    EXPECT_EQ(wordsAt(rdram + kRecord + 352, 12), std::vector<std::uint64_t>(12, 0));
    // Offset 112 in a drawing environment is the value of its eighth pair, TEST. It shows depth
    // test 2 from the register, not 1 from the stack.
    EXPECT_EQ(word64(kRecord + 96 + 112), 2ull << 17 | 1ull << 16);
}

TEST_F(SdkRoutinesWithBridge, SwapsDeliverEachEnvironmentAsOneAdPacket)
{
    call(stubs::sceGsResetGraph, {0, 1, 2, 1});
    call(stubs::sceGsSetDefDBuffDc, {kRecord, 0, 640, 448, 1, 0, 1});
    // Drops what the reset submitted, so that the counts below belong to the swap alone.
    driver().submittedPackets.clear();
    EXPECT_EQ(call(stubs::sceGsSwapDBuffDc, {kRecord, 0}), 1);
    ASSERT_EQ(driver().submittedPackets.size(), 3u);
    // Pair counts and offsets of the first half's pieces: context 1, context 2, clear. The tag
    // stored at offset 80 covers all 22 pairs and isn't sent; every piece gets a tag with its own
    // count, checked below.
    const std::uint32_t pairs[3] = {8, 8, 6};
    const std::uint32_t from[3] = {96, 224, 352};
    for (int k = 0; k < 3; ++k) {
        const std::vector<std::uint64_t> w = words(driver().submittedPackets[k]);
        ASSERT_EQ(w.size(), 2 + 2 * pairs[k]);
        EXPECT_EQ(w[0], pairs[k] | 1ull << 15 | 1ull << 60);
        EXPECT_EQ(w[1], 0x0Eu);
        EXPECT_EQ(std::vector<std::uint64_t>(w.begin() + 2, w.end()), wordsAt(rdram + kRecord + from[k], 2 * pairs[k]));
        EXPECT_EQ(driver().submittedPaths[k], 3u);
    }
    EXPECT_EQ(regs()[PS2Memory::DISPFB1], word64(kRecord + 16));

    call(stubs::sceGsSetDefDBuff, {kRecord, 0, 640, 448}, {1, 0});
    // Marks display record 1, so that DISPFB2 tells which record the swap took. Index 3 selects
    // record 1 and returns 0, just as index 0 selected record 0 and returned 1.
    setWord64(kRecord + 40 + 16, 0xABCDEF);
    driver().submittedPackets.clear();
    EXPECT_EQ(call(stubs::sceGsSwapDBuff, {kRecord, 3}), 0);
    EXPECT_EQ(regs()[PS2Memory::DISPFB2], 0xABCDEFu); // display record 1
    ASSERT_EQ(driver().submittedPackets.size(), 1u);
    const std::vector<std::uint64_t> delivered = words(driver().submittedPackets[0]);
    // Offset 336 is the second half's drawing environment, just behind its tag at 320. Only these
    // 8 pairs go out; the zeroed clear is left out, although the stored tag counts it.
    EXPECT_EQ(std::vector<std::uint64_t>(delivered.begin() + 2, delivered.end()), wordsAt(rdram + kRecord + 336, 16));
    EXPECT_EQ(call(stubs::sceGsSwapDBuff, {0x01FFFF00, 0}), -1);

    // The display images go to the bridge with the next field end.
    const std::uint64_t env[5] = {0x8001, 3, 0x2A00, 0x1BF27F0000027Cull, 0x102030};
    std::memcpy(rdram + kRecord, env, sizeof env);
    call(stubs::sceGsPutDispEnv, {kRecord});
    runtime->advanceActiveGsBackendField(1);
    const std::vector<std::uint64_t>& field = driver().lastVsyncRegisters;
    // The field's registers arrive as one array with the same indices as the register images.
    ASSERT_EQ(field.size(), 19u);
    EXPECT_EQ(field[PS2Memory::PMODE], 0x8001u);
    EXPECT_EQ(field[PS2Memory::SMODE2], 3u);
    EXPECT_EQ(field[PS2Memory::DISPFB1], 0x2A00u);
    EXPECT_EQ(field[PS2Memory::DISPFB2], 0x2A00u);
    EXPECT_EQ(field[PS2Memory::DISPLAY2], 0x1BF27F0000027Cull);
    EXPECT_EQ(field[PS2Memory::BGCOLOR], 0x102030u);
}

TEST_F(SdkRoutines, WithoutABridgePairsGoToTheBuiltInGs)
{
    call(stubs::sceGsResetGraph, {0, 1, 2, 1});
    call(stubs::sceGsSetDefDrawEnv, {kRecord, 0, 320, 256, 1, 0});
    EXPECT_EQ(call(stubs::sceGsPutDrawEnv, {kRecord}), 0);
    const GSContext& c = runtime->gs.ctx[0];
    // The drawing environment took effect in the emulated registers: 320 / 64 = 5, and the scissor
    // ends at 319 and 255. The bridge driver must see nothing.
    EXPECT_EQ(c.FBW, 5u);
    EXPECT_EQ(c.SCAX1, 319u);
    EXPECT_EQ(c.SCAY1, 255u);
    EXPECT_EQ(driver().submitCalls, 0);
}

TEST_F(SdkRoutines, DualContextSwapClearsTheBuiltInGsFrame)
{
    call(stubs::sceGsResetGraph, {0, 1, 2, 1});
    call(stubs::sceGsSetDefDBuffDc, {kRecord, 0, 64, 32, 1, 0, 1});
    // Offset 32 is the value of the clear's third pair. The default clear colour is 0, so a
    // distinct one is put in to make the cleared pixels recognisable.
    setWord64(kRecord + 352 + 32, 0x80112233); // clear 0's RGBAQ
    EXPECT_EQ(call(stubs::sceGsSwapDBuffDc, {kRecord, 0}), 1);
    EXPECT_EQ(runtime->gs.ctx[0].FBW, 1u);
    EXPECT_EQ(runtime->gs.ReadVram(0, 0, 1, 0, 0), 0x80112233u);
    // The last pixel of the 64 x 32 frame: the sprite has to reach the far corner, not only the
    // first pixel.
    EXPECT_EQ(runtime->gs.ReadVram(0, 0, 1, 63, 31), 0x80112233u);
}

TEST_F(SdkRoutines, SyncVCallbackSlotSwaps)
{
    // The callback slot doesn't belong to the runtime object, so it's emptied here and again below
    // to keep tests independent of their order.
    ps2_gs_sdk::resetSyncVCallback();
    EXPECT_EQ(call(stubs::sceGsSyncVCallback, {0x80201000}), 0);
    // Returns the handler it replaces, sign-extended from 32 bits as a MIPS register holds it.
    EXPECT_EQ(static_cast<std::uint64_t>(call(stubs::sceGsSyncVCallback, {0x1234})), 0xFFFFFFFF80201000ull);
    ps2_gs_sdk::resetSyncVCallback();
    EXPECT_EQ(call(stubs::sceGsSyncVCallback, {0}), 0);
    EXPECT_EQ(call(stubs::sceGsGetGParam, {}), 0x70000100);
    EXPECT_EQ(call(stubs::sceGsResetPath, {}), 0);
    EXPECT_EQ(call(stubs::sceGsSetDefClear, {1, 2, 3}), 0);
}

// Image transfers.
TEST_F(SdkRoutines, LoadImageRecordLayouts)
{
    struct Case {
        std::vector<std::uint32_t> regs, stack;
        std::uint16_t x, y, w, h, bp;
        std::uint8_t bw, psm;
    };
    // The first two rows pass base, width and format before the rectangle, which comes from t0 to
    // t3 or, when those are 0, from the stack. The last two pass the rectangle first; in the
    // fourth the stack's 48 and 0x1A40 win over the 5 and 6 in registers.
    const Case cases[] = {
        {{kRecord, 0x1A40, 4, 0x13, 16, 32, 64, 48}, {}, 16, 32, 64, 48, 0x1A40, 4, 0x13},
        {{kRecord, 0x1A40, 4, 0x13, 0, 0, 0, 0}, {16, 32, 64, 48}, 16, 32, 64, 48, 0x1A40, 4, 0x13},
        {{kRecord, 16, 32, 64, 48, 0x1A40, 0, 0}, {}, 16, 32, 64, 48, 0x1A40, 0, 0},
        {{kRecord, 16, 32, 64, 5, 6, 0, 0}, {48, 0x1A40}, 16, 32, 64, 48, 0x1A40, 0, 0},
    };
    for (const Case& c : cases) {
        // A field the routine fails to write would show up as 0xEE.
        std::memset(rdram + kRecord, 0xEE, 12);
        ASSERT_LE(c.regs.size(), 8u);
        for (int k = 0; k < 8; ++k)
            ctx.gpr[4 + k].low = c.regs[static_cast<std::size_t>(k)];
        // Stack words left by the previous row would otherwise be taken for arguments of this one.
        std::memset(rdram + 0x1F00010, 0, 16);
        if (!c.stack.empty())
            std::memcpy(rdram + 0x1F00010, c.stack.data(), 4 * c.stack.size());
        stubs::sceGsSetDefLoadImage(rdram, &ctx, &*runtime);
        EXPECT_EQ(ctx.gpr[2].low, 0u);
        // The record is 12 bytes: five 16-bit fields, then buffer width and format as single
        // bytes.
        const std::uint16_t expected[5] = {c.x, c.y, c.w, c.h, c.bp};
        EXPECT_EQ(std::memcmp(rdram + kRecord, expected, 10), 0);
        EXPECT_EQ(rdram[kRecord + 10], c.bw);
        EXPECT_EQ(rdram[kRecord + 11], c.psm);
    }
}

TEST_F(SdkRoutinesWithBridge, LoadImagePacketsAndBufferWidth)
{
    // A 4-bit image of 7 x 2 moves 8 bytes in one quadword: a 7-quadword packet.
    call(stubs::sceGsSetDefLoadImage, {kRecord, 0x100, 0, 20, 3, 5, 7, 2});
    for (std::uint32_t i = 0; i < 8; ++i)
        rdram[0x90000 + i] = static_cast<std::uint8_t>(0x10 + i);
    EXPECT_EQ(call(stubs::sceGsExecLoadImage, {kRecord, 0x90000}), 0);
    ASSERT_EQ(driver().submittedPackets.size(), 1u);
    const std::vector<std::uint64_t> w = words(driver().submittedPackets[0]);
    // Seven quadwords: a tag, four A+D pairs for the transfer registers, the IMAGE tag and one
    // quadword of pixels.
    ASSERT_EQ(w.size(), 14u);
    EXPECT_EQ(w[0], 0x1000000000008004ull);
    // The record's base is multiplied by 8, so 0x100 << 3 = 0x800 goes in from bit 32. The
    // record's buffer width was 0, so one is derived from the 7 pixels: one unit of 64.
    EXPECT_EQ(w[2], 0x100ull << 35 | 20ull << 24 | 1ull << 16 | 1ull << 48 | 20ull << 56);
    EXPECT_EQ(w[3], 0x50u);
    EXPECT_EQ(w[4], 3ull << 32 | 5ull << 48);
    EXPECT_EQ(w[6], 7u | 2ull << 32);
    EXPECT_EQ(w[8], 0u);
    EXPECT_EQ(w[9], 0x53u);
    EXPECT_EQ(w[10], 1u | 0x0800000000008000ull);
    EXPECT_EQ(w[12], 0x1716151413121110ull);
    // The 8 source bytes fill half a quadword; the rest is zero, not whatever follows in guest
    // memory.
    EXPECT_EQ(w[13], 0u);

    // With buffer width 0 in the record, the width is divided by 64 and rounded up, so 65 pixels
    // already need two units.
    for (const auto& [width, bw] : {std::pair<std::uint32_t, std::uint64_t>{64, 1}, {65, 2}, {1, 1}}) {
        driver().submittedPackets.clear();
        call(stubs::sceGsSetDefLoadImage, {kRecord, 0, 0, 0, 0, 0, width, 1});
        EXPECT_EQ(call(stubs::sceGsExecLoadImage, {kRecord, 0x90000}), 0);
        EXPECT_EQ((words(driver().submittedPackets.at(0))[2] >> 48) & 0x3F, bw) << width;
    }

    // Refusals: a source past the end of RDRAM, an empty transfer, a record that does not fit.
    driver().submittedPackets.clear();
    call(stubs::sceGsSetDefLoadImage, {kRecord, 0, 0, 0, 0, 0, 16, 16});
    // 16 x 16 pixels of 4 bytes are 1024 bytes, and only 256 are left. In the next check the
    // record has 8 of its 12 bytes.
    EXPECT_EQ(call(stubs::sceGsExecLoadImage, {kRecord, 0x01FFFF00}), -1);
    EXPECT_EQ(call(stubs::sceGsExecLoadImage, {0x01FFFFF8, 0x90000}), -1);
    call(stubs::sceGsSetDefLoadImage, {kRecord, 0, 0, 0, 0, 0, 0, 16});
    EXPECT_EQ(call(stubs::sceGsExecLoadImage, {kRecord, 0x90000}), -1);
    EXPECT_TRUE(driver().submittedPackets.empty());
}

TEST_F(SdkRoutinesWithBridge, LargeLoadsGoOutAsSeveralImageTags)
{
    // 512 x 257 PSMCT32: 0x8080 quadwords of pixels, more than one IMAGE tag holds.
    call(stubs::sceGsSetDefLoadImage, {kRecord, 0, 8, 0, 0, 0, 512, 257});
    const std::uint32_t bytes = 512 * 4 * 257;
    // Each pixel holds its own byte offset, so a lost, repeated or swapped piece at the seam
    // between the packets can't go unnoticed.
    for (std::uint32_t i = 0; i < bytes; i += 4)
        std::memcpy(rdram + 0x200000 + i, &i, 4);
    EXPECT_EQ(call(stubs::sceGsExecLoadImage, {kRecord, 0x200000}), 0);
    ASSERT_EQ(driver().submittedPackets.size(), 2u);
    const std::vector<std::uint64_t> first = words(driver().submittedPackets[0]);
    const std::vector<std::uint64_t> second = words(driver().submittedPackets[1]);
    // The loop count of a GIF tag has 15 bits, at most 0x7FFF. The first packet has 6 quadwords
    // ahead of its pixels; the second needs only an IMAGE tag for the remaining 0x8080 - 0x7FFF =
    // 0x81.
    ASSERT_EQ(first.size(), 2u * (6 + 0x7FFF));
    ASSERT_EQ(second.size(), 2u * (1 + 0x81));
    EXPECT_EQ(first[10], 0x7FFFu | 0x0800000000008000ull);
    EXPECT_EQ(second[0], 0x81u | 0x0800000000008000ull);
    std::vector<std::uint8_t> pixels(driver().submittedPackets[0].begin() + 96, driver().submittedPackets[0].end());
    pixels.insert(pixels.end(), driver().submittedPackets[1].begin() + 16, driver().submittedPackets[1].end());
    ASSERT_EQ(pixels.size(), bytes);
    EXPECT_EQ(std::memcmp(pixels.data(), rdram + 0x200000, bytes), 0);
}

TEST_F(SdkRoutinesWithBridge, StoreReadsTheBridgeAndLeavesTheBuiltInGsAlone)
{
    // Data waiting in the built-in GS, different from the bridge's fill. Had the routine read from
    // here, 0x11 would reach the guest and the read position would move.
    runtime->gs.localToHost.assign(64, 0x11);
    runtime->gs.localToHostRead = 0;
    driver().readLocalMemoryFill = 0x5C;
    call(stubs::sceGsSetDefStoreImage, {kRecord, 0x20, 1, 0, 4, 6, 8, 2});
    EXPECT_EQ(call(stubs::sceGsExecStoreImage, {kRecord, 0x90000}), 0);
    EXPECT_EQ(driver().readLocalMemoryCalls, 1);
    EXPECT_EQ(rdram[0x90000], 0x5C);
    EXPECT_EQ(rdram[0x90000 + 63], 0x5C);
    // 8 x 2 pixels of 4 bytes are 64 bytes, so the byte behind them must stay untouched.
    EXPECT_EQ(rdram[0x90000 + 64], 0);
    EXPECT_EQ(runtime->gs.localToHostRead, 0u);
    ASSERT_EQ(driver().submittedPackets.size(), 1u);
    const std::vector<std::uint64_t> w = words(driver().submittedPackets[0]);
    EXPECT_EQ(w.size(), 10u);
    // A store uses the source half of the transfer registers, where a load uses the destination
    // half: base and format from bit 0, coordinates from bit 0 too. The direction register is then
    // 1 instead of 0.
    EXPECT_EQ(w[2], 0x20ull << 3 | 1ull << 16 | 1ull << 48);
    EXPECT_EQ(w[4], 4u | 6u << 16);
    EXPECT_EQ(w[8], 1u);
    EXPECT_EQ(call(stubs::sceGsExecStoreImage, {kRecord, 0x01FFFFF0}), -1);
}

TEST_F(SdkRoutines, SyncPathPollsAndWaits)
{
    EXPECT_EQ(call(stubs::sceGsSyncPath, {1, 0}), 0);
    EXPECT_EQ(call(stubs::sceGsSyncPath, {0, 0}), 0);
    // GIF_STAT with bits 10 and 11: busy for the poll, and the wait runs out of its budget.
    runtime->memory.writeIORegister(0x10003020, 0xC00);
    // The checks below mean something only if the busy bits stuck.
    if ((runtime->memory.readIORegister(0x10003020) & 0xC00) == 0)
        GTEST_SKIP() << "GIF_STAT is not writable in this build";
    // Nothing here ever clears the bits, so the wait must give up by itself. The poll's 16 and the
    // wait's -1 keep the two outcomes apart.
    EXPECT_EQ(call(stubs::sceGsSyncPath, {1, 0}), 16);
    EXPECT_EQ(call(stubs::sceGsSyncPath, {0, 0}), -1);
}

// The switches are read once per process: a child prints what it computed.
TEST(GsSdkSwitchChild, DISABLED_ResetAndDisplay)
{
    quorel::testing::resetFakeBridgeDriver();
    quorel::testing::fakeBridgeDriver().activeAfterInitialize = false;
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory.initialize(0x2000000));
    runtime.memory.gsPrivilegedRegisters()[PS2Memory::SMODE1] = 0x740814505ull; // not the NTSC table's value
    runtime.memory.gsPrivilegedRegisters()[PS2Memory::SMODE2] = 3;
    runtime.memory.gsPrivilegedRegisters()[PS2Memory::SYNCV] = 0xC7800601A01801ull;
    runtime.temporalOwner = std::make_unique<jxo::guest_time::TemporalOwner>(jxo::guest_time::TemporalProfile{});
    R5900Context ctx;
    std::uint8_t* rdram = runtime.memory.getRDRAM();
    ctx.gpr[4].low = 0, ctx.gpr[5].low = 1, ctx.gpr[6].low = 2, ctx.gpr[7].low = 1;
    stubs::sceGsResetGraph(rdram, &ctx, &runtime);
    // With the fix switched off PMODE isn't written, and this fill is then what the child prints
    // for it.
    std::memset(rdram + kRecord, 0xEE, 40);
    ctx.gpr[4].low = kRecord, ctx.gpr[5].low = 0, ctx.gpr[6].low = 0, ctx.gpr[7].low = 0;
    stubs::sceGsSetDefDispEnv(rdram, &ctx, &runtime);
    std::uint64_t rec[5];
    std::memcpy(rec, rdram + kRecord, sizeof rec);
    std::printf("smode1=%llx pmode=%llx display=%llx\n",
                static_cast<unsigned long long>(runtime.memory.gsPrivilegedRegisters()[PS2Memory::SMODE1]),
                static_cast<unsigned long long>(rec[0]), static_cast<unsigned long long>(rec[3]));
}

TEST(GsSdkSwitches, CrtcSyncRegsAndDispEnvFix)
{
    // The DISPLAY value for width and height 0 with the fix on, and below it the one with the fix
    // off, 640 x 448 without magnification.
    const unsigned long long magnified = 3ull << 23 | 2559ull << 32 | 895ull << 44;
    const unsigned long long plain = 639ull << 32 | 447ull << 44;
    struct Case {
        const char* variable;
        const char* value;
        std::string expected;
    };
    char line[160];
    const auto expect = [&](unsigned long long smode1, unsigned long long pmode, unsigned long long display) {
        std::snprintf(line, sizeof line, "smode1=%llx pmode=%llx display=%llx\n", smode1, pmode, display);
        return std::string(line);
    };
    const std::uint64_t untouched = 0xEEEEEEEEEEEEEEEEull;
    // The two switches parse differently. The sync registers are turned off by exactly "0", so
    // empty and "00" leave them on; the fix is off for empty and for "0x". Each row also shows the
    // other switch's default, which is on.
    const Case cases[] = {
        {"JXO_GS_CRTC_SYNC_REGS", "", expect(0x740814504ull, 0, magnified)},
        {"JXO_GS_CRTC_SYNC_REGS", "00", expect(0x740814504ull, 0, magnified)},
        {"JXO_GS_CRTC_SYNC_REGS", "0", expect(0x740814505ull, 0, magnified)},
        {"JXO_GS_DISPENV_FIX", "0x", expect(0x740814504ull, untouched, plain)},
        {"JXO_GS_DISPENV_FIX", "", expect(0x740814504ull, untouched, plain)},
        {"JXO_GS_DISPENV_FIX", "1", expect(0x740814504ull, 0, magnified)},
    };
    for (const Case& c : cases) {
        quorel::testing::ProcessOptions options;
        options.env[c.variable] = c.value;
        options.env["JXO_CRTC_DIAG"] = "1";
        // Runs this same test binary again. The first argument is only the program name, and the
        // disabled test needs both the flag and the filter to run.
        const auto result = quorel::testing::runProcess(
            "/proc/self/exe",
            {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=GsSdkSwitchChild.DISABLED_ResetAndDisplay"},
            options);
        ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_THAT(result.out, HasSubstr(c.expected)) << c.variable << "=" << c.value;
        EXPECT_THAT(result.err, HasSubstr("[crtc] sceGsResetGraph mode=0 interlace=1 omode=2 ffmode=1\n"));
    }
}

} // namespace
