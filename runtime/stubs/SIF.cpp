// The SIF unit: the IOP heap (first-fit blocks in 64-byte steps inside the 5 MiB window, reservations
// of the host sound driver, the guest routines that allocate and free IOP memory), SIF DMA as an
// immediate copy between guest memory and that heap, the SIF registers, recorded command handlers, and
// the SDK's RPC and loading entry points, which forward to the kernel's services.
#include "runtime/stubs/ps2_iop_heap.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/machine/ps2_address_map.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/ps2_r5900_context.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "sound/kspu2_glue.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

namespace ps2_stubs {

// Guards the registers, command handlers, command buffers and register log counts. Code that needs
// both this mutex and g_sifHeapMutex takes this one first, as resetSifState does, since the
// opposite order could deadlock. Neither mutex is recursive, and functions ending in Locked expect
// the caller to hold the one that guards their data.
std::mutex g_sifCmdStateMutex;
std::mutex g_sifHeapMutex;
// Maps the start address of each block to its length in bytes. Blocks never overlap, and the
// address order is what the first-fit walk and the containment lookup rely on. Allocations and
// reservations share this map and are not told apart.
std::map<std::uint32_t, std::uint32_t> g_sifHeapAllocations;
// Backing bytes for the whole window; the byte for an IOP address sits at index address -
// kIopHeapBase.
std::vector<std::uint8_t> g_sifHeapBytes(kIopHeapSize);

namespace {

void setResult(R5900Context* ctx, std::int32_t value)
{
    // The result goes to $v0 sign-extended to 64 bits, as the R5900 holds 32-bit values: -1
    // becomes 0xFFFFFFFFFFFFFFFF, and an address with bit 31 set gets ones in its upper half.
    ctx->gpr[2].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    ctx->gpr[2].high = 0;
}

// Register numbers, not argument positions: 4 to 7 are $a0 to $a3, and 8 and 9 carry the fifth and
// sixth arguments. The upper bits of the register are dropped.
std::uint32_t arg(const R5900Context* ctx, int reg) { return static_cast<std::uint32_t>(ctx->gpr[reg].low); }

// Needs g_sifHeapMutex held. Reservations vanish together with the allocations, so whoever
// reserved a range has to reserve it again.
void emptyHeapLocked()
{
    g_sifHeapAllocations.clear();
    std::fill(g_sifHeapBytes.begin(), g_sifHeapBytes.end(), 0);
}

bool copyInLocked(std::uint32_t address, const std::uint8_t* data, std::uint64_t length)
{
    // The range has to lie whole in one block; a range running from one block into its neighbour
    // is refused even if both are allocated. Nothing is written on failure.
    if (!data || findContainingIopBlockLocked(address, length) == g_sifHeapAllocations.end())
        return false;
    if (length != 0)
        std::memcpy(g_sifHeapBytes.data() + (address - kIopHeapBase), data, static_cast<std::size_t>(length));
    return true;
}

} // namespace

// The mask drops bit 30, so an aliased address gives the same answer as the plain one, and drops
// the low 20 bits, so the test works in 1 MiB steps. An address below the base wraps to a huge
// unsigned value and fails the comparison. True says nothing about whether a block is allocated
// there.
bool inIopHeapWindow(std::uint32_t address) { return ((address & 0xBFF00000u) - kIopHeapBase) < kIopHeapSize; }

// Needs g_sifHeapMutex held, and the returned iterator is good only while it stays held. The
// address must come without the bit-30 alias, because the keys have none.
std::map<std::uint32_t, std::uint32_t>::const_iterator findContainingIopBlockLocked(std::uint32_t address,
                                                                                    std::uint64_t length)
{
    const auto end = g_sifHeapAllocations.cend();
    // upper_bound finds the first block that starts after the address, so the one before it is the
    // only block that can contain it. With a 64-byte block at B, address B+32 with length 32 ends
    // at B+64 and fits; length 33 does not.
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

// Returns the address of a zeroed block, or 0 when the size is zero, exceeds the window or fits in
// no gap.
std::uint32_t allocateSifHeapBlock(std::uint32_t size)
{
    if (size > kIopHeapSize)
        return 0;
    // Rounds up to the next multiple of 64: 100 becomes 163 with the low six bits cleared, which
    // is 128. Zero stays zero and is refused below.
    const std::uint64_t aligned = (static_cast<std::uint64_t>(size) + 63) & ~std::uint64_t{63};
    if (aligned == 0)
        return 0;
    std::lock_guard<std::mutex> lock(g_sifHeapMutex);
    // Walks the blocks in address order, keeping candidate at the end of the blocks passed so far.
    // With 64-byte blocks at B and B+192 and a request of 128, candidate moves from B to B+64;
    // B+64+128 reaches exactly B+192, so the gap is taken.
    std::uint64_t candidate = kIopHeapBase;
    for (const auto& [start, blockSize] : g_sifHeapAllocations) {
        if (candidate + aligned <= start)
            break;
        candidate = std::max<std::uint64_t>(candidate, static_cast<std::uint64_t>(start) + blockSize);
    }
    // The loop also ends when no gap was found, leaving candidate behind the last block, so the
    // end of the window still has to be checked.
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
    // Only the exact start of a block frees it. An address inside a block, or one already freed,
    // returns false and changes nothing.
    const auto it = g_sifHeapAllocations.find(address);
    if (it == g_sifHeapAllocations.end())
        return false;
    std::memset(g_sifHeapBytes.data() + (it->first - kIopHeapBase), 0, it->second);
    g_sifHeapAllocations.erase(it);
    return true;
}

// Writes into an allocated block and then tells the audio hook, if one is installed. A refused
// write never reaches the hook.
bool writeIopHeapBytes(std::uint32_t address, const std::uint8_t* data, std::uint64_t length)
{
    {
        std::lock_guard<std::mutex> lock(g_sifHeapMutex);
        if (!copyInLocked(address, data, length))
            return false;
    }
    // The hook runs after the lock is released, so it can call the heap functions itself; under
    // the lock such a call would deadlock on the non-recursive mutex.
    if (g_gate8AudioHooksV1.onIopWrite)
        g_gate8AudioHooksV1.onIopWrite(address, data, length);
    return true;
}

// The same checked write without the hook, for writes that must not be announced, such as one made
// from within the hook, which would otherwise call itself again.
bool gate8WriteIopHeapNoHookV1(std::uint32_t address, const std::uint8_t* data, std::uint64_t length)
{
    std::lock_guard<std::mutex> lock(g_sifHeapMutex);
    return copyInLocked(address, data, length);
}

bool readIopHeapBytes(std::uint32_t address, std::uint8_t* data, std::uint64_t length)
{
    std::lock_guard<std::mutex> lock(g_sifHeapMutex);
    // On failure the output buffer is left as it was, so callers have to look at the result before
    // using it.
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
    // Compares half-open ranges, so touching blocks are fine: next to a 64-byte block at B, a
    // reservation at B+64 is accepted and one at B+63 is refused.
    for (const auto& [start, blockSize] : g_sifHeapAllocations)
        if (start < end && address < static_cast<std::uint64_t>(start) + blockSize)
            return false;
    // Records the exact size without rounding, and unlike allocateSifHeapBlock leaves the bytes
    // unchanged.
    g_sifHeapAllocations.emplace(address, size);
    return true;
}

void resetSifState()
{
    // Both locks are held until the end, so no other thread sees fresh registers beside an old
    // heap. The DMA id sequence and the failure line counts carry on.
    std::lock_guard<std::mutex> commands(g_sifCmdStateMutex);
    seedDefaultSifRegsLocked();
    std::lock_guard<std::mutex> heap(g_sifHeapMutex);
    emptyHeapLocked();
}

// Every block handed out before this call becomes invalid, and the bytes are zeroed.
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
    // The size is the second argument here, unlike in sceSifAllocIopHeap, which takes it from the
    // first.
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

// ---- SIF commands, registers and DMA ----

namespace ps2_stubs {

// A register missing from the map reads as 0. The Sregs have their own map, so equal numbers in
// the two do not collide.
std::unordered_map<std::uint32_t, std::uint32_t> g_sifRegs;
std::unordered_map<std::uint32_t, std::uint32_t> g_sifSregs;
// Command id to guest handler address. sceSifSendCmd copies its payload without consulting this
// map.
std::unordered_map<std::uint32_t, std::uint32_t> g_sifCmdHandlers;
std::uint32_t g_sifCmdBuffer = 0;
std::uint32_t g_sifSysCmdBuffer = 0;

namespace {

// Upper limit for one transfer, which also bounds the temporary buffer that copySifRange allocates
// from a guest-supplied size.
constexpr std::uint32_t kSifMaxSize = ps2_map::kRdramSize;
// Compared with <= before the count is raised, so counts 0 to 127 pass and 128 lines are printed.
constexpr std::uint32_t kRegisterLogLimit = 127;

// Guarded by g_sifCmdStateMutex; the seeding restarts them.
std::uint32_t s_getRegLines = 0;
std::uint32_t s_setRegLines = 0;

std::atomic<std::uint32_t> s_setDmaFailureLines{0};
std::atomic<std::uint32_t> s_oversizedLines{0};
std::atomic<std::uint32_t> s_otherDataFailureLines{0};

std::mutex s_dmaIdMutex;
// 0 means that no id was given yet. It has its own mutex, so handing out ids does not wait for
// register or heap work.
std::uint32_t s_dmaNextId = 0;

// fetch_add returns the count before the increment, so values 0 to 31 pass and each counter allows
// 32 lines.
bool printLine(std::atomic<std::uint32_t>& counter) { return counter.fetch_add(1) < 32; }

// The default registers exist from program start.
const bool s_seededAtStart = [] {
    // The mutex, the maps and the counts are defined further up in this file and are therefore
    // initialised before this runs. Moved above them, the seeding would touch objects not yet
    // constructed.
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    seedDefaultSifRegsLocked();
    return true;
}();

// Guest bytes that follow one another in host memory: within RDRAM without the bit-30 alias, or the
// scratchpad while it exists. The three areas are apart, so a range is addressable exactly when it
// lies whole in one of them.
bool addressable(std::uint32_t address, std::uint32_t size)
{
    // The end is computed in 64 bits so that it cannot wrap. Address 0x3FFFFFF0 with size 0x20
    // ends at 0x40000010, past the first area, and is refused although its start is valid.
    const std::uint64_t end = static_cast<std::uint64_t>(address) + size;
    const auto inside = [&](std::uint64_t begin, std::uint64_t limit) { return address >= begin && end <= limit; };
    if (inside(ps2_map::kScratchpadBase, ps2_map::kScratchpadBase + ps2_map::kScratchpadSize))
        return ps2ScratchpadHostPtrStorage() != nullptr;
    return inside(0, 0x40000000u) || inside(0x80000000u, 0xC0000000u);
}

bool inHeapBlock(std::uint32_t address, std::uint32_t size)
{
    // Takes the heap lock, so it must not be called with that lock held. The answer can be out of
    // date once the lock is released, which is why the copy itself checks the block again.
    std::lock_guard<std::mutex> lock(g_sifHeapMutex);
    return findContainingIopBlockLocked(address & 0xBFFFFFFFu, size) != g_sifHeapAllocations.end();
}

// Copies between host bytes and addressable guest memory, chunk by chunk through the guest mapping.
void readGuest(std::uint8_t* rdram, std::uint32_t address, std::uint8_t* out, std::uint32_t size)
{
    while (size != 0) {
        // guestRoom limits the chunk to the bytes that follow one another in host memory, and the
        // host pointer is looked up anew for each chunk. The range must have passed addressable
        // first.
        const std::uint32_t chunk = std::min(size, guestRoom(rdram, address));
        std::memcpy(out, getMemPtr(rdram, address), chunk);
        out += chunk;
        address += chunk;
        size -= chunk;
    }
}
void writeGuest(std::uint8_t* rdram, std::uint32_t address, const std::uint8_t* in, std::uint32_t size)
{
    while (size != 0) {
        const std::uint32_t chunk = std::min(size, guestRoom(rdram, address));
        std::memcpy(getMemPtr(rdram, address), in, chunk);
        in += chunk;
        address += chunk;
        size -= chunk;
    }
}

bool loggedRegister(std::uint32_t reg)
{
    return reg == 2 || reg == kSifRegBootStatus || reg == kSifRegMainAddr || reg == kSifRegSubAddr
           || reg == kSifRegMsCom;
}

std::uint32_t callerPc(const R5900Context* ctx) { return ctx ? ctx->pc : 0; }
std::uint32_t callerRa(const R5900Context* ctx) { return ctx ? static_cast<std::uint32_t>(ctx->gpr[31].low) : 0; }

std::string hexText(std::uint32_t value)
{
    // Eight hex digits and the terminator need nine characters, so a 32-bit value always fits.
    char text[12];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

} // namespace

// Needs g_sifCmdStateMutex held. Everything that mutex guards returns to its start state,
// including handlers and command buffers, so guest settings do not survive a reset or
// sceSifExitCmd.
void seedDefaultSifRegsLocked()
{
    g_sifRegs.clear();
    g_sifSregs.clear();
    g_sifCmdHandlers.clear();
    g_sifCmdBuffer = 0;
    g_sifSysCmdBuffer = 0;
    s_getRegLines = 0;
    s_setRegLines = 0;
    g_sifRegs[kSifRegBootStatus] = 0x20000;
    g_sifRegs[kSifRegMainAddr] = 0;
    g_sifRegs[kSifRegSubAddr] = 0;
    g_sifRegs[kSifRegMsCom] = 0;
}

// Tests a transfer without moving anything, which lets sceSifSetDma check a whole list first. The
// two flags say which side is IOP heap; that side needs an allocated block, the other needs
// addressable guest memory.
bool canCopySifRange(std::uint8_t* rdram, std::uint32_t destination, std::uint32_t source, std::uint32_t size,
                     bool sourceInHeap, bool destinationInHeap)
{
    if (!rdram || size > kSifMaxSize || static_cast<std::uint64_t>(source) + size > 0x100000000ull
        || static_cast<std::uint64_t>(destination) + size > 0x100000000ull)
        return false;
    if (sourceInHeap && !inHeapBlock(source, size))
        return false;
    if (destinationInHeap && !inHeapBlock(destination, size))
        return false;
    // An empty transfer skips the guest address test, but the heap tests above still apply to it.
    if (size == 0)
        return true;
    return (sourceInHeap || addressable(source, size)) && (destinationInHeap || addressable(destination, size));
}

bool copySifRange(std::uint8_t* rdram, std::uint32_t destination, std::uint32_t source, std::uint32_t size,
                  bool sourceInHeap, bool destinationInHeap)
{
    if (!canCopySifRange(rdram, destination, source, size, sourceInHeap, destinationInHeap))
        return false;
    if (size == 0)
        return true;
    // The whole source is read before the first byte is written, so overlapping ranges copy
    // correctly. It also means the heap lock is not held while guest memory is accessed.
    std::vector<std::uint8_t> buffer(size, 0);
    if (sourceInHeap) {
        if (!readIopHeapBytes(source & 0xBFFFFFFFu, buffer.data(), size))
            return false;
    } else {
        readGuest(rdram, source, buffer.data(), size);
    }
    // This path goes through the hooked write, so audio code hears of each transfer into the heap.
    // A block freed since the check makes the write return false.
    if (destinationInHeap)
        return writeIopHeapBytes(destination & 0xBFFFFFFFu, buffer.data(), size);
    writeGuest(rdram, destination, buffer.data(), size);
    return true;
}

// Works in two passes: every record is checked before the first is copied, so a bad record
// normally leaves memory unchanged. Success returns a nonzero id, failure 0.
void sceSifSetDma(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t first = arg(ctx, 4), count = arg(ctx, 5);
    // The count is unsigned, so a negative guest value becomes huge and is refused here.
    if (first == 0 || count < 1 || count > 32) {
        setResult(ctx, 0);
        return;
    }
    struct Record {
        std::uint32_t source, destination, size;
    };
    std::vector<Record> records;
    bool ok = true;
    for (std::uint32_t i = 0; i < count && ok; ++i) {
        // Records are 16 bytes apart, with source at 0, destination at 4 and size at 8; the last
        // word is not read. For a list at 0x1000, the third record starts at 0x1020.
        const std::uint8_t* rec = getMemRange(rdram, first + 16 * i, 16);
        if (!rec) {
            ok = false;
            break;
        }
        Record r;
        std::memcpy(&r.source, rec, 4);
        std::memcpy(&r.destination, rec + 4, 4);
        std::int32_t size = 0;
        std::memcpy(&size, rec + 8, 4);
        // A zero or negative size skips the record without failing the list. A list of nothing but
        // such records still runs the handlers and gets an id.
        if (size <= 0)
            continue;
        r.size = static_cast<std::uint32_t>(size);
        if (r.size > kSifMaxSize
            || !canCopySifRange(rdram, r.destination, r.source, r.size, false, inIopHeapWindow(r.destination)))
            ok = false;
        else
            records.push_back(r);
    }
    for (std::size_t i = 0; ok && i < records.size(); ++i) {
        const Record& r = records[i];
        if (!copySifRange(rdram, r.destination, r.source, r.size, false, inIopHeapWindow(r.destination))) {
            ok = false;
            break;
        }
        // Called after the record's bytes have arrived, and in list order.
        ps2_syscalls::noteDtxSifDmaTransfer(rdram, r.source, r.destination, r.size);
    }
    if (!ok) {
        if (printLine(s_setDmaFailureLines)) {
            std::ostringstream line;
            line << "sceSifSetDma failed dmat=0x" << hexText(first) << " count=0x" << hexText(count) << "\n";
            std::cerr << line.str();
        }
        setResult(ctx, 0);
        return;
    }
    // The handlers run once for the whole list, after the last copy and with none of the mutexes
    // held, so they can find all the data in place and use the SIF routines.
    ps2_syscalls::dispatchDmacHandlersForCause(rdram, runtime, 5);
    std::uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(s_dmaIdMutex);
        // Starting from 0, the first id is 1 and the next value 2, then 2 and 3, and so on. After
        // 0xFFFFFFFF the counter wraps to 0 and the ids restart at 1, so a success never returns
        // the failure value 0.
        id = s_dmaNextId > 1 ? s_dmaNextId : 1;
        s_dmaNextId = s_dmaNextId == 0 ? 2 : s_dmaNextId + 1;
    }
    setResult(ctx, static_cast<std::int32_t>(id));
}

void isceSifSetDma(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { sceSifSetDma(rdram, ctx, runtime); }

// Answers "finished" for any id, since sceSifSetDma completes its copies before it returns.
void sceSifDmaStat(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, -1); }

void sceSifGetOtherData(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t record = arg(ctx, 4), source = arg(ctx, 5), destination = arg(ctx, 6), size = arg(ctx, 7);
    if (static_cast<std::int32_t>(size) < 1) {
        setResult(ctx, 0);
        return;
    }
    if (size > kSifMaxSize) {
        if (printLine(s_oversizedLines))
            std::cerr << ("sceSifGetOtherData rejected oversized transfer size=0x" + hexText(size) + "\n");
        setResult(ctx, -1);
        return;
    }
    // Has to stay before the copy, so that anything it changes in the source range is included in
    // the transfer.
    ps2_syscalls::prepareSoundDriverStatusTransfer(rdram, source, size);
    if (!copySifRange(rdram, destination, source, size, inIopHeapWindow(source), false)) {
        if (printLine(s_otherDataFailureLines))
            std::cerr << ("sceSifGetOtherData copy failed src=0x" + hexText(source) + " dst=0x" + hexText(destination)
                          + " size=0x" + hexText(size) + "\n");
        setResult(ctx, -1);
        return;
    }
    // A null record is allowed. Otherwise source, destination and size go to offsets 16, 20 and
    // 24, so a record at 0x1000 is written at 0x1010, 0x1014 and 0x1018. A word with no memory
    // behind it is skipped and the call still succeeds.
    if (record != 0) {
        // Each word at its own guest address, inside its region.
        const std::uint32_t words[3] = {source, destination, size};
        for (std::uint32_t k = 0; k < 3; ++k)
            if (std::uint8_t* p = getMemRange(rdram, record + 16 + 4 * k, 4))
                std::memcpy(p, &words[k], 4);
    }
    setResult(ctx, 0);
}

void sceSifSendCmd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t source = arg(ctx, 7), destination = arg(ctx, 8), size = arg(ctx, 9);
    // A command without a complete payload description has nothing to copy and counts as sent.
    if (source == 0 || destination == 0 || size == 0) {
        setResult(ctx, 1);
        return;
    }
    const bool toHeap = inIopHeapWindow(destination);
    if (size <= kSifMaxSize && copySifRange(rdram, destination, source, size, false, toHeap)) {
        setResult(ctx, 1);
        return;
    }
    // Only a failed copy into the IOP window is reported as 0; with any other destination the
    // guest still gets 1.
    setResult(ctx, toHeap ? 0 : 1);
}

void sceSifGetReg(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t reg = arg(ctx, 4);
    std::uint32_t value = 0;
    bool log = false;
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        // find is used rather than operator[], so reading an unknown register does not add it. The
        // value is copied out under the lock and printed after it is released.
        const auto found = g_sifRegs.find(reg);
        value = found != g_sifRegs.end() ? found->second : 0;
        if (loggedRegister(reg) && s_getRegLines <= kRegisterLogLimit) {
            ++s_getRegLines;
            log = true;
        }
    }
    if (log)
        std::cerr << ("[sceSifGetReg] reg=0x" + hexText(reg) + " value=0x" + hexText(value) + " pc=0x"
                      + hexText(callerPc(ctx)) + " ra=0x" + hexText(callerRa(ctx)) + "\n");
    setResult(ctx, static_cast<std::int32_t>(value));
}

void sceSifSetReg(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t reg = arg(ctx, 4), value = arg(ctx, 5);
    std::uint32_t previous = 0;
    bool log = false;
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        const auto found = g_sifRegs.find(reg);
        previous = found != g_sifRegs.end() ? found->second : 0;
        // Any register number is accepted and stored; the guest gets the value it replaced, or 0
        // for the first write.
        g_sifRegs[reg] = value;
        if (loggedRegister(reg) && s_setRegLines <= kRegisterLogLimit) {
            ++s_setRegLines;
            log = true;
        }
    }
    if (log)
        std::cerr << ("[sceSifSetReg] reg=0x" + hexText(reg) + " prev=0x" + hexText(previous) + " value=0x"
                      + hexText(value) + " pc=0x" + hexText(callerPc(ctx)) + " ra=0x" + hexText(callerRa(ctx)) + "\n");
    setResult(ctx, static_cast<std::int32_t>(previous));
}

void sceSifGetSreg(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    const auto found = g_sifSregs.find(arg(ctx, 4));
    setResult(ctx, static_cast<std::int32_t>(found != g_sifSregs.end() ? found->second : 0));
}

void sceSifSetSreg(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    // operator[] creates a missing entry as 0, so setting register 3 to 7 and then to 9 returns 0
    // first and 7 second.
    std::uint32_t& slot = g_sifSregs[arg(ctx, 4)];
    const std::uint32_t previous = slot;
    slot = arg(ctx, 5);
    setResult(ctx, static_cast<std::int32_t>(previous));
}

void sceSifAddCmdHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    // A second handler for the same command replaces the first.
    g_sifCmdHandlers[arg(ctx, 4)] = arg(ctx, 5);
    setResult(ctx, 0);
}

void sceSifRemoveCmdHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    g_sifCmdHandlers.erase(arg(ctx, 4));
    setResult(ctx, 0);
}

void sceSifSetCmdBuffer(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    // Stores the new address and returns the old one in a single step under the lock; the first
    // call returns 0.
    setResult(ctx, static_cast<std::int32_t>(std::exchange(g_sifCmdBuffer, arg(ctx, 4))));
}

void sceSifSetSysCmdBuffer(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    setResult(ctx, static_cast<std::int32_t>(std::exchange(g_sifSysCmdBuffer, arg(ctx, 4))));
}

void sceSifGetDataTable(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    setResult(ctx, static_cast<std::int32_t>(g_sifCmdBuffer));
}

// Keeps registers and handlers that were set earlier; only sceSifExitCmd and resetSifState clear
// them.
void sceSifInitCmd(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
    }
    setResult(ctx, 0);
}

void sceSifExitCmd(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    {
        std::lock_guard<std::mutex> lock(g_sifCmdStateMutex);
        seedDefaultSifRegsLocked();
    }
    setResult(ctx, 0);
}

void sceSifLoadElf(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // This call has no section argument, so the section is fixed to "all" and the second guest
    // argument is passed on behind it.
    setResult(ctx, static_cast<std::int32_t>(
                       ps2_syscalls::runSifLoadElfPart(rdram, ctx, runtime, arg(ctx, 4), "all", arg(ctx, 5))));
}

void sceSifGetIopAddr(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    setResult(ctx, static_cast<std::int32_t>(arg(ctx, 4)));
}
void sceSifSetIopAddr(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    setResult(ctx, static_cast<std::int32_t>(arg(ctx, 5)));
}

// The SDK's RPC and loading entry points: the kernel's services of the same name.
void sceSifInitRpc(std::uint8_t* r, R5900Context* c, PS2Runtime* rt) { ps2_syscalls::SifInitRpc(r, c, rt); }
void sceSifBindRpc(std::uint8_t* r, R5900Context* c, PS2Runtime* rt) { ps2_syscalls::SifBindRpc(r, c, rt); }
void sceSifCheckStatRpc(std::uint8_t* r, R5900Context* c, PS2Runtime* rt) { ps2_syscalls::SifCheckStatRpc(r, c, rt); }
void sceSifRegisterRpc(std::uint8_t* r, R5900Context* c, PS2Runtime* rt) { ps2_syscalls::SifRegisterRpc(r, c, rt); }
void sceSifRemoveRpc(std::uint8_t* r, R5900Context* c, PS2Runtime* rt) { ps2_syscalls::SifRemoveRpc(r, c, rt); }
void sceSifSetRpcQueue(std::uint8_t* r, R5900Context* c, PS2Runtime* rt) { ps2_syscalls::SifSetRpcQueue(r, c, rt); }
void sceSifRemoveRpcQueue(std::uint8_t* r, R5900Context* c, PS2Runtime* rt)
{
    ps2_syscalls::SifRemoveRpcQueue(r, c, rt);
}
void sceSifLoadModule(std::uint8_t* r, R5900Context* c, PS2Runtime* rt) { ps2_syscalls::SifLoadModule(r, c, rt); }
void sceSifLoadElfPart(std::uint8_t* r, R5900Context* c, PS2Runtime* rt) { ps2_syscalls::SifLoadElfPart(r, c, rt); }
void sceSifLoadModuleBuffer(std::uint8_t* r, R5900Context* c, PS2Runtime* rt)
{
    ps2_syscalls::sceSifLoadModuleBuffer(r, c, rt);
}

// Fixed answers: the IOP is always there, and its DMA and request loop have nothing left to do.
#define PS2_SIF_FIXED(name, value)                                                                                     \
    void name(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, value); }
// Nothing but $v0 is written. The 1 answers matter to guests that poll: a loop waiting for
// sceSifSyncIop to become nonzero ends on its first pass.
PS2_SIF_FIXED(sceSifExitRpc, 0)
PS2_SIF_FIXED(sceSifGetNextRequest, 0)
PS2_SIF_FIXED(sceSifRpcLoop, 0)
PS2_SIF_FIXED(sceSifLoadFileReset, 0)
PS2_SIF_FIXED(sceSifSetDChain, 0)
PS2_SIF_FIXED(isceSifSetDChain, 0)
PS2_SIF_FIXED(sceSifStopDma, 0)
PS2_SIF_FIXED(sceSifWriteBackDCache, 0)
PS2_SIF_FIXED(sceSifExecRequest, 0)
PS2_SIF_FIXED(sceSifIsAliveIop, 1)
PS2_SIF_FIXED(sceSifSyncIop, 1)
PS2_SIF_FIXED(sceSifResetIop, 1)
PS2_SIF_FIXED(sceSifRebootIop, 1)
#undef PS2_SIF_FIXED

} // namespace ps2_stubs
