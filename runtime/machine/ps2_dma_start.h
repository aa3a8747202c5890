// The start of an EE DMA transfer: the walk of a source chain tag by tag into one payload, and the
// immediate scratchpad copies of the fromSPR and toSPR channels. Both work over plain memory areas, so
// they can be run against any RDRAM and scratchpad image.
#pragma once

#include "ps2_address_map.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace jxo::dma {

// The guest memory the start code reads and writes. translate maps a guest address to its physical
// address (the offset within the scratchpad for the scratchpad windows) and throws std::runtime_error
// when it cannot.
struct DmaAreas {
    std::uint8_t* rdram = nullptr;
    std::uint32_t rdramSize = 0;
    std::uint8_t* scratchpad = nullptr;
    std::uint32_t scratchpadSize = 0;
    std::function<std::uint32_t(std::uint32_t)> translate;
};

// The scratchpad windows 0x70000000-0x70003FFF and 0xF0000000-0xF0003FFF.
using ps2_map::inScratchpadWindow;

enum class ChainStop : std::uint8_t {
    TagCap, // 4096 tags walked without a stop
    Refe,
    End,
    RetEmpty,
    IrqTie,
    TagTranslate, // the tag address could not be translated
    TagOob,       // the tag quadword lies past the end of its area
    PayloadCap,   // the next tag would take the payload past kMaxChainPayloadBytes
};
const char* chainStopName(ChainStop stop);

// The channel registers that a chain walk reads and writes back.
struct ChainRegisters {
    std::uint32_t tadr = 0;
    std::uint32_t asr0 = 0;
    std::uint32_t asr1 = 0;
    std::uint32_t asp = 0; // CHCR bits 4-5
};

struct ChainWalk {
    std::vector<std::uint8_t> payload;
    ChainRegisters registers;
    ChainStop stop = ChainStop::TagCap;
    std::uint32_t tags = 0;
};

constexpr std::uint32_t kMaxChainTags = 4096;
// The most payload one channel start gathers (TTE bytes included): as much as main memory holds. The
// console streams a chain without holding it; a chain that would collect more, such as a NEXT tag
// pointing at itself with QWC 0xFFFF, is a runaway and stops before the tag that would cross the cap,
// TADR left at that tag, so the host memory of one start stays bounded.
constexpr std::uint64_t kMaxChainPayloadBytes = ps2_map::kRdramSize;

// One walked tag as the start diagnostics see it, reported after its payload was appended.
struct ChainTagEvent {
    std::uint32_t tagAddress = 0;
    std::uint32_t tagPhys = 0; // the tag's translated offset within its area
    bool tagScratch = false;
    std::uint64_t tag = 0;   // the low 64 bits
    std::uint64_t upper = 0; // the high 64 bits
    std::uint32_t id = 0;
    std::uint32_t qwc = 0;
    std::uint32_t addr = 0;
    bool irq = false;
    std::uint32_t payloadFrom = 0; // guest address of the payload (QWC 0: none)
    std::uint32_t payloadPhys = 0;
    bool payloadScratch = false;
    std::uint64_t appendBefore = 0;
    std::uint64_t appendAfter = 0;
    std::uint32_t next = 0;
    std::uint32_t aspBefore = 0;
    std::uint32_t aspAfter = 0;
};

// Watches a chain walk for the start diagnostics; the walk calls it only when one is given.
class ChainObserver {
public:
    virtual ~ChainObserver() = default;
    virtual void tag(const ChainTagEvent& event) = 0;
    // The walk ended (walk.registers.tadr is where it stopped).
    virtual void end(const ChainWalk& walk) = 0;
};

// Walks a source chain from registers.tadr. tte appends each tag's upper 64 bits ahead of its payload
// (VIF channels only); tie stops after a tag whose IRQ bit is set. A payload address that cannot be
// translated throws out of the walk.
ChainWalk walkSourceChain(const DmaAreas& areas, const ChainRegisters& start, bool tte, bool tie,
                          ChainObserver* observer = nullptr);

// The registers of a scratchpad channel.
struct ScratchpadRegisters {
    std::uint32_t chcr = 0;
    std::uint32_t madr = 0;
    std::uint32_t qwc = 0;
    std::uint32_t sadr = 0;
};

// Runs a whole fromSPR (toSpr false) or toSPR transfer and leaves the registers as the channel ends:
// STR clear, QWC 0, MADR and SADR past the data. fromSPR in chain mode follows the tags in the
// scratchpad.
void runScratchpadTransfer(const DmaAreas& areas, bool toSpr, ScratchpadRegisters& registers);

} // namespace jxo::dma
