#include "ps2_dma_start.h"
#include "ps2_address_map.h"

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

struct AreaView {
    std::uint8_t* base;
    std::uint32_t size;
    std::uint32_t offset;
};

// Both helpers are inlined into the walk by force: the walk keeps its speed with the observed copy beside it.
[[gnu::always_inline]] inline AreaView areaOf(const DmaAreas& areas, std::uint32_t address)
{
    const std::uint32_t offset = areas.translate(address);
    if (inScratchpadWindow(address))
        return {areas.scratchpad, areas.scratchpadSize, offset};
    return {areas.rdram, areas.rdramSize, offset};
}

// Appends size bytes from an area, starting at offset (0 when at or past the end) and wrapping from the
// end of the area to its start.
[[gnu::always_inline]] inline void appendWrapped(std::vector<std::uint8_t>& out, const AreaView& area, std::uint64_t size)
{
    if (area.size == 0 || size == 0)
        return;
    std::uint32_t at = area.offset < area.size ? area.offset : 0;
    const std::size_t first = out.size();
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
                                 std::uint32_t tagPhys, const std::uint8_t* quadword, bool tte, std::uint32_t payloadFrom,
                                 std::size_t appendAfter, std::uint32_t next, std::uint32_t aspBefore,
                                 std::uint32_t aspAfter)
{
    ChainTagEvent e;
    std::memcpy(&e.tag, quadword, 8);
    std::memcpy(&e.upper, quadword + 8, 8);
    e.tagAddress = tagAddress;
    e.tagPhys = tagPhys;
    e.tagScratch = inScratchpadWindow(tagAddress);
    e.qwc = static_cast<std::uint32_t>(e.tag & 0xFFFF);
    e.id = static_cast<std::uint32_t>((e.tag >> 28) & 7);
    e.irq = ((e.tag >> 31) & 1) != 0;
    e.addr = static_cast<std::uint32_t>((e.tag >> 32) & 0x7FFFFFFF);
    if (e.qwc > 0) {
        // The walk translated this address a moment ago.
        e.payloadFrom = payloadFrom;
        e.payloadPhys = areas.translate(payloadFrom);
        e.payloadScratch = inScratchpadWindow(payloadFrom);
    }
    e.appendAfter = appendAfter;
    e.appendBefore = appendAfter - (tte ? 8u : 0u) - std::uint64_t{e.qwc} * 16;
    e.next = next;
    e.aspBefore = aspBefore;
    e.aspAfter = aspAfter;
    observer.tag(e);
}

// The walk, once without an observer (the common case, as lean as it can be) and once with one.
template <bool kObserved>
[[gnu::noinline]] ChainWalk walkChain(const DmaAreas& areas, const ChainRegisters& start, bool tte, bool tie, ChainObserver* observer)
{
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
            if constexpr (!kObserved)
                return walk;
            break;
        }
        if (static_cast<std::uint64_t>(tagArea.offset) + 16 > tagArea.size) {
            walk.stop = ChainStop::TagOob;
            if constexpr (!kObserved)
                return walk;
            break;
        }
        const std::uint8_t* quadword = tagArea.base + tagArea.offset;
        std::uint64_t tag = 0;
        std::memcpy(&tag, quadword, sizeof tag);
        const std::uint32_t qwc = static_cast<std::uint32_t>(tag & 0xFFFF);
        const std::uint32_t id = static_cast<std::uint32_t>((tag >> 28) & 7);
        const bool irq = ((tag >> 31) & 1) != 0;
        const std::uint32_t addr = static_cast<std::uint32_t>((tag >> 32) & 0x7FFFFFFF);
        const std::uint32_t t16 = r.tadr + 16;
        const std::uint32_t tp = t16 + qwc * 16;
        const std::uint64_t tagBytes = (tte ? 8u : 0u) + static_cast<std::uint64_t>(qwc) * 16;
        if (walk.payload.size() + tagBytes > kMaxChainPayloadBytes) {
            walk.stop = ChainStop::PayloadCap;
            if constexpr (!kObserved)
                return walk;
            break;
        }
        [[maybe_unused]] const std::uint32_t aspBefore = r.asp;

        std::uint32_t payloadFrom = t16;
        std::uint32_t next = t16;
        switch (id) {
        case 0: // REFE
            payloadFrom = addr;
            stopped = true;
            walk.stop = ChainStop::Refe;
            break;
        case 1: // CNT
            next = tp;
            break;
        case 2: // NEXT
            next = addr;
            break;
        case 3: // REF
        case 4: // REFS
            payloadFrom = addr;
            break;
        case 5: // CALL
            next = addr;
            if (r.asp == 0) {
                r.asr0 = tp;
                r.asp = 1;
            } else if (r.asp == 1) {
                r.asr1 = tp;
                r.asp = 2;
            }
            break;
        case 6: // RET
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

        if (tte)
            walk.payload.insert(walk.payload.end(), quadword + 8, quadword + 16);
        if (qwc > 0)
            appendWrapped(walk.payload, areaOf(areas, payloadFrom), static_cast<std::uint64_t>(qwc) * 16);
        if (!stopped && tie && irq) {
            stopped = true;
            walk.stop = ChainStop::IrqTie;
        }
        ++walk.tags;
        if constexpr (kObserved)
            reportTag(*observer, areas, r.tadr, tagArea.offset, quadword, tte, payloadFrom, walk.payload.size(), next,
                      aspBefore, r.asp);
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
    return observer ? walkChain<true>(areas, start, tte, tie, observer) : walkChain<false>(areas, start, tte, tie, nullptr);
}

namespace {

constexpr std::uint32_t kRdramMask = 0x01FFFFFF;

// Copies between RDRAM and the scratchpad, each side wrapping at the end of its area.
void copyWrapped(const DmaAreas& areas, bool toSpr, std::uint32_t rdramOffset, std::uint32_t sprOffset,
                 std::uint64_t bytes)
{
    std::uint32_t r = areas.rdramSize ? rdramOffset % areas.rdramSize : 0;
    std::uint32_t s = sprOffset % areas.scratchpadSize;
    while (bytes > 0) {
        const std::uint64_t piece =
            std::min<std::uint64_t>({bytes, static_cast<std::uint64_t>(areas.rdramSize - r),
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

std::uint64_t readScratchpadTag(const DmaAreas& areas, std::uint32_t sadr)
{
    std::uint64_t tag = 0;
    for (std::uint32_t i = 0; i < 8; ++i)
        tag |= static_cast<std::uint64_t>(areas.scratchpad[(sadr + i) % areas.scratchpadSize]) << (8 * i);
    return tag;
}

} // namespace

void runScratchpadTransfer(const DmaAreas& areas, bool toSpr, ScratchpadRegisters& r)
{
    const std::uint32_t sprMask = areas.scratchpadSize - 1;
    const std::uint64_t bytes = static_cast<std::uint64_t>(r.qwc) * 16;
    std::uint32_t sadr = r.sadr & sprMask;
    std::uint32_t chcr = r.chcr;
    const bool chain = !toSpr && ((chcr >> 2) & 3) == 1;

    if (!chain) {
        if (bytes > 0) {
            copyWrapped(areas, toSpr, areas.translate(r.madr) & kRdramMask, sadr, bytes);
            r.madr += static_cast<std::uint32_t>(bytes);
            sadr = static_cast<std::uint32_t>((sadr + bytes) & sprMask);
        }
    } else {
        bool ended = false;
        if (bytes > 0) {
            copyWrapped(areas, false, areas.translate(r.madr) & kRdramMask, sadr, bytes);
            sadr = static_cast<std::uint32_t>((sadr + bytes) & sprMask);
            if (((chcr >> 28) & 7) == 7) {
                r.madr += static_cast<std::uint32_t>(bytes);
                ended = true;
            }
        }
        const bool traced = diag::sprDmaDiagEnabled();
        if (traced)
            diag::traceScratchpadChainStart(r);
        if (!ended) {
            const bool tie = ((chcr >> 7) & 1) != 0;
            std::uint32_t lastAddr = 0;
            std::uint64_t lastBytes = 0;
            for (std::uint32_t count = 0; count < 1024; ++count) {
                const std::uint32_t tagOffset = sadr;
                const std::uint64_t tag = readScratchpadTag(areas, sadr);
                const std::uint32_t qwc = static_cast<std::uint32_t>(tag & 0xFFFF);
                const std::uint32_t id = static_cast<std::uint32_t>((tag >> 28) & 7);
                const bool irq = ((tag >> 31) & 1) != 0;
                const std::uint32_t addr = static_cast<std::uint32_t>((tag >> 32) & 0x7FFFFFFF);
                const std::uint64_t tagBytes = static_cast<std::uint64_t>(qwc) * 16;
                const std::uint32_t payload = (sadr + 16) & sprMask;
                if (tagBytes > 0)
                    copyWrapped(areas, false, areas.translate(addr) & kRdramMask, payload, tagBytes);
                if (traced)
                    diag::traceScratchpadChainTag(areas, count, tagOffset, tag, payload, tagBytes);
                sadr = static_cast<std::uint32_t>((payload + tagBytes) & sprMask);
                chcr = (chcr & 0xFFFFu) | (static_cast<std::uint32_t>(tag) & 0xFFFF0000u);
                lastAddr = addr;
                lastBytes = tagBytes;
                if (id == 7 || (tie && irq))
                    break;
            }
            r.madr = lastAddr + static_cast<std::uint32_t>(lastBytes);
        }
    }
    r.chcr = chcr & ~0x100u;
    r.qwc = 0;
    r.sadr = sadr;
}

} // namespace jxo::dma

// ---- The channel start of guest memory ----

namespace {

using ps2_map::kVif0Chcr;
using ps2_map::kVif1Chcr;
using ps2_map::kGifChcr;
constexpr std::uint32_t kFromSprChcr = 0x1000D000;
constexpr std::uint32_t kToSprChcr = 0x1000D400;

} // namespace

void PS2Memory::startDmaTransfer(std::uint32_t address, std::uint32_t value)
{
    // The channel registers are read from the store itself: a CHCR read through the register file would
    // clear STR.
    auto reg = [this](std::uint32_t at) -> std::uint32_t {
        const auto found = ioRegisters.find(at);
        return found == ioRegisters.end() ? 0 : found->second;
    };
    const std::uint32_t madr = reg(address + 0x10);
    const std::uint32_t qwc = reg(address + 0x20);
    dmaStartCount.fetch_add(1);

    jxo::dma::DmaAreas areas;
    areas.rdram = getRDRAM();
    areas.rdramSize = static_cast<std::uint32_t>(rdramSize());
    areas.scratchpad = getScratchpad();
    areas.scratchpadSize = kScratchpadSize;
    areas.translate = [this](std::uint32_t guest) { return translateAddress(guest); };

    if (address == kFromSprChcr || address == kToSprChcr) {
        jxo::dma::ScratchpadRegisters r{value, madr, qwc, reg(address + 0x80)};
        jxo::dma::runScratchpadTransfer(areas, address == kToSprChcr, r);
        ioRegisters[address] = r.chcr;
        ioRegisters[address + 0x10] = r.madr;
        ioRegisters[address + 0x20] = r.qwc;
        ioRegisters[address + 0x80] = r.sadr;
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

    if (((value >> 2) & 3) == 1) {
        const bool tte = address != kGifChcr && (value & 0x40) != 0;
        const bool tie = (value & 0x80) != 0;
        const jxo::dma::ChainRegisters start{reg(address + 0x30), reg(address + 0x40), reg(address + 0x50),
                                             (value >> 4) & 3};
        const std::unique_ptr<jxo::dma::diag::ChainDiagnostics> diagnostics = jxo::dma::diag::ChainDiagnostics::forStart(
            areas, {address, value, madr, qwc, start.tadr, path3Masked(), maskedPath3Count()});
        jxo::dma::ChainWalk walk = jxo::dma::walkSourceChain(areas, start, tte, tie, diagnostics.get());
        if (walk.stop == jxo::dma::ChainStop::PayloadCap) {
            static std::atomic<bool> reported{false};
            if (!reported.exchange(true))
                std::fprintf(stderr,
                             "[dma] %s: source chain stopped at the payload cap of %llu bytes after %u tags "
                             "(TADR=0x%08x); later runaway chains stop the same way without this line\n",
                             kick, static_cast<unsigned long long>(jxo::dma::kMaxChainPayloadBytes), walk.tags,
                             walk.registers.tadr);
        }
        ioRegisters[address + 0x30] = walk.registers.tadr;
        ioRegisters[address + 0x40] = walk.registers.asr0;
        ioRegisters[address + 0x50] = walk.registers.asr1;
        ioRegisters[address] = (value & ~0x30u) | ((walk.registers.asp & 3) << 4);
        PendingTransfer transfer;
        if (diagnostics)
            diagnostics->finish(walk, transfer, m_tracedVif1Chains);
        if (!walk.payload.empty()) {
            const std::uint64_t bytes = walk.payload.size();
            transfer.data = std::move(walk.payload);
            jxoNoteDmaOrderEvent(kick, bytes, address == kGifChcr && path3Masked() ? 1 : 0);
        }
        queue->push_back(std::move(transfer));
    } else if (qwc > 0) {
        PendingTransfer transfer;
        transfer.scratchpad = jxo::dma::inScratchpadWindow(madr);
        transfer.madr = madr;
        transfer.qwc = qwc;
        jxoNoteDmaOrderEvent(kick, std::uint64_t{qwc} * 16, 0);
        queue->push_back(std::move(transfer));
    }

    if (address != kGifChcr || gifArbiter != nullptr || gifPacketCallback)
        processPendingTransfers();
}
