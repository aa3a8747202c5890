// The guest heap that host routines allocate guest memory from, and the watermarks of the async
// callback stacks that the kernel carves from the top megabyte of RDRAM.
#include "ps2_runtime.h"
#include "runtime/ps2_guest_heap.h"
#include "runtime/machine/ps2_address_map.h"

#include <algorithm>
#include <cstring>

namespace {

using ps2_map::kRdramMask;
constexpr std::uint32_t kRdramEnd = ps2_map::kRdramSize;
using ps2_map::kHeapCeiling;
// Start used when no other base is known: ensureGuestHeapLocked takes it when the masked default
// base is zero, configureGuestHeap when the requested base and the default are both zero.
constexpr std::uint32_t kFallbackBase = 0x100000;
// The largest size alignUp16 can round without wrapping: 0xFFFFFFF0 stays as it is, while
// 0xFFFFFFF1 + 15 overflows 32 bits and would round to 0.
constexpr std::uint32_t kLargestRequest = 0xFFFFFFF0;

std::uint32_t alignUp16(std::uint32_t value) { return (value + 15u) & ~15u; }

// Zero, values that are not a power of two, and values below 16 become 16, so 24 gives 16 and 64
// stays 64. The allocator's mask arithmetic depends on a power of two.
std::uint32_t normaliseAlignment(std::uint32_t alignment)
{
    const bool powerOfTwo = alignment != 0 && (alignment & (alignment - 1)) == 0;
    return powerOfTwo && alignment > 16 ? alignment : 16;
}

// Merges every run of adjacent free blocks into one.
void coalesce(std::vector<PS2Runtime::GuestHeapBlock>& blocks)
{
    // Relies on the list being in address order. After a merge the index stays put, so the grown
    // block is compared with its new neighbour: free blocks of 0x20, 0x40 and 0x10 bytes lying end
    // to end collapse into one of 0x70.
    std::size_t i = 1;
    while (i < blocks.size()) {
        PS2Runtime::GuestHeapBlock& previous = blocks[i - 1];
        const PS2Runtime::GuestHeapBlock& block = blocks[i];
        if (previous.free && block.free && previous.address + previous.size == block.address) {
            previous.size += block.size;
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// Matches a used block by its exact start address; a pointer into the middle of a block finds
// nothing and yields end().
std::vector<PS2Runtime::GuestHeapBlock>::iterator findUsedBlock(std::vector<PS2Runtime::GuestHeapBlock>& blocks,
                                                                std::uint32_t address)
{
    return std::find_if(blocks.begin(), blocks.end(), [address](const PS2Runtime::GuestHeapBlock& block) {
        return !block.free && block.address == address;
    });
}

} // namespace

// While the guest has not set the heap up, the first heap call builds it from the default base (which
// the executable loader moves past the loaded image).
void PS2Runtime::ensureGuestHeapLocked()
{
    // The caller must hold heapMutex. Once the flag is set, by this method or by
    // configureGuestHeap, the existing layout is kept.
    if (heapConfigured)
        return;
    heapBlocks.clear();
    const std::uint32_t wanted = heapDefaultBase & kRdramMask;
    // With less than 16 bytes below the ceiling, the heap stays without blocks and its bounds read
    // zero. It still counts as configured, so later requests fail with 0 instead of building it
    // again.
    if (wanted > kHeapCeiling - 16) {
        heapBase = heapTop = heapLimit = 0;
    } else {
        heapBase = wanted == 0 ? kFallbackBase : alignUp16(std::min(wanted, kHeapCeiling));
        heapBlocks.push_back({heapBase, kHeapCeiling - heapBase, true});
        heapTop = heapBase;
        heapLimit = kHeapCeiling;
    }
    heapConfigured = true;
}

// First fit over the address-ordered list, with heapMutex already held by the caller. The chosen
// free block is split into up to three pieces. With a free block at 0x100010 of 0x100 bytes, a
// request for 20 bytes aligned to 64 leaves 0x30 free bytes in front, uses 0x20 at 0x100040 and
// leaves 0xB0 free from 0x100060. Returns 0 when nothing fits.
std::uint32_t PS2Runtime::allocateGuestBlockLocked(std::uint32_t size, std::uint32_t alignment)
{
    if (size == 0 || size > kLargestRequest)
        return 0;
    // Alignment and size are widened to 64 bits so that the sums below cannot wrap past the end of
    // a block and appear to fit.
    const std::uint64_t align = normaliseAlignment(alignment);
    const std::uint64_t rounded = alignUp16(size);
    for (std::size_t i = 0; i < heapBlocks.size(); ++i) {
        // A copy, because the erase and insert below invalidate references into the vector.
        const GuestHeapBlock block = heapBlocks[i];
        if (!block.free)
            continue;
        std::uint64_t start = (static_cast<std::uint64_t>(block.address) + align - 1) & ~(align - 1);
        // An address still held from before the last configureGuestHeap is never handed out again
        // until that holder gives it back, so a stale free cannot release a live block.
        while (!staleHeapAddresses.empty() && start <= 0xFFFFFFFFu
               && staleHeapAddresses.count(static_cast<std::uint32_t>(start)) != 0)
            start += align;
        if (start > 0xFFFFFFFFu)
            continue;
        const std::uint64_t end = static_cast<std::uint64_t>(block.address) + block.size;
        if (start + rounded > end)
            continue;
        std::vector<GuestHeapBlock> pieces;
        if (start > block.address)
            pieces.push_back({block.address, static_cast<std::uint32_t>(start - block.address), true});
        pieces.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(rounded), false});
        if (start + rounded < end)
            pieces.push_back(
                {static_cast<std::uint32_t>(start + rounded), static_cast<std::uint32_t>(end - start - rounded), true});
        // The pieces take the old block's position, which keeps the list in the address order that
        // coalesce and guestRealloc's look at the next block rely on.
        heapBlocks.erase(heapBlocks.begin() + static_cast<std::ptrdiff_t>(i));
        heapBlocks.insert(heapBlocks.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin(), pieces.end());
        // A high-water mark: freeing or shrinking does not lower it; it goes back to the base when
        // the heap is set up again.
        heapTop = std::max<std::uint32_t>(heapTop, static_cast<std::uint32_t>(start + rounded));
        return static_cast<std::uint32_t>(start);
    }
    return 0;
}

// Takes the lock and leaves the work to the Locked methods. heapMutex is not recursive, so code
// that already holds it must call those directly.
std::uint32_t PS2Runtime::guestMalloc(std::uint32_t size, std::uint32_t alignment)
{
    std::lock_guard<std::mutex> lock(heapMutex);
    ensureGuestHeapLocked();
    return allocateGuestBlockLocked(size, alignment);
}

void PS2Runtime::guestFree(std::uint32_t address)
{
    if (address == 0)
        return;
    std::lock_guard<std::mutex> lock(heapMutex);
    ensureGuestHeapLocked();
    // Drops the address bits outside RDRAM, so an address that differs from the block's in those
    // bits alone still finds it.
    const std::uint32_t physical = address & kRdramMask;
    // Checked before the live list: a block from an earlier layout has no record there, and giving
    // it back just makes its address available to the allocator again.
    if (staleHeapAddresses.erase(physical) != 0)
        return;
    const auto block = findUsedBlock(heapBlocks, physical);
    // An unknown address, or one freed twice, changes nothing.
    if (block == heapBlocks.end())
        return;
    block->free = true;
    coalesce(heapBlocks);
}

// Tries to resize in place, by shrinking or by growing into a free neighbour, before it moves the
// block. The alignment argument matters only for a null address or when the block moves.
std::uint32_t PS2Runtime::guestRealloc(std::uint32_t address, std::uint32_t size, std::uint32_t alignment)
{
    // This case and the zero size are handed on before the lock is taken, since guestMalloc and
    // guestFree lock heapMutex themselves.
    if (address == 0)
        return guestMalloc(size, alignment);
    if (size == 0) {
        guestFree(address);
        return 0;
    }
    if (size > kLargestRequest)
        return 0;

    std::lock_guard<std::mutex> lock(heapMutex);
    ensureGuestHeapLocked();
    const std::uint32_t physical = address & kRdramMask;
    if (staleHeapAddresses.erase(physical) != 0)
        return 0;
    auto block = findUsedBlock(heapBlocks, physical);
    if (block == heapBlocks.end())
        return 0;
    const std::uint32_t current = block->address;
    const std::uint32_t held = block->size;
    const std::uint32_t wanted = alignUp16(size);
    if (wanted == held)
        return current;

    // The tail becomes a free block and merges with a free one behind it: shrinking 0x40 bytes to
    // 0x12 keeps 0x20 and frees 0x20. The size is written before the insert, which may invalidate
    // the iterator.
    if (wanted < held) {
        block->size = wanted;
        heapBlocks.insert(block + 1, GuestHeapBlock{current + wanted, held - wanted, true});
        coalesce(heapBlocks);
        return current;
    }

    const auto next = block + 1;
    if (next != heapBlocks.end() && next->free && next->address == current + held
        && static_cast<std::uint64_t>(held) + next->size >= wanted) {
        // Positive, because equal and smaller sizes have already returned. Growing 0x20 to 0x50
        // takes 0x30 from the neighbour; one of exactly that size is erased, so no block of zero
        // bytes remains in the list.
        const std::uint32_t taken = wanted - held;
        block->size = wanted;
        if (next->size == taken) {
            heapBlocks.erase(next);
        } else {
            next->address += taken;
            next->size -= taken;
        }
        heapTop = std::max(heapTop, current + wanted);
        return current;
    }

    // The old block stays marked as used during this call, so the new one cannot overlap it, and
    // on failure the guest keeps its data where it was.
    const std::uint32_t moved = allocateGuestBlockLocked(size, alignment);
    if (moved == 0)
        return 0;
    const std::uint32_t copied = std::min(size, held);
    std::uint8_t* const rdram = memory.getRDRAM();
    // Both ranges must lie inside RDRAM. The old block is released further down, after its bytes
    // have been copied.
    if (rdram && static_cast<std::uint64_t>(current) + copied <= kRdramEnd
        && static_cast<std::uint64_t>(moved) + copied <= kRdramEnd)
        std::memmove(rdram + moved, rdram + current, copied);
    // The allocation may have shifted the list, so the old block is found again.
    block = findUsedBlock(heapBlocks, current);
    block->free = true;
    coalesce(heapBlocks);
    return moved;
}

// Replaces the whole layout. The base is masked, capped at the ceiling and rounded up to 16, so
// 0x200005 becomes 0x200010; a result of zero selects the previous default. A limit that is zero,
// above the ceiling or not above the start is replaced by the ceiling.
void PS2Runtime::configureGuestHeap(std::uint32_t base, std::uint32_t limit)
{
    std::lock_guard<std::mutex> lock(heapMutex);
    std::uint32_t start = alignUp16(std::min(base & kRdramMask, kHeapCeiling));
    if (start == 0)
        start = heapDefaultBase != 0 ? heapDefaultBase : kFallbackBase;
    heapDefaultBase = start;
    std::uint32_t end = (limit == 0 || limit > kHeapCeiling) ? kHeapCeiling : limit;
    if (end <= start)
        end = kHeapCeiling;

    // Must run before the list is cleared: the addresses still held by the guest are remembered
    // here, for allocateGuestBlockLocked to skip and guestFree to recognise.
    for (const GuestHeapBlock& block : heapBlocks)
        if (!block.free)
            staleHeapAddresses.insert(block.address);
    heapBlocks.clear();
    if (end > start) {
        heapBlocks.push_back({start, end - start, true});
        heapBase = heapTop = start;
        heapLimit = end;
    } else {
        heapBase = heapTop = heapLimit = 0;
    }
    heapConfigured = true;
}

// Before setup this and the two getters below report the default base, so the heap appears to have
// no extent. Asking does not build it.
std::uint32_t PS2Runtime::guestHeapBase()
{
    std::lock_guard<std::mutex> lock(heapMutex);
    return heapConfigured ? heapBase : heapDefaultBase;
}

std::uint32_t PS2Runtime::guestHeapTop()
{
    std::lock_guard<std::mutex> lock(heapMutex);
    return heapConfigured ? heapTop : heapDefaultBase;
}

std::uint32_t PS2Runtime::guestHeapLimit()
{
    std::lock_guard<std::mutex> lock(heapMutex);
    return heapConfigured ? heapLimit : heapDefaultBase;
}

// Reports a top that keeps clear of the recorded main stack. If that stack overlaps the range from
// floor to top, the top drops to the stack's base rounded down to 16, but not below the floor. The
// stored upperHeapTop is left unchanged.
PS2Runtime::AsyncCallbackStackWatermarks PS2Runtime::asyncCallbackStackWatermarks() const
{
    std::lock_guard<std::mutex> lock(upperHeapMutex);
    std::uint32_t top = upperHeapTop;
    if (mainStackRecorded && upperHeapFloor < mainStackEnd && mainStackBase < top)
        top = std::max(mainStackBase & ~15u, upperHeapFloor);
    return {top, upperHeapFloor};
}

bool PS2Runtime::restoreAsyncCallbackStackWatermarks(AsyncCallbackStackWatermarks watermarks)
{
    if ((watermarks.top & 15u) != 0 || (watermarks.floor & 15u) != 0)
        return false;
    std::lock_guard<std::mutex> lock(upperHeapMutex);
    // The floor has to match the current one, and the top may stay or move down but not rise. A
    // rejected pair changes nothing.
    if (watermarks.top < watermarks.floor || watermarks.floor != upperHeapFloor || watermarks.top > upperHeapTop)
        return false;
    upperHeapTop = watermarks.top;
    return true;
}
