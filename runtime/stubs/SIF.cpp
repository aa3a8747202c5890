// The SIF unit's IOP heap: first-fit blocks in 64-byte steps inside the 5 MiB window, reservations of
// the host sound driver, and the guest routines that allocate and free IOP memory.
#include "runtime/stubs/ps2_iop_heap.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_r5900_context.h"
#include "sound/kspu2_glue.h"

#include <algorithm>
#include <cstring>

namespace ps2_stubs {

std::mutex g_sifCmdStateMutex;
std::mutex g_sifHeapMutex;
std::map<std::uint32_t, std::uint32_t> g_sifHeapAllocations;
std::vector<std::uint8_t> g_sifHeapBytes(kIopHeapSize);

namespace {

void setResult(R5900Context* ctx, std::int32_t value)
{
    ctx->gpr[2].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    ctx->gpr[2].high = 0;
}

std::uint32_t arg(const R5900Context* ctx, int reg) { return static_cast<std::uint32_t>(ctx->gpr[reg].low); }

void emptyHeapLocked()
{
    g_sifHeapAllocations.clear();
    std::fill(g_sifHeapBytes.begin(), g_sifHeapBytes.end(), 0);
}

bool copyInLocked(std::uint32_t address, const std::uint8_t* data, std::uint64_t length)
{
    if (!data || findContainingIopBlockLocked(address, length) == g_sifHeapAllocations.end())
        return false;
    if (length != 0)
        std::memcpy(g_sifHeapBytes.data() + (address - kIopHeapBase), data, static_cast<std::size_t>(length));
    return true;
}

} // namespace

bool inIopHeapWindow(std::uint32_t address) { return ((address & 0xBFF00000u) - kIopHeapBase) < kIopHeapSize; }

std::map<std::uint32_t, std::uint32_t>::const_iterator findContainingIopBlockLocked(std::uint32_t address,
                                                                                   std::uint64_t length)
{
    const auto end = g_sifHeapAllocations.cend();
    auto it = g_sifHeapAllocations.upper_bound(address);
    if (it == g_sifHeapAllocations.cbegin())
        return end;
    --it;
    const std::uint64_t start = it->first;
    const std::uint64_t blockEnd = start + it->second;
    if (address < start || static_cast<std::uint64_t>(address) + length > blockEnd)
        return end;
    return it;
}

std::uint32_t allocateSifHeapBlock(std::uint32_t size)
{
    if (size > kIopHeapSize)
        return 0;
    const std::uint64_t aligned = (static_cast<std::uint64_t>(size) + 63) & ~std::uint64_t{63};
    if (aligned == 0)
        return 0;
    std::lock_guard<std::mutex> lock(g_sifHeapMutex);
    std::uint64_t candidate = kIopHeapBase;
    for (const auto& [start, blockSize] : g_sifHeapAllocations) {
        if (candidate + aligned <= start)
            break;
        candidate = std::max<std::uint64_t>(candidate, static_cast<std::uint64_t>(start) + blockSize);
    }
    if (candidate + aligned > kIopHeapEnd)
        return 0;
    const std::uint32_t address = static_cast<std::uint32_t>(candidate);
    g_sifHeapAllocations.emplace(address, static_cast<std::uint32_t>(aligned));
    std::memset(g_sifHeapBytes.data() + (address - kIopHeapBase), 0, static_cast<std::size_t>(aligned));
    return address;
}

bool freeSifHeapBlock(std::uint32_t address)
{
    std::lock_guard<std::mutex> lock(g_sifHeapMutex);
    const auto it = g_sifHeapAllocations.find(address);
    if (it == g_sifHeapAllocations.end())
        return false;
    std::memset(g_sifHeapBytes.data() + (it->first - kIopHeapBase), 0, it->second);
    g_sifHeapAllocations.erase(it);
    return true;
}

bool writeIopHeapBytes(std::uint32_t address, const std::uint8_t* data, std::uint64_t length)
{
    {
        std::lock_guard<std::mutex> lock(g_sifHeapMutex);
        if (!copyInLocked(address, data, length))
            return false;
    }
    if (g_gate8AudioHooksV1.onIopWrite)
        g_gate8AudioHooksV1.onIopWrite(address, data, length);
    return true;
}

bool gate8WriteIopHeapNoHookV1(std::uint32_t address, const std::uint8_t* data, std::uint64_t length)
{
    std::lock_guard<std::mutex> lock(g_sifHeapMutex);
    return copyInLocked(address, data, length);
}

bool readIopHeapBytes(std::uint32_t address, std::uint8_t* data, std::uint64_t length)
{
    std::lock_guard<std::mutex> lock(g_sifHeapMutex);
    if (!data || findContainingIopBlockLocked(address, length) == g_sifHeapAllocations.end())
        return false;
    if (length != 0)
        std::memcpy(data, g_sifHeapBytes.data() + (address - kIopHeapBase), static_cast<std::size_t>(length));
    return true;
}

bool gate8ReserveIopHeapV1(std::uint32_t address, std::uint32_t size)
{
    // Sums in 64 bits: a size that wraps in 32 bits would otherwise enter a block past the window.
    const std::uint64_t end = static_cast<std::uint64_t>(address) + size;
    if (address < kIopHeapBase || size == 0 || end > kIopHeapEnd)
        return false;
    std::lock_guard<std::mutex> lock(g_sifHeapMutex);
    for (const auto& [start, blockSize] : g_sifHeapAllocations)
        if (start < end && address < static_cast<std::uint64_t>(start) + blockSize)
            return false;
    g_sifHeapAllocations.emplace(address, size);
    return true;
}

void resetSifState()
{
    std::lock_guard<std::mutex> commands(g_sifCmdStateMutex);
    std::lock_guard<std::mutex> heap(g_sifHeapMutex);
    emptyHeapLocked();
}

void sceSifInitIopHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    {
        std::lock_guard<std::mutex> lock(g_sifHeapMutex);
        emptyHeapLocked();
    }
    setResult(ctx, 0);
}

void sceSifAllocIopHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    setResult(ctx, static_cast<std::int32_t>(allocateSifHeapBlock(arg(ctx, 4))));
}

void sceSifAllocSysMemory(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    setResult(ctx, static_cast<std::int32_t>(allocateSifHeapBlock(arg(ctx, 5))));
}

void sceSifFreeIopHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    setResult(ctx, freeSifHeapBlock(arg(ctx, 4)) ? 0 : -1);
}

void sceSifFreeSysMemory(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    setResult(ctx, freeSifHeapBlock(arg(ctx, 4)) ? 0 : -1);
}

void sceSifLoadIopHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }

} // namespace ps2_stubs
