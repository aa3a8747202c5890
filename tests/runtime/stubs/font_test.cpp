// The font routines with a synthetic 4-bit font: set-up and palette upload, loading into a slot, the
// string packet with kerning, spacing, scaling and alignment, formatted drawing, and closing.
#include "tests/runtime/stubs/gs_sdk_kit.h"

#include <string>
#include <vector>

using namespace quorel::gs_sdk_kit;
namespace stubs = ps2_stubs;

namespace {

// Guest addresses shared by the fixture helpers. The font file built at kFont is at most 16 + 4096
// + 8208 + 50176 = 62496 bytes and so ends at 0x0030F420, well below the packet and the string.
// kSlots is absolute, while the library's other state is read relative to kGp.
constexpr std::uint32_t kGp = 0x00208000;
constexpr std::uint32_t kFont = 0x00300000;
constexpr std::uint32_t kPacket = 0x00380000;
constexpr std::uint32_t kText = 0x00390000;
constexpr std::uint32_t kSlots = 0x00176148;
constexpr std::uint32_t kWidth = 128, kHeight = 64, kBaseline = 10;
constexpr std::uint32_t kImage = kWidth * kHeight / 2; // 4096 bytes of 4-bit texels
// Registers of DMA channel 2, the path to the GIF. Bit 0x100 of CHCR is the start bit, which stays
// set while a transfer runs.
constexpr std::uint32_t kD2Chcr = 0x1000A000, kD2Qwc = 0x1000A020;

// The glyph fields that the tests vary. Positions and advance are in sixteenths of a pixel, so an
// advance of 160 moves the pen 10 pixels; u and v reach the packet unscaled.
struct GlyphRecord {
    std::int16_t u0, v0, u1, v1, x0, y0, x1, y1;
    std::int16_t advance;
};

// GIF tag of the layouts: NLOOP, EOP, FLG, NREG.
std::uint64_t tag(std::uint64_t nloop, bool eop, std::uint64_t flg, std::uint64_t nreg)
{
    // For example, tag(4, true, 0, 1) is 0x1000000000008004: four loops, end of packet, packed
    // mode, one register. An nreg of 0 stands for 16 in the GIF format.
    return nloop | (eop ? 1ull << 15 : 0) | flg << 58 | nreg << 60;
}

// Builds a font file in guest memory, loads it, runs the string routine and reads the packet back.
// A test calls writeFont first, since it clears the file, then setGlyph and setKerning, and then
// load, which copies the tables; later edits to the file do not reach the loaded slot.
class Fonts : public SdkRoutinesWithBridge {
protected:
    void SetUp() override
    {
        SdkRoutinesWithBridge::SetUp();
        // Register 28 is gp. It must hold the same value that state() uses, or the tests would
        // read different words from those the routines write.
        ctx.gpr[28].low = kGp;
    }

    void set32(std::uint32_t address, std::uint32_t v) { std::memcpy(rdram + address, &v, 4); }
    std::uint32_t w32(std::uint32_t address) { return static_cast<std::uint32_t>(word64(address)); }
    // The offsets are negative, and the unsigned cast relies on wrap-around: -31588 gives
    // 0x00208000 - 0x7B64 = 0x0020049C.
    std::uint32_t state(std::int32_t offset) { return w32(kGp + static_cast<std::uint32_t>(offset)); }
    // Each slot takes 36 bytes, nine words. Field 8 of slot 1 is therefore at 0x00176148 + 36 + 8
    // = 0x00176174.
    std::uint32_t slotField(std::uint32_t slot, std::uint32_t offset) { return w32(kSlots + 36 * slot + offset); }

    // The table follows the 16-byte header and the image directly, without padding. A 15-byte
    // image puts it at an odd address, which is why the helpers write through memcpy.
    std::uint32_t glyphTable(std::uint32_t imageSize = kImage) const { return kFont + 16 + imageSize; }
    void setGlyph(unsigned char c, const GlyphRecord& r, std::uint32_t imageSize = kImage)
    {
        // Records are 32 bytes apart and indexed by the raw character code, with no bias for the
        // control characters. Bytes 16 to 23 and 26 to 31 are not written here and keep the zeros
        // from writeFont.
        std::uint8_t* p = rdram + glyphTable(imageSize) + 32 * c;
        const std::int16_t fields[8] = {r.u0, r.v0, r.u1, r.v1, r.x0, r.y0, r.x1, r.y1};
        std::memcpy(p, fields, 16);
        std::memcpy(p + 24, &r.advance, 2);
    }
    void setKerning(unsigned char previous, unsigned char c, std::int8_t k, std::uint32_t imageSize = kImage)
    {
        // The kerning table is 224 x 224 signed bytes, with the previous character choosing the
        // row. It starts 8208 bytes past the glyph table: 256 records of 32 bytes and a 16-byte
        // trailer. 'A' then 'B' is entry 33 * 224 + 34 = 7426. Both characters must be at least
        // 0x20, or the index falls outside the table.
        rdram[glyphTable(imageSize) + 8208 + (previous - 32) * 224 + (c - 32)] = static_cast<std::uint8_t>(k);
    }
    // A font file: header, image, glyph table (every printable character has a record), trailer and
    // kerning table.
    void writeFont(std::uint32_t flags, std::uint32_t imageSize = kImage)
    {
        // Clears the tables of any earlier font as well, so glyphs and kerning from a previous
        // set-up cannot leak into this one.
        std::memset(rdram + kFont, 0, 16 + imageSize + 8208 + 50176);
        set32(kFont + 0, kWidth);
        set32(kFont + 4, kHeight);
        // The low bits carry the baseline and bit 30 marks a font without kerning; loading splits
        // them into two slot fields.
        set32(kFont + 8, flags);
        set32(kFont + 12, imageSize);
        // Because 7 is odd, the bytes repeat only every 256, so an upload that is shifted by a few
        // bytes or cut short fails the comparison.
        for (std::uint32_t i = 0; i < imageSize; ++i)
            rdram[kFont + 16 + i] = static_cast<std::uint8_t>(i * 7 + 1);
        // The default u0 equals the character code, so the UV in a packet tells which record was
        // used. The counter is wider than a byte because an unsigned char could not reach 0x100 to
        // end the loop. The space, 0x20, keeps an all-zero record.
        for (unsigned c = 0x21; c < 0x100; ++c)
            setGlyph(static_cast<unsigned char>(c),
                     {static_cast<std::int16_t>(c), 1, static_cast<std::int16_t>(c + 8), 9, 0, -160, 128, 0, 100},
                     imageSize);
        // Loading with kerning replaces this word in the copy with the address of the kerning
        // copy; without kerning it survives. The marker lets the tests tell the two apart.
        set32(glyphTable(imageSize) + 8192, 0xDEADBEEF); // the trailer's first word
    }
    std::uint32_t load(std::uint32_t slot, std::uint32_t space, std::uint32_t tbp)
    {
        return static_cast<std::uint32_t>(call(stubs::sceeFontLoadFont, {kFont, slot, space, tbp}));
    }

    // sceeFontGenerateString with the string at kText; the stack words at sp + 0 and sp + 24.
    std::int64_t generate(const std::string& text, std::int32_t x, std::int32_t y, std::int32_t boxWidth,
                          std::int32_t boxHeight, char alignment, float u = 1.0f, float v = 1.0f,
                          std::uint32_t slot = 0, std::uint32_t emit = 1)
    {
        // The extra byte copies the terminator, which is where the routine stops reading.
        std::memcpy(rdram + kText, text.c_str(), text.size() + 1);
        // The same value that SetUp puts in the stack pointer. call() does not fit here, since its
        // stack words start at sp + 16 and it loads no floating-point registers.
        const std::uint32_t sp = 0x01F00000;
        set32(sp + 0, kText);
        set32(sp + 24, emit);
        // Registers a0 to t3 in order. The cast through unsigned char keeps an alignment above
        // 0x7F from being sign-extended.
        const std::uint32_t args[8] = {kPacket,
                                       static_cast<std::uint32_t>(x),
                                       static_cast<std::uint32_t>(y),
                                       static_cast<std::uint32_t>(boxWidth),
                                       static_cast<std::uint32_t>(boxHeight),
                                       0x80402010,
                                       static_cast<std::uint32_t>(static_cast<unsigned char>(alignment)),
                                       slot};
        for (int k = 0; k < 8; ++k)
            ctx.gpr[4 + k].low = args[k];
        // The horizontal and vertical scales arrive in f12 and f13.
        ctx.fpr[12] = u;
        ctx.fpr[13] = v;
        // A value other than ra, so the check after the call proves that the routine itself set
        // pc.
        ctx.pc = 0x00400000;
        // Likewise, a result of 0 has to be written by the routine, not left over.
        ctx.gpr[2].low = 0xDEAD;
        stubs::sceeFontGenerateString(rdram, &ctx, &*runtime);
        EXPECT_EQ(ctx.pc, 0x00123450u); // returns to ra
        return static_cast<std::int64_t>(ctx.gpr[2].low);
    }
    std::vector<std::uint64_t> packetWords(std::uint32_t quadwords)
    {
        // Two 64-bit words per quadword, the low half first.
        std::vector<std::uint64_t> out;
        for (std::uint32_t i = 0; i < 2 * quadwords; ++i)
            out.push_back(word64(kPacket + 8 * i));
        return out;
    }
    // The X of glyph n's first and second corners.
    std::int32_t glyphX0(std::uint32_t n)
    {
        // Ten quadwords of set-up and the tag of the glyph list come first, so glyph 0 fills
        // quadwords 11 and 12, glyph 1 fills 13 and 14. Each holds UV in its low word and the
        // position in its high word, with X in the lowest 16 bits.
        return static_cast<std::uint16_t>(word64(kPacket + 16 * (11 + 2 * n) + 8));
    }
    std::int32_t glyphX1(std::uint32_t n)
    {
        return static_cast<std::uint16_t>(word64(kPacket + 16 * (12 + 2 * n) + 8));
    }
    std::uint32_t glyphUV(std::uint32_t n) { return w32(kPacket + 16 * (11 + 2 * n)); }
};

TEST_F(Fonts, InitStoresTheStateAndUploadsThePalette)
{
    // Past the 4 MiB of local memory the state is still stored and the same kind of result
    // returned, base plus 4, but no palette is sent.
    EXPECT_EQ(call(stubs::sceeFontInit, {0x4000, 640, 448, 2}), 0x4004); // 0x4000 * 256 is past local memory
    EXPECT_EQ(state(-31588), 0x4000u);
    EXPECT_EQ(state(-31584), 640u);
    EXPECT_EQ(state(-31580), 448u);
    EXPECT_EQ(state(-31896), 2u);
    EXPECT_EQ(state(-31576), 0u);
    // The bits of 1.0f, the starting value of both scales.
    EXPECT_EQ(state(-31572), 0x3F800000u);
    EXPECT_EQ(state(-31568), 0x3F800000u);
    EXPECT_EQ(state(-31564), 0x7F7F7F7Fu);
    EXPECT_TRUE(driver().submittedPackets.empty());
    EXPECT_EQ(runtime->memory.readIORegister(kD2Qwc), 0u);

    EXPECT_EQ(call(stubs::sceeFontInit, {0x3A00, 640, 448, 0}), 0x3A04);
    ASSERT_EQ(driver().submittedPackets.size(), 1u);
    // Four register writes in one tag, then an image tag of four quadwords: 64 bytes, the 16
    // palette entries of 4 bytes.
    std::vector<std::uint64_t> expected = {
        tag(4, true, 0, 1),
        0x0E,
        0x3A00ull << 32 | 1ull << 48,
        0x50, // BITBLTBUF: DBP, DBW 1, 32-bit
        0,
        0x51,
        16 | 1ull << 32,
        0x52, // 16 x 1
        0,
        0x53,
        tag(4, true, 2, 0),
        0,
    };
    // Alpha rises as i * 128 / 15 rounded down: entry 7 is 59 (0x3B) and entry 15 reaches 128
    // (0x80).
    const std::uint32_t alphas[16] = {0,    0x08, 0x11, 0x19, 0x22, 0x2A, 0x33, 0x3B,
                                      0x44, 0x4C, 0x55, 0x5D, 0x66, 0x6E, 0x77, 0x80};
    for (int i = 0; i < 16; i += 2) {
        // Entry 0 is zero in colour as well as alpha; the others share the same grey. Two entries
        // share a word, the lower index in the low half, so the first word is 0x0880808000000000.
        const auto entry = [&](int k) -> std::uint64_t { return k == 0 ? 0 : alphas[k] << 24 | 0x808080u; };
        expected.push_back(entry(i) | entry(i + 1) << 32);
    }
    EXPECT_EQ(words(driver().submittedPackets[0]), expected);
    EXPECT_EQ(runtime->memory.readIORegister(kD2Chcr) & 0x100u, 0u); // complete on return
}

TEST_F(Fonts, LoadFontCopiesTheTablesAndUploadsTheTexture)
{
    writeFont(kBaseline);
    setKerning('A', 'B', -16);
    // The result is the base plus image size / 128: 0x2000 + 32 = 0x2020, where a caller can place
    // the next texture.
    EXPECT_EQ(load(1, 96, 0x2000), 0x2000u + kImage / 128);
    const std::uint32_t glyphs = slotField(1, 0);
    ASSERT_NE(glyphs, 0u);
    // The comparison stops at 8192 bytes because the word after the records differs on purpose: it
    // now points to the kerning copy.
    EXPECT_EQ(std::memcmp(rdram + glyphs, rdram + glyphTable(), 8192), 0);
    const std::uint32_t kerning = w32(glyphs + 8192);
    ASSERT_NE(kerning, 0xDEADBEEFu);
    ASSERT_NE(kerning, 0u);
    EXPECT_EQ(std::memcmp(rdram + kerning, rdram + glyphTable() + 8208, 50176), 0);
    const std::vector<std::uint32_t> fields = {slotField(1, 4),  slotField(1, 8),  slotField(1, 12), slotField(1, 16),
                                               slotField(1, 20), slotField(1, 24), slotField(1, 28), slotField(1, 32)};
    // Derived from the 128 x 64 image: buffer width 128 / 64 = 2, then the base-2 logarithms 7 and
    // 6. The last two are the space width passed to load and the no-kerning flag.
    EXPECT_EQ(fields, (std::vector<std::uint32_t>{0, 0x2000, 2, 7, 6, kBaseline, 96, 0}));

    // The texture goes out as GIF DMA over its set-up and image quadwords.
    ASSERT_EQ(driver().submittedPackets.size(), 1u);
    const std::vector<std::uint8_t>& sent = driver().submittedPackets[0];
    // Six quadwords of set-up and 256 of texels, 4192 bytes in all.
    ASSERT_EQ(sent.size(), (6u + kImage / 16) * 16);
    const std::vector<std::uint64_t> header = {
        tag(4, true, 0, 1),
        0x0E,
        1ull << 16 | 0x14ull << 24 | 0x2000ull << 32 | 2ull << 48 | 0x14ull << 56,
        0x50,
        0,
        0x51,
        kWidth | static_cast<std::uint64_t>(kHeight) << 32,
        0x52,
        0,
        0x53,
        tag(kImage / 16, true, 2, 0),
        0,
    };
    const std::vector<std::uint64_t> all = words(sent);
    EXPECT_EQ(std::vector<std::uint64_t>(all.begin(), all.begin() + 12), header);
    // The texels begin after those six quadwords, at byte 96.
    EXPECT_EQ(std::memcmp(sent.data() + 96, rdram + kFont + 16, kImage), 0);
}

TEST_F(Fonts, AFontWithoutKerningAndOneWithoutTexture)
{
    writeFont(kBaseline | 1u << 30);
    load(2, 96, 0x2000);
    EXPECT_EQ(slotField(2, 32), 1u);
    EXPECT_EQ(slotField(2, 24), kBaseline);
    EXPECT_EQ(w32(slotField(2, 0) + 8192), 0xDEADBEEFu); // the trailer is not pointed at a copy

    // An image of 15 bytes is no whole quadword: the glyph table loads, no texture goes out.
    const std::size_t sent = driver().submittedPackets.size();
    // Rewriting the file leaves slot 2 intact, since loading made its own copy. The next base
    // stays 0x2400 because 15 / 128 rounds down to 0.
    writeFont(kBaseline, 15);
    EXPECT_EQ(load(3, 96, 0x2400), 0x2400u);
    EXPECT_EQ(std::memcmp(rdram + slotField(3, 0), rdram + glyphTable(15), 8192), 0);
    EXPECT_EQ(driver().submittedPackets.size(), sent);

    EXPECT_EQ(call(stubs::sceeFontLoadFont, {0, 4, 96, 0x2800}), 0x2800); // no file: nothing loaded
    EXPECT_EQ(slotField(4, 0), 0u);
}

TEST_F(Fonts, StringPacketLayout)
{
    call(stubs::sceeFontInit, {0x3A00, 640, 448, 1});
    writeFont(kBaseline);
    // The two glyphs differ in every field but v0 and v1, and 'B' has a negative x0 and a nonzero
    // y1, so swapped fields or lost signs show up in the packet.
    setGlyph('A', {2, 3, 18, 19, 16, -160, 272, 0, 160});
    setGlyph('B', {20, 3, 36, 19, -8, -144, 248, 16, 200});
    setKerning('A', 'B', -16);
    load(0, 96, 0x2000);
    const std::uint32_t n = static_cast<std::uint32_t>(generate("AB", 100, 50, 200, 40, 'L', 1.0f, 2.0f));
    // Thirteen fixed quadwords plus two per glyph: 13 + 2 * 2 = 17.
    ASSERT_EQ(n, 17u);

    const std::int64_t originX = 100 * 16 + 0x6C00;
    // With a vertical scale of 2 this is 256 + 800 + 0x7000 = 29728.
    const std::int64_t baseline = ((2 * (kBaseline * 16 + 96)) >> 1) + 50 * 16 + 0x7000;
    const auto xyz = [](std::int64_t x, std::int64_t y) {
        // The masks keep a negative coordinate from spilling into its neighbour. Bit 32 sets Z to
        // 1.
        return static_cast<std::uint64_t>(x & 0xFFFF) | static_cast<std::uint64_t>(y & 0xFFFF) << 16 | 1ull << 32;
    };
    // Combines the palette base given to sceeFontInit with slot 0's texture base, buffer width and
    // size logarithms.
    const std::uint64_t tex0 = 0x3A00ull << 37 | 0x2000 | 2ull << 14 | 7ull << 26 | 6ull << 30 | 0x2000000401400000ull;
    // The first scissor limits drawing to the box, from 100 to 100 + 200 and from 50 to 50 + 40.
    // The last register write opens it again to 0..639 by 0..511, so later drawing is not clipped
    // to this string's box.
    const std::vector<std::uint64_t> expected = {
        tag(5, false, 0, 1),
        0x0E,
        100 | 300ull << 16 | 50ull << 32 | 90ull << 48,
        0x40, // SCISSOR_1
        0x20000,
        0x47,
        0x44,
        0x42,
        0x160,
        0x14,
        0x156,
        0x00,
        tag(1, false, 0, 1),
        0x0E,
        tex0,
        0x06,
        tag(1, false, 0, 1),
        0x0E,
        0x80402010,
        0x01,
        tag(2, false, 1, 4),
        0x5353,
        // 'A' at pen 0; the vertical offsets scaled by 2 and shifted by 1.
        2 | 3ull << 16,
        xyz(originX + 16, baseline + (-320 >> 1)),
        18 | 19ull << 16,
        xyz(originX + 272, baseline + 0),
        // 'B' at pen 160 - 16.
        20 | 3ull << 16,
        xyz(originX + 144 - 8, baseline + (-288 >> 1)),
        36 | 19ull << 16,
        xyz(originX + 144 + 248, baseline + (32 >> 1)),
        tag(1, true, 0, 1),
        0x0E,
        0x01FF0000027F0000ull,
        0x40,
    };
    EXPECT_EQ(packetWords(n), expected);
}

TEST_F(Fonts, PenKerningSpacingAndAlignment)
{
    call(stubs::sceeFontInit, {0x3A00, 640, 448, 0});
    writeFont(kBaseline);
    setGlyph('A', {0, 0, 16, 16, 0, -160, 256, 0, 160});
    setGlyph('B', {16, 0, 32, 16, 0, -160, 256, 0, 200});
    setKerning('A', 'B', -16);
    // A value of 50 would shift the pen visibly if either pair were applied; the space case
    // expects exactly 160 + 96 = 256.
    setKerning('A', ' ', 50); // pairs with a space never count
    setKerning(' ', 'B', 50);
    load(0, 96, 0x2000);
    const std::int32_t origin = 10 * 16 + 0x6C00;
    // The expected pens list drawn glyphs only: a space moves the pen but adds no entry.
    struct Case {
        const char* name;
        std::string text;
        char alignment;
        float u;
        std::int32_t box;
        std::vector<std::int32_t> pens; // X0 - origin of each glyph
    };
    // In the justify case the gap is added at the space and again at 'B', so 'B' starts at 256 +
    // 2744 = 3000 and its advance of 200 ends exactly at 3200. Scaling applies after kerning: (160
    // - 16) * 2 = 288.
    const std::vector<Case> cases = {
        {"kerning", "AB", 'L', 1.0f, 200, {0, 144}},
        {"scaled kerning and advance", "AB", 'L', 2.0f, 200, {0, 288}},
        {"space", "A B", 'L', 1.0f, 200, {0, 256}},
        // Ten advances of 160: 1600 of a 3200-wide box.
        {"centre", "AAAAAAAAAA", 'C', 1.0f, 200, {800, 960, 1120, 1280, 1440, 1600, 1760, 1920, 2080, 2240}},
        {"right", "AA", 'R', 1.0f, 200, {3200 - 320, 3200 - 160}},
        // Width 160 + 96 + 200 = 456; the gap (3200 - 456) / 2 per position.
        {"justify", "A B", 'J', 1.0f, 200, {0, 256 + 2 * 1372}},
        {"justify one character", "A", 'J', 1.0f, 200, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t n = generate(c.text, 10, 20, c.box, 40, c.alignment, c.u);
        // Stops the test on a wrong length, because each case reuses the same packet memory and
        // the loop below could otherwise read glyphs of the previous case.
        ASSERT_EQ(n, 13 + 2 * static_cast<std::int64_t>(c.pens.size()));
        for (std::uint32_t g = 0; g < c.pens.size(); ++g) {
            EXPECT_EQ(glyphX0(g), origin + c.pens[g]) << g;
            EXPECT_EQ(glyphX1(g) - glyphX0(g), static_cast<std::int32_t>(256 * c.u)) << g;
        }
    }
}

TEST_F(Fonts, HighCharactersEmptyStringsAndNoOutput)
{
    call(stubs::sceeFontInit, {0x3A00, 640, 448, 0});
    writeFont(kBaseline);
    load(0, 96, 0x2000);
    // Codes above 0x7F must be taken as unsigned bytes; sign-extended they would index before the
    // glyph table. Three glyphs give 13 + 2 * 3 = 19 quadwords.
    EXPECT_EQ(generate("\xC1\x80\xFF", 0, 0, 640, 448, 'L'), 19);
    EXPECT_EQ(glyphUV(0), 0xC1u | 1u << 16);
    EXPECT_EQ(glyphUV(1), 0x80u | 1u << 16);
    EXPECT_EQ(glyphUV(2), 0xFFu | 1u << 16);

    // An empty string still yields a complete packet: a glyph list with zero loops, followed
    // directly by the tag and the scissor write that close it.
    EXPECT_EQ(generate("", 0, 0, 640, 448, 'L'), 13);
    EXPECT_EQ(word64(kPacket + 0xA0), tag(0, false, 1, 4));
    EXPECT_EQ(word64(kPacket + 0xB0), tag(1, true, 0, 1));
    EXPECT_EQ(word64(kPacket + 0xC0), 0x01FF0000027F0000ull);

    // Overwrites the previous packet with a pattern, so that finding it unchanged shows nothing
    // was written.
    std::memset(rdram + kPacket, 0xEE, 0x40);
    EXPECT_EQ(generate("AB", 0, 0, 640, 448, 'L', 1.0f, 1.0f, 0, 0), 0); // emit flag 0
    EXPECT_EQ(word64(kPacket), 0xEEEEEEEEEEEEEEEEull);
}

TEST_F(Fonts, AnUnterminatedStringStopsAtTheEndOfRdram)
{
    call(stubs::sceeFontInit, {0x3A00, 640, 448, 0});
    writeFont(kBaseline);
    load(0, 96, 0x2000);
    const std::uint32_t end = 0x02000000;
    // Fills the last 16 bytes of the 32 MiB without a terminator. generate() cannot be used here,
    // as it copies its text to kText and terminates it.
    std::memset(rdram + end - 16, 'A', 16);
    rdram[0] = 'A'; // the address after the last byte maps back here; it is not part of the string
    rdram[1] = 'A';
    const std::uint32_t sp = 0x01F00000;
    set32(sp + 0, end - 16);
    set32(sp + 24, 1);
    for (int k = 4; k < 12; ++k)
        ctx.gpr[k].low = 0;
    ctx.gpr[4].low = kPacket;
    ctx.gpr[7].low = 640;
    ctx.gpr[8].low = 448;
    ctx.fpr[12] = 1.0f;
    ctx.fpr[13] = 1.0f;
    stubs::sceeFontGenerateString(rdram, &ctx, &*runtime);
    // Exactly the 16 characters before the end count: 13 + 32 = 45. Following the wrap to address
    // 0 would add at least two more glyphs.
    EXPECT_EQ(ctx.gpr[2].low, 13u + 2 * 16);
}

TEST_F(Fonts, FormattedDrawingUsesTheCurrentFontScaleAndColour)
{
    call(stubs::sceeFontInit, {0x3A00, 640, 448, 0});
    writeFont(kBaseline);
    load(1, 96, 0x2000);
    // Slot 0 stays empty in this test, so the drawing below depends on this selection.
    call(stubs::sceeFontSetFont, {1});
    call(stubs::sceeFontSetColour, {0x11223344});
    ctx.fpr[12] = 2.0f;
    ctx.fpr[13] = 1.0f;
    // Called directly because the scales travel in floating-point registers, which call() does not
    // load.
    stubs::sceeFontSetScale(rdram, &ctx, &*runtime);
    EXPECT_EQ(call(stubs::sceeFontSetMode, {0}), 0);
    EXPECT_EQ(state(-31572), 0x40000000u);

    const std::uint32_t sp = 0x01F00000;
    std::memcpy(rdram + kText, "%d", 3);
    // sceeFontPrintfAt2: packet, x, y, box, alignment in t1's low byte, format, first value in t3.
    ctx.pc = 0x00400000;
    // The 0x100 above 'R' checks that only the low byte selects the alignment.
    const std::uint32_t args[8] = {kPacket, 40, 30, 200, 20, 0x100 | 'R', kText, 42};
    for (int k = 0; k < 8; ++k)
        ctx.gpr[4 + k].low = args[k];
    stubs::sceeFontPrintfAt2(rdram, &ctx, &*runtime);
    EXPECT_EQ(ctx.gpr[2].low, 17u);
    EXPECT_EQ(ctx.gpr[29].low, sp);
    EXPECT_EQ(ctx.pc, 0x00123450u);
    // The formatted text lies in a buffer below the stack pointer and can still be read after the
    // return, since nothing has overwritten it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rdram + sp - 2272)), "42");
    EXPECT_EQ(word64(kPacket + 0x90), 0x11223344u);
    EXPECT_EQ(word64(kPacket + 0x70) & 0x3FFF, 0x2000u); // slot 1's texture
    EXPECT_EQ(glyphUV(0), static_cast<std::uint32_t>('4') | 1u << 16);
    // Right-aligned in 200 pixels: the two advances of 200 (scaled by 2) end at the box's edge.
    EXPECT_EQ(glyphX0(0), 40 * 16 + 0x6C00 + 3200 - 400);

    // sceeFontPrintfAt: the values from sp + 16, the screen as the box, left-aligned.
    const std::uint32_t value = 7;
    // The first variable argument is on the stack here, whereas sceeFontPrintfAt2 took it from t3.
    std::memcpy(rdram + sp + 16, &value, 4);
    const std::uint32_t args1[4] = {kPacket, 40, 30, kText};
    for (int k = 0; k < 4; ++k)
        ctx.gpr[4 + k].low = args1[k];
    stubs::sceeFontPrintfAt(rdram, &ctx, &*runtime);
    EXPECT_EQ(ctx.gpr[2].low, 15u);
    EXPECT_EQ(glyphUV(0), static_cast<std::uint32_t>('7') | 1u << 16);
    // The scale of 2 set earlier is still in force, but a left-aligned first glyph with x0 = 0
    // starts at the origin at any scale.
    EXPECT_EQ(glyphX0(0), 40 * 16 + 0x6C00);
    // A screen-wide box starting at 40 would reach 680, so its right edge is clamped to 639.
    EXPECT_EQ(word64(kPacket + 0x10) >> 16 & 0xFFFF, 639u); // SCISSOR_1 SCX1: the screen's edge
}

TEST_F(Fonts, CloseFreesTheSlot)
{
    writeFont(kBaseline);
    load(5, 96, 0x2000);
    // Both addresses must be read before closing, which clears the slot's pointer.
    const std::uint32_t glyphs = slotField(5, 0), kerning = w32(glyphs + 8192);
    EXPECT_EQ(call(stubs::sceeFontClose, {5}), 0);
    EXPECT_EQ(slotField(5, 0), 0u);
    // A slot already closed and one not loaded in this test both report -1, so closing twice does
    // not free memory twice.
    EXPECT_EQ(call(stubs::sceeFontClose, {5}), -1);
    EXPECT_EQ(call(stubs::sceeFontClose, {6}), -1);
    // Both copies went back to the heap: their whole span is free again.
    EXPECT_EQ(runtime->guestMalloc(kerning + 50176 - glyphs, 64), glyphs);
}

} // namespace
