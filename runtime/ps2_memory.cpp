/*
 * Creates, resets and frees the guest memories as one set: initialize drops whatever is held
 * before it allocates zeroed blocks, and a failed allocation drops them all again, so afterwards
 * the buffers are either all present or all null.
 */
#include "ps2_memory.h"

#include "ps2_scheduler.h"

#include <cstdio>
#include <exception>

std::atomic<std::uint32_t> g_jxoVuCodeGen[2] = {0, 0};

std::uint8_t*& ps2ScratchpadHostPtrStorage()
{
    static std::uint8_t* pointer = nullptr;
    return pointer;
}

namespace {

std::unique_ptr<std::uint8_t[]> zeroed(std::size_t size) { return std::make_unique<std::uint8_t[]>(size); }

} // namespace

PS2Memory::PS2Memory() = default;

PS2Memory::~PS2Memory() { releaseBuffers(); }

void PS2Memory::releaseBuffers()
{
    m_rdram.reset();
    m_rdramSize = 0;
    m_scratchpad.reset();
    m_iopRam.reset();
    m_gsLocalMemory.reset();
    m_vu1Code.reset();
    m_vu1Data.reset();
    m_vu0Code.reset();
    m_vu0Data.reset();
    // The process-wide pointer would otherwise still name the freed scratchpad; the release of any
    // instance nulls it.
    ps2ScratchpadHostPtrStorage() = nullptr;
}

bool PS2Memory::initialize(std::size_t rdramSize)
{
    try {
        releaseBuffers();
        m_rdram = zeroed(rdramSize);
        m_rdramSize = rdramSize;
        m_scratchpad = zeroed(kScratchpadSize);
        ps2ScratchpadHostPtrStorage() = m_scratchpad.get();
        m_iopRam = zeroed(kIopRamSize);
        m_gsPrivileged.fill(0);
        jxo::guest_time::quiet_generation.fetch_add(1);
        // A 640 x 448 PSMCT32 display at 0,0 on both circuits.
        m_gsPrivileged[DISPFB1] = m_gsPrivileged[DISPFB2] = 0x1400;
        // 0x1400 puts 10 in the width field at bit 9, in units of 64 pixels, which gives 640; the
        // upper half here holds 639 and 447, each size less one.
        m_gsPrivileged[DISPLAY1] = m_gsPrivileged[DISPLAY2] = 0x001BF27F00000000ull;
        m_gsLocalMemory = zeroed(kGsLocalMemorySize);
        m_vu1Code = zeroed(kVu1MemorySize);
        m_vu1Data = zeroed(kVu1MemorySize);
        m_vu0Code = zeroed(kVu0MemorySize);
        m_vu0Data = zeroed(kVu0MemorySize);
        // Both micro memories have just been replaced, so a code generation remembered from before
        // must no longer match.
        g_jxoVuCodeGen[0].fetch_add(1);
        g_jxoVuCodeGen[1].fetch_add(1);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error initializing PS2 memory: %s\n", e.what());
        releaseBuffers();
        return false;
    }
}

void PS2Memory::setOwnerStreamV1(OwnerStreamHooksV1 hooks) { m_ownerStreamHooks = std::move(hooks); }
