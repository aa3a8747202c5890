// The SDK's GIF and VIF1 packet builders on the host. They build DMA chains directly in guest memory,
// described by a small packet record that the game owns, and send nothing: the game sends the chain
// itself. Every guest read is a word read and every guest write a range write, so a record or buffer
// outside the direct mapping still reaches guest memory through its byte accesses.
#include "runtime/stubs/ps2_libc.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/hardware/ps2_ee_registers.h"
#include "runtime/hardware/ps2_gs_registers.h"

#include <cstring>
#include <initializer_list>

using namespace ps2_libc;

namespace {

// Offsets inside the packet records (32-bit words): GuestGifPacket {current, base, open DMA tag, open GIF
// tag} and GuestVif1Packet {current, base, open DMA tag, open DIRECT code, a word left alone, open GIF tag}.
constexpr std::uint32_t kCurrent = 0, kBase = 4, kDmaTag = 8;
constexpr std::uint32_t kGifOpenGifTag = 12;
constexpr std::uint32_t kVifDirect = 12, kVifOpenGifTag = 20;

// DMA tag IDs as they stand in a tag's first word.
constexpr std::uint32_t kTagCnt = ps2_regs::dmaTagIdWord(ps2_regs::kTagCnt);
constexpr std::uint32_t kTagRef = ps2_regs::dmaTagIdWord(ps2_regs::kTagRef);
constexpr std::uint32_t kTagCall = ps2_regs::dmaTagIdWord(ps2_regs::kTagCall);
constexpr std::uint32_t kTagEnd = ps2_regs::dmaTagIdWord(ps2_regs::kTagEnd);
constexpr std::uint32_t kTagAddressMask = ps2_regs::kDmaTagAddressWord;

struct Guest {
    std::uint8_t* rdram;
    PS2Runtime* runtime;

    bool read(std::uint32_t address, std::uint32_t& word) const
    {
        return tryReadWordFromGuest(rdram, runtime, address, word);
    }
    void write(std::uint32_t address, const void* bytes, std::uint32_t length) const
    {
        writeGuestBytes(rdram, runtime, address, bytes, length);
    }
    void write32(std::uint32_t address, std::uint32_t value) const { write(address, &value, 4); }
    void write64(std::uint32_t address, std::uint64_t value) const { write(address, &value, 8); }
    void writeWords(std::uint32_t address, std::initializer_list<std::uint32_t> words) const
    {
        std::uint32_t buffer[4] = {};
        std::uint32_t n = 0;
        for (std::uint32_t w : words)
            buffer[n++] = w;
        write(address, buffer, 4 * n);
    }
    void zero(std::uint32_t address, std::uint32_t length) const
    {
        static constexpr std::uint8_t kZeros[64] = {};
        while (length > 0) {
            const std::uint32_t chunk = length < sizeof kZeros ? length : static_cast<std::uint32_t>(sizeof kZeros);
            write(address, kZeros, chunk);
            address += chunk;
            length -= chunk;
        }
    }
};

// Stores the new current address, then keeps the open DMA tag's QWC at the number of quadwords
// written after the tag's own quadword.
void writePacketBuilderCurrent(const Guest& g, std::uint32_t packet, std::uint32_t current)
{
    g.write32(packet + kCurrent, current);
    std::uint32_t tag = 0;
    if (!g.read(packet + kDmaTag, tag) || tag == 0 || tag >= current)
        return;
    std::uint32_t word0 = 0;
    if (!g.read(tag, word0))
        return;
    const std::uint32_t span = current - tag;
    const std::uint32_t qwc = span > 15 ? (span >> 4) - 1 : 0;
    g.write32(tag, (word0 & 0xFFFF0000u) | (qwc & 0xFFFFu));
}

// Zero bytes from `current` up to the next address that is `residue` modulo 16; the padded address.
std::uint32_t padTo(const Guest& g, std::uint32_t current, std::uint32_t residue)
{
    const std::uint32_t gap = (residue - current) & 15u;
    g.zero(current, gap);
    return current + gap;
}

// Pads to a quadword, moves the current address there and leaves no DMA tag open. False, with
// nothing written, when the record cannot be read.
bool alignAndClose(const Guest& g, std::uint32_t packet, std::uint32_t& current)
{
    if (!g.read(packet + kCurrent, current))
        return false;
    current = padTo(g, current, 0);
    writePacketBuilderCurrent(g, packet, current);
    g.write32(packet + kDmaTag, 0);
    return true;
}

// Sets the open GIF tag's NLOOP from the data written after it and pads the data to a quadword.
void closePacketGifTag(const Guest& g, std::uint32_t packet, std::uint32_t openTagOffset)
{
    std::uint32_t tag = 0, current = 0, low = 0, high = 0;
    if (!g.read(packet + openTagOffset, tag) || tag == 0)
        return;
    if (!g.read(packet + kCurrent, current) || !g.read(tag, low) || !g.read(tag + 4, high))
        return;
    const std::uint64_t t = static_cast<std::uint64_t>(high) << 32 | low;
    // Doublewords after the tag; data that ends inside the tag itself counts as none.
    const std::int64_t span = static_cast<std::int32_t>(current - tag);
    std::uint64_t d = span >= 16 ? static_cast<std::uint64_t>((span >> 3) - 2) : 0;
    const std::uint32_t flg = static_cast<std::uint32_t>(t >> 58) & 3u;
    if (flg != 1)
        d >>= 1;
    std::uint64_t nreg = (t >> 60) & 0xFu;
    if (nreg == 0)
        nreg = 16;
    const std::uint64_t nloop = flg == 2 ? d : (d + nreg - 1) / nreg;
    g.write32(packet + openTagOffset, 0);
    g.write64(tag, t + nloop);
    writePacketBuilderCurrent(g, packet, padTo(g, current, 0));
}

// Adds `bytes` to the current address; the old current address, or false when unreadable.
bool advance(const Guest& g, std::uint32_t packet, std::uint32_t bytes, std::uint32_t* old = nullptr)
{
    std::uint32_t current = 0;
    if (!g.read(packet + kCurrent, current))
        return false;
    if (old)
        *old = current;
    writePacketBuilderCurrent(g, packet, current + bytes);
    return true;
}

// Opens a 16-byte GIF-chain DMA tag at an aligned current address.
void openGifChainTag(const Guest& g, std::uint32_t packet, std::uint32_t current,
                     std::initializer_list<std::uint32_t> words)
{
    g.writeWords(current, words);
    g.write32(packet + kDmaTag, current);
    writePacketBuilderCurrent(g, packet, current + 16);
}

std::uint64_t arg64(const R5900Context* ctx, int k) { return ctx->gpr[4 + k].low; }

// Writes a whole 128-bit register at the current address and opens it as the GIF tag.
void openGifTag(const Guest& g, std::uint32_t packet, const R5900Context* ctx, std::uint32_t openTagOffset)
{
    std::uint32_t current = 0;
    if (!g.read(packet + kCurrent, current))
        return;
    const std::uint64_t tag[2] = {ctx->gpr[5].low, ctx->gpr[5].high};
    g.write(current, tag, 16);
    g.write32(packet + openTagOffset, current);
    writePacketBuilderCurrent(g, packet, current + 16);
}

void addGsAd(const Guest& g, std::uint32_t packet, std::uint32_t reg, std::uint64_t data)
{
    std::uint32_t current = 0;
    if (!g.read(packet + kCurrent, current))
        return;
    const std::uint64_t pair[2] = {data, reg};
    g.write(current, pair, 16);
    writePacketBuilderCurrent(g, packet, current + 16);
}

void reset(const Guest& g, R5900Context* ctx, std::uint32_t packet, bool vif)
{
    std::uint32_t base = 0;
    if (!g.read(packet + kBase, base)) {
        setReturnSigned(ctx, 0);
        return;
    }
    g.writeWords(packet, {base, base, 0, 0});
    if (vif)
        g.write32(packet + kVifOpenGifTag, 0);
    setReturn32(ctx, base);
}

void terminate(const Guest& g, R5900Context* ctx, std::uint32_t packet)
{
    std::uint32_t current = 0;
    if (alignAndClose(g, packet, current))
        setReturn32(ctx, current);
}

void reserve(const Guest& g, R5900Context* ctx, std::uint32_t packet, std::uint32_t words)
{
    std::uint32_t old = 0;
    if (advance(g, packet, 4 * words, &old))
        setReturn32(ctx, old);
}

// An 8-byte VIF1-chain DMA tag; the VIF codes that follow fill the rest of its quadword.
void vifTag(const Guest& g, std::uint32_t packet, std::uint32_t word0, std::uint32_t address)
{
    std::uint32_t current = 0;
    if (!alignAndClose(g, packet, current))
        return;
    g.writeWords(current, {word0, address});
    g.write32(packet + kDmaTag, current);
    g.write32(packet + kVifDirect, 0);
    writePacketBuilderCurrent(g, packet, current + 8);
}

} // namespace

namespace ps2_stubs {

// ---- GIF chains ----

void sceGifPkInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t buffer = arg(ctx, 1);
    Guest{rdram, runtime}.writeWords(arg(ctx, 0), {buffer, buffer, 0, 0});
}

void sceGifPkReset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    reset(Guest{rdram, runtime}, ctx, arg(ctx, 0), false);
}

void sceGifPkCnt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const Guest g{rdram, runtime};
    const std::uint32_t packet = arg(ctx, 0);
    std::uint32_t current = 0;
    if (alignAndClose(g, packet, current))
        openGifChainTag(g, packet, current, {arg(ctx, 3) | kTagCnt, 0, arg(ctx, 1), arg(ctx, 2)});
}

void sceGifPkEnd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const Guest g{rdram, runtime};
    const std::uint32_t packet = arg(ctx, 0);
    std::uint32_t current = 0;
    if (alignAndClose(g, packet, current))
        openGifChainTag(g, packet, current, {arg(ctx, 3) | kTagEnd, arg(ctx, 1), arg(ctx, 2), 0});
}

void sceGifPkRef(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const Guest g{rdram, runtime};
    const std::uint32_t packet = arg(ctx, 0);
    std::uint32_t current = 0;
    if (!alignAndClose(g, packet, current))
        return;
    g.writeWords(current,
                 {arg(ctx, 5) | arg(ctx, 2) | kTagRef, arg(ctx, 1) & kTagAddressMask, arg(ctx, 3), arg(ctx, 4)});
    writePacketBuilderCurrent(g, packet, current + 16);
}

void sceGifPkOpenGifTag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    openGifTag(Guest{rdram, runtime}, arg(ctx, 0), ctx, kGifOpenGifTag);
}

void sceGifPkCloseGifTag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    closePacketGifTag(Guest{rdram, runtime}, arg(ctx, 0), kGifOpenGifTag);
}

void sceGifPkAddGsData(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const Guest g{rdram, runtime};
    const std::uint32_t packet = arg(ctx, 0);
    std::uint32_t current = 0;
    if (!g.read(packet + kCurrent, current))
        return;
    g.write64(current, arg64(ctx, 1));
    writePacketBuilderCurrent(g, packet, current + 8);
}

void sceGifPkAddGsAD(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    addGsAd(Guest{rdram, runtime}, arg(ctx, 0), arg(ctx, 1), arg64(ctx, 2));
}

void sceGifPkReserve(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    reserve(Guest{rdram, runtime}, ctx, arg(ctx, 0), arg(ctx, 1));
}

void sceGifPkTerminate(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    terminate(Guest{rdram, runtime}, ctx, arg(ctx, 0));
}

// An image load as a chain: a CNT tag with the four transfer registers, then per piece of at most
// 0x7FFF quadwords a CNT tag with its IMAGE GIF tag and a REF tag that points at the pixels.
// Arguments: packet, bp, psm, bw, image, quadwords, x, y, then w and h in the stack words at sp + 0
// and sp + 8.
void sceGifPkRefLoadImage(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const Guest g{rdram, runtime};
    const std::uint32_t packet = arg(ctx, 0);
    const std::uint64_t bp = arg(ctx, 1), psm = arg(ctx, 2), bw = arg(ctx, 3);
    std::uint32_t image = arg(ctx, 4), n = arg(ctx, 5);
    const std::uint64_t x = arg(ctx, 6), y = arg(ctx, 7);
    const std::uint32_t sp = static_cast<std::uint32_t>(ctx->gpr[29].low);
    std::uint32_t w = 0, h = 0;
    if (!g.read(sp, w) || !g.read(sp + 8, h))
        return;

    std::uint32_t current = 0;
    if (!alignAndClose(g, packet, current))
        return;
    openGifChainTag(g, packet, current, {kTagCnt, 0, 0, 0});
    current += 16;
    const std::uint64_t setup[10] = {
        ps2_regs::gifTag(0, false, ps2_regs::kGifPacked, 1),
        ps2_regs::kGifRegAd,
        bp << 32 | bw << 48 | psm << 56,
        ps2_gs::kBitbltbuf,
        x << 32 | y << 48,
        ps2_gs::kTrxpos,
        static_cast<std::uint64_t>(h) << 32 | w,
        ps2_gs::kTrxreg,
        ps2_gs::trxdir::kHostToLocal,
        ps2_gs::kTrxdir,
    };
    g.write(current, setup, 16);
    g.write32(packet + kGifOpenGifTag, current);
    g.write(current + 16, setup + 2, 64);
    writePacketBuilderCurrent(g, packet, current + 80);
    closePacketGifTag(g, packet, kGifOpenGifTag);

    while (n > 0) {
        const std::uint32_t c = n < 0x7FFF ? n : 0x7FFF;
        if (!alignAndClose(g, packet, current))
            return;
        openGifChainTag(g, packet, current, {kTagCnt, 0, 0, 0});
        const std::uint64_t imageTag[2] = {c | 0x0800000000000000ull | (n < 0x8000 ? 0x8000ull : 0), 0};
        g.write(current + 16, imageTag, 16);
        writePacketBuilderCurrent(g, packet, current + 32);
        if (!alignAndClose(g, packet, current))
            return;
        g.writeWords(current, {c | kTagRef, image & kTagAddressMask, 0, 0});
        writePacketBuilderCurrent(g, packet, current + 16);
        image += 16 * c;
        n -= c;
    }
}

// ---- VIF1 chains ----

void sceVif1PkInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const Guest g{rdram, runtime};
    const std::uint32_t packet = arg(ctx, 0), buffer = arg(ctx, 1);
    g.writeWords(packet, {buffer, buffer, 0, 0});
    g.write32(packet + kVifOpenGifTag, 0);
}

void sceVif1PkReset(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    reset(Guest{rdram, runtime}, ctx, arg(ctx, 0), true);
}

void sceVif1PkCnt(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    vifTag(Guest{rdram, runtime}, arg(ctx, 0), arg(ctx, 1) | kTagCnt, 0);
}

void sceVif1PkEnd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    vifTag(Guest{rdram, runtime}, arg(ctx, 0), arg(ctx, 1) | kTagEnd, 0);
}

void sceVif1PkCall(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    vifTag(Guest{rdram, runtime}, arg(ctx, 0), arg(ctx, 2) | kTagCall, arg(ctx, 1) & kTagAddressMask);
}

// A DIRECT code in the last word of a quadword, so that the GIF data after it starts aligned.
void sceVif1PkOpenDirectCode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const Guest g{rdram, runtime};
    const std::uint32_t packet = arg(ctx, 0);
    std::uint32_t current = 0;
    if (!g.read(packet + kCurrent, current))
        return;
    current = padTo(g, current, 12);
    g.write32(current, arg(ctx, 1) != 0 ? 0xD0000000u : 0x50000000u);
    writePacketBuilderCurrent(g, packet, current + 4);
    g.write32(packet + kVifDirect, current);
}

void sceVif1PkCloseDirectCode(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const Guest g{rdram, runtime};
    const std::uint32_t packet = arg(ctx, 0);
    std::uint32_t code = 0, current = 0, word = 0;
    if (!g.read(packet + kVifDirect, code) || code == 0 || !g.read(packet + kCurrent, current) || !g.read(code, word))
        return;
    g.write32(packet + kVifDirect, 0);
    g.write32(code, word + ((current - code - 4) >> 4));
}

void sceVif1PkOpenGifTag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    openGifTag(Guest{rdram, runtime}, arg(ctx, 0), ctx, kVifOpenGifTag);
}

void sceVif1PkCloseGifTag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    closePacketGifTag(Guest{rdram, runtime}, arg(ctx, 0), kVifOpenGifTag);
}

void sceVif1PkAddGsAD(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    addGsAd(Guest{rdram, runtime}, arg(ctx, 0), arg(ctx, 1), arg64(ctx, 2));
}

// Pads to 4k bytes past a boundary of 2^(b + 2) bytes: the next such address at or after current.
void sceVif1PkAlign(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const Guest g{rdram, runtime};
    const std::uint32_t packet = arg(ctx, 0);
    std::uint32_t current = 0;
    if (!g.read(packet + kCurrent, current))
        return;
    const std::uint32_t mask = 0xFFFFFFFFu >> ((30u - arg(ctx, 1)) & 31u);
    std::uint32_t end = (current & ~mask) + 4 * arg(ctx, 2);
    if (end < current)
        end += mask + 1;
    if (end > current)
        g.zero(current, end - current);
    writePacketBuilderCurrent(g, packet, end);
}

void sceVif1PkReserve(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    reserve(Guest{rdram, runtime}, ctx, arg(ctx, 0), arg(ctx, 1));
}

void sceVif1PkTerminate(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    terminate(Guest{rdram, runtime}, ctx, arg(ctx, 0));
}

} // namespace ps2_stubs
