// The game's bitmap-font library on the host: set-up, loading a font into a slot and its texture into
// GS local memory, the GIF packet that draws a string as textured sprites, formatted drawing, closing
// a slot and the setters. All state lives in guest memory, in the variables and slot table of the
// game's own copy of the library, so translated code that reads them sees what it expects. Uploads
// to GS local memory go out as GIF DMA; the string packet is written into a guest buffer that the game
// sends itself.
#include "runtime/stubs/ps2_libc.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/hardware/ps2_ee_registers.h"
#include "runtime/hardware/ps2_gs_registers.h"
#include "runtime/ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace ps2_libc;

namespace {

// Font state words, relative to gp at the time of the call.
constexpr std::int32_t kVerticalShift = -31896, kPaletteBlock = -31588, kScreenWidth = -31584, kScreenHeight = -31580,
                       kCurrentFont = -31576, kScaleX = -31572, kScaleY = -31568, kColour = -31564;

// The slot table and its fields.
constexpr std::uint32_t kSlotTable = 0x00176148, kSlotSize = 36;
// Byte offsets inside one 36-byte slot; slot 2 starts at 0x00176190. A zero in kSlotGlyphs marks
// the slot as empty.
constexpr std::uint32_t kSlotGlyphs = 0, kSlotZero = 4, kSlotTbp = 8, kSlotTbw = 12, kSlotTw = 16, kSlotTh = 20,
                        kSlotBaseline = 24, kSlotSpace = 28, kSlotNoKerning = 32;

// Font file layout.
constexpr std::uint32_t kHeaderSize = 16, kGlyphTableSize = 8192, kGlyphCopySize = 8208, kKerningSize = 50176;
// Shares the header word at offset 8 with the baseline value, so it is stripped before that word
// is stored.
constexpr std::uint32_t kNoKerningFlag = 1u << 30;
// 256 records of 32 bytes fill the 8192-byte glyph table. The copy is 16 bytes longer, and the
// kerning table's guest address is kept at its offset 8192.
constexpr std::uint32_t kGlyphRecordSize = 32;

// The GIF channel's registers.
constexpr std::uint32_t kD2Chcr = ps2_regs::kGifChcr, kD2Madr = ps2_regs::kGifChcr + ps2_regs::kDmaMadr,
                        kD2Qwc = ps2_regs::kGifChcr + ps2_regs::kDmaQwc;
// No chain mode is set, so the channel sends QWC quadwords straight from MADR.
constexpr std::uint32_t kChcrFromMemoryStart = ps2_regs::kChcrStr | ps2_regs::kChcrDirFromMemory;

using ps2_regs::gifTag;
// With this descriptor each data quadword holds a register value in its low half and the
// register's number in its high half.
constexpr std::uint64_t kAplusD = ps2_regs::kGifRegAd;
constexpr std::uint64_t kBitbltbuf = ps2_gs::kBitbltbuf, kTrxpos = ps2_gs::kTrxpos, kTrxreg = ps2_gs::kTrxreg,
                        kTrxdir = ps2_gs::kTrxdir;
constexpr std::uint64_t kPrim = ps2_gs::kPrim, kRgbaq = ps2_gs::kRgbaq, kTex0 = ps2_gs::kTex0_1,
                        kTex1 = ps2_gs::kTex1_1, kScissor = ps2_gs::kScissor1, kAlpha = ps2_gs::kAlpha1,
                        kTest = ps2_gs::kTest1;

std::uint32_t gp(const R5900Context* ctx) { return static_cast<std::uint32_t>(ctx->gpr[28].low); }
std::uint32_t sp(const R5900Context* ctx) { return static_cast<std::uint32_t>(ctx->gpr[29].low); }

// Words through the guest address rule; a word that does not translate reads 0 and is not written.
std::uint32_t load32(std::uint8_t* rdram, std::uint32_t address, bool* ok = nullptr)
{
    std::uint32_t value = 0;
    const std::uint8_t* host = getMemRange(rdram, address, 4);
    if (host)
        std::memcpy(&value, host, 4);
    // Lets a caller tell a stored 0 from an address that does not translate; sceeFontClose needs
    // the difference.
    if (ok)
        *ok = host != nullptr;
    return value;
}
void store(std::uint8_t* rdram, std::uint32_t address, const void* bytes, std::uint32_t length)
{
    // The full length must translate, or nothing is written; there is no partial store.
    if (std::uint8_t* host = getMemRange(rdram, address, length))
        std::memcpy(host, bytes, length);
}
void store32(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value) { store(rdram, address, &value, 4); }
void store64(std::uint8_t* rdram, std::uint32_t address, std::uint64_t value) { store(rdram, address, &value, 8); }
void storeQuad(std::uint8_t* rdram, std::uint32_t address, std::uint64_t low, std::uint64_t high)
{
    const std::uint64_t q[2] = {low, high};
    store(rdram, address, q, 16);
}

// Copies guest bytes: at once when both ranges translate, else byte by byte, skipping bytes that do
// not translate.
void copyGuest(std::uint8_t* rdram, std::uint32_t to, std::uint32_t from, std::uint32_t length)
{
    std::uint8_t* target = getMemRange(rdram, to, length);
    const std::uint8_t* source = getMemRange(rdram, from, length);
    if (target && source) {
        // memmove, because the two guest ranges may overlap.
        std::memmove(target, source, length);
        return;
    }
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint8_t* s = getMemPtr(rdram, from + i);
        std::uint8_t* t = getMemPtr(rdram, to + i);
        if (s && t)
            *t = *s;
    }
}

// Copies the bit pattern without converting the number: 0x3F800000 gives 1.0.
float bitsToFloat(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
std::uint32_t floatToBits(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// A single-precision value converted to an integer toward zero; out-of-range values saturate and NaN
// gives 0.
std::int32_t trunc32(float value)
{
    // In C++ a cast from NaN or an out-of-range float to an integer is undefined, so those cases
    // must be handled before the cast below.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// The GS takes texture sizes as powers of two: 256 gives 8, and 300 also gives 8. Zero and
// negative values give 0.
std::uint32_t floorLog2(std::int32_t value)
{
    std::uint32_t log = 0;
    while (value >= 2) {
        value >>= 1;
        ++log;
    }
    return log;
}

// The control register goes last because its write starts the channel with the address and count
// already set. The count is in quadwords and includes the GIF tags.
void startGifDma(PS2Runtime* runtime, std::uint32_t packet, std::uint32_t quadwords)
{
    runtime->memory.writeIORegister(kD2Madr, packet);
    runtime->memory.writeIORegister(kD2Qwc, quadwords);
    runtime->memory.writeIORegister(kD2Chcr, kChcrFromMemoryStart);
}

// Reads a signed 16-bit field; glyph offsets can be negative, so the sign must survive.
std::int16_t field16(const std::uint8_t* record, std::uint32_t offset)
{
    std::int16_t value;
    std::memcpy(&value, record + offset, 2);
    return value;
}

// Packs a vertex with x in bits 0 to 15, y in bits 16 to 31 and a depth of 1 above them. Corner
// (0x6C00, 0x7000) becomes 0x0000000170006C00. Wider positions are cut to their low 16 bits.
std::uint64_t xyz2(std::int64_t x, std::int64_t y)
{
    return static_cast<std::uint16_t>(x) | static_cast<std::uint64_t>(static_cast<std::uint16_t>(y)) << 16 | 1ull << 32;
}

} // namespace

namespace ps2_stubs {

// Stores the font state and uploads the 16-entry coverage palette to the palette block.
void sceeFontInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // The state is stored whether or not the palette upload below takes place.
    const std::uint32_t g = gp(ctx);
    const std::uint32_t block = arg(ctx, 0);
    store32(rdram, g + kPaletteBlock, block);
    store32(rdram, g + kScreenWidth, arg(ctx, 1));
    store32(rdram, g + kScreenHeight, arg(ctx, 2));
    store32(rdram, g + kVerticalShift, arg(ctx, 3));
    store32(rdram, g + kColour, 0x7F7F7F7F);
    store32(rdram, g + kScaleX, floatToBits(1.0f));
    store32(rdram, g + kScaleY, floatToBits(1.0f));
    store32(rdram, g + kCurrentFont, 0);

    // A block is 256 bytes, and the limit is the 4 MB of GS local memory: block 0x3FFF passes and
    // 0x4000 does not. Block 0 also skips the upload.
    if (runtime && block != 0 && block * 256u < 0x400000u) {
        // Ten quadwords: a tag, four register writes, an image tag and four quadwords with the 16
        // palette entries.
        const std::uint32_t packet = runtime->guestMalloc(160, 16);
        if (packet != 0) {
            storeQuad(rdram, packet + 0x00, gifTag(4, true, 0, 1), kAplusD);
            storeQuad(rdram, packet + 0x10, static_cast<std::uint64_t>(block) << 32 | 1ull << 48, kBitbltbuf);
            storeQuad(rdram, packet + 0x20, 0, kTrxpos);
            storeQuad(rdram, packet + 0x30, 16 | 1ull << 32, kTrxreg);
            // Writing TRXDIR starts the transfer, so the destination, position and size have to
            // come before it.
            storeQuad(rdram, packet + 0x40, 0, kTrxdir);
            storeQuad(rdram, packet + 0x50, gifTag(4, true, 2, 0), 0);
            // Alpha climbs from 0 to 128 in even steps: entry 1 has 8, entry 8 has 68 and entry 15
            // has 128. The colour part is 0x80 throughout, which the GS treats as 1.0 when it
            // modulates, so the drawing colour passes through unchanged. Entry 0 is zero
            // altogether.
            for (std::uint32_t i = 0; i < 16; ++i)
                store32(rdram, packet + 0x60 + 4 * i, i == 0 ? 0 : (128 * i / 15) << 24 | 0x808080u);
            startGifDma(runtime, packet, 10);
            runtime->memory.processPendingTransfers();
        }
    }
    // The result is the same when the upload was skipped.
    setReturn32(ctx, block + 4);
}

// Loads a font file into a slot: a copy of its glyph table (and kerning table) on the guest heap and
// its 4-bit texture uploaded to the texture block. The result is the block after the texture.
void sceeFontLoadFont(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t file = arg(ctx, 0), slotIndex = arg(ctx, 1), space = arg(ctx, 2), tbp = arg(ctx, 3);
    // Set first, so that an early exit reports that no texture space was taken.
    setReturn32(ctx, tbp);
    if (!rdram || !runtime || file == 0 || !getMemRange(rdram, file, kHeaderSize))
        return;
    // The file holds a 16-byte header, the image, the glyph table and then the kerning table. With
    // a 32768-byte image the glyph table starts at offset 32784 and the kerning table at 40992.
    const std::int32_t width = static_cast<std::int32_t>(load32(rdram, file + 0));
    const std::int32_t height = static_cast<std::int32_t>(load32(rdram, file + 4));
    std::uint32_t flags = load32(rdram, file + 8);
    const std::int32_t imageSize = static_cast<std::int32_t>(load32(rdram, file + 12));
    // Here g is the image size in bytes; in other routines of the library the same name holds gp.
    const std::uint32_t g = static_cast<std::uint32_t>(imageSize);
    const std::uint32_t slot = kSlotTable + kSlotSize * slotIndex;
    const bool noKerning = (flags & kNoKerningFlag) != 0;
    flags &= ~kNoKerningFlag;
    store32(rdram, slot + kSlotNoKerning, noKerning ? 1 : 0);

    const std::uint32_t glyphs = runtime->guestMalloc(kGlyphCopySize, 64);
    // Stored even when the allocation failed: the 0 makes sceeFontClose treat the slot as empty.
    store32(rdram, slot + kSlotGlyphs, glyphs);
    if (glyphs != 0)
        copyGuest(rdram, glyphs, file + kHeaderSize + g, kGlyphCopySize);
    // The kerning copy hangs off the glyph-table copy; without that copy it would have no owner.
    if (!noKerning && glyphs != 0) {
        const std::uint32_t kerning = runtime->guestMalloc(kKerningSize, 64);
        // Replaces the first of the 16 bytes copied after the glyph table. The string and close
        // routines look for the kerning table's address there.
        store32(rdram, glyphs + kGlyphTableSize, kerning);
        if (kerning != 0)
            copyGuest(rdram, kerning, file + kHeaderSize + g + kGlyphCopySize, kKerningSize);
    }
    store32(rdram, slot + kSlotBaseline, flags);
    store32(rdram, slot + kSlotTbp, tbp);
    // The GS counts buffer width in units of 64 pixels, so a 256-pixel texture stores 4.
    store32(rdram, slot + kSlotTbw, static_cast<std::uint32_t>(width / 64));
    store32(rdram, slot + kSlotTw, floorLog2(width));
    store32(rdram, slot + kSlotTh, floorLog2(height));
    store32(rdram, slot + kSlotZero, 0);
    store32(rdram, slot + kSlotSpace, space);

    // An image of less than one quadword is not uploaded, though the slot has been filled in by
    // then. Trailing bytes short of a quadword are not sent.
    const std::int32_t quadwords = imageSize / 16;
    if (quadwords >= 1) {
        const std::uint32_t q = static_cast<std::uint32_t>(quadwords);
        const std::uint32_t packet = runtime->guestMalloc((q + 12) * 16, 16);
        if (packet != 0) {
            // The transfer's buffer width is at least 1, even for a texture narrower than 64
            // pixels.
            const std::uint64_t dbw = static_cast<std::uint64_t>(std::max(1, width / 64)) & 0x3F;
            const std::uint64_t bitbltbuf =
                1ull << 16 | 0x14ull << 24 | static_cast<std::uint64_t>(tbp & 0x3FFF) << 32 | dbw << 48 | 0x14ull << 56;
            // Header sizes that are zero or negative fall back to 64 by 1, so the transfer never
            // gets an empty rectangle from them.
            const std::uint64_t rrw = width < 1 ? 64 : static_cast<std::uint64_t>(width) & 0xFFF;
            const std::uint64_t rrh = height < 2 ? 1 : static_cast<std::uint64_t>(height) & 0xFFF;
            storeQuad(rdram, packet + 0x00, gifTag(4, true, 0, 1), kAplusD);
            storeQuad(rdram, packet + 0x10, bitbltbuf, kBitbltbuf);
            storeQuad(rdram, packet + 0x20, 0, kTrxpos);
            storeQuad(rdram, packet + 0x30, rrw | rrh << 32, kTrxreg);
            storeQuad(rdram, packet + 0x40, 0, kTrxdir);
            storeQuad(rdram, packet + 0x50, gifTag(q & 0x7FFF, true, 2, 0), 0);
            copyGuest(rdram, packet + 0x60, file + kHeaderSize, 16 * q);
            // Six quadwords of tags and registers come before the q quadwords of image data.
            startGifDma(runtime, packet, 6 + q);
        }
    }
    // Moves on by one for each 128 bytes of image: 32768 bytes give tbp + 256.
    setReturn32(ctx, tbp + static_cast<std::uint32_t>(imageSize / 128));
}

// Builds the GIF packet that draws a string as textured sprites into the guest buffer at a0. The
// string is read to its first NUL or to the end of its memory region.
void sceeFontGenerateString(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    // Each exit goes through here. It sets the packet length as the result and also moves the
    // guest's pc to the return address in register 31, which the load and init routines do not do.
    const auto finish = [ctx](std::uint32_t quadwords) {
        setReturnSigned(ctx, quadwords);
        ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
    };
    const std::uint32_t packet = arg(ctx, 0);
    const std::uint32_t stack = sp(ctx);
    // The ninth and later arguments lie on the guest stack: the string's address at offset 0, and
    // at offset 24 a word that must be nonzero for anything to be drawn. printfAt puts 1 there.
    if (packet == 0 || load32(rdram, stack + 24) == 0) {
        finish(0);
        return;
    }
    // Positions in 1/16 pixel are kept wide and cut to the GS's 16 bits where they are written.
    const std::int64_t x = static_cast<std::int32_t>(arg(ctx, 1)), y = static_cast<std::int32_t>(arg(ctx, 2));
    const std::int64_t boxWidth = static_cast<std::int32_t>(arg(ctx, 3));
    const std::int64_t boxHeight = static_cast<std::int32_t>(arg(ctx, 4));
    const std::uint32_t colour = arg(ctx, 5);
    const char alignment = static_cast<char>(arg(ctx, 6) & 0xFF);
    const std::uint32_t slot = kSlotTable + kSlotSize * arg(ctx, 7);
    const float scaleX = ctx->fpr[12], scaleY = ctx->fpr[13];
    const std::uint32_t g = gp(ctx);
    // Masked to 0 to 31, since shifting a 32-bit value by more is undefined in C++.
    const std::uint32_t shift = load32(rdram, g + kVerticalShift) & 31u;
    const std::uint64_t palette = load32(rdram, g + kPaletteBlock);
    const std::int64_t screenWidth = static_cast<std::int32_t>(load32(rdram, g + kScreenWidth));
    const std::int64_t screenHeight = static_cast<std::int32_t>(load32(rdram, g + kScreenHeight));

    const auto placed = [](std::int64_t v, int bit) {
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(v)) << bit;
    };
    // The text box clipped to the screen, in whole pixels with inclusive edges. With x = -10, a
    // box width of 700 and a screen width of 640, the horizontal range is 0 to 639.
    const std::uint64_t scissor =
        placed(std::max<std::int64_t>(x, 0), 0) | placed(std::min(x + boxWidth, screenWidth - 1), 16)
        | placed(std::max<std::int64_t>(y, 0), 32) | placed(std::min(y + boxHeight, screenHeight - 1), 48);
    const std::uint64_t tex0 = palette << 37 | load32(rdram, slot + kSlotTbp)
                               | static_cast<std::uint64_t>(load32(rdram, slot + kSlotTbw)) << 14
                               | static_cast<std::uint64_t>(load32(rdram, slot + kSlotTw)) << 26
                               | static_cast<std::uint64_t>(load32(rdram, slot + kSlotTh)) << 30
                               | 0x2000000401400000ull;
    // The packet's fixed part is 11 quadwords. The tag for the sprites, at 0xA0, has to wait until
    // the number of glyphs is known. None of these tags ends the packet; the trailer's does.
    storeQuad(rdram, packet + 0x00, gifTag(5, false, 0, 1), kAplusD);
    storeQuad(rdram, packet + 0x10, scissor, kScissor);
    storeQuad(rdram, packet + 0x20, 0x20000, kTest);
    storeQuad(rdram, packet + 0x30, 0x44, kAlpha);
    storeQuad(rdram, packet + 0x40, 0x160, kTex1);
    storeQuad(rdram, packet + 0x50, 0x156, kPrim);
    storeQuad(rdram, packet + 0x60, gifTag(1, false, 0, 1), kAplusD);
    storeQuad(rdram, packet + 0x70, tex0, kTex0);
    storeQuad(rdram, packet + 0x80, gifTag(1, false, 0, 1), kAplusD);
    storeQuad(rdram, packet + 0x90, colour, kRgbaq);

    const std::string text = guestStringToRegionEnd(rdram, load32(rdram, stack + 0));
    const std::uint32_t glyphTable = load32(rdram, slot + kSlotGlyphs);
    const bool kerning = load32(rdram, slot + kSlotNoKerning) == 0;
    // This address was stored behind the glyph records by sceeFontLoadFont.
    const std::uint32_t kerningTable = kerning ? load32(rdram, glyphTable + kGlyphTableSize) : 0;
    const std::int32_t space = static_cast<std::int32_t>(load32(rdram, slot + kSlotSpace));
    const std::int64_t baselineValue = static_cast<std::int32_t>(load32(rdram, slot + kSlotBaseline));
    // In 1/16 pixel: x = 10 gives 160 + 0x6C00.
    const std::int64_t originX = x * 16 + 0x6C00;
    // The shift and the scale act on the font's baseline but not on y. Baseline 20 at scale 1
    // gives 20 * 16 + 96 = 416, or 208 with a shift of 1, before y * 16 and the fixed offset are
    // added.
    const std::int64_t baselineY =
        (trunc32(scaleY * static_cast<float>(baselineValue * 16 + 96)) >> shift) + y * 16 + 0x7000;

    // One sprite before alignment. position is the character's index in the text with spaces
    // counted, because justification spreads the gap over all characters.
    struct Glyph {
        std::uint32_t u0v0, u1v1;
        std::int64_t x0, y0, x1, y1;
        std::size_t position;
    };
    // Sprites are collected first: centring, right alignment and justification need the total
    // width, which is known after the last character.
    std::vector<Glyph> glyphs;
    std::int64_t sum = 0;
    unsigned char previous = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A pair is kerned if both characters are above the space, so a space between two letters
        // breaks the pair. previous starts at 0, which exempts the first character.
        if (kerning && previous >= 0x21 && c >= 0x21) {
            // The table has 224 rows of 224 signed bytes, starting at character 32. For "AV" the
            // offset is 33 * 224 + 54 = 7446. The highest pair, 255 and 255, gives 50175, the last
            // byte of the table.
            const std::uint32_t entry = kerningTable + (previous - 32u) * 224u + (c - 32u);
            const std::uint8_t* host = getMemPtr(rdram, entry);
            const std::int8_t k = host ? static_cast<std::int8_t>(*host) : 0;
            sum += trunc32(scaleX * static_cast<float>(k));
        }
        // Characters up to 0x20, control characters included, advance by the slot's space width
        // and draw nothing.
        std::int32_t advanceBy = space;
        if (c >= 0x21) {
            // Stays zero when the record does not translate, so the character becomes an empty
            // sprite that does not advance.
            std::uint8_t record[kGlyphRecordSize] = {};
            if (const std::uint8_t* host = getMemRange(rdram, glyphTable + kGlyphRecordSize * c, kGlyphRecordSize))
                std::memcpy(record, host, kGlyphRecordSize);
            Glyph glyph{};
            std::memcpy(&glyph.u0v0, record + 0, 4);
            std::memcpy(&glyph.u1v1, record + 4, 4);
            // Horizontal offsets are scaled and cut toward zero one by one: 33 at scale 1.5 gives
            // 49. Vertical ones are then also shifted right, like the baseline, so that glyphs and
            // baseline shrink together.
            glyph.x0 = originX + sum + trunc32(scaleX * field16(record, 8));
            glyph.y0 = baselineY + (trunc32(scaleY * field16(record, 10)) >> shift);
            glyph.x1 = originX + sum + trunc32(scaleX * field16(record, 12));
            glyph.y1 = baselineY + (trunc32(scaleY * field16(record, 14)) >> shift);
            glyph.position = i;
            glyphs.push_back(glyph);
            advanceBy = field16(record, 24);
        }
        sum += trunc32(scaleX * static_cast<float>(advanceBy));
        previous = c;
    }

    // The room left in the box, in 1/16 pixel. A box of 100 and a text width of 1200 leave 400:
    // 'C' moves the text by 200 and 'R' by 400. It is negative when the text is wider than the
    // box, and the moves then go left.
    const std::int64_t slack = boxWidth * 16 - sum;
    std::int64_t gap = 0;
    // One character has no gap to widen, and the size check also prevents a division by zero. With
    // a slack of 400 and five characters the gap is 100, so the last character moves by the full
    // 400.
    if (alignment == 'J' && text.size() >= 2)
        gap = slack / static_cast<std::int64_t>(text.size() - 1);
    for (std::size_t n = 0; n < glyphs.size(); ++n) {
        Glyph& glyph = glyphs[n];
        std::int64_t moveBy = 0;
        if (alignment == 'C')
            moveBy = slack >> 1;
        else if (alignment == 'R')
            moveBy = slack;
        else if (alignment == 'J')
            moveBy = static_cast<std::int64_t>(glyph.position) * gap;
        // Each glyph takes two quadwords from quadword 11 on, one for each corner of its sprite:
        // the texture coordinate in the low half and the position in the high half.
        const std::uint32_t at = packet + 16 * (11 + 2 * static_cast<std::uint32_t>(n));
        store32(rdram, at + 0, glyph.u0v0);
        store64(rdram, at + 8, xyz2(glyph.x0 + moveBy, glyph.y0));
        store32(rdram, at + 16, glyph.u1v1);
        store64(rdram, at + 24, xyz2(glyph.x1 + moveBy, glyph.y1));
    }
    const std::uint32_t count = static_cast<std::uint32_t>(glyphs.size());
    // Four 64-bit values per loop match the two quadwords per glyph. An empty string gives a count
    // of 0, and the trailer then follows this tag directly.
    storeQuad(rdram, packet + 0xA0, gifTag(count, false, 1, 4), 0x5353);
    const std::uint32_t trailer = packet + 16 * (11 + 2 * count);
    // The one tag in this packet that marks its end.
    storeQuad(rdram, trailer, gifTag(1, true, 0, 1), kAplusD);
    // Replaces the text box's scissor with 0 to 639 by 0 to 511, so drawing after the string is
    // not clipped to the box.
    storeQuad(rdram, trailer + 16, 0x01FF0000027F0000ull, kScissor);
    // Eleven fixed quadwords, two for each glyph and two for the trailer: five glyphs give 23.
    finish(13 + 2 * count);
}

} // namespace ps2_stubs

namespace {

// The formatted drawing routines: the text is formatted into a buffer on the guest stack and drawn
// by the string routine with the current font, scale and colour, as the library's own frame does.
void printfAt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool boxed)
{
    const std::uint32_t stack = sp(ctx);
    const std::uint32_t g = gp(ctx);
    // Saved now, because the call to vsprintf reuses registers 4 to 6 for its own arguments.
    const std::uint64_t packet = ctx->gpr[4].low, x = ctx->gpr[5].low, y = ctx->gpr[6].low;
    const std::uint32_t boxWidth = arg(ctx, 3), boxHeight = arg(ctx, 4);
    const std::uint32_t alignment = arg(ctx, 5) & 0xFF;
    const std::uint32_t format = boxed ? arg(ctx, 6) : arg(ctx, 3);
    // The text buffer starts 2272 bytes below the caller's stack pointer, and the call frame built
    // further down lies in the 32 bytes beneath it.
    const std::uint32_t values = stack - 8, text = stack - 2272;

    if (boxed) {
        // In the boxed form the first value to format arrives in register 11. Stored in the 8
        // bytes just below the caller's stack arguments, it forms one continuous list with them.
        store64(rdram, values, ctx->gpr[11].low);
    } else {
        copyGuest(rdram, values, stack + 16, 64);
    }
    const auto setLow = [ctx](int reg, std::uint64_t value) { ctx->gpr[reg].low = value; };
    // Guest registers are 64 bits wide and hold 32-bit values sign-extended, so the words are
    // passed in that form.
    const auto word = [](std::uint32_t v) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
    };
    setLow(4, word(text));
    setLow(5, word(format));
    setLow(6, word(values));
    ps2_stubs::vsprintf(rdram, ctx, runtime);

    ctx->fpr[12] = bitsToFloat(load32(rdram, g + kScaleX));
    ctx->fpr[13] = bitsToFloat(load32(rdram, g + kScaleY));
    const std::uint32_t frame = stack - 2304;
    store32(rdram, frame + 0, text);
    store32(rdram, frame + 8, stack - 224);
    store32(rdram, frame + 16, stack - 220);
    store32(rdram, frame + 24, 1);
    // sceeFontGenerateString reads its stack arguments relative to register 29, so that has to
    // point at this frame during the call.
    setLow(29, word(frame));

    setLow(4, packet);
    setLow(5, x);
    setLow(6, y);
    if (boxed) {
        setLow(7, word(boxWidth));
        setLow(8, word(boxHeight));
        setLow(10, alignment);
    } else {
        // The plain form uses the whole screen as its box. 'L' matches none of the alignments that
        // move text, so the string starts at x.
        setLow(7, word(load32(rdram, g + kScreenWidth)));
        setLow(8, word(load32(rdram, g + kScreenHeight)));
        setLow(10, 'L');
    }
    setLow(9, word(load32(rdram, g + kColour)));
    setLow(11, word(load32(rdram, g + kCurrentFont)));
    ps2_stubs::sceeFontGenerateString(rdram, ctx, runtime);
    // The caller's stack pointer must be back before the guest resumes. The packet length in the
    // result register is left as the string routine set it.
    setLow(29, word(stack));
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

} // namespace

namespace ps2_stubs {

void sceeFontPrintfAt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    printfAt(rdram, ctx, runtime, false);
}
void sceeFontPrintfAt2(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    printfAt(rdram, ctx, runtime, true);
}

// Frees the slot's glyph-table and kerning copies; -1 when the slot holds no font.
void sceeFontClose(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t slot = kSlotTable + kSlotSize * arg(ctx, 0);
    bool ok = false;
    // An index whose slot address does not translate is answered like an empty slot.
    const std::uint32_t glyphs = load32(rdram, slot + kSlotGlyphs, &ok);
    if (!ok || glyphs == 0) {
        setReturnSigned(ctx, -1);
        return;
    }
    if (runtime) {
        // The kerning address lives inside the glyph copy, so it must be read before that copy is
        // freed.
        if (const std::uint32_t kerning = load32(rdram, glyphs + kGlyphTableSize))
            runtime->guestFree(kerning);
        runtime->guestFree(glyphs);
    }
    // Marks the slot as empty, so a second close returns -1 and does not free the same memory
    // twice.
    store32(rdram, slot + kSlotGlyphs, 0);
    setReturnSigned(ctx, 0);
}

void sceeFontSetColour(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    // Used by the formatted drawing routines; sceeFontGenerateString takes its colour as an
    // argument. The result register is left untouched here, as in the font and scale setters.
    store32(rdram, gp(ctx) + kColour, arg(ctx, 0));
}

void sceeFontSetMode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    // The mode is the right shift applied to vertical glyph measures, and it replaces the value
    // given to sceeFontInit: 0 keeps full height and 1 halves it.
    store32(rdram, gp(ctx) + kVerticalShift, arg(ctx, 0));
    setReturnSigned(ctx, 0);
}

void sceeFontSetFont(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    // The slot index is stored unchecked; printfAt passes it to the string routine as the font
    // number.
    store32(rdram, gp(ctx) + kCurrentFont, arg(ctx, 0));
}

void sceeFontSetScale(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    // The scales arrive in floating-point registers 12 and 13 and are stored as bit patterns,
    // which printfAt turns back into floats.
    store32(rdram, gp(ctx) + kScaleX, floatToBits(ctx->fpr[12]));
    store32(rdram, gp(ctx) + kScaleY, floatToBits(ctx->fpr[13]));
}

} // namespace ps2_stubs
