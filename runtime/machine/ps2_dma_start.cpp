/*
 * Turns a guest write to a DMA channel's CHCR into work. startDmaTransfer reads the channel's
 * registers and takes one of three ways: a scratchpad channel is copied at once by
 * runScratchpadTransfer, a source chain is gathered into one payload by walkSourceChain, and a
 * normal transfer is queued by address and size alone. The walk advances its own copy of the
 * registers, which the caller writes back afterwards. Queued VIF and GIF transfers go on to
 * processPendingTransfers, which interprets and completes them.
 */
#include "ps2_dma_start.h"
#include "ps2_address_map.h"
#include "runtime/hardware/ps2_ee_registers.h"

#include "ps2_dma_diag.h"
#include "ps2_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace jxo::dma {

const char* chainStopName(ChainStop stop)
{
    switch (stop) {
    case ChainStop::TagCap: return "tag-cap";
    case ChainStop::Refe: return "refe";
    case ChainStop::End: return "end";
    case ChainStop::RetEmpty: return "ret-empty";
    case ChainStop::IrqTie: return "irq-tie";
    case ChainStop::TagTranslate: return "tag-translate";
    case ChainStop::TagOob: return "tag-oob";
    case ChainStop::PayloadCap: return "payload-cap";
    }
    return "?";
}

namespace {

// The offset is as translated and not checked against size; the tag read rejects one that is out
// of range, while appendWrapped starts it at 0.
struct AreaView {
    std::uint8_t* base;
    std::uint32_t size;
    std::uint32_t offset;
};

// Both helpers are inlined into the walk by force: the walk keeps its speed with the observed copy beside it.
[[gnu::always_inline]] inline AreaView areaOf(const DmaAreas& areas, std::uint32_t address)
{
    // Translation may throw std::runtime_error, which the walk turns into a TagTranslate stop when
    // it looks up a tag.
    const std::uint32_t offset = areas.translate(address);
    if (inScratchpadWindow(address))
        return {areas.scratchpad, areas.scratchpadSize, offset};
    return {areas.rdram, areas.rdramSize, offset};
}

// Appends size bytes from an area, starting at offset (0 when at or past the end) and wrapping from the
// end of the area to its start.
[[gnu::always_inline]] inline void appendWrapped(std::vector<std::uint8_t>& out, const AreaView& area,
                                                 std::uint64_t size)
{
    // An empty area has to leave here: its pieces would be 0 bytes long and the loop below would
    // not end.
    if (area.size == 0 || size == 0)
        return;
    std::uint32_t at = area.offset < area.size ? area.offset : 0;
    const std::size_t first = out.size();
    // Grown once, before the destination pointer is taken, so no reallocation can invalidate it
    // during the copy.
    out.resize(first + size);
    std::uint8_t* to = out.data() + first;
    while (size > 0) {
        const std::uint64_t piece = std::min<std::uint64_t>(size, area.size - at);
        std::memcpy(to, area.base + at, piece);
        to += piece;
        size -= piece;
        at = 0;
    }
}

// Tells the observer of a walk about one tag; out of the walk's loop, which stays as lean as without it.
[[gnu::noinline]] void reportTag(ChainObserver& observer, const DmaAreas& areas, std::uint32_t tagAddress,
                                 std::uint32_t tagPhys, const std::uint8_t* quadword, bool tte,
                                 std::uint32_t payloadFrom, std::size_t appendAfter, std::uint32_t next,
                                 std::uint32_t aspBefore, std::uint32_t aspAfter)
{
    ChainTagEvent e;
    std::memcpy(&e.tag, quadword, 8);
    std::memcpy(&e.upper, quadword + 8, 8);
    e.tagAddress = tagAddress;
    e.tagPhys = tagPhys;
    e.tagScratch = inScratchpadWindow(tagAddress);
    e.qwc = ps2_regs::dmaTagQwc(e.tag);
    e.id = ps2_regs::dmaTagId(e.tag);
    e.irq = ps2_regs::dmaTagIrq(e.tag);
    e.addr = ps2_regs::dmaTagAddress(e.tag);
    // With a QWC of 0 the walk did not translate the payload address, and doing so here could
    // throw; the payload fields keep their defaults.
    if (e.qwc > 0) {
        // The walk translated this address a moment ago.
        e.payloadFrom = payloadFrom;
        e.payloadPhys = areas.translate(payloadFrom);
        e.payloadScratch = inScratchpadWindow(payloadFrom);
    }
    e.appendAfter = appendAfter;
    // Worked back from the size after the tag: 72 bytes with TTE on and QWC 4 gives 72 - 8 - 64 =
    // 0.
    e.appendBefore = appendAfter - (tte ? 8u : 0u) - std::uint64_t{e.qwc} * 16;
    e.next = next;
    e.aspBefore = aspBefore;
    e.aspAfter = aspAfter;
    observer.tag(e);
}

// The walk, once without an observer (the common case, as lean as it can be) and once with one.
template <bool kObserved>
[[gnu::noinline]] ChainWalk walkChain(const DmaAreas& areas, const ChainRegisters& start, bool tte, bool tie,
                                      ChainObserver* observer)
{
    // Gathers tag after tag until one ends the chain, a tag cannot be read, or a cap is reached. A
    // loop that ends by the tag count leaves walk.stop at its initial value.
    ChainWalk walk;
    walk.registers = start;
    ChainRegisters& r = walk.registers;
    bool stopped = false;
    while (!stopped && walk.tags < kMaxChainTags) {
        AreaView tagArea{};
        try {
            tagArea = areaOf(areas, r.tadr);
        } catch (const std::runtime_error&) {
            walk.stop = ChainStop::TagTranslate;
            // The plain walk returns straight away; the observed one breaks out instead, so that
            // the observer still gets its end call.
            if constexpr (!kObserved)
                return walk;
            break;
        }
        // A tag has to lie wholly inside its area, as only payloads wrap. The sum is made in 64
        // bits so that a large offset cannot overflow past the test.
        if (static_cast<std::uint64_t>(tagArea.offset) + 16 > tagArea.size) {
            walk.stop = ChainStop::TagOob;
            if constexpr (!kObserved)
                return walk;
            break;
        }
        const std::uint8_t* quadword = tagArea.base + tagArea.offset;
        std::uint64_t tag = 0;
        std::memcpy(&tag, quadword, sizeof tag);
        const std::uint32_t qwc = ps2_regs::dmaTagQwc(tag);
        const std::uint32_t id = ps2_regs::dmaTagId(tag);
        const bool irq = ps2_regs::dmaTagIrq(tag);
        const std::uint32_t addr = ps2_regs::dmaTagAddress(tag);
        const std::uint32_t t16 = r.tadr + 16;
        // The address just after a payload that follows its tag: with TADR 0x1000 and QWC 2, t16
        // is 0x1010 and tp is 0x1030.
        const std::uint32_t tp = t16 + qwc * 16;
        const std::uint64_t tagBytes = (tte ? 8u : 0u) + static_cast<std::uint64_t>(qwc) * 16;
        // Tested before anything is appended, so the payload stays within the cap. The refused tag
        // is not counted and TADR still points at it.
        if (walk.payload.size() + tagBytes > kMaxChainPayloadBytes) {
            walk.stop = ChainStop::PayloadCap;
            if constexpr (!kObserved)
                return walk;
            break;
        }
        [[maybe_unused]] const std::uint32_t aspBefore = r.asp;

        // The defaults suit a payload that follows its tag and a next tag right behind this one;
        // each case changes only what differs.
        std::uint32_t payloadFrom = t16;
        std::uint32_t next = t16;
        switch (id) {
        // Ends the chain but keeps the default next, so TADR finishes 16 bytes past this tag,
        // whereas END leaves it on the tag.
        case ps2_regs::kTagRefe:
            payloadFrom = addr;
            stopped = true;
            walk.stop = ChainStop::Refe;
            break;
        case ps2_regs::kTagCnt: next = tp; break;
        case ps2_regs::kTagNext: next = addr; break;
        // The payload lies elsewhere, so the next tag follows this one directly: from 0x1000 the
        // walk goes on at 0x1010 whatever the QWC.
        case ps2_regs::kTagRef:
        case ps2_regs::kTagRefs: payloadFrom = addr; break;
        // The return address is tp, past the payload that follows the CALL tag. ASR0 is filled
        // first, then ASR1; with both in use the jump is still made but no return address is
        // saved.
        case ps2_regs::kTagCall:
            next = addr;
            if (r.asp == 0) {
                r.asr0 = tp;
                r.asp = 1;
            } else if (r.asp == 1) {
                r.asr1 = tp;
                r.asp = 2;
            }
            break;
        // Pops in the reverse order, ASR1 before ASR0. A RET with nothing to pop ends the chain on
        // its own tag, and its payload is still appended below.
        case ps2_regs::kTagRet:
            if (r.asp == 2) {
                next = r.asr1;
                r.asp = 1;
            } else if (r.asp == 1) {
                next = r.asr0;
                r.asp = 0;
            } else {
                next = r.tadr;
                stopped = true;
                walk.stop = ChainStop::RetEmpty;
            }
            break;
        default: // END
            next = r.tadr;
            stopped = true;
            walk.stop = ChainStop::End;
            break;
        }

        // With TTE the upper 8 bytes of the tag go in ahead of its payload; the lower 8, which the
        // walk decodes, are not sent.
        if (tte)
            walk.payload.insert(walk.payload.end(), quadword + 8, quadword + 16);
        if (qwc > 0)
            appendWrapped(walk.payload, areaOf(areas, payloadFrom), static_cast<std::uint64_t>(qwc) * 16);
        // Comes after the append and the choice of next, so the interrupting tag's payload is
        // included and TADR points to the tag after it. A tag that already ended the chain keeps
        // its own stop reason.
        if (!stopped && tie && irq) {
            stopped = true;
            walk.stop = ChainStop::IrqTie;
        }
        ++walk.tags;
        if constexpr (kObserved)
            reportTag(*observer, areas, r.tadr, tagArea.offset, quadword, tte, payloadFrom, walk.payload.size(), next,
                      aspBefore, r.asp);
        // Moved on only after the report, which needs the address of the tag just handled.
        r.tadr = next;
    }
    if constexpr (kObserved)
        observer->end(walk);
    return walk;
}

} // namespace

ChainWalk walkSourceChain(const DmaAreas& areas, const ChainRegisters& start, bool tte, bool tie,
                          ChainObserver* observer)
{
    return observer ? walkChain<true>(areas, start, tte, tie, observer)
                    : walkChain<false>(areas, start, tte, tie, nullptr);
}

namespace {

// Works as a mask only while the RDRAM size is a power of two.
constexpr std::uint32_t kRdramMask = ps2_map::kRdramSize - 1;

// Copies between RDRAM and the scratchpad, each side wrapping at the end of its area.
void copyWrapped(const DmaAreas& areas, bool toSpr, std::uint32_t rdramOffset, std::uint32_t sprOffset,
                 std::uint64_t bytes)
{
    std::uint32_t r = areas.rdramSize ? rdramOffset % areas.rdramSize : 0;
    std::uint32_t s = sprOffset % areas.scratchpadSize;
    while (bytes > 0) {
        // Each piece stops at whichever comes first: the end of the request, of RDRAM or of the
        // scratchpad. With 32 bytes left and the scratchpad 16 bytes from its end, 16 are copied
        // there and 16 at its start.
        const std::uint64_t piece = std::min<std::uint64_t>({bytes, static_cast<std::uint64_t>(areas.rdramSize - r),
                                                             static_cast<std::uint64_t>(areas.scratchpadSize - s)});
        if (toSpr)
            std::memcpy(areas.scratchpad + s, areas.rdram + r, piece);
        else
            std::memcpy(areas.rdram + r, areas.scratchpad + s, piece);
        bytes -= piece;
        r = static_cast<std::uint32_t>((r + piece) % areas.rdramSize);
        s = static_cast<std::uint32_t>((s + piece) % areas.scratchpadSize);
    }
}

// Puts the tag together byte by byte, lowest first, so that it may straddle the end of the
// scratchpad.
std::uint64_t readScratchpadTag(const DmaAreas& areas, std::uint32_t sadr)
{
    std::uint64_t tag = 0;
    for (std::uint32_t i = 0; i < 8; ++i)
        tag |= static_cast<std::uint64_t>(areas.scratchpad[(sadr + i) % areas.scratchpadSize]) << (8 * i);
    return tag;
}

} // namespace

// Runs the whole transfer before returning and leaves the registers in their final state. Only
// fromSPR has a chain path, in which the tags lie in the scratchpad and name RDRAM destinations.
void runScratchpadTransfer(const DmaAreas& areas, bool toSpr, ScratchpadRegisters& r)
{
    const std::uint32_t sprMask = areas.scratchpadSize - 1;
    const std::uint64_t bytes = static_cast<std::uint64_t>(r.qwc) * 16;
    std::uint32_t sadr = r.sadr & sprMask;
    std::uint32_t chcr = r.chcr;
    const bool chain = !toSpr && ps2_regs::chcrMode(chcr) == ps2_regs::kChcrModChain;

    if (!chain) {
        // MADR is translated only when there is something to copy, so an empty transfer cannot
        // throw over an unmapped address.
        if (bytes > 0) {
            copyWrapped(areas, toSpr, areas.translate(r.madr) & kRdramMask, sadr, bytes);
            r.madr += static_cast<std::uint32_t>(bytes);
            sadr = static_cast<std::uint32_t>((sadr + bytes) & sprMask);
        }
    } else {
        bool ended = false;
        // A QWC left in the registers is copied before a tag is read, as the rest of a block
        // already begun.
        if (bytes > 0) {
            copyWrapped(areas, false, areas.translate(r.madr) & kRdramMask, sadr, bytes);
            sadr = static_cast<std::uint32_t>((sadr + bytes) & sprMask);
            // CHCR's TAG holds the upper half of the last tag, its ID included.
            if (ps2_regs::dmaTagId(chcr) == ps2_regs::kTagEnd) {
                // Needed only when the chain ends here; otherwise MADR is set from the last tag
                // read.
                r.madr += static_cast<std::uint32_t>(bytes);
                ended = true;
            }
        }
        const bool traced = diag::sprDmaDiagEnabled();
        if (traced)
            diag::traceScratchpadChainStart(r);
        if (!ended) {
            const bool tie = (chcr & ps2_regs::kChcrTie) != 0;
            std::uint32_t lastAddr = 0;
            std::uint64_t lastBytes = 0;
            // The count bounds a chain whose tags never end it.
            for (std::uint32_t count = 0; count < 1024; ++count) {
                const std::uint32_t tagOffset = sadr;
                const std::uint64_t tag = readScratchpadTag(areas, sadr);
                const std::uint32_t qwc = ps2_regs::dmaTagQwc(tag);
                const std::uint32_t id = ps2_regs::dmaTagId(tag);
                const bool irq = ps2_regs::dmaTagIrq(tag);
                const std::uint32_t addr = ps2_regs::dmaTagAddress(tag);
                const std::uint64_t tagBytes = static_cast<std::uint64_t>(qwc) * 16;
                // The data follows its tag, wrapping if need be. In a 0x4000-byte scratchpad, a
                // tag at 0x3FF0 with QWC 1 has its payload at 0 and the next tag at 0x10.
                const std::uint32_t payload = (sadr + 16) & sprMask;
                if (tagBytes > 0)
                    copyWrapped(areas, false, areas.translate(addr) & kRdramMask, payload, tagBytes);
                if (traced)
                    diag::traceScratchpadChainTag(areas, count, tagOffset, tag, payload, tagBytes);
                sadr = static_cast<std::uint32_t>((payload + tagBytes) & sprMask);
                // Only the TAG half is replaced, so the mode and control bits in the lower half
                // survive the chain.
                chcr = (chcr & ~ps2_regs::kDmaTagUpperHalf)
                       | (static_cast<std::uint32_t>(tag) & ps2_regs::kDmaTagUpperHalf);
                lastAddr = addr;
                lastBytes = tagBytes;
                if (id == ps2_regs::kTagEnd || (tie && irq))
                    break;
            }
            // MADR ends just past the last block written: ADDR 0x200000 with QWC 3 gives 0x200030.
            r.madr = lastAddr + static_cast<std::uint32_t>(lastBytes);
        }
    }
    r.chcr = chcr & ~ps2_regs::kChcrStr;
    r.qwc = 0;
    r.sadr = sadr;
}

} // namespace jxo::dma

// ---- The channel start of guest memory ----

namespace {

using ps2_regs::kFromSprChcr;
using ps2_regs::kGifChcr;
using ps2_regs::kToSprChcr;
using ps2_regs::kVif0Chcr;
using ps2_regs::kVif1Chcr;

} // namespace

// Called with the CHCR value being written, which is used instead of the stored one. Other
// registers come from the store, where one that has not been written reads as 0.
void PS2Memory::startDmaTransfer(std::uint32_t address, std::uint32_t value)
{
    // The channel registers are read from the store itself: a CHCR read through the register file would
    // clear STR.
    auto reg = [this](std::uint32_t at) -> std::uint32_t {
        const auto found = ioRegisters.find(at);
        return found == ioRegisters.end() ? 0 : found->second;
    };
    using namespace ps2_regs;
    const std::uint32_t madr = reg(address + kDmaMadr);
    const std::uint32_t qwc = reg(address + kDmaQwc);
    dmaStartCount.fetch_add(1);

    // The diagnostics keep a reference to this object, so it has to outlive them; both live until
    // the function returns.
    jxo::dma::DmaAreas areas;
    areas.rdram = getRDRAM();
    areas.rdramSize = static_cast<std::uint32_t>(rdramSize());
    areas.scratchpad = getScratchpad();
    areas.scratchpadSize = kScratchpadSize;
    areas.translate = [this](std::uint32_t guest) { return translateAddress(guest); };

    // Scratchpad transfers finish here and do not pass through the queues.
    if (address == kFromSprChcr || address == kToSprChcr) {
        jxo::dma::ScratchpadRegisters r{value, madr, qwc, reg(address + kDmaSadr)};
        jxo::dma::runScratchpadTransfer(areas, address == kToSprChcr, r);
        ioRegisters[address] = r.chcr;
        ioRegisters[address + kDmaMadr] = r.madr;
        ioRegisters[address + kDmaQwc] = r.qwc;
        ioRegisters[address + kDmaSadr] = r.sadr;
        return;
    }
    std::vector<PendingTransfer>* queue = nullptr;
    const char* kick = nullptr;
    if (address == kVif0Chcr) {
        queue = &vif0Queue;
        kick = "kick-vif0";
    } else if (address == kVif1Chcr) {
        queue = &vif1Queue;
        kick = "kick-vif1";
    } else if (address == kGifChcr) {
        queue = &gifQueue;
        kick = "kick-gif";
    } else {
        return;
    }

    if (chcrMode(value) == kChcrModChain) {
        // TTE is ignored for the GIF channel, so no tag bytes enter a GIF payload.
        const bool tte = address != kGifChcr && (value & kChcrTte) != 0;
        const bool tie = (value & kChcrTie) != 0;
        const jxo::dma::ChainRegisters start{reg(address + kDmaTadr), reg(address + kDmaAsr0), reg(address + kDmaAsr1),
                                             chcrAsp(value)};
        const std::unique_ptr<jxo::dma::diag::ChainDiagnostics> diagnostics =
            jxo::dma::diag::ChainDiagnostics::forStart(
                areas, {address, value, madr, qwc, start.tadr, path3Masked(), maskedPath3Count()});
        // The payload is copied out of guest memory now, so later guest writes to the source do
        // not reach this transfer.
        jxo::dma::ChainWalk walk = jxo::dma::walkSourceChain(areas, start, tte, tie, diagnostics.get());
        if (walk.stop == jxo::dma::ChainStop::PayloadCap) {
            // Shared by all three channels: the first one to hit the cap prints, and the exchange
            // keeps it to one line even with several threads.
            static std::atomic<bool> reported{false};
            if (!reported.exchange(true))
                std::fprintf(stderr,
                             "[dma] %s: source chain stopped at the payload cap of %llu bytes after %u tags "
                             "(TADR=0x%08x); later runaway chains stop the same way without this line\n",
                             kick, static_cast<unsigned long long>(jxo::dma::kMaxChainPayloadBytes), walk.tags,
                             walk.registers.tadr);
        }
        ioRegisters[address + kDmaTadr] = walk.registers.tadr;
        ioRegisters[address + kDmaAsr0] = walk.registers.asr0;
        ioRegisters[address + kDmaAsr1] = walk.registers.asr1;
        // Only ASP is replaced. STR stays as written until completePendingTransfersV1 clears it.
        ioRegisters[address] = (value & ~kChcrAsp) | chcrWithAsp(walk.registers.asp);
        PendingTransfer transfer;
        // Has to run before the payload is moved into the transfer below, since the reports read
        // it from the walk.
        if (diagnostics)
            diagnostics->finish(walk, transfer, m_tracedVif1Chains);
        if (!walk.payload.empty()) {
            const std::uint64_t bytes = walk.payload.size();
            transfer.data = std::move(walk.payload);
            jxoNoteDmaOrderEvent(kick, bytes, address == kGifChcr && path3Masked() ? 1 : 0);
        }
        // Queued even when the chain gathered nothing, because the channel is completed only if
        // its queue was not empty.
        queue->push_back(std::move(transfer));
    } else if (qwc > 0) {
        PendingTransfer transfer;
        // Only the location is recorded; the bytes are read when the transfer is worked, or
        // earlier if VIF1 work is held.
        transfer.scratchpad = jxo::dma::inScratchpadWindow(madr);
        transfer.madr = madr;
        transfer.qwc = qwc;
        jxoNoteDmaOrderEvent(kick, std::uint64_t{qwc} * 16, 0);
        queue->push_back(std::move(transfer));
    }

    // A GIF start with neither an arbiter nor a packet callback stays queued until a later call
    // works the queues; VIF starts go ahead at once.
    if (address != kGifChcr || gifArbiter != nullptr || gifPacketCallback)
        processPendingTransfers();
}
