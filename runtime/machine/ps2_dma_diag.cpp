/*
 * Watches DMA chain walks and reports them on stderr, in dump files and in the pending transfer,
 * as environment switches ask. A chain's start either yields an observer holding the switches that
 * apply to it or null. The observer then takes one event per tag, which adds up sizes, source
 * blocks and the state of a tracked CALL. The end of the walk closes whatever is still being
 * tracked, and the last step scans the flattened payload and fills the transfer's diagnostic
 * fields, so it has to come after the end step. Process-wide atomics number the chains and cap the
 * larger reports.
 */
#include "ps2_dma_diag.h"
#include "runtime/hardware/ps2_ee_registers.h"

#include "runtime/switches/ps2_env.h"
#include "platform/diagnostics_folder.h"
#include "common/Fnv1a.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace jxo::dma::diag {
namespace {

using ps2_regs::kGifChcr;
using ps2_regs::kVif0Chcr;
using ps2_regs::kVif1Chcr;

bool notExactlyZero(const char* name) { return jxo::env::isSetAndNotExactlyZero(std::getenv(name)); }

const char* tagName(std::uint32_t id)
{
    // The order is the DMA tag's 3-bit ID encoding, so the ID is the index: 5 gives CALL and 6
    // gives RET. Larger values fall to INVALID instead of reading past the table.
    static const char* const names[] = {"REFE", "CNT", "NEXT", "REF", "REFS", "CALL", "RET", "END"};
    return id < 8 ? names[id] : "INVALID";
}

const char* areaName(bool scratch) { return scratch ? "scratch" : "rdram"; }

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) { return Fnv1a::Hash64(data, size); }

// These are shared by the chains of the whole process, hence atomic. The serials tell apart the
// lines of different chains in the log, the counts limit how many reports are printed, and the two
// flags let each dump be attempted once per run.
std::atomic<std::uint64_t> s_bootSerial{0};
std::atomic<std::uint64_t> s_carSerial{0};
std::atomic<std::uint32_t> s_carExact{0};
std::atomic<std::uint32_t> s_carShape{0};
std::atomic<std::uint32_t> s_girlReports{0};
std::atomic<bool> s_logoDumped{false};
std::atomic<bool> s_flatDumped{false};

// This is compared with a tag's physical address and also serves as an offset into RDRAM for the
// dump.
constexpr std::uint32_t kLogoTag = 0x01573D20;
constexpr std::uint32_t kLogoBytes = 73728;
constexpr std::uint32_t kCarCall = 0x0041F560;
// In quadwords: 1524 * 16 is 24384 bytes.
constexpr std::uint32_t kCarShapeQwc = 1524;

} // namespace

bool sprDmaDiagEnabled()
{
    // The function-local static is set on the first call and kept, so changing the variable while
    // the program runs has no effect. The switches below work the same way.
    static const bool on = notExactlyZero("JXO_SPR_DMA_DIAG");
    return on;
}
bool bootGifDmaDiagEnabled()
{
    static const bool on = notExactlyZero("JXO_BOOT_DMA_DIAG");
    return on;
}
bool carDmaProvenanceDiagEnabled()
{
    static const bool on = notExactlyZero("JXO_CAR_DMA_PROVENANCE_DIAG");
    return on;
}
bool girlUploadProvenanceEnabled()
{
    static const bool on = jxo::env::onWhenNotExactlyZero("JXO_GIRL_UPLOAD_PROV", jxo::env::Lookup::Cached);
    return on;
}
bool girlGifFlattenedDumpEnabled()
{
    static const bool on = notExactlyZero("JXO_GIRL_GIF_FLATTENED_DUMP");
    return on;
}
bool shadowDmaDiagEnabled()
{
    static const bool on = notExactlyZero("JXO_SHADOW_DMA_DIAG");
    return on;
}
bool vif0ChainDiagEnabled()
{
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_VIF0_CHAIN_DIAG");
    return on;
}
bool matrixTraceAtStart()
{
    // Read once, as the VIF1 interpreter reads it, so that the numbered chains and its trace agree.
    static const bool on = jxo::env::onWhenFirstNotZero("JXO_VU_MATRIX_TRACE");
    return on;
}

// Returns null when no switch applies to this chain, so a caller must test the result before using
// it. Otherwise the caller owns an observer that serves this one chain.
std::unique_ptr<ChainDiagnostics> ChainDiagnostics::forStart(const DmaAreas& areas, const ChainStart& start)
{
    // The boot and flattened-dump reports are limited to the GIF channel and the VIF0 report to
    // VIF0. The remaining switches make an observer for a chain on any channel, and narrow by
    // channel later where they need to.
    const bool gif = start.chcrAddress == kGifChcr;
    const bool boot = gif && bootGifDmaDiagEnabled();
    const bool car = carDmaProvenanceDiagEnabled();
    const bool girl = girlUploadProvenanceEnabled();
    const bool flat = gif && girlGifFlattenedDumpEnabled();
    const bool shadow = shadowDmaDiagEnabled();
    const bool vif0 = start.chcrAddress == kVif0Chcr && vif0ChainDiagEnabled();
    const bool matrix = matrixTraceAtStart();
    if (!(boot || car || girl || flat || shadow || vif0 || matrix))
        return nullptr;
    std::unique_ptr<ChainDiagnostics> d(new ChainDiagnostics(areas, start));
    d->m_boot = boot;
    d->m_car = car;
    d->m_girl = girl;
    d->m_flat = flat;
    d->m_shadow = shadow;
    d->m_vif0 = vif0;
    d->m_matrix = matrix;
    if (boot) {
        // The serial is taken only when the boot report is on, so it numbers the reported GIF
        // chains from 0, not all chains started.
        d->m_bootSerial = s_bootSerial.fetch_add(1);
        std::fprintf(stderr,
                     "[boot-gif-dma:%llu] START CHCR=%08x TIE=%u TTE=%u MADR=%08x QWC=%08x TADR=%08x path3-masked=%u "
                     "queued=%zu\n",
                     static_cast<unsigned long long>(d->m_bootSerial), start.chcr, (start.chcr >> 7) & 1,
                     (start.chcr >> 6) & 1, start.madr, start.qwc, start.tadr, start.path3Masked ? 1u : 0u,
                     start.maskedQueued);
    }
    // Every chain observed with this switch takes a number, but most of the car lines appear only
    // after a match, so gaps between the numbers in the log are normal.
    if (car)
        d->m_carSerial = s_carSerial.fetch_add(1);
    return d;
}

// Reads the low 8 bytes of the 16-byte tag at a guest address. An address that does not translate,
// a memory that is absent or a tag running past the end gives false and leaves the output
// untouched, so a diagnostic look-ahead does not end the walk with an exception.
bool ChainDiagnostics::readTag(std::uint32_t address, std::uint64_t& tag) const
{
    std::uint32_t offset = 0;
    try {
        offset = m_areas.translate(address);
    } catch (const std::runtime_error&) {
        return false;
    }
    const bool scratch = inScratchpadWindow(address);
    const std::uint8_t* base = scratch ? m_areas.scratchpad : m_areas.rdram;
    const std::uint32_t size = scratch ? m_areas.scratchpadSize : m_areas.rdramSize;
    // The sum is made in 64 bits so that a large offset cannot wrap round and pass. With a size of
    // 0x4000, offset 0x3FF0 is accepted (0x4000 is not above the size) and 0x3FF8 is refused.
    if (!base || std::uint64_t{offset} + 16 > size)
        return false;
    std::memcpy(&tag, base + offset, 8);
    return true;
}

void ChainDiagnostics::tag(const ChainTagEvent& e)
{
    // Set before the car tracking runs, because a range that closes on this tag takes its end from
    // here and must include what the tag appended.
    m_payloadSize = e.appendAfter;
    if (!m_firstSeen) {
        m_firstSeen = true;
        m_firstId = e.id;
        m_firstQwc = e.qwc;
        m_firstAddr = e.addr;
    }
    m_dataQw += e.qwc;
    if (m_girl || m_matrix) {
        // CALL and RET leave a zero-byte marker, so that the block list shows the jumps as well as
        // the data. A CALL's marker has its target as the source, a RET's the tag itself.
        if (m_girl && (e.id == ps2_regs::kTagCall || e.id == ps2_regs::kTagRet))
            m_blocks.push_back(
                {e.appendBefore, e.id == ps2_regs::kTagCall ? e.addr : e.tagAddress, 0, e.tagAddress, e.id});
        // The offset is counted back from the end of the append, which leaves out anything placed
        // ahead of the data. With an append of [0x100,0x128) and a qwc of 2, the data starts at
        // 0x128 - 0x20 = 0x108.
        if (e.qwc > 0)
            m_blocks.push_back(
                {e.appendAfter - std::uint64_t{e.qwc} * 16, e.payloadFrom, e.qwc * 16, e.tagAddress, e.id});
    }
    if (m_boot)
        bootTag(e);
    if (m_car)
        carTag(e);
}

void ChainDiagnostics::bootTag(const ChainTagEvent& e)
{
    const auto serial = static_cast<unsigned long long>(m_bootSerial);
    if (e.qwc == 0) {
        std::fprintf(
            stderr,
            "[boot-gif-dma:%llu] TAG=%08x space=%s id=%s qwc=%04x irq=%u addr=%08x payload=none append=[%zu,%zu) "
            "next=%08x asp=%u->%u\n",
            serial, e.tagAddress, areaName(e.tagScratch), tagName(e.id), e.qwc, e.irq ? 1u : 0u, e.addr,
            static_cast<std::size_t>(e.appendBefore), static_cast<std::size_t>(e.appendAfter), e.next, e.aspBefore,
            e.aspAfter);
    } else {
        // A payload whose address does not translate ends the walk before it is reported, so the
        // reported payload always has its physical offset.
        std::fprintf(
            stderr,
            "[boot-gif-dma:%llu] TAG=%08x space=%s id=%s qwc=%04x irq=%u addr=%08x payload=%s:guest=%08x%s%08x+%u "
            "append=[%zu,%zu) next=%08x asp=%u->%u\n",
            serial, e.tagAddress, areaName(e.tagScratch), tagName(e.id), e.qwc, e.irq ? 1u : 0u, e.addr,
            areaName(e.payloadScratch), e.payloadFrom, ":phys=", e.payloadPhys, e.qwc * 16,
            static_cast<std::size_t>(e.appendBefore), static_cast<std::size_t>(e.appendAfter), e.next, e.aspBefore,
            e.aspAfter);
    }
    // The flag is exchanged last, so only a matching tag with RDRAM present uses up the one dump.
    // The region is cut to what RDRAM holds; with 32 MiB it runs whole, from 0x01573D20 to
    // 0x01585D20.
    if (!e.tagScratch && e.tagPhys == kLogoTag && m_areas.rdram && !s_logoDumped.exchange(true)) {
        // Both dumps read only what the real RDRAM holds.
        const std::size_t region =
            m_areas.rdramSize > kLogoTag ? std::min<std::size_t>(kLogoBytes, m_areas.rdramSize - kLogoTag) : 0;
        if (region != 0
            && jxo::platform::writeDiagnosticsFile("native_logo_region.bin", m_areas.rdram + kLogoTag, region))
            std::fprintf(stderr, "[boot-gif-dma] dumped native logo region %08x+%zu\n", kLogoTag, region);
        jxo::platform::writeDiagnosticsFile("native_logo_rdram.bin", m_areas.rdram, m_areas.rdramSize);
    }
}

// Moves through three stages: looking for the CALL, following the called chain until its RET, and
// reporting the one tag after that RET. The post-return test comes first so that it sees the tag
// after the RET and not the RET itself.
void ChainDiagnostics::carTag(const ChainTagEvent& e)
{
    const auto serial = static_cast<unsigned long long>(m_carSerial);
    // Kept for the end of the walk, which names this tag when the chain stops inside the tracked
    // call.
    m_lastTag = e.tagAddress;
    if (m_carPostReturn) {
        m_carPostReturn = false;
        std::fprintf(stderr, "[car-dma:%llu] POST-RETURN %s qwc=%04x actual-following-next=%u\n", serial, tagName(e.id),
                     e.qwc, e.id == ps2_regs::kTagNext ? 1u : 0u);
    }
    if (m_carTracking) {
        // These three IDs take their data from the address field, not from behind the tag. For
        // them the line prints tag-upper8 as zero; for the others it prints the physical address 8
        // bytes into the tag.
        const bool payloadAtAddr =
            e.id == ps2_regs::kTagRefe || e.id == ps2_regs::kTagRef || e.id == ps2_regs::kTagRefs;
        std::fprintf(stderr,
                     "[car-dma:%llu] %s tag=%08x phys=%08x qwc=%04x addr=%08x payload=%s:%08x+%u tag-upper8=%08x "
                     "append=[%zu,%zu) next=%08x asp=%u->%u%s\n",
                     serial, tagName(e.id), e.tagAddress, e.tagPhys, e.qwc, e.addr,
                     e.qwc ? areaName(e.payloadScratch) : "none", e.payloadPhys, e.qwc * 16,
                     payloadAtAddr ? 0u : e.tagPhys + 8, static_cast<std::size_t>(e.appendBefore),
                     static_cast<std::size_t>(e.appendAfter), e.next, e.aspBefore, e.aspAfter,
                     m_carReturned ? " post-car-return" : "");
        // The depth counts open calls, with the matched CALL as 1. A nested CALL raises it to 2,
        // its RET brings it back to 1, and the next RET reaches 0 and closes the range. A CALL
        // made with two return addresses already stacked ends the tracking as an overflow.
        if (e.id == 5) {
            if (e.aspBefore >= 2)
                carTerminal(false, "asp-overflow", e.tagAddress);
            else
                ++m_carDepth;
        } else if (e.id == 6 && m_carDepth > 0 && --m_carDepth == 0) {
            // The top four bits are dropped on both sides, so 0x20123450 and 0x00123450 count as
            // the same return address.
            const bool returned = (e.next & 0x0FFFFFFF) == (m_carExpectedReturn & 0x0FFFFFFF);
            carTerminal(returned, returned ? "ret" : "ret-address-mismatch", e.tagAddress);
            if (returned)
                m_carPostReturn = true;
        }
        return;
    }
    // One chain is matched at most once, and only a CALL without data of its own is considered.
    if (m_carMatched || e.id != ps2_regs::kTagCall || e.qwc != 0)
        return;

    std::uint64_t following = 0, target = 0;
    // The match needs both the tag behind the CALL, where the chain resumes, and the tag at its
    // target. If either cannot be read, the CALL is passed over silently.
    if (!readTag(e.tagAddress + 16, following) || !readTag(e.addr, target))
        return;
    const auto idOf = [](std::uint64_t t) { return ps2_regs::dmaTagId(t); };
    const auto qwcOf = [](std::uint64_t t) { return ps2_regs::dmaTagQwc(t); };
    const bool exact = e.addr == kCarCall;
    const bool shape =
        m_start.chcrAddress == kVif1Chcr && idOf(target) == ps2_regs::kTagCnt && qwcOf(target) == kCarShapeQwc;
    // A CALL that fails a test gets that test's limit as its index (32 or 16), so it cannot pass
    // the checks below and does not advance the counter.
    const std::uint32_t exactIndex = exact ? s_carExact.fetch_add(1) : 32;
    const std::uint32_t shapeIndex = shape ? s_carShape.fetch_add(1) : 16;
    // The limits hold back only this line. The match below is still tried after they are reached.
    if ((exact && exactIndex < 32) || (shape && shapeIndex < 16))
        std::fprintf(stderr,
                     "[car-dma-near] channel=%08x CHCR=%08x TADR=%08x current=%08x tag-space=%s CALL-target=%08x "
                     "following=%08x/%08x id=%s qwc=%04x addr=%08x target-tag=%08x/%08x id=%s qwc=%04x target-space=%s "
                     "exact-index=%u shape-index=%u\n",
                     m_start.chcrAddress, m_start.chcr, m_start.tadr, e.tagAddress, areaName(e.tagScratch), e.addr,
                     static_cast<std::uint32_t>(following), static_cast<std::uint32_t>(following >> 32),
                     tagName(idOf(following)), qwcOf(following), ps2_regs::dmaTagAddress(following),
                     static_cast<std::uint32_t>(target), static_cast<std::uint32_t>(target >> 32),
                     tagName(idOf(target)), qwcOf(target), areaName(inScratchpadWindow(e.addr)), exactIndex,
                     shapeIndex);
    // The full match wants the known target address, a CNT of 1524 quadwords there, and an empty
    // NEXT right behind the CALL.
    if (!(exact && idOf(following) == ps2_regs::kTagNext && qwcOf(following) == 0 && idOf(target) == ps2_regs::kTagCnt
          && qwcOf(target) == kCarShapeQwc))
        return;
    m_carMatched = true;
    m_carTracking = true;
    m_carCall = e.tagAddress;
    m_carTarget = e.addr;
    // A CALL with no data returns to the quadword after its tag.
    m_carExpectedReturn = e.tagAddress + 16;
    // The range starts after anything the CALL itself appended, so it covers only what the called
    // chain adds.
    m_carBegin = e.appendAfter;
    m_carDepth = 1;
    std::fprintf(stderr, "[car-dma:%llu] CHCR=%08x TADR=%08x TTE=%u\n", serial, m_start.chcr, m_start.tadr,
                 (m_start.chcr >> 6) & 1);
    std::fprintf(
        stderr,
        "[car-dma:%llu] MATCH CALL tag=%08x target=%08x return=%08x qwc=%04x upper=%016llx following=%08x/%08x "
        "following-id=%s following-qwc=%04x asp=%u\n",
        serial, e.tagAddress, e.addr, m_carExpectedReturn, e.qwc, static_cast<unsigned long long>(e.upper),
        static_cast<std::uint32_t>(following), static_cast<std::uint32_t>(following >> 32), tagName(idOf(following)),
        qwcOf(following), e.aspBefore);
}

// Closes the tracked range at the payload size reached so far. The first call decides the outcome;
// later ones find the tracking off and do nothing.
void ChainDiagnostics::carTerminal(bool returned, const char* reason, std::uint32_t tagAddress)
{
    if (!m_carTracking)
        return;
    m_carTracking = false;
    m_carReturned = returned;
    m_carEnd = m_payloadSize;
    std::fprintf(
        stderr,
        "[car-dma:%llu] TERMINAL returned=%u reason=%s tag=%08x expected-return=%08x chain contribution=[%zu,%zu) "
        "bytes=%zu\n",
        static_cast<unsigned long long>(m_carSerial), returned ? 1u : 0u, reason, tagAddress, m_carExpectedReturn,
        static_cast<std::size_t>(m_carBegin), static_cast<std::size_t>(m_carEnd),
        static_cast<std::size_t>(m_carEnd - m_carBegin));
}

void ChainDiagnostics::end(const ChainWalk& walk)
{
    // The walk stopped before the matching RET, so the range is closed here as not returned, with
    // the walk's stop as the reason. Without this the last step would lack a valid end for the
    // range.
    if (m_carTracking) {
        // A stopping tag ends at itself; a tag that could not be read, or the cap, at the next TADR.
        const bool atTag = walk.stop == ChainStop::Refe || walk.stop == ChainStop::End || walk.stop == ChainStop::IrqTie
                           || walk.stop == ChainStop::RetEmpty;
        carTerminal(false, chainStopName(walk.stop), atTag ? m_lastTag : walk.registers.tadr);
    }
    if (m_boot)
        std::fprintf(stderr, "[boot-gif-dma:%llu] TERMINAL reason=%s tag=%08x tags=%d bytes=%zu fnv1a64=%016llx\n",
                     static_cast<unsigned long long>(m_bootSerial), chainStopName(walk.stop), walk.registers.tadr,
                     static_cast<int>(walk.tags), walk.payload.size(),
                     static_cast<unsigned long long>(fnv1a(walk.payload.data(), walk.payload.size())));
}

void ChainDiagnostics::girlReport(const ChainWalk& walk)
{
    const std::vector<std::uint8_t>& p = walk.payload;
    // A cheap early exit that leaves the report count alone. The count is taken further down, once
    // a chain has qualified.
    if (m_blocks.empty() || p.size() < 100000 || s_girlReports.load() >= 6)
        return;
    std::vector<std::size_t> hits;
    // Looks at each whole quadword as if it were A+D data: byte 8 is the register address, 0x50
    // for BITBLTBUF, and the mask keeps DBP (bits 32 to 45) and DBW (bits 48 to 53). The value
    // sought is thus DBP 0x1A80 with DBW 8. No GIF tags are parsed, so image data with the same
    // bits is a hit too.
    for (std::size_t at = 0; at + 16 <= p.size(); at += 16) {
        std::uint64_t word;
        std::memcpy(&word, p.data() + at, 8);
        if (p[at + 8] == 0x50 && (word & 0x003F3FFF00000000ull) == 0x00081A8000000000ull)
            hits.push_back(at);
    }
    const char* text = jxo::env::valueOrEmpty("JXO_GIRL_UPLOAD_PROV", jxo::env::Lookup::Cached);
    // A switch value such as 3:123456 picks chains whose payload is exactly 123456 bytes, with or
    // without hits. Any other value, or a number that reads as 0, leaves the size at 0, and then a
    // chain needs at least one hit.
    const unsigned long long size = std::strncmp(text, "3:", 2) == 0 ? std::strtoull(text + 2, nullptr, 10) : 0;
    if (size != 0 ? p.size() != size : hits.empty())
        return;
    // Taking the number and testing it in one atomic step keeps the limit of six even if two
    // chains pass the earlier test together.
    if (s_girlReports.fetch_add(1) >= 6)
        return;
    std::fprintf(stderr, "[girl-prov] root=%08x tags=%d bytes=%zu blocks=%zu spurious-bitbltbuf=%zu\n", m_start.tadr,
                 static_cast<int>(walk.tags), p.size(), m_blocks.size(), hits.size());
    // Hits and blocks both run in payload order, so one index moves forward through the blocks and
    // never restarts. With blocks at 0, 0x100 and 0x250, a hit at 0x80 belongs to block 0 and one
    // at 0x120 to block 1.
    std::size_t block = 0;
    for (std::size_t h = 0; h < hits.size() && h < 24; ++h) {
        while (block + 1 < m_blocks.size() && m_blocks[block + 1].offset <= hits[h])
            ++block;
        const ProvBlock& b = m_blocks[block];
        std::fprintf(stderr, "[girl-prov]   hit@%08zx  block[%zu] src=%08x bytes=%u off=%08zx tag=%08x\n", hits[h],
                     block, b.source, b.bytes, static_cast<std::size_t>(b.offset), b.tag);
    }
    // The span runs from the lowest source to the highest end, and the zero-byte CALL and RET
    // markers count in it as well.
    std::uint32_t low = 0xFFFFFFFF, high = 0;
    for (const ProvBlock& b : m_blocks) {
        low = std::min(low, b.source);
        high = std::max(high, b.source + b.bytes);
    }
    std::fprintf(stderr, "[girl-prov]   chain source span %08x..%08x\n", low, high);
    if (text[0] == '2' || text[0] == '3')
        for (std::size_t k = 0; k < m_blocks.size(); ++k) {
            const ProvBlock& b = m_blocks[k];
            std::fprintf(stderr, "[girl-prov]   blk[%02zu] tag=%08x src=%08x bytes=%u off=%08zx id=%u(%s)\n", k, b.tag,
                         b.source, b.bytes, static_cast<std::size_t>(b.offset), b.id, tagName(b.id));
        }
}

// Runs the reports that need the whole payload, then hands the chain's origin to the transfer. The
// counter belongs to the caller and advances only for VIF1 chains with data while the matrix trace
// is on.
void ChainDiagnostics::finish(const ChainWalk& walk, PS2Memory::PendingTransfer& transfer, std::uint64_t& vif1Chains)
{
    const std::vector<std::uint8_t>& p = walk.payload;
    if (m_shadow && !p.empty()) {
        std::uint32_t count = 0;
        // Counts one fixed 32-bit pattern at each word from the second on, whatever the words
        // around it mean.
        for (std::size_t at = 4; at + 4 <= p.size(); at += 4) {
            std::uint32_t word;
            std::memcpy(&word, p.data() + at, 4);
            count += word == 0x11AA4000u;
        }
        std::fprintf(stderr, "[shadow-chain] chan=%08x tags=%d bytes=%zu shadowGifTags=%u\n", m_start.chcrAddress,
                     static_cast<int>(walk.tags), p.size(), count);
    }
    if (m_vif0)
        std::fprintf(stderr,
                     "[vif0-chain] tadr=%08x spr=%u tags=%d firstId=%u firstQwc=%u firstAddr=%08x dataQW=%llu\n",
                     m_start.tadr, inScratchpadWindow(m_start.tadr) ? 1u : 0u, static_cast<int>(walk.tags), m_firstId,
                     m_firstQwc, m_firstAddr, static_cast<unsigned long long>(m_dataQw));
    if (m_girl)
        girlReport(walk);
    // The exchange stands last, so a chain that fails the root, tag count or size test does not
    // use up the single dump. A failed write does use it up, and shows as wrote=0.
    if (m_flat && (m_start.tadr == 0x00347180 || m_start.tadr == 0x003472A0) && walk.tags >= 100 && p.size() >= 1000000
        && !s_flatDumped.exchange(true)) {
        const bool wrote = jxo::platform::writeDiagnosticsFile("girl_gif_flattened.bin", p.data(), p.size());
        const std::string path = jxo::platform::diagnosticsFolder() + "/girl_gif_flattened.bin";
        std::fprintf(stderr, "[girl-gif-flat] root=%08x tags=%d bytes=%zu fnv1a64=%016llx wrote=%u path=%s\n",
                     m_start.tadr, static_cast<int>(walk.tags), p.size(),
                     static_cast<unsigned long long>(fnv1a(p.data(), p.size())), wrote ? 1u : 0u, path.c_str());
    }
    if (m_matrix && m_start.chcrAddress == kVif1Chcr && !p.empty()) {
        transfer.chainSequence = ++vif1Chains;
        transfer.sourceBlocks.reserve(m_blocks.size());
        // Only offset, source and size go along. If the girl report is on too, its zero-byte
        // markers are in this list as well.
        for (const ProvBlock& b : m_blocks)
            transfer.sourceBlocks.push_back({b.offset, b.source, b.bytes});
    }
    // A match is enough here: the range is passed on even when the call did not return properly.
    if (m_carMatched && m_carEnd >= m_carBegin) {
        transfer.diagnostic.active = 1;
        transfer.diagnostic.sequence = m_carSerial;
        transfer.diagnostic.payloadBegin = static_cast<std::uint32_t>(m_carBegin);
        transfer.diagnostic.payloadEnd = static_cast<std::uint32_t>(m_carEnd);
        // The CALL tag's address goes in the low half and its target in the high half, so the high
        // half reads 0x0041F560. The target is widened before the shift, as a 32-bit value cannot
        // be shifted by 32.
        transfer.diagnostic.tagWord = m_carCall | (std::uint64_t{m_carTarget} << 32);
    }
}

void traceScratchpadChainStart(const ScratchpadRegisters& r)
{
    std::fprintf(stderr, "[spr-from-chain] START chcr=%08x madr=%08x qwc=%08x sadr=%04x\n", r.chcr, r.madr, r.qwc,
                 r.sadr & ps2_regs::kDmaSadrMask);
}

// Logs one tag of a scratchpad chain with a count of its nonzero bytes and a hash, enough to spot
// an empty or changed payload without dumping it. The scratchpad must be present with a nonzero
// size, since each byte's offset is taken modulo that size.
void traceScratchpadChainTag(const DmaAreas& areas, std::uint32_t index, std::uint32_t tagOffset, std::uint64_t tag,
                             std::uint32_t payloadOffset, std::uint64_t bytes)
{
    std::uint32_t nonZero = 0;
    std::uint64_t h = Fnv1a::kOffset64;
    for (std::uint64_t k = 0; k < bytes; ++k) {
        // A payload that runs off the end continues at the start: with a size of 0x4000 and an
        // offset of 0x3FF8, the ninth byte comes from offset 0. The hash is therefore stepped byte
        // by byte, as the payload need not be one contiguous range.
        const std::uint8_t b = areas.scratchpad[(payloadOffset + k) % areas.scratchpadSize];
        nonZero += b != 0;
        h = Fnv1a::Step64(h, b);
    }
    std::fprintf(
        stderr,
        "[spr-from-chain] TAG n=%u off=%04x id=%u qwc=%u dst=%08x payload=%04x bytes=%u nonzero=%u hash=%016llx\n",
        index, tagOffset, ps2_regs::dmaTagId(tag), ps2_regs::dmaTagQwc(tag), ps2_regs::dmaTagAddress(tag),
        payloadOffset, static_cast<std::uint32_t>(bytes), nonZero, static_cast<unsigned long long>(h));
}

} // namespace jxo::dma::diag
