// The DMA start diagnostics over a plain RDRAM and scratchpad image: the switch rule, the lines of
// each diagnostic, the dumps, the car trace's match and terminal, the upload report's size rule and
// cap, and the chain numbers of the matrix trace.
#include "runtime/hardware/ps2_ee_registers.h"
#include "runtime/machine/ps2_dma_diag.h"
#include "common/Fnv1a.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace jxo::dma;
using ::testing::HasSubstr;

namespace {

// Starts DMA chains with diagnostic switches set in the environment and checks the exact text on
// stderr, the dump files and the data attached to the transfer. Machine::start is the usual path:
// it makes the observer, lets the walk report to it, finishes it and returns the captured output.
// Sequence numbers, report caps and once-only dumps are expected from their beginning, and the
// switches stay set after a test. A test therefore counts on a process in which no earlier one has
// turned diagnostics on.
constexpr std::uint32_t kRdram = 32u << 20;
constexpr std::uint32_t kSpr = 0x4000;

struct Machine {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(kRdram);
    std::vector<std::uint8_t> spr = std::vector<std::uint8_t>(kSpr);
    DmaAreas areas;

    // Memory stays zeroed here, with no fill pattern: counts of nonzero bytes and of matching
    // words must come only from what a test plants.
    Machine()
    {
        areas.rdram = rdram.data();
        areas.rdramSize = kRdram;
        areas.scratchpad = spr.data();
        areas.scratchpadSize = kSpr;
        areas.translate = [](std::uint32_t address) -> std::uint32_t {
            if (inScratchpadWindow(address))
                return address & 0x3FFF;
            return address & 0x1FFFFFFF;
        };
    }
    std::uint8_t* at(std::uint32_t address)
    {
        return inScratchpadWindow(address) ? spr.data() + (address & 0x3FFF) : rdram.data() + address;
    }
    void tag(std::uint32_t address, std::uint32_t id, std::uint32_t qwc, std::uint32_t addr = 0)
    {
        const std::uint64_t low = qwc | (std::uint64_t{id} << 28) | (std::uint64_t{addr} << 32);
        // The marker holds the tag's address, so a trace that prints the upper half shows which
        // tag it came from, such as 5a5a000000001000 for the one at 0x1000.
        const std::uint64_t high = 0x5A5A000000000000ull | address;
        std::memcpy(at(address), &low, 8);
        std::memcpy(at(address) + 8, &high, 8);
    }
    // One chain start on a channel with its diagnostics: the walk, its lines and the queued transfer.
    struct Started {
        ChainWalk walk;
        PS2Memory::PendingTransfer transfer;
        std::string err;
    };
    // The observer has to exist before the walk, because it reports tags while they are read, and
    // finish needs the completed walk. Output is captured around all three steps.
    Started start(std::uint32_t chcrAddress, std::uint32_t tadr, std::uint32_t chcr = 0x145)
    {
        Started s;
        testing::internal::CaptureStderr();
        const auto d = diag::ChainDiagnostics::forStart(areas, {chcrAddress, chcr, 0, 0, tadr, false, 0});
        // TTE and TIE are passed as false whatever CHCR says, so the CHCR bits affect only the
        // printed lines. Payloads hold no tag halves even where a line says TTE=1.
        s.walk = walkSourceChain(areas, ChainRegisters{tadr, 0, 0, 0}, false, false, d.get());
        // With no diagnostic wanting this start there is no observer; the walk then runs with a
        // null one and the transfer keeps its defaults.
        if (d)
            d->finish(s.walk, s.transfer, vif1Chains);
        s.err = testing::internal::GetCapturedStderr();
        return s;
    }
    // Lives as long as the Machine, so chain numbers go on from one start to the next.
    std::uint64_t vif1Chains = 0;
};

constexpr std::uint32_t kGif = ps2_regs::kGifChcr, kVif0 = ps2_regs::kVif0Chcr, kVif1 = ps2_regs::kVif1Chcr;

std::uint64_t fnv(const std::vector<std::uint8_t>& bytes) { return Fnv1a::Hash64(bytes.data(), bytes.size()); }

std::size_t countOf(const std::string& text, const std::string& needle)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

TEST(DmaDiagSwitches, ZeroIsOffAndDoubleZeroIsOn)
{
    // The threadsafe style runs the test binary anew for each death test, so no switch value read
    // earlier in this process can carry over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        bool (*reader)();
    };
    const Case cases[] = {
        {"JXO_SPR_DMA_DIAG", diag::sprDmaDiagEnabled},
        {"JXO_BOOT_DMA_DIAG", diag::bootGifDmaDiagEnabled},
        {"JXO_CAR_DMA_PROVENANCE_DIAG", diag::carDmaProvenanceDiagEnabled},
        {"JXO_GIRL_UPLOAD_PROV", diag::girlUploadProvenanceEnabled},
        {"JXO_GIRL_GIF_FLATTENED_DUMP", diag::girlGifFlattenedDumpEnabled},
        {"JXO_SHADOW_DMA_DIAG", diag::shadowDmaDiagEnabled},
    };
    for (const Case& c : cases) {
        // Only the exact text "0" turns these switches off; "00" and "0x" are longer strings and
        // count as on. The variable is set in the child, which hands the reader's answer back as
        // its exit code.
        for (const auto& [value, on] : {std::pair{"0", false}, std::pair{"00", true}, std::pair{"0x", true}}) {
            EXPECT_EXIT(
                {
                    ::setenv(c.name, value, 1);
                    std::_Exit(c.reader() ? 1 : 0);
                },
                ::testing::ExitedWithCode(on ? 1 : 0), "")
                << c.name << "=" << value;
        }
    }
    // The two of the other rule: a leading 0 is off.
    EXPECT_EXIT(
        {
            ::setenv("JXO_VIF0_CHAIN_DIAG", "00", 1);
            std::_Exit(diag::vif0ChainDiagEnabled() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DmaDiag, NothingOnNoObserver)
{
    // An END alone is a valid chain, so the missing observer is due to the switches and not to an
    // empty walk.
    Machine m;
    m.tag(0x1000, 7, 0);
    EXPECT_EQ(diag::ChainDiagnostics::forStart(m.areas, {kGif, 0x145, 0, 0, 0x1000, false, 0}), nullptr);
    EXPECT_EQ(m.start(kGif, 0x1000).err, "");
}

TEST(DmaDiag, BootGifChainLinesAndTheLogoDumpOnce)
{
    // mkdtemp replaces the X's in place, so this must be a writable array. TMPDIR then sends the
    // dumps to this new directory.
    char folder[] = "/tmp/dmadiag-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ::setenv("TMPDIR", folder, 1);
    ::setenv("JXO_BOOT_DMA_DIAG", "1", 1);
    Machine m;
    m.tag(0x1000, 1, 1);             // CNT, one quadword after it
    // The CNT's data takes 0x1010 to 0x101F, which puts this tag at 0x1020. Its 32 bytes follow
    // the CNT's 16, giving the append range [16,48).
    m.tag(0x1020, 3, 2, 0x70000100); // REF into the scratchpad
    m.tag(0x1030, 7, 0);             // END
    const Machine::Started s = m.start(kGif, 0x1000, 0x1C5);
    // Append ranges are half-open offsets into the collected payload. The END adds nothing, so its
    // range is empty, [48,48), and its next address is its own.
    const char* expected[] = {
        "[boot-gif-dma:0] START CHCR=000001c5 TIE=1 TTE=1 MADR=00000000 QWC=00000000 TADR=00001000 path3-masked=0 queued=0\n",
        "[boot-gif-dma:0] TAG=00001000 space=rdram id=CNT qwc=0001 irq=0 addr=00000000 payload=rdram:guest=00001010:phys=00001010+16 "
        "append=[0,16) next=00001020 asp=0->0\n",
        "[boot-gif-dma:0] TAG=00001020 space=rdram id=REF qwc=0002 irq=0 addr=70000100 payload=scratch:guest=70000100:phys=00000100+32 "
        "append=[16,48) next=00001030 asp=0->0\n",
        "[boot-gif-dma:0] TAG=00001030 space=rdram id=END qwc=0000 irq=0 addr=00000000 payload=none append=[48,48) next=00001030 "
        "asp=0->0\n",
    };
    std::string all;
    for (const char* line : expected)
        all += line;
    // Built at run time because the hash depends on the payload the walk collected.
    char terminal[128];
    std::snprintf(terminal, sizeof terminal,
                  "[boot-gif-dma:0] TERMINAL reason=end tag=00001030 tags=3 bytes=48 fnv1a64=%016llx\n",
                  static_cast<unsigned long long>(fnv(s.walk.payload)));
    // Full equality rather than a search, so an extra line or another order fails too.
    EXPECT_EQ(s.err, all + terminal);

    // The logo region's tag, walked twice: one dump of the region and of the whole RDRAM.
    m.tag(0x01573D20, 7, 0);
    m.rdram[0x01573D20 + 100] = 0x77;
    // The second traced chain in this process, hence the number 1. The walk begins on the region's
    // address, which is what sets off the dump.
    const std::string first = m.start(kGif, 0x01573D20).err;
    EXPECT_THAT(first, HasSubstr("[boot-gif-dma:1] START "));
    EXPECT_THAT(first, HasSubstr("[boot-gif-dma] dumped native logo region 01573d20+73728\n"));
    EXPECT_EQ(countOf(m.start(kGif, 0x01573D20).err, "dumped native logo"), 0u);
    // Rebuilds the folder name the dump writer uses under TMPDIR: quorel- and the user id.
    const std::filesystem::path dumps = std::filesystem::path(folder) / ("quorel-" + std::to_string(::getuid()));
    EXPECT_EQ(std::filesystem::file_size(dumps / "native_logo_region.bin"), 73728u);
    EXPECT_EQ(std::filesystem::file_size(dumps / "native_logo_rdram.bin"), kRdram);
    std::filesystem::remove_all(folder);
}

// A VIF1 chain that calls the car model: CALL 0041f560 followed by NEXT, the target a CNT of 1524
// quadwords, then RET back behind the CALL.
struct CarChain : Machine {
    CarChain()
    {
        tag(0x1000, 5, 0, 0x0041F560);
        tag(0x1010, 2, 0, 0x2000);
        tag(0x0041F560, 1, 1524);
        // The target's data is 1524 * 16 = 24384 bytes (0x5F40), so the RET lies at 0041f560 +
        // 0x10 + 0x5F40 = 004254b0, the address the trace lines show.
        tag(0x0041F560 + 16 + 1524 * 16, 6, 0);
        tag(0x2000, 7, 0);
    }
};

TEST(DmaDiag, TheCarTraceMatchesTheCallFollowsItAndEndsAtItsReturn)
{
    ::setenv("JXO_CAR_DMA_PROVENANCE_DIAG", "1", 1);
    CarChain m;
    const Machine::Started s = m.start(kVif1, 0x1000);
    // The tag behind the CALL is printed raw as well as decoded: 20000000 is a NEXT with QWC 0. In
    // the target's 100005f4, 1 is the CNT id and 05f4 is 1524.
    EXPECT_THAT(
        s.err,
        HasSubstr("[car-dma-near] channel=10009000 CHCR=00000145 TADR=00001000 current=00001000 tag-space=rdram "
                  "CALL-target=0041f560 following=20000000/00002000 id=NEXT qwc=0000 addr=00002000 "
                  "target-tag=100005f4/00000000 id=CNT qwc=05f4 target-space=rdram exact-index=0 shape-index=0\n"));
    EXPECT_THAT(s.err,
                HasSubstr("[car-dma:0] CHCR=00000145 TADR=00001000 TTE=1\n[car-dma:0] MATCH CALL tag=00001000 "
                          "target=0041f560 return=00001010 qwc=0000 upper=5a5a000000001000 following=20000000/00002000 "
                          "following-id=NEXT following-qwc=0000 asp=0\n"));
    // The CALL has no data of its own, so the target's bytes begin at payload offset 0. ASP is
    // already 1 here, since the CALL pushed its return address.
    EXPECT_THAT(
        s.err,
        HasSubstr("[car-dma:0] CNT tag=0041f560 phys=0041f560 qwc=05f4 addr=00000000 payload=rdram:0041f570+24384 "
                  "tag-upper8=0041f568 append=[0,24384) next=004254b0 asp=1->1\n"));
    // The trace ends at the RET that leads back to 00001010, not at the end of the chain; the NEXT
    // found there is reported once more to confirm the shape seen at the match.
    EXPECT_THAT(s.err,
                HasSubstr("[car-dma:0] RET tag=004254b0 phys=004254b0 qwc=0000 addr=00000000 payload=none:00000000+0 "
                          "tag-upper8=004254b8 append=[24384,24384) next=00001010 asp=1->0\n"
                          "[car-dma:0] TERMINAL returned=1 reason=ret tag=004254b0 expected-return=00001010 chain "
                          "contribution=[0,24384) bytes=24384\n"
                          "[car-dma:0] POST-RETURN NEXT qwc=0000 actual-following-next=1\n"));
    EXPECT_EQ(countOf(s.err, "TERMINAL"), 1u);
    // The match is also attached to the queued transfer, with the call's bytes as a half-open
    // range.
    EXPECT_EQ(s.transfer.diagnostic.active, 1);
    EXPECT_EQ(s.transfer.diagnostic.sequence, 0u);
    EXPECT_EQ(s.transfer.diagnostic.payloadBegin, 0u);
    EXPECT_EQ(s.transfer.diagnostic.payloadEnd, 24384u);
    // The CALL tag's address is in the low word and its target in the high word; this is not the
    // raw tag.
    EXPECT_EQ(s.transfer.diagnostic.tagWord, 0x1000ull | (0x0041F560ull << 32));

    // The same call on GIF is no shape candidate; a chain that stops inside the call ends with its reason.
    m.tag(0x0041F560 + 16 + 1524 * 16, 7, 0);
    // An END has taken the RET's place, so the call never returns. The terminal line must still
    // appear, with returned=0, the same 24384 bytes and the next sequence number.
    const Machine::Started cut = m.start(kGif, 0x1000);
    EXPECT_THAT(cut.err, HasSubstr("exact-index=1 shape-index=16\n"));
    EXPECT_THAT(cut.err,
                HasSubstr("[car-dma:1] TERMINAL returned=0 reason=end tag=004254b0 expected-return=00001010 chain "
                          "contribution=[0,24384) bytes=24384\n"));
    EXPECT_EQ(cut.transfer.diagnostic.sequence, 1u);
}

TEST(DmaDiag, TheUploadReportTakesOnlyTheNamedSizeAndStopsAfterSix)
{
    ::setenv("JXO_GIRL_UPLOAD_PROV", "3:123456", 1);
    Machine m;
    // 123456 / 16 is exactly 7716 quadwords. The second chain has 7717, or 123472 bytes, so it
    // misses the named size by the smallest possible step.
    m.tag(0x1000, 3, 123456 / 16, 0x100000); // REF of exactly 123,456 bytes
    m.tag(0x1010, 7, 0);
    m.tag(0x2000, 3, 123456 / 16 + 1, 0x100000); // one quadword more
    m.tag(0x2010, 7, 0);
    // One BITBLTBUF write in A+D form at payload offset 0x20.
    const std::uint64_t bitbltbuf = 0x00081A8000000000ull;
    std::memcpy(m.at(0x100020), &bitbltbuf, 8);
    // In A+D form the low 8 bytes are the value and the next byte selects the register; 0x50 is
    // BITBLTBUF. The rest of the quadword is zero already.
    m.rdram[0x100028] = 0x50;

    // Comes first to show that a start of another size prints nothing; the count at the end shows
    // that it does not use up one of the six reports.
    EXPECT_EQ(m.start(kGif, 0x2000).err, "") << "another size";
    const std::string first = m.start(kGif, 0x1000).err;
    // The span ends at 0x100000 + 0x1E240 = 0x11E240, one past the last byte. The planted write is
    // reported at offset 0x20 of the only block.
    EXPECT_EQ(first, "[girl-prov] root=00001000 tags=2 bytes=123456 blocks=1 spurious-bitbltbuf=1\n"
                     "[girl-prov]   hit@00000020  block[0] src=00100000 bytes=123456 off=00000000 tag=00001000\n"
                     "[girl-prov]   chain source span 00100000..0011e240\n"
                     "[girl-prov]   blk[00] tag=00001000 src=00100000 bytes=123456 off=00000000 id=3(REF)\n");
    // Six more starts after the one above make seven of the right size; the last must be silent,
    // leaving five reports here.
    std::string rest;
    for (int k = 0; k < 6; ++k)
        rest += m.start(kGif, 0x1000).err;
    EXPECT_EQ(countOf(rest, "[girl-prov] root="), 5u) << "six reports in all";
}

TEST(DmaDiag, TheMatrixTraceNumbersVif1ChainsOnly)
{
    ::setenv("JXO_VU_MATRIX_TRACE", "1", 1);
    Machine m;
    m.tag(0x1000, 1, 2);
    m.tag(0x1030, 3, 1, 0x5000);
    m.tag(0x1040, 7, 0);
    m.tag(0x3000, 7, 0); // no payload
    // The CNT gives 32 bytes and the REF 16, so the second block starts at payload offset 32. The
    // END has no data and therefore no block.
    const auto vif1 = m.start(kVif1, 0x1000);
    EXPECT_EQ(vif1.transfer.chainSequence, 1u);
    ASSERT_EQ(vif1.transfer.sourceBlocks.size(), 2u);
    EXPECT_EQ(vif1.transfer.sourceBlocks[1].payloadOffset, 32u);
    EXPECT_EQ(vif1.transfer.sourceBlocks[1].guestAddress, 0x5000u);
    EXPECT_EQ(vif1.transfer.sourceBlocks[1].size, 16u);
    EXPECT_EQ(m.start(kGif, 0x1000).transfer.chainSequence, 0u);
    EXPECT_EQ(m.start(kVif0, 0x1000).transfer.chainSequence, 0u);
    EXPECT_EQ(m.start(kVif1, 0x3000).transfer.chainSequence, 0u) << "no payload";
    // The GIF, VIF0 and empty VIF1 starts in between got 0 and did not advance the counter, so
    // this chain is number 2 and not 5.
    EXPECT_EQ(m.start(kVif1, 0x1000).transfer.chainSequence, 2u);
}

TEST(DmaDiag, ShadowAndVif0ChainLines)
{
    ::setenv("JXO_SHADOW_DMA_DIAG", "1", 1);
    ::setenv("JXO_VIF0_CHAIN_DIAG", "1", 1);
    Machine m;
    // The CNT's two quadwords fill 0x10 to 0x2F of the scratchpad, which puts the END at 0x30.
    m.tag(0x70000000, 1, 2);
    m.tag(0x70000030, 7, 0);
    const std::uint32_t shadow = 0x11AA4000;
    std::memcpy(m.at(0x70000000) + 16, &shadow, 4); // the first word: not counted
    // Payload offset 8, the third word of the first quadword. The next one goes to offset 28, the
    // last word of the second, so the scan has to look at more than one word position and
    // quadword.
    std::memcpy(m.at(0x70000000) + 24, &shadow, 4);
    std::memcpy(m.at(0x70000000) + 44, &shadow, 4);
    // One VIF0 start feeds both diagnostics, and the comparison fixes their order: the shadow
    // line, then the chain line.
    EXPECT_EQ(m.start(kVif0, 0x70000000).err,
              "[shadow-chain] chan=10008000 tags=2 bytes=32 shadowGifTags=2\n"
              "[vif0-chain] tadr=70000000 spr=1 tags=2 firstId=1 firstQwc=2 firstAddr=00000000 "
              "dataQW=2\n");
}

TEST(DmaDiag, TheFlattenedUploadIsDumpedOnce)
{
    char folder[] = "/tmp/dmadiag-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ::setenv("TMPDIR", folder, 1);
    ::setenv("JXO_GIRL_GIF_FLATTENED_DUMP", "1", 1);
    Machine m;
    // 99 REFs of 640 quadwords give 99 * 10240 = 1013760 bytes, and the END makes 100 tags. They
    // all name the same source, so the flattened dump is far larger than the memory it reads.
    for (std::uint32_t k = 0; k < 99; ++k)
        m.tag(0x00347180 + 16 * k, 3, 640, 0x100000);
    m.tag(0x00347180 + 16 * 99, 7, 0);
    const Machine::Started s = m.start(kGif, 0x00347180);
    EXPECT_THAT(s.err, HasSubstr("[girl-gif-flat] root=00347180 tags=100 bytes=1013760 fnv1a64="));
    EXPECT_THAT(s.err, HasSubstr(" wrote=1 path="));
    const std::filesystem::path dump =
        std::filesystem::path(folder) / ("quorel-" + std::to_string(::getuid())) / "girl_gif_flattened.bin";
    EXPECT_EQ(std::filesystem::file_size(dump), 1013760u);
    // The second start of the same chain prints nothing at all, not merely a line without a dump.
    EXPECT_EQ(m.start(kGif, 0x00347180).err, "");
    std::filesystem::remove_all(folder);
}

TEST(DmaDiag, FromScratchpadChainLines)
{
    ::setenv("JXO_SPR_DMA_DIAG", "00", 1);
    Machine m;
    // One END tag in the scratchpad at 0x100 with one quadword for RDRAM 0x8000.
    const std::uint64_t t = 1 | (7ull << 28) | (0x8000ull << 32);
    std::memcpy(m.spr.data() + 0x100, &t, 8);
    // Offset 0x113 is byte 3 of the data at 0x110, so it arrives at RDRAM 0x8003 and is the single
    // nonzero byte the line counts.
    m.spr[0x113] = 9;                                // the payload behind the tag, copied out to RDRAM 0x8000
    // QWC 0 means no data is pending, so the transfer begins by reading the tag at SADR 0x100. The
    // MADR given here appears only in the START line; the tag's 0x8000 replaces it.
    ScratchpadRegisters r{0x104, 0x20000, 0, 0x100}; // chain mode, STR
    testing::internal::CaptureStderr();
    runScratchpadTransfer(m.areas, false, r);
    const std::string err = testing::internal::GetCapturedStderr();
    // Hashes the 16 expected bytes one by one, independently of the memory image: 9 at index 3 and
    // zero elsewhere.
    std::uint64_t h = Fnv1a::kOffset64;
    for (int k = 0; k < 16; ++k)
        h = Fnv1a::Step64(h, k == 3 ? 9u : 0u);
    char tagLine[160];
    std::snprintf(
        tagLine, sizeof tagLine,
        "[spr-from-chain] TAG n=0 off=0100 id=7 qwc=1 dst=00008000 payload=0110 bytes=16 nonzero=1 hash=%016llx\n",
        static_cast<unsigned long long>(h));
    EXPECT_EQ(m.rdram[0x8003], 9);
    EXPECT_EQ(err,
              std::string("[spr-from-chain] START chcr=00000104 madr=00020000 qwc=00000000 sadr=0100\n") + tagLine);
}

} // namespace
