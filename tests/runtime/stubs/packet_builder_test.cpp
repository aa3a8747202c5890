// The GIF and VIF1 packet builders: tag layouts, the open tag's quadword count on every move of the
// current address, GIF tag closing and the image-load chain, checked as guest bytes.
#include "tests/runtime/stubs/libc_kit.h"

#include <vector>

using namespace quorel::libc_kit;
namespace stubs = ps2_stubs;

namespace {

// Four guest words: the current address at 0, the start address at 4, the open DMA tag at 8 and,
// at 12, the open GIF tag or DIRECT code. A zero in the last two means that nothing is open.
constexpr std::uint32_t kPacket = 0x00100000; // the packet record
constexpr std::uint32_t kBuffer = 0x00200000; // the chain

class PacketBuilders : public GuestLibC {
protected:
    void SetUp() override
    {
        GuestLibC::SetUp();
        std::memset(host(kBuffer), 0xEE, 0x400); // so that padding shows as zero bytes
    }
    std::uint32_t w32(std::uint32_t address) const
    {
        std::uint32_t v;
        std::memcpy(&v, rdram + address, 4);
        return v;
    }
    std::uint64_t w64(std::uint32_t address) const
    {
        std::uint64_t v;
        std::memcpy(&v, rdram + address, 8);
        return v;
    }
    std::vector<std::uint32_t> words(std::uint32_t address, std::uint32_t count) const
    {
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 0; i < count; ++i)
            out.push_back(w32(address + 4 * i));
        return out;
    }
    std::uint32_t current() const { return w32(kPacket); }
    std::uint32_t openDmaTag() const { return w32(kPacket + 8); }
    void call128(Routine routine, std::uint32_t packet, std::uint64_t low, std::uint64_t high)
    {
        ctx.gpr[4].low = packet;
        ctx.gpr[5].low = low;
        ctx.gpr[5].high = high;
        routine(rdram, &ctx, &runtime);
    }
    void callData(Routine routine, std::uint32_t packet, std::uint64_t data)
    {
        ctx.gpr[4].low = packet;
        ctx.gpr[5].low = data;
        routine(rdram, &ctx, &runtime);
    }
};

TEST_F(PacketBuilders, GifCntAlignsAndItsQuadwordCountFollowsTheData)
{
    // Starting 8 bytes past a quadword makes Cnt pad first: the tag goes to 16, its two extra
    // words to 24, and data follows from 32. The flag 0x80000000 is merged into the tag word,
    // 0x10000000 becoming 0x90000000.
    call(stubs::sceGifPkInit, {kPacket, kBuffer + 8});
    EXPECT_EQ(words(kPacket, 4), (std::vector<std::uint32_t>{kBuffer + 8, kBuffer + 8, 0, 0}));

    call(stubs::sceGifPkCnt, {kPacket, 0xA1, 0xB2, 0x80000000});
    EXPECT_EQ(words(kBuffer + 8, 2), (std::vector<std::uint32_t>{0, 0})); // padded to the quadword
    EXPECT_EQ(words(kBuffer + 16, 4), (std::vector<std::uint32_t>{0x90000000, 0, 0xA1, 0xB2}));
    EXPECT_EQ(openDmaTag(), kBuffer + 16);
    EXPECT_EQ(current(), kBuffer + 32);

    // The count is brought up to date as data is added, rounding down: five doublewords end at 32
    // + 40 = 72, and 40 / 16 gives 2 with half a quadword not yet counted.
    for (std::uint64_t i = 0; i < 5; ++i)
        callData(stubs::sceGifPkAddGsData, kPacket, 0x1111111100000000ull + i);
    EXPECT_EQ(w64(kBuffer + 32 + 32), 0x1111111100000004ull);
    EXPECT_EQ(current(), kBuffer + 72);
    EXPECT_EQ(w32(kBuffer + 16), 0x90000002u); // 40 bytes after the tag: two whole quadwords

    // Terminate pads 72 to 80 with zeros, which makes the half quadword whole and the count 3,
    // then closes the tag and returns the aligned end.
    EXPECT_EQ(call(stubs::sceGifPkTerminate, {kPacket}), kBuffer + 80);
    EXPECT_EQ(w64(kBuffer + 72), 0u);
    EXPECT_EQ(w32(kBuffer + 16), 0x90000003u);
    EXPECT_EQ(openDmaTag(), 0u);

    EXPECT_EQ(call(stubs::sceGifPkReserve, {kPacket, 6}), kBuffer + 80);
    EXPECT_EQ(current(), kBuffer + 104);
    EXPECT_EQ(call(stubs::sceGifPkReset, {kPacket}), kBuffer + 8);
    EXPECT_EQ(words(kPacket, 4), (std::vector<std::uint32_t>{kBuffer + 8, kBuffer + 8, 0, 0}));
}

TEST_F(PacketBuilders, ChainTagsOfEachRoutine)
{
    struct Case {
        const char* name;
        Routine routine;
        bool vif;
        std::vector<std::uint32_t> args; // after the packet
        // Its length also gives the expected advance: GIF tags fill a quadword, while VIF1 tags
        // take 8 bytes and leave the upper two words free for VIF codes.
        std::vector<std::uint32_t> tag;
        bool leftOpen;
    };
    // Bits 29 and 30 are dropped from an address while bit 31 stays: 0xE0123450 becomes 0x80123450
    // and 0xF0001230 becomes 0x90001230. The flag argument is merged into the first word, as in
    // 0x30000000 + 0x80000000 + count 0x40 = 0xB0000040.
    const std::vector<Case> cases = {
        {"GifEnd", stubs::sceGifPkEnd, false, {0x11, 0x22, 0x80000000}, {0xF0000000, 0x11, 0x22, 0}, true},
        {"GifRef",
         stubs::sceGifPkRef,
         false,
         {0xE0123450, 0x40, 0x11, 0x22, 0x80000000},
         {0xB0000040, 0x80123450, 0x11, 0x22},
         false},
        {"VifCnt", stubs::sceVif1PkCnt, true, {0x0C000000}, {0x1C000000, 0}, true},
        {"VifEnd", stubs::sceVif1PkEnd, true, {0}, {0x70000000, 0}, true},
        {"VifCall", stubs::sceVif1PkCall, true, {0xF0001230, 0x80000000}, {0xD0000000, 0x90001230}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(host(kBuffer), 0xEE, 0x40);
        call(c.vif ? stubs::sceVif1PkInit : stubs::sceGifPkInit, {kPacket, kBuffer + 4});
        ctx.gpr[4].low = kPacket;
        for (std::size_t k = 0; k < c.args.size(); ++k)
            ctx.gpr[5 + k].low = c.args[k];
        c.routine(rdram, &ctx, &runtime);
        EXPECT_EQ(words(kBuffer + 4, 3), (std::vector<std::uint32_t>{0, 0, 0}));
        EXPECT_EQ(words(kBuffer + 16, static_cast<std::uint32_t>(c.tag.size())), c.tag);
        EXPECT_EQ(current(), kBuffer + 16 + 4 * static_cast<std::uint32_t>(c.tag.size()));
        EXPECT_EQ(openDmaTag(), c.leftOpen ? kBuffer + 16 : 0u);
    }
}

TEST_F(PacketBuilders, CloseGifTagSetsNloopAndPads)
{
    struct Case {
        const char* name;
        // NLOOP in the low 15 bits starts at 0, bit 15 is EOP, bits 58 and 59 hold the format (0
        // packed, 1 reglist, 2 image) and bits 60 to 63 the register count, where 0 stands for 16.
        std::uint64_t tag; // low 64 bits as opened
        std::uint32_t dataBytes;
        // Data units divided by the register count, rounded up: 5 quadwords over 3 registers give
        // 2, 20 over 16 give 2, and 3 doublewords over 2 give 2. Image data is counted in plain
        // quadwords, 64 / 16 = 4.
        std::uint64_t nloop;
        std::uint32_t padded; // bytes of data after padding
    };
    const std::vector<Case> cases = {
        {"packed nreg 3, five quadwords", 3ull << 60, 80, 2, 80},
        {"reglist nreg 2, three doublewords", 2ull << 60 | 1ull << 58, 24, 2, 32},
        {"image, four quadwords", 2ull << 58, 64, 4, 64},
        {"packed nreg 0 counts as 16", 0, 16 * 20, 2, 16 * 20},
        {"eop kept", 1ull << 60 | 1ull << 15, 48, 3, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(host(kBuffer), 0xEE, 0x400);
        call(stubs::sceGifPkInit, {kPacket, kBuffer});
        call128(stubs::sceGifPkOpenGifTag, kPacket, c.tag, 0x5555AAAAull);
        EXPECT_EQ(w32(kPacket + 12), kBuffer);
        for (std::uint32_t i = 0; i < c.dataBytes / 8; ++i)
            callData(stubs::sceGifPkAddGsData, kPacket, 0);
        call(stubs::sceGifPkCloseGifTag, {kPacket});
        EXPECT_EQ(w64(kBuffer), c.tag + c.nloop);
        EXPECT_EQ(w64(kBuffer + 8), 0x5555AAAAull);
        EXPECT_EQ(w32(kPacket + 12), 0u);
        EXPECT_EQ(current(), kBuffer + 16 + c.padded);
        for (std::uint32_t at = 16 + c.dataBytes; at < 16 + c.padded; at += 4)
            EXPECT_EQ(w32(kBuffer + at), 0u);
        EXPECT_EQ(w32(kBuffer + 16 + c.padded), 0xEEEEEEEEu);
    }
    // Closing with no open tag changes nothing.
    const std::uint32_t before = current();
    call(stubs::sceGifPkCloseGifTag, {kPacket});
    EXPECT_EQ(current(), before);
}

TEST_F(PacketBuilders, AddGsADPairs)
{
    call(stubs::sceGifPkInit, {kPacket, kBuffer});
    ctx.gpr[4].low = kPacket;
    ctx.gpr[5].low = 0x47;
    ctx.gpr[6].low = 0x1122334455667788ull;
    stubs::sceGifPkAddGsAD(rdram, &ctx, &runtime);
    EXPECT_EQ(w64(kBuffer), 0x1122334455667788ull);
    EXPECT_EQ(w64(kBuffer + 8), 0x47u);
    EXPECT_EQ(current(), kBuffer + 16);

    // No a2 is passed here: gpr[6] still holds the value from the GIF half of the test, and the
    // expected words depend on that.
    call(stubs::sceVif1PkInit, {kPacket, kBuffer + 0x100});
    ctx.gpr[5].low = 0x47;
    stubs::sceVif1PkAddGsAD(rdram, &ctx, &runtime);
    EXPECT_EQ(words(kBuffer + 0x100, 4), (std::vector<std::uint32_t>{0x55667788, 0x11223344, 0x47, 0}));
}

TEST_F(PacketBuilders, RefLoadImageSplitsIntoPiecesOfAtMost0x7FFFQuadwords)
{
    // Width and height are read from the guest stack in 8-byte slots, at sp and sp + 8. The test
    // does not set the stack pointer, so this address has to match the one the fixture leaves in
    // the context.
    const std::uint32_t sp = 0x01F00000;
    const std::uint32_t w = 640, h = 0x39;
    std::memcpy(host(sp), &w, 4);
    std::memcpy(host(sp + 8), &h, 4);
    call(stubs::sceGifPkInit, {kPacket, kBuffer});
    // 0x9000 quadwords exceed the 15-bit NLOOP and split into 0x7FFF and 0x1001. The second REF
    // starts 0x7FFF * 16 = 0x7FFF0 bytes further on, and the pixel address loses bits 29 and 30,
    // 0xA0300000 becoming 0x80300000.
    call(stubs::sceGifPkRefLoadImage, {kPacket, 0x1A00, 0x13, 10, 0xA0300000, 0x9000, 32, 48});

    // The first CNT counts 5: one GIF tag and four register pairs. Both IMAGE tags get a CNT of 1
    // and are followed by a REF, and EOP (0x8000) stands only in the last, so that the transfer
    // stays one GIF packet. The 24 doublewords make the 192 bytes checked below.
    const std::vector<std::uint64_t> expected = {
        0x10000005,
        0, // CNT over the transfer set-up
        0x1000000000000004ull,
        0x0E, // its GIF tag, closed with NLOOP 4
        0x1A00ull << 32 | 10ull << 48 | 0x13ull << 56,
        0x50, // BITBLTBUF
        32ull << 32 | 48ull << 48,
        0x51, // TRXPOS
        static_cast<std::uint64_t>(h) << 32 | w,
        0x52, // TRXREG
        0,
        0x53, // TRXDIR
        0x10000001,
        0, // first piece: CNT over its IMAGE tag
        0x7FFF | 0x0800000000000000ull,
        0, // no EOP
        0x30007FFF | 0x80300000ull << 32,
        0, // REF to the pixels
        0x10000001,
        0,
        0x1001 | 0x8000 | 0x0800000000000000ull,
        0, // the last piece ends the packet
        0x30001001 | (0x80300000ull + 0x7FFF0) << 32,
        0,
    };
    std::vector<std::uint64_t> got;
    for (std::uint32_t i = 0; i < expected.size(); ++i)
        got.push_back(w64(kBuffer + 8 * i));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(current(), kBuffer + 192);
    EXPECT_EQ(openDmaTag(), 0u);
    EXPECT_EQ(w32(kPacket + 12), 0u);
}

TEST_F(PacketBuilders, VifDirectCodeSitsInTheLastWordOfAQuadword)
{
    // At an address ending in 4: two zero words first; closing after 32 bytes adds 2.
    call(stubs::sceVif1PkInit, {kPacket, kBuffer + 4});
    // The argument 1 sets bit 31 of the code, 0x50000000 becoming 0xD0000000. Reserving 8 words
    // adds 32 bytes after it, which Close writes into the low bits as 2 quadwords.
    call(stubs::sceVif1PkOpenDirectCode, {kPacket, 1});
    EXPECT_EQ(words(kBuffer + 4, 3), (std::vector<std::uint32_t>{0, 0, 0xD0000000}));
    EXPECT_EQ(w32(kPacket + 12), kBuffer + 12);
    EXPECT_EQ(current(), kBuffer + 16);
    call(stubs::sceVif1PkReserve, {kPacket, 8});
    call(stubs::sceVif1PkCloseDirectCode, {kPacket});
    EXPECT_EQ(w32(kBuffer + 12), 0xD0000002u);
    EXPECT_EQ(w32(kPacket + 12), 0u);
    call(stubs::sceVif1PkCloseDirectCode, {kPacket}); // nothing open: nothing added
    EXPECT_EQ(w32(kBuffer + 12), 0xD0000002u);

    // Inside a CNT tag: the tag counts the quadwords after its own.
    std::memset(host(kBuffer), 0xEE, 0x100);
    call(stubs::sceVif1PkInit, {kPacket, kBuffer});
    // The CNT tag is 8 bytes, so one zero word brings the DIRECT code to offset 12, inside the
    // tag's own quadword. Two register pairs then make both counts 2, as neither counts that
    // quadword.
    call(stubs::sceVif1PkCnt, {kPacket, 0});
    call(stubs::sceVif1PkOpenDirectCode, {kPacket, 0});
    EXPECT_EQ(words(kBuffer, 4), (std::vector<std::uint32_t>{0x10000000, 0, 0, 0x50000000}));
    ctx.gpr[4].low = kPacket;
    ctx.gpr[5].low = 0x3F;
    ctx.gpr[6].low = 7;
    stubs::sceVif1PkAddGsAD(rdram, &ctx, &runtime);
    stubs::sceVif1PkAddGsAD(rdram, &ctx, &runtime);
    call(stubs::sceVif1PkCloseDirectCode, {kPacket});
    EXPECT_EQ(w32(kBuffer + 12), 0x50000002u);
    EXPECT_EQ(w32(kBuffer), 0x10000002u);
    EXPECT_EQ(call(stubs::sceVif1PkTerminate, {kPacket}), kBuffer + 48);
    EXPECT_EQ(openDmaTag(), 0u);
}

TEST_F(PacketBuilders, VifAlign)
{
    struct Case {
        // Zero words are added until the address equals 4 * k modulo 4 << b: with b 2 and k 3, 16
        // moves to 28, and 28 stays. With b 3 and k 1, 40 has passed 36 and goes on to 68.
        std::uint32_t start, b, k, end;
    };
    for (const Case& c : {Case{4, 2, 3, 12},
                          {16, 2, 3, 28},
                          {28, 2, 3, 28},
                          {32, 4, 0, 64},
                          {8, 0, 0, 8},
                          {36, 3, 1, 36},
                          {40, 3, 1, 68}}) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << " b " << c.b << " k " << c.k);
        std::memset(host(kBuffer), 0xEE, 0x100);
        call(stubs::sceVif1PkInit, {kPacket, kBuffer + c.start});
        call(stubs::sceVif1PkAlign, {kPacket, c.b, c.k});
        EXPECT_EQ(current(), kBuffer + c.end);
        for (std::uint32_t at = c.start; at < c.end; at += 4)
            EXPECT_EQ(w32(kBuffer + at), 0u) << at;
        EXPECT_EQ(w32(kBuffer + c.end), 0xEEEEEEEEu);
    }
}

TEST_F(PacketBuilders, WithoutAnRdramBaseTheRuntimesByteAccessesCarryTheChain)
{
    call(stubs::sceGifPkInit, {kPacket, kBuffer + 8});
    ctx.gpr[4].low = kPacket;
    ctx.gpr[5].low = 1;
    ctx.gpr[6].low = 2;
    ctx.gpr[7].low = 0;
    // Only the base is null, so the result must match the ordinary path: 8 bytes of padding, then
    // a tag from 16 to 32. Init ran with a base, so the record is already in place.
    stubs::sceGifPkCnt(nullptr, &ctx, &runtime);
    EXPECT_EQ(words(kBuffer + 8, 6), (std::vector<std::uint32_t>{0, 0, 0x10000000, 0, 1, 2}));
    EXPECT_EQ(current(), kBuffer + 32);

    // Neither a base nor a runtime: the record cannot be read and nothing is written.
    ctx.gpr[2].low = 0x99;
    // v0 was preset to 0x99, so reading 0 back shows that the routine stores a result even when it
    // can do nothing else.
    stubs::sceGifPkReset(nullptr, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[2].low, 0u);
}

} // namespace
