// Source-chain walks and scratchpad transfers over a plain RDRAM and scratchpad image.
#include "runtime/machine/ps2_dma_start.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

using namespace jxo::dma;

namespace {

// Runs walkSourceChain and runScratchpadTransfer over memory images held in ordinary vectors and
// compares the results with tables. A case plants DMA tags in a fresh Machine, starts from given
// registers, and states the bytes moved, the final registers and, for walks, the stop reason and
// tag count. Expected payloads are read from the same patterned memory, so a wrong source address
// shows up as wrong bytes. The areas structure carries the raw pointers and the address
// translation that link the images to the code under test.
constexpr std::uint32_t kRdram = 32u << 20;
constexpr std::uint32_t kSpr = 0x4000;

struct Machine {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(kRdram);
    std::vector<std::uint8_t> spr = std::vector<std::uint8_t>(kSpr);
    DmaAreas areas;

    Machine()
    {
        // The i >> 8 term makes neighbouring 256-byte pages differ; i * 7 alone repeats every 256
        // bytes. Offset 0x1010 holds 0x83 and 0x2010 holds 0x93, so data taken from the wrong page
        // is noticed. The pattern does repeat every 64 KiB.
        for (std::uint32_t i = 0; i < kRdram; ++i)
            rdram[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) + 3);
        for (std::uint32_t i = 0; i < kSpr; ++i)
            spr[i] = static_cast<std::uint8_t>(i * 5 + 0x40);
        // Raw pointers into the two vectors: they must not be resized afterwards, and a copied
        // Machine would still point at the original's memory.
        areas.rdram = rdram.data();
        areas.rdramSize = kRdram;
        areas.scratchpad = spr.data();
        areas.scratchpadSize = kSpr;
        areas.translate = [](std::uint32_t address) -> std::uint32_t {
            if (inScratchpadWindow(address))
                return address & 0x3FFF;
            // A window with no mapping stands for a TLB miss.
            if ((address & 0xF0000000u) == 0x40000000u)
                throw std::runtime_error("TLB miss");
            // Drops the top three address bits, so 0x80001000 and 0x1000 reach the same byte. The
            // result may still lie past the end of RDRAM; the bounds are left to the code under
            // test.
            return address & 0x1FFFFFFF;
        };
    }

    std::uint8_t* at(std::uint32_t address)
    {
        // Bypasses translate and does not mask RDRAM addresses, so a caller must pass an offset
        // below 32 MiB or a scratchpad address.
        return inScratchpadWindow(address) ? spr.data() + (address & 0x3FFF) : rdram.data() + address;
    }

    // Writes a tag quadword; the upper 64 bits carry a marker so that TTE output can be told apart.
    void tag(std::uint32_t address, std::uint32_t id, std::uint32_t qwc, std::uint32_t addr = 0, bool irq = false)
    {
        // QWC sits in the low bits, the id from bit 28, IRQ in bit 31 and the address in the upper
        // word. Id 1 with QWC 2 and IRQ gives a low word of 0x90000002. The address is widened
        // before the shift, since shifting a 32-bit value by 32 is undefined.
        const std::uint64_t low = qwc | (static_cast<std::uint64_t>(id) << 28) | (irq ? 1ull << 31 : 0)
                                  | (static_cast<std::uint64_t>(addr) << 32);
        // The tag's own address is part of the marker, so the upper halves of two tags never look
        // alike.
        const std::uint64_t high = 0xA5A5000000000000ull | address;
        std::memcpy(at(address), &low, 8);
        std::memcpy(at(address) + 8, &high, 8);
    }

    std::vector<std::uint8_t> bytes(std::uint32_t address, std::uint32_t size)
    {
        return std::vector<std::uint8_t>(at(address), at(address) + size);
    }
};

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Each case is walked on its own Machine. Payload functions run after the walk and read the same
// image, which a source-chain walk is expected to leave as it was.
TEST(DmaSourceChain, WalkTable)
{
    struct Case {
        const char* name;
        std::function<void(Machine&)> build;
        // In the order TADR, ASR0, ASR1, ASP. Nonzero ASR values in a case show whether the walk
        // overwrote them.
        ChainRegisters start;
        bool tte;
        bool tie;
        std::function<std::vector<std::uint8_t>(Machine&)> payload;
        ChainRegisters end;
        ChainStop stop;
        // Counts the tags that were read, the stopping one included; a tag that cannot be fetched
        // is not counted. The NEXT that points at itself carries no data, so no payload limit
        // could end it and the count reaches 4096.
        std::uint32_t tags;
    };
    const std::vector<Case> cases = {
        {"CNT, NEXT, END",
         [](Machine& m) {
             // The CNT's 32 bytes lie at 0x1010, so the next tag is at 0x1030. The NEXT has no
             // data and jumps to 0x2000, where the END brings 16 bytes and leaves TADR on itself.
             m.tag(0x1000, 1, 2);
             m.tag(0x1030, 2, 0, 0x2000);
             m.tag(0x2000, 7, 1);
         },
         {0x1000, 0, 0, 0},
         false,
         false,
         [](Machine& m) {
             return join({m.bytes(0x1010, 32), m.bytes(0x2010, 16)});
         },
         {0x2000, 0, 0, 0},
         ChainStop::End,
         3},
        {"CALL pushes ASR0 and RET resumes after the CALL's payload",
         [](Machine& m) {
             // The CALL's 16 bytes end at 0x1020, which is pushed as the return address. The CNT
             // at 0x3000 leads to the RET at 0x3020, which pops back to the END at 0x1020. ASP
             // returns to 0, but ASR0 keeps the popped value.
             m.tag(0x1000, 5, 1, 0x3000);
             m.tag(0x3000, 1, 1);
             m.tag(0x3020, 6, 0);
             m.tag(0x1020, 7, 0);
         },
         {0x1000, 0, 0, 0},
         false,
         false,
         [](Machine& m) {
             return join({m.bytes(0x1010, 16), m.bytes(0x3010, 16)});
         },
         {0x1020, 0x1020, 0, 0},
         ChainStop::End,
         4},
        {"two nested CALLs use ASR0 then ASR1",
         [](Machine& m) {
             // The first CALL saves 0x1010 in ASR0, the second 0x3010 in ASR1. The RET at 0x4000
             // goes to 0x3010 and the RET there to 0x1010, so the newest address comes off first.
             m.tag(0x1000, 5, 0, 0x3000);
             m.tag(0x3000, 5, 0, 0x4000);
             m.tag(0x4000, 6, 0);
             m.tag(0x3010, 6, 0);
             m.tag(0x1010, 7, 0);
         },
         {0x1000, 0, 0, 0},
         false,
         false,
         [](Machine&) { return std::vector<std::uint8_t>{}; },
         {0x1010, 0x1010, 0x3010, 0},
         ChainStop::End,
         5},
        {"RET on an empty stack stops at the RET tag",
         [](Machine& m) {
             m.tag(0x1000, 1, 1);
             // The RET's own quadword at 0x1030 is still delivered before the walk stops. With ASP
             // 0 there is nowhere to return to, so TADR stays at 0x1020.
             m.tag(0x1020, 6, 1);
         },
         {0x1000, 0x7777, 0x8888, 0},
         false,
         false,
         [](Machine& m) {
             return join({m.bytes(0x1010, 16), m.bytes(0x1030, 16)});
         },
         {0x1020, 0x7777, 0x8888, 0},
         ChainStop::RetEmpty,
         2},
        {"a third nested CALL pushes nothing and still jumps",
         [](Machine& m) {
             // ASP starts at 2, meaning both return slots are taken. The CALL's payload and jump
             // still happen, while ASR0, ASR1 and ASP stay as they were.
             m.tag(0x1000, 5, 1, 0x5000);
             m.tag(0x5000, 7, 0);
         },
         {0x1000, 0x111, 0x222, 2},
         false,
         false,
         [](Machine& m) { return m.bytes(0x1010, 16); },
         {0x5000, 0x111, 0x222, 2},
         ChainStop::End,
         2},
        {"TTE puts each tag's upper half ahead of its payload",
         [](Machine& m) {
             m.tag(0x1000, 1, 1);
             m.tag(0x1020, 7, 0);
         },
         {0x1000, 0, 0, 0},
         true,
         false,
         [](Machine& m) {
             // An END without data still contributes its upper half: 8 + 16 + 8 = 32 bytes from
             // two tags.
             return join({m.bytes(0x1008, 8), m.bytes(0x1010, 16), m.bytes(0x1028, 8)});
         },
         {0x1020, 0, 0, 0},
         ChainStop::End,
         2},
        {"TIE stops after an IRQ tag's payload",
         [](Machine& m) {
             // The stop comes after the 32 bytes and after TADR has moved on to 0x1030, so a
             // restart would continue with the next tag. That tag is not read, hence a count of 1.
             m.tag(0x1000, 1, 2, 0, true);
             m.tag(0x1030, 7, 1);
         },
         {0x1000, 0, 0, 0},
         false,
         true,
         [](Machine& m) { return m.bytes(0x1010, 32); },
         {0x1030, 0, 0, 0},
         ChainStop::IrqTie,
         1},
        {"without TIE an IRQ tag does not stop",
         [](Machine& m) {
             m.tag(0x1000, 1, 2, 0, true);
             m.tag(0x1030, 7, 1);
         },
         {0x1000, 0, 0, 0},
         false,
         false,
         [](Machine& m) {
             return join({m.bytes(0x1010, 32), m.bytes(0x1040, 16)});
         },
         {0x1030, 0, 0, 0},
         ChainStop::End,
         2},
        {"REF across the end of RDRAM wraps to offset 0",
         [](Machine& m) {
             // A REF takes its data from elsewhere, so the next tag directly follows it at 0x1010.
             // Only one of the two quadwords fits before the end of RDRAM; the other comes from
             // offset 0.
             m.tag(0x1000, 3, 2, kRdram - 16);
             m.tag(0x1010, 7, 0);
         },
         {0x1000, 0, 0, 0},
         false,
         false,
         [](Machine& m) {
             return join({m.bytes(kRdram - 16, 16), m.bytes(0, 16)});
         },
         {0x1010, 0, 0, 0},
         ChainStop::End,
         2},
        {"REFS reads like REF, REFE stops after its data",
         [](Machine& m) {
             // REFE ends the chain with TADR moved past it, from 0x1010 to 0x1020, whereas END
             // leaves TADR on its own tag.
             m.tag(0x1000, 4, 1, 0x6000);
             m.tag(0x1010, 0, 1, 0x7000);
         },
         {0x1000, 0, 0, 0},
         false,
         false,
         [](Machine& m) {
             return join({m.bytes(0x6000, 16), m.bytes(0x7000, 16)});
         },
         {0x1020, 0, 0, 0},
         ChainStop::Refe,
         2},
        {"a NEXT to itself ends at the tag cap",
         [](Machine& m) { m.tag(0x1000, 2, 0, 0x1000); },
         {0x1000, 0, 0, 0},
         false,
         false,
         [](Machine&) { return std::vector<std::uint8_t>{}; },
         {0x1000, 0, 0, 0},
         ChainStop::TagCap,
         4096},
        {"a tag in the last quadword of RDRAM is read",
         [](Machine& m) { m.tag(kRdram - 16, 7, 0); },
         {kRdram - 16, 0, 0, 0},
         false,
         false,
         [](Machine&) { return std::vector<std::uint8_t>{}; },
         {kRdram - 16, 0, 0, 0},
         ChainStop::End,
         1},
        {"a tag past the end of RDRAM is not read",
         [](Machine& m) { m.tag(0x1000, 2, 0, kRdram - 8); },
         {0x1000, 0, 0, 0},
         false,
         false,
         [](Machine&) { return std::vector<std::uint8_t>{}; },
         {kRdram - 8, 0, 0, 0},
         ChainStop::TagOob,
         1},
        {"a tag address that does not translate stops the walk",
         [](Machine& m) {
             m.tag(0x1000, 1, 1);
             // The NEXT leads to an address for which translate throws. For a tag fetch the walk
             // turns that into a stop reason, keeps the 16 bytes already collected and leaves TADR
             // at the failing address.
             m.tag(0x1020, 2, 0, 0x40000000u);
         },
         {0x1000, 0, 0, 0},
         false,
         false,
         [](Machine& m) { return m.bytes(0x1010, 16); },
         {0x40000000u, 0, 0, 0},
         ChainStop::TagTranslate,
         2},
        {"tags and data in the scratchpad, the data wrapping at its end",
         [](Machine& m) {
             // The first data quadword is the last of the scratchpad; the second must come from
             // 0x70000000 and not from whatever follows the 16 KiB buffer.
             m.tag(0x70000100, 3, 2, 0x70003FF0);
             m.tag(0x70000110, 7, 1);
         },
         {0x70000100, 0, 0, 0},
         false,
         false,
         [](Machine& m) {
             return join({m.bytes(0x70003FF0, 16), m.bytes(0x70000000, 16), m.bytes(0x70000120, 16)});
         },
         {0x70000110, 0, 0, 0},
         ChainStop::End,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh image for each case, so tags planted by one cannot steer the next.
        Machine m;
        c.build(m);
        const ChainWalk walk = walkSourceChain(m.areas, c.start, c.tte, c.tie);
        EXPECT_EQ(walk.payload, c.payload(m));
        EXPECT_EQ(walk.registers.tadr, c.end.tadr);
        EXPECT_EQ(walk.registers.asr0, c.end.asr0);
        EXPECT_EQ(walk.registers.asr1, c.end.asr1);
        EXPECT_EQ(walk.registers.asp, c.end.asp);
        // Compared by name so that a failure prints readable stop reasons.
        EXPECT_STREQ(chainStopName(walk.stop), chainStopName(c.stop));
        EXPECT_EQ(walk.tags, c.tags);
    }
}

// A REF's tag reads well but its data address does not translate. Unlike a failed tag fetch, this
// reaches the caller as an exception and gives no ChainWalk.
TEST(DmaSourceChain, PayloadAddressThatDoesNotTranslateThrows)
{
    Machine m;
    m.tag(0x1000, 3, 1, 0x40000000u);
    EXPECT_THROW(walkSourceChain(m.areas, {0x1000, 0, 0, 0}, false, false), std::runtime_error);
}

// Here the register block is both input and result, and memory is compared with a snapshot taken
// just before the transfer.
TEST(DmaScratchpad, TransferTable)
{
    struct Case {
        const char* name;
        bool toSpr;
        ScratchpadRegisters start;
        std::function<void(Machine&)> build;
        // In the order CHCR, MADR, QWC, SADR. STR (0x100) is clear at the end and SADR is cut to
        // 14 bits even when nothing moves: with QWC 0, a SADR of 0x4010 comes back as 0x0010.
        ScratchpadRegisters end;
        // (destination, source) byte ranges that must be equal afterwards, as (dst pointer, src bytes).
        std::function<void(Machine&, const Machine&)> check;
    };
    const std::vector<Case> cases = {
        {"toSPR wraps at the end of the scratchpad",
         true,
         {0x100, 0x00100000, 3, 0x3FF0},
         [](Machine&) {},
         {0x000, 0x00100030, 0, 0x0020},
         [](Machine& m, const Machine& before) {
             // One quadword fits at 0x3FF0 and the other two land at 0. SADR follows the wrap,
             // 0x3FF0 + 0x30 = 0x4020, kept as 0x0020.
             EXPECT_EQ(0, std::memcmp(m.spr.data() + 0x3FF0, before.rdram.data() + 0x00100000, 16));
             EXPECT_EQ(0, std::memcmp(m.spr.data(), before.rdram.data() + 0x00100010, 32));
         }},
        {"fromSPR wraps at the end of RDRAM",
         false,
         {0x100, kRdram - 16, 2, 0x0100},
         [](Machine&) {},
         {0x000, kRdram + 16, 0, 0x0120},
         [](Machine& m, const Machine& before) {
             // The data wraps to offset 0, but MADR does not: it ends at the RDRAM size plus 16.
             EXPECT_EQ(0, std::memcmp(m.rdram.data() + kRdram - 16, before.spr.data() + 0x100, 16));
             EXPECT_EQ(0, std::memcmp(m.rdram.data(), before.spr.data() + 0x110, 16));
         }},
        {"QWC 0 copies nothing",
         true,
         {0x101, 0x00100000, 0, 0x4010},
         [](Machine&) {},
         {0x001, 0x00100000, 0, 0x0010},
         [](Machine& m, const Machine& before) { EXPECT_EQ(m.spr, before.spr); }},
        {"fromSPR chain: an END tag first",
         false,
         {0x104, 0, 0, 0x0200},
         [](Machine& m) { m.tag(0x70000200, 7, 4, 0x00200000); },
         {0x70000004u, 0x00200040, 0, 0x0250},
         [](Machine& m, const Machine& before) {
             // The tag at 0x200 is consumed first, so the data starts at 0x210 and SADR ends at
             // 0x250. The tag's upper 16 bits stay in CHCR: END gives 0x7000 above 0x0004.
             EXPECT_EQ(0, std::memcmp(m.rdram.data() + 0x00200000, before.spr.data() + 0x210, 64));
         }},
        {"fromSPR chain: two tags, the last one END",
         false,
         {0x104, 0, 0, 0x0200},
         [](Machine& m) {
             // In this direction the tags lie in the scratchpad with their data and name the
             // destination. The CNT's quadword ends at 0x220, where the END tag is read next.
             m.tag(0x70000200, 1, 1, 0x00300000);
             m.tag(0x70000220, 7, 2, 0x00310000);
         },
         {0x70000004u, 0x00310020, 0, 0x0250},
         [](Machine& m, const Machine& before) {
             EXPECT_EQ(0, std::memcmp(m.rdram.data() + 0x00300000, before.spr.data() + 0x210, 16));
             EXPECT_EQ(0, std::memcmp(m.rdram.data() + 0x00310000, before.spr.data() + 0x230, 32));
         }},
        {"fromSPR chain: TIE stops at an IRQ tag",
         false,
         {0x184, 0, 0, 0x0200},
         [](Machine& m) {
             m.tag(0x70000200, 1, 1, 0x00300000, true);
             // Must not be reached. If it were, the first byte at 0x00310000 would change from 3
             // to the scratchpad's 0x30, which the check would see.
             m.tag(0x70000220, 7, 2, 0x00310000);
         },
         {0x90000084u, 0x00300010, 0, 0x0220},
         [](Machine& m, const Machine& before) { EXPECT_EQ(m.rdram[0x00310000], before.rdram[0x00310000]); }},
        {"fromSPR chain: the END kept in CHCR ends after the pending data",
         false,
         {0x70000104u, 0x00400000, 1, 0x0300},
         [](Machine&) {},
         {0x70000004u, 0x00400010, 0, 0x0310},
         [](Machine& m, const Machine& before) {
             // QWC 1 is still pending and CHCR's upper half already holds an END, so these 16
             // bytes finish the transfer and no tag is read at 0x310.
             EXPECT_EQ(0, std::memcmp(m.rdram.data() + 0x00400000, before.spr.data() + 0x300, 16));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        c.build(m);
        // Taken after build, so planted tags count as the starting state. Only the vectors are
        // assigned, which keeps the snapshot's memory apart from m.
        Machine before;
        before.rdram = m.rdram;
        before.spr = m.spr;
        // The case is const and the transfer updates its registers in place, hence the working
        // copy.
        ScratchpadRegisters r = c.start;
        runScratchpadTransfer(m.areas, c.toSpr, r);
        EXPECT_EQ(r.chcr, c.end.chcr);
        EXPECT_EQ(r.madr, c.end.madr);
        EXPECT_EQ(r.qwc, c.end.qwc);
        EXPECT_EQ(r.sadr, c.end.sadr);
        c.check(m, before);
    }
}

} // namespace
