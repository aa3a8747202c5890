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

class GifArbiter;

// The one process-wide host pointer of the scratchpad.
std::uint8_t*& ps2ScratchpadHostPtrStorage();

// The two VU code generations: 0 for VU0 micro memory, 1 for VU1 micro memory.
extern std::atomic<std::uint32_t> g_jxoVuCodeGen[2];

class PS2Memory {
public:
    static constexpr std::uint32_t kScratchpadSize = 0x4000;
    static constexpr std::uint32_t kIopRamSize = 0x200000;
    static constexpr std::uint32_t kGsLocalMemorySize = 0x400000;
    static constexpr std::uint32_t kVu1MemorySize = 0x4000;
    static constexpr std::uint32_t kVu0MemorySize = 0x1000;
    // Indices of the GS privileged-register images.
    enum GsRegister : std::size_t {
        PMODE, SMODE1, SMODE2, SRFSH, SYNCH1, SYNCH2, SYNCV, DISPFB1, DISPLAY1, DISPFB2, DISPLAY2,
        EXTBUF, EXTDATA, EXTWRITE, BGCOLOR, CSR, IMR, BUSDIR, SIGLBLID, kGsRegisterCount
    };

    struct OwnerStreamHooksV1 {
        std::function<void(std::function<void()> job, std::uint64_t bytes, std::uint64_t value, bool readsGuestMemory)> post;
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
    // std::runtime_error on a TLB miss.
    std::uint32_t translateAddress(std::uint32_t address) const;

    // Guest loads and stores. Unaligned accesses, TLB misses and accesses past the end of an area throw
    // std::runtime_error and touch nothing; unmapped addresses read 0 and drop writes.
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
    std::array<std::uint32_t, kVifRegisterWords> vif0Registers{};
    std::array<std::uint32_t, kVifRegisterWords> vif1Registers{};
    // Saved and restored whole by machine snapshots; the live channel registers are in ioRegisters.
    std::array<std::uint8_t, kDmaRegisterBlockSize> dmaRegisterBlock{};
    MmioReadHook mmioReadHook;
    MmioWriteHook mmioWriteHook;

private:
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
