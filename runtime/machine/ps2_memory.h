// Guest memory and the EE hardware as translated code and host routines see them: the guest address
// map over RDRAM, scratchpad, VU memories and the GS privileged registers, the TLB, the sized reads and
// writes with the console's alignment rules, and the hooks through which DMA and VIF reach the GIF
// arbiter, VU1 and the kernel's DMAC handlers. The I/O register file behind readIORegister and
// writeIORegister, the DMA engine and the VIF interpreters build on this object.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ps2_address_map.h"
#include "runtime/hardware/ps2_ee_registers.h"
#include "ps2_gif_arbiter.h"

// ---- DMA engine and GIF packet submission: free helpers ----

// A process-wide cache of environment lookups: the first call for a name reads the environment, later
// calls return what it found (null included), so later changes are not seen.

// The latency hold of VIF1 behind GIF traffic (JXO_GIF_PATH_LATENCY).
struct JxoGifPathLatencyConfig {
    bool enabled = true;
    std::uint64_t thresholdBytes = 256;
};
JxoGifPathLatencyConfig jxoParseGifPathLatencyConfig(const char* value);
// Statistics of the hold under JXO_GIF_LATENCY_DIAG; phase is the game's phase word.
void jxoNoteGifLatencyHold(std::uint32_t phase);
void jxoNoteGifLatencyFlush(const char* reason);
// The diagnostic's totals at teardown, with the transfers the hold still carries; nothing when off.
void jxoReportGifLatencyTeardown(std::size_t stillHeld);

// The DMA-order trace of JXO_DMA_ORDER_DIAG.
void jxoNoteDmaOrderEvent(const char* name, std::uint64_t a, std::uint64_t b);

// The GS depth-buffer state that GIF packets leave behind, per drawing context.
struct JxoGsBufferShadow {
    std::uint16_t zbp[2] = {0, 0};
    std::uint8_t zmsk[2] = {0, 0};
    std::uint8_t zte[2] = {0, 0};
    std::uint8_t ztst[2] = {0, 0};
    std::uint8_t context = 0;
};

// Up to four depth-buffer base pages; adding a present page, or to a full set, does nothing.
struct ZPageSet {
    std::uint16_t pages[4] = {0, 0, 0, 0};
    std::uint32_t count = 0;
    void add(std::uint16_t page);
    bool contains(std::uint16_t page) const;
};

// Walks the GIF tags of a buffer, updating the shadow and collecting the depth pages that drawing
// tests and writes; each output may be null.
void walkGifBuffers(JxoGsBufferShadow& shadow, const std::uint8_t* data, std::uint32_t size, ZPageSet* tested,
                    ZPageSet* written, bool* drew);

// The interleaving of big PATH3 chains with held VIF1 work (JXO_GIF_PATH3_INTERLEAVE); ratio is in
// 1/256 units of the bytes the other paths produced.
struct JxoGifPath3InterleaveConfig {
    bool enabled = true;
    std::uint32_t ratio = 256;
};
JxoGifPath3InterleaveConfig jxoParseGifPath3InterleaveConfig(const char* value);
// The process's reading of JXO_GIF_PATH3_INTERLEAVE: whether the pacer may be armed at all.
bool jxoPath3InterleaveEnabled();

// The one process-wide host pointer of the scratchpad.
std::uint8_t*& ps2ScratchpadHostPtrStorage();

// The two VU code generations: 0 for VU0 micro memory, 1 for VU1 micro memory.
extern std::atomic<std::uint32_t> g_jxoVuCodeGen[2];

class PS2Memory {
public:
    static constexpr std::uint32_t kScratchpadSize = ps2_map::kScratchpadSize;
    static constexpr std::uint32_t kIopRamSize = ps2_map::kIopRamSize;
    static constexpr std::uint32_t kGsLocalMemorySize = ps2_map::kGsLocalMemorySize;
    static constexpr std::uint32_t kVu1MemorySize = ps2_map::kVu1MemorySize;
    static constexpr std::uint32_t kVu0MemorySize = ps2_map::kVu0MemorySize;
    // Indices of the GS privileged-register images.
    enum GsRegister : std::size_t {
        PMODE = ps2_regs::kImagePmode,
        SMODE1 = ps2_regs::kImageSmode1,
        SMODE2 = ps2_regs::kImageSmode2,
        SRFSH = ps2_regs::kImageSrfsh,
        SYNCH1 = ps2_regs::kImageSynch1,
        SYNCH2 = ps2_regs::kImageSynch2,
        SYNCV = ps2_regs::kImageSyncv,
        DISPFB1 = ps2_regs::kImageDispfb1,
        DISPLAY1 = ps2_regs::kImageDisplay1,
        DISPFB2 = ps2_regs::kImageDispfb2,
        DISPLAY2 = ps2_regs::kImageDisplay2,
        EXTBUF = ps2_regs::kImageExtbuf,
        EXTDATA = ps2_regs::kImageExtdata,
        EXTWRITE = ps2_regs::kImageExtwrite,
        BGCOLOR = ps2_regs::kImageBgcolor,
        CSR = ps2_regs::kImageCsr,
        IMR = ps2_regs::kImageImr,
        BUSDIR = ps2_regs::kImageBusdir,
        SIGLBLID = ps2_regs::kImageSiglblid,
        kGsRegisterCount = ps2_regs::kImageCount
    };

    struct OwnerStreamHooksV1 {
        std::function<void(std::function<void()> job, std::uint64_t bytes, std::uint64_t value, bool readsGuestMemory)>
            post;
        std::function<void()> fence;
    };

    using Vu1StartHook = std::function<void(std::uint32_t startAddress, std::uint32_t itops, std::uint32_t top)>;
    using Vu1ContinueHook = std::function<void(std::uint32_t itops, std::uint32_t top)>;
    using DmaCompletionHook = std::function<void(std::uint32_t channel)>;

    // One EE TLB entry; the physical address of a match is pfn x 4096.
    struct TlbEntry {
        std::uint32_t vpn = 0;
        std::uint32_t pfn = 0;
        std::uint32_t pageMask = 0; // bits 13 to 24 are used
        std::uint8_t valid = 0;
    };
    static constexpr std::size_t kTlbEntries = 48;
    static constexpr std::size_t kVifRegisterWords = 23;
    static constexpr std::size_t kDmaRegisterBlockSize = 280;

    // Consulted first by every read (address, width in bytes, value out) and write (address, width,
    // value); true when the hook served the access.
    using MmioReadHook = std::function<bool(std::uint32_t address, std::uint32_t width, std::uint64_t& value)>;
    using MmioWriteHook = std::function<bool(std::uint32_t address, std::uint32_t width, std::uint64_t value)>;

    PS2Memory();
    ~PS2Memory();
    PS2Memory(const PS2Memory&) = delete;
    PS2Memory& operator=(const PS2Memory&) = delete;

    // Allocates and resets the memories; false after printing the failure.
    bool initialize(std::size_t rdramSize);

    // Physical address, or the offset within the scratchpad for its two windows; throws
    // jxo::GuestMemoryFault (a std::runtime_error) on a TLB miss.
    std::uint32_t translateAddress(std::uint32_t address) const;

    // Guest loads and stores. Unaligned accesses, TLB misses and accesses past the end of an area throw
    // jxo::GuestMemoryFault and touch nothing; unmapped addresses read 0 and drop writes.
    std::uint8_t read8(std::uint32_t address);
    std::uint16_t read16(std::uint32_t address);
    std::uint32_t read32(std::uint32_t address);
    std::uint64_t read64(std::uint32_t address);
    unsigned __int128 read128(std::uint32_t address);
    void write8(std::uint32_t address, std::uint8_t value);
    void write16(std::uint32_t address, std::uint16_t value);
    void write32(std::uint32_t address, std::uint32_t value);
    void write64(std::uint32_t address, std::uint64_t value);
    void write128(std::uint32_t address, unsigned __int128 value);

    // The I/O register file (0x10000000-0x1000FFFF, physical addresses).
    std::uint32_t readIORegister(std::uint32_t address);
    bool writeIORegister(std::uint32_t address, std::uint32_t value);

    std::uint8_t* getRDRAM() const { return m_rdram.get(); }
    std::size_t rdramSize() const { return m_rdramSize; }
    std::uint8_t* getScratchpad() const { return m_scratchpad.get(); }
    std::uint8_t* getGSMemory() const { return m_gsLocalMemory.get(); }
    std::uint64_t* gsPrivilegedRegisters() { return m_gsPrivileged.data(); }
    std::uint8_t* vu1Code() const { return m_vu1Code.get(); }
    std::uint8_t* vu1Data() const { return m_vu1Data.get(); }
    std::uint8_t* vu0Code() const { return m_vu0Code.get(); }
    std::uint8_t* vu0Data() const { return m_vu0Data.get(); }
    std::uint8_t* iopRam() const { return m_iopRam.get(); }
    std::vector<TlbEntry>& tlb() { return m_tlb; }
    const std::vector<TlbEntry>& tlb() const { return m_tlb; }

    // Replaces both owner-stream callables; an empty post callable returns to inline mode.
    void setOwnerStreamV1(OwnerStreamHooksV1 hooks);
    const OwnerStreamHooksV1& ownerStreamHooks() const { return m_ownerStreamHooks; }
    // Owner-stream posts so far, and those whose job reads guest memory (waited for at once).
    std::uint64_t ownerStreamCommands() const { return m_ownerPosts; }
    std::uint64_t ownerStreamSyncCommands() const { return m_ownerSyncPosts; }

    // The arbiter that GIF packets go to; null until the runtime wires it.
    GifArbiter* gifArbiter = nullptr;
    Vu1StartHook vu1StartHook;
    Vu1ContinueHook vu1ContinueHook;
    DmaCompletionHook dmaCompletionHook;

    // Activity counters of the DMA engine, GIF copies and the GS and VIF register writes.
    std::atomic<std::uint64_t> dmaStartCount{0};
    std::atomic<std::uint64_t> gifCopyCount{0};
    std::atomic<std::uint64_t> gsWriteCount{0};
    std::atomic<std::uint64_t> vifWriteCount{0};
    std::unordered_map<std::uint32_t, std::uint32_t> ioRegisters;
    // Whether D_CTRL was written since initialize. A controller never written starts every channel,
    // and a read of D_CTRL stores an entry too, so ioRegisters alone cannot tell.
    bool dmaCtrlWritten = false;
    std::array<std::uint32_t, kVifRegisterWords> vif0Registers{};
    std::array<std::uint32_t, kVifRegisterWords> vif1Registers{};
    // Saved and restored whole by machine snapshots; the live channel registers are in ioRegisters.
    std::array<std::uint8_t, kDmaRegisterBlockSize> dmaRegisterBlock{};
    MmioReadHook mmioReadHook;
    MmioWriteHook mmioWriteHook;

    // ---- DMA engine and GIF packet submission ----

    // One queued DMA transfer of the VIF0, VIF1 or GIF channel.
    struct PendingTransfer {
        struct SourceBlock {
            std::uint64_t payloadOffset = 0;
            std::uint32_t guestAddress = 0;
            std::uint32_t size = 0;
        };
        bool scratchpad = false;
        std::uint32_t madr = 0;
        std::uint32_t qwc = 0;
        // The payload gathered from a source chain; empty for a normal transfer, which reads guest
        // memory when it is worked.
        std::vector<std::uint8_t> data;
        std::uint64_t chainSequence = 0;
        std::vector<SourceBlock> sourceBlocks;
        GifPacketDiagnostic diagnostic;

        std::uint64_t sizeBytes() const { return data.empty() ? std::uint64_t{qwc} * 16 : data.size(); }
    };

    struct MaskedPath3Packet {
        std::vector<std::uint8_t> data;
        GifPacketDiagnostic diagnostic;
    };

    using GifPacketCallback = std::function<void(const std::uint8_t* data, std::uint32_t size)>;

    // One PATH3 chain under pacing: its payload cut into whole GIF packets.
    struct Path3PacedChain {
        std::vector<std::uint8_t> data;
        // Piece boundaries: ascending byte offsets, first 0, last the payload size.
        std::vector<std::uint32_t> bounds;
        std::uint64_t cursor = 0;
        // The first piece that waits for the flush; all ones when none does.
        std::uint64_t barrier = ~std::uint64_t{0};
        GifPacketDiagnostic diagnostic;
        bool hasDiagnostic = false;
    };

    // The PATH3 pacer's state; all zero when disarmed.
    struct Path3Pacer {
        std::vector<Path3PacedChain> chains;
        std::uint64_t chainIndex = 0;
        std::uint64_t totalBytes = 0;
        std::uint64_t sentBytes = 0;
        std::uint64_t vif1Bytes = 0;
        std::uint64_t vif1Progress = 0;
        std::uint64_t otherPathBytes = 0;
        bool armed = false;
        bool pacing = false;
        bool flushing = false;
    };

    // The chain whose payload VIF1 is interpreting, for the traces; all empty for a normal transfer.
    struct CurrentChain {
        const GifPacketDiagnostic* diagnostic = nullptr; // null unless the chain's diagnostic is active
        std::uint64_t chainSequence = 0;
        const std::uint8_t* payloadBase = nullptr;
        std::uint64_t payloadSize = 0;
        const std::vector<PendingTransfer::SourceBlock>* sourceBlocks = nullptr;
    };

    // Starts the channel whose CHCR at address was written with value; the register file calls it for
    // a store with STR set while D_CTRL allows transfers.
    void startDmaTransfer(std::uint32_t address, std::uint32_t value);

    // Works the queued transfers, inline or by one job on the owner stream.
    void processPendingTransfers();
    void flushHeldVif1AtFrameBoundary();
    void flushHeldVif1AtGuestFrameEnd();
    void processVif1Queue(std::vector<PendingTransfer>& queue);
    bool processPendingVif0V1();
    void completePendingTransfersV1(bool gif, bool vif0, bool vif1);
    void ownerPostV1(std::function<void()> job, std::uint64_t bytes, std::uint64_t value, bool readsGuestMemory);

    void submitGifPacket(GifPathId path, const std::uint8_t* data, std::uint32_t size, bool drainNow, bool directHl,
                         std::uint32_t vu1Pc, const GifPacketDiagnostic* diagnostic);
    void flushMaskedPath3Packets(bool drain);
    void ownerGifLoopV1(std::vector<PendingTransfer>& queue);
    // The VIF command interpreters: one contiguous buffer of VIF1 or VIF0 data each call.
    void processVIF1Data(const std::uint8_t* data, std::uint32_t size);
    void processVIF0Data(const std::uint8_t* data, std::uint32_t size);

    // The PATH3 pacer: loads chains from the front of a GIF queue (true when armed), sends what the
    // budget allows at a pacing point, and sends everything left and disarms.
    bool armPath3Pacer(std::vector<PendingTransfer>& queue);
    void pacePath3();
    void flushPath3Pacer();
    const Path3Pacer& path3Pacer() const { return m_pacer; }
    Path3Pacer& path3Pacer() { return m_pacer; }

    // VIF1 MSKPATH3.
    void setPath3Masked(bool masked);
    bool path3Masked() const { return m_path3Masked.load(std::memory_order_relaxed); }
    const std::vector<MaskedPath3Packet>& maskedPath3Queue() const { return m_maskedPath3; }
    // The size of the masked queue, readable from any thread.
    std::size_t maskedPath3Count() const { return m_maskedPath3Count.load(std::memory_order_relaxed); }

    // The published field number: effective VBlank starts so far, without the parity bit.
    static std::uint32_t currentFieldNumber();

    std::vector<PendingTransfer> gifQueue;
    std::vector<PendingTransfer> vif0Queue;
    std::vector<PendingTransfer> vif1Queue;
    std::vector<PendingTransfer> heldVif1Queue;
    // Used only when no arbiter is attached.
    GifPacketCallback gifPacketCallback;

    // VIF1 state beside the register record: quadwords of a PATH2 IMAGE still to forward from the
    // stream, whether they came from DIRECTHL, and the chain being interpreted.
    std::uint32_t imageRemaining = 0;
    bool imageDirectHl = false;
    CurrentChain currentChain;

    // GIF latency state.
    std::uint32_t holdStartField = 0;
    std::uint64_t heldCount = 0;
    bool heldReadsGuestMemory = false;
    bool drainPending = false;

    JxoGsBufferShadow gsBufferShadow;
    std::uint16_t path1DepthZ1 = 0;
    std::uint16_t path1DepthZ2 = 0;
    std::uint8_t path1DepthCount = 0;

private:
    void processPendingTransfersInlineV1();
    void processPendingTransfersStreamV1();
    void ownerFlushHeldV1();
    void captureHeldSource(PendingTransfer& transfer);
    void releaseHeldVif1(const char* reason);
    template <typename Interpret>
    void workVifTransfer(const PendingTransfer& transfer, Interpret&& interpret);
    bool continueVif1Image(const std::uint8_t* data, std::uint32_t size, std::uint32_t& pos);
    template <bool Watched>
    void interpretVif1(const std::uint8_t* data, std::uint32_t size, std::uint32_t pos);
    void sendPath3Runs(std::uint64_t limit);
    void deliverGifPacket(GifPathId path, const std::uint8_t* data, std::uint32_t size, bool directHl,
                          std::uint32_t vu1Pc, const GifPacketDiagnostic* diagnostic);

    Path3Pacer m_pacer;
    // The mask and the masked queue belong to whichever thread works VIF1 and GIF (the GS owner
    // thread in the owner-stream modes); the channel start reads the mask and the queue's size on
    // the guest thread for its traces, hence the atomics.
    std::atomic<bool> m_path3Masked{false};
    std::vector<MaskedPath3Packet> m_maskedPath3;
    std::atomic<std::size_t> m_maskedPath3Count{0};
    // The VIF1 chains numbered for the matrix trace so far.
    std::uint64_t m_tracedVif1Chains = 0;
    std::vector<std::uint32_t> m_completionFifo;
    bool m_dispatchingCompletions = false;

    void releaseBuffers();
    template <typename T>
    T readValue(std::uint32_t address, const char* name);
    template <typename T>
    void writeValue(std::uint32_t address, T value, const char* name);
    void storeVu1(std::uint32_t physical, const void* data, std::uint32_t size, const char* name, bool code);

    std::unique_ptr<std::uint8_t[]> m_rdram;
    std::size_t m_rdramSize = 0;
    std::unique_ptr<std::uint8_t[]> m_scratchpad;
    std::unique_ptr<std::uint8_t[]> m_iopRam;
    std::array<std::uint64_t, kGsRegisterCount> m_gsPrivileged{};
    std::unique_ptr<std::uint8_t[]> m_gsLocalMemory;
    std::unique_ptr<std::uint8_t[]> m_vu1Code;
    std::unique_ptr<std::uint8_t[]> m_vu1Data;
    std::unique_ptr<std::uint8_t[]> m_vu0Code;
    std::unique_ptr<std::uint8_t[]> m_vu0Data;
    std::vector<TlbEntry> m_tlb;
    OwnerStreamHooksV1 m_ownerStreamHooks;
    std::uint64_t m_ownerPosts = 0;
    std::uint64_t m_ownerSyncPosts = 0;
};
