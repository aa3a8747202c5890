// Guest memory and the EE hardware as translated code and host routines see them: RDRAM, scratchpad,
// VU memories, the GS privileged registers and local memory, and the hooks through which DMA and VIF
// reach the GIF arbiter, VU1 and the kernel's DMAC handlers. Only storage and wiring so far; the
// address map, register file, DMA engine and VIF interpreters come with guest memory itself.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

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

    PS2Memory();
    ~PS2Memory();
    PS2Memory(const PS2Memory&) = delete;
    PS2Memory& operator=(const PS2Memory&) = delete;

    // Allocates and resets the memories; false after printing the failure.
    bool initialize(std::size_t rdramSize);

    std::uint8_t* getRDRAM() const { return m_rdram.get(); }
    std::size_t rdramSize() const { return m_rdramSize; }
    std::uint8_t* getScratchpad() const { return m_scratchpad.get(); }
    std::uint8_t* getGSMemory() const { return m_gsLocalMemory.get(); }
    std::uint64_t* gsPrivilegedRegisters() { return m_gsPrivileged.data(); }
    std::uint8_t* vu1Code() const { return m_vu1Code.get(); }
    std::uint8_t* vu1Data() const { return m_vu1Data.get(); }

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

private:
    void releaseBuffers();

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
    OwnerStreamHooksV1 m_ownerStreamHooks;
    std::uint64_t m_ownerPosts = 0;
    std::uint64_t m_ownerSyncPosts = 0;
};
