// The DMA start diagnostics: traces of where pieces of the game's graphics data come from, switched on
// by environment variables and off by default. A chain start with none of them on costs one test of
// cached flags; with one on, an observer watches the walk, prints its lines on standard error, writes
// its dumps into the diagnostics folder and may attach provenance to the queued transfer. Nothing here
// changes what the guest sees.
#pragma once

#include "ps2_dma_start.h"
#include "ps2_memory.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace jxo::dma::diag {

// The switches, each read once per process: on when set, not empty and not exactly "0".
bool sprDmaDiagEnabled();
bool bootGifDmaDiagEnabled();
bool carDmaProvenanceDiagEnabled();
bool girlUploadProvenanceEnabled();
bool girlGifFlattenedDumpEnabled();
bool shadowDmaDiagEnabled();
// JXO_VIF0_CHAIN_DIAG (once) and JXO_VU_MATRIX_TRACE (at every chain start): first not 0.
bool vif0ChainDiagEnabled();
bool matrixTraceAtStart();

// One provenance event of a chain walk.
struct ProvBlock {
    std::uint64_t offset = 0; // payload size before the event
    std::uint32_t source = 0; // the payload's guest address; a CALL's ADDR; a RET tag's address
    std::uint32_t bytes = 0;  // 0 for CALL and RET events
    std::uint32_t tag = 0;
    std::uint32_t id = 0;
};

// What a chain start tells the diagnostics.
struct ChainStart {
    std::uint32_t chcrAddress = 0;
    std::uint32_t chcr = 0;
    std::uint32_t madr = 0;
    std::uint32_t qwc = 0;
    std::uint32_t tadr = 0;
    bool path3Masked = false;
    std::size_t maskedQueued = 0;
};

class ChainDiagnostics : public ChainObserver {
public:
    // The observer of one VIF0, VIF1 or GIF chain start, or null when no diagnostic applies to it.
    static std::unique_ptr<ChainDiagnostics> forStart(const DmaAreas& areas, const ChainStart& start);

    void tag(const ChainTagEvent& event) override;
    void end(const ChainWalk& walk) override;
    // After the walk: the reports over the whole payload and the provenance of the queued transfer.
    // vif1Chains numbers the traced VIF1 chains.
    void finish(const ChainWalk& walk, PS2Memory::PendingTransfer& transfer, std::uint64_t& vif1Chains);

    const std::vector<ProvBlock>& blocks() const { return m_blocks; }

private:
    ChainDiagnostics(const DmaAreas& areas, const ChainStart& start) : m_areas(areas), m_start(start) {}
    void bootTag(const ChainTagEvent& e);
    void carTag(const ChainTagEvent& e);
    void carTerminal(bool returned, const char* reason, std::uint32_t tagAddress);
    bool readTag(std::uint32_t address, std::uint64_t& tag) const;
    void girlReport(const ChainWalk& walk);

    const DmaAreas& m_areas;
    ChainStart m_start;
    bool m_boot = false, m_car = false, m_girl = false, m_flat = false, m_shadow = false, m_vif0 = false,
         m_matrix = false;
    std::uint64_t m_bootSerial = 0;
    std::vector<ProvBlock> m_blocks;
    // VIF0 chain line: the first tag read and the sum of the tags' QWC.
    bool m_firstSeen = false;
    std::uint32_t m_firstId = 99, m_firstQwc = 0, m_firstAddr = 0;
    std::uint64_t m_dataQw = 0;
    // The car trace.
    std::uint64_t m_carSerial = 0;
    bool m_carMatched = false, m_carTracking = false, m_carReturned = false, m_carPostReturn = false;
    std::uint32_t m_carCall = 0, m_carTarget = 0, m_carExpectedReturn = 0, m_carDepth = 0;
    std::uint32_t m_lastTag = 0;
    std::uint64_t m_carBegin = 0, m_carEnd = 0, m_payloadSize = 0;
};

// The fromSPR chain trace: the start line, then one line per tag with its payload's digest.
void traceScratchpadChainStart(const ScratchpadRegisters& r);
void traceScratchpadChainTag(const DmaAreas& areas, std::uint32_t index, std::uint32_t tagOffset, std::uint64_t tag,
                             std::uint32_t payloadOffset, std::uint64_t bytes);

} // namespace jxo::dma::diag
