// The kernel's start-up and system calls: the guest-visible kernel state at the start of a run, the
// main thread's set-up with its argument block and stack, the heap bounds, the TLB reset, the video
// mode call, memory copy and search, the syscall vector read-back and the reset.
#include "runtime/syscalls/ps2_syscalls.h"
#include "runtime/hardware/ps2_ee_registers.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/syscalls/ps2_syscalls_detail.h"

#include "runtime/ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/stubs/ps2_stubs.h"

#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace ps2_syscalls {
namespace {

using detail::hex;
using detail::setReturn;
using detail::setReturnU32;

using ps2_map::kRdramSize;
// Upper bound SetupHeap puts on a heap's end, and what EndOfHeap answers when there is no runtime.
constexpr std::uint32_t kHeapCeiling = 0x1F00000;
constexpr std::uint32_t kVectorHigh = 0x2F0;
constexpr std::uint32_t kVectorLow = 0x2F8;
// The same place as 0x80011F80, which GetEntryAddress reads from, but without the segment bits. A
// change to one must be made to the other.
constexpr std::uint32_t kMirrorBase = 0x11F80;

void storeWord(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value)
{
    // An address that doesn't resolve to four bytes is skipped without a message, so callers can't
    // tell whether the word was stored.
    if (std::uint8_t* word = getMemRange(rdram, address, 4))
        detail::writeLe32(word, value);
}

struct FindAddressWordSample {
    std::uint32_t address = 0;
    std::uint32_t value = 0;
};

struct FindAddressMatchSample {
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    bool alias = false;
};

// What one scan learnt. Only result reaches the guest; the rest feeds logFindAddress. The sample
// lists are capped at 8, 8 and 4 entries, so a long range doesn't make them grow, and allZero also
// stays true when no word was read.
struct FindAddressScan {
    std::uint32_t alignedStart = 0;
    std::uint32_t alignedEnd = 0;
    std::uint32_t targetNorm = 0;
    std::uint32_t result = 0;
    std::uint64_t scannedWords = 0;
    bool allZero = true;
    bool aborted = false;
    std::uint32_t abortedAddr = 0;
    std::vector<FindAddressWordSample> firstWords;
    std::vector<FindAddressWordSample> nonZero;
    std::vector<FindAddressMatchSample> matches;
};

// Strips the segment bits from 0x80000000 to 0xBFFFFFFF, so 0x80011F80 and 0xA0011F80 both become
// 0x11F80. Values outside that range come back unchanged.
std::uint32_t normalizeSegment(std::uint32_t value)
{
    return value >= 0x80000000u && value < 0xC0000000u ? value & 0x1FFFFFFFu : value;
}

FindAddressScan scanForAddress(std::uint8_t* rdram, std::uint32_t start, std::uint32_t end, std::uint32_t target)
{
    FindAddressScan scan;
    // The start rounds up and the end rounds down, so only words wholly inside the range are read:
    // 0x1001 to 0x100B becomes 0x1004 to 0x1008, which is one word.
    scan.alignedStart = (start + 3u) & ~3u;
    scan.alignedEnd = end & ~3u;
    scan.targetNorm = normalizeSegment(target);
    bool found = false;
    for (std::uint64_t w = scan.alignedStart; w < scan.alignedEnd; w += 4) {
        const std::uint32_t address = static_cast<std::uint32_t>(w);
        const std::uint8_t* word = getMemRange(rdram, address, 4);
        // The first word that doesn't resolve ends the scan, but a match found before it still
        // counts as the result.
        if (!word) {
            scan.aborted = true;
            scan.abortedAddr = address;
            break;
        }
        const std::uint32_t value = detail::readLe32(word);
        ++scan.scannedWords;
        if (scan.firstWords.size() < 8)
            scan.firstWords.push_back({address, value});
        if (value != 0) {
            scan.allZero = false;
            if (scan.nonZero.size() < 8)
                scan.nonZero.push_back({address, value});
        }
        const bool exact = value == target;
        // A word also matches when it names the same place through another segment: with target
        // 0x80011F80, a stored 0x11F80 is an alias. Exact and alias matches rank equally, so the
        // lower address wins.
        const bool alias = !exact && normalizeSegment(value) == scan.targetNorm;
        if (exact || alias) {
            if (scan.matches.size() < 4)
                scan.matches.push_back({address, value, alias});
            // Only the first match sets the result. The loop still runs on to the end, because the
            // log reports further matches and the count of scanned words.
            if (!found) {
                scan.result = address;
                found = true;
            }
        }
    }
    return scan;
}

std::atomic<std::uint64_t> s_findAddressHitLogs{0};
std::atomic<std::uint64_t> s_findAddressMissLogs{0};

void logFindAddress(const FindAddressScan& scan, const R5900Context* ctx, std::uint32_t start, std::uint32_t end,
                    std::uint32_t target)
{
    // Judged by the match list and not by the result, since a match at address 0 also gives result
    // 0.
    const bool hit = !scan.matches.empty();
    // Hits and misses have their own counters and limits, so a run of misses can't use up the room
    // for hits.
    if (!detail::underLimit(hit ? s_findAddressHitLogs : s_findAddressMissLogs, hit ? 16 : 128))
        return;
    // The report is built whole and sent to cerr in one insertion instead of piece by piece.
    std::ostringstream out;
    out << "[FindAddress:" << (hit ? "hit" : "miss") << "]"
        << " pc=0x" << hex(ctx->pc) << " start=0x" << hex(start) << " end=0x" << hex(end) << " alignedStart=0x"
        << hex(scan.alignedStart) << " alignedEnd=0x" << hex(scan.alignedEnd) << " target=0x" << hex(target)
        << " targetNorm=0x" << hex(scan.targetNorm) << " result=0x" << hex(scan.result)
        << " scannedWords=" << scan.scannedWords << " allZero=" << detail::boolText(scan.allZero)
        << " aborted=" << detail::boolText(scan.aborted);
    if (scan.aborted)
        out << " abortedAddr=0x" << hex(scan.abortedAddr);
    out << "\n";
    auto samples = [&out](const char* title, const std::vector<FindAddressWordSample>& list) {
        out << title;
        if (list.empty())
            out << " none";
        for (const FindAddressWordSample& s : list)
            out << " [0x" << hex(s.address) << "]=0x" << hex(s.value);
        out << "\n";
    };
    samples("  firstWords:", scan.firstWords);
    samples("  nonZeroSample:", scan.nonZero);
    out << "  matches:";
    if (scan.matches.empty())
        out << " none";
    for (const FindAddressMatchSample& m : scan.matches)
        out << " [0x" << hex(m.address) << "]=0x" << hex(m.value) << (m.alias ? "(alias)" : "(exact)");
    out << "\n";
    std::cerr << out.str();
}

// Reserves [base, end) as the main thread's stack in the async callback area; false on a conflict.
bool reserveMainStack(PS2Runtime& runtime, std::uint32_t base, std::uint32_t end)
{
    std::lock_guard<std::mutex> lock(runtime.upperHeapMutex);
    // The range can be recorded once, and only while upperHeapTop still stands at the end of
    // RDRAM. After that, a call with the very same range succeeds again and a different one fails.
    if (!runtime.mainStackRecorded && runtime.upperHeapTop == kRdramSize) {
        runtime.mainStackBase = base;
        runtime.mainStackEnd = end;
        runtime.mainStackRecorded = true;
        return true;
    }
    return runtime.mainStackRecorded && runtime.mainStackBase == base && runtime.mainStackEnd == end;
}

// Lays out the block as a count at +0, sixteen string addresses from +4 and the strings themselves
// from +68. With "a.elf" and "x", the count is 2, the entries are block+68 and block+74, and the
// other fourteen are 0.
void writeArgumentBlock(std::uint8_t* rdram, std::uint32_t blockAddress)
{
    std::vector<std::string> args;
    {
        // The arguments are copied under the lock, so guest memory is written without holding it.
        // Sixteen is the number of entries the block has.
        std::lock_guard<std::mutex> lock(g_bootArgsMutex);
        args.assign(g_bootArgs.begin(), g_bootArgs.begin() + std::min<std::size_t>(g_bootArgs.size(), 16));
    }
    // Drops the segment bits and keeps a word-aligned offset below 32 MiB: 0x80100000 becomes
    // 0x100000.
    const std::uint32_t block = blockAddress & 0x1FFFFFCu;
    const std::uint64_t strings = static_cast<std::uint64_t>(block) + 68;
    std::uint64_t total = 0;
    for (const std::string& arg : args)
        total += arg.size() + 1;
    // This must come before the first write: the stores below go straight to rdram with no range
    // check of their own. A block that doesn't fit is left wholly untouched, count included.
    if (strings + total >= kRdramSize)
        return;
    detail::writeLe32(rdram + block, static_cast<std::uint32_t>(args.size()));
    std::uint64_t at = strings;
    for (std::uint32_t i = 0; i < 16; ++i) {
        std::uint32_t entry = 0;
        if (i < args.size()) {
            entry = static_cast<std::uint32_t>(at);
            std::memcpy(rdram + at, args[i].c_str(), args[i].size() + 1);
            at += args[i].size() + 1;
        }
        detail::writeLe32(rdram + block + 4 + 4 * i, entry);
    }
}

} // namespace

void initializeGuestKernelState(std::uint8_t* rdram)
{
    if (!rdram)
        return;
    // One lock covers both the override table and the set of mirrored addresses, so the two can't
    // drift apart during the rebuild.
    std::lock_guard<std::mutex> lock(g_syscall_override_mutex);
    // Words mirrored by an earlier call are zeroed before the new ones go in. Done later, this
    // would wipe the fresh entries; left out, handlers of overrides that no longer exist would
    // stay visible to the guest.
    for (const std::uint32_t address : g_syscall_mirror_addrs)
        storeWord(rdram, address, 0);
    g_syscall_mirror_addrs.clear();
    // The two halves of 0x80011F80, the address where the guest sees the syscall table begin.
    storeWord(rdram, kVectorHigh, 0x8001);
    storeWord(rdram, kVectorLow, 0x1F80);
    g_syscall_mirror_addrs.insert(kVectorHigh);
    g_syscall_mirror_addrs.insert(kVectorLow);
    for (const auto& [number, handler] : g_syscall_overrides) {
        // The unsigned sum lets numbers from -18400 to 112671 through. These give addresses from 0
        // to 0x7FFFC, so a mirrored word stays within the first 512 KiB.
        if (number + 18400u >= 0x20000u)
            continue;
        const std::uint32_t address = kMirrorBase + 4u * number;
        storeWord(rdram, address, handler);
        g_syscall_mirror_addrs.insert(address);
    }
}

// Resets no guest state itself: it answers 0 and asks the runtime, if there is one, to stop.
void ResetEE(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    std::cerr << "Syscall: ResetEE - requesting runtime stop\n";
    setReturn(ctx, 0);
    if (runtime)
        runtime->requestStop();
}

void GsSetCrt(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t interlace = detail::a0(ctx);
    const std::uint32_t mode = detail::a1(ctx);
    const std::uint32_t field = detail::a2(ctx);
    std::uint64_t* gsRegs = runtime ? runtime->memory.gsPrivilegedRegisters() : nullptr;
    if (gsRegs) {
        gsRegs[PS2Memory::SMODE2] = (interlace & ps2_regs::kSmode2Int) | ((field & 1u) << ps2_regs::kSmode2FfmdShift);
        // Turns on circuit 1 only when the guest has enabled neither circuit; a choice already
        // made is kept.
        if ((gsRegs[PS2Memory::PMODE] & ps2_regs::kPmodeCircuits) == 0)
            gsRegs[PS2Memory::PMODE] |= ps2_regs::kPmodeEn1;
    }
    setReturn(ctx, 0);
    // By now the registers and the return value are set, so a caller that catches this exception
    // finds them changed.
    if (mode != 2)
        throw std::logic_error("Gate3 unbound CRT mode profile");
    if (!runtime || !runtime->temporalOwner)
        throw std::logic_error("Gate3 temporal profile unbound");
    // Must follow the SMODE2 write above, as that new value is passed on here. The CSR is
    // published only after the owner has been programmed.
    runtime->temporalOwner->Program(gsRegs[PS2Memory::SMODE1], gsRegs[PS2Memory::SMODE2], gsRegs[PS2Memory::SYNCV],
                                    false);
    runtime->gate3PublishCsrV1();
}

// Answers with the initial stack pointer. The argument block and the global pointer are optional:
// a zero or misaligned block address, or a zero gp, leaves the matching state as it was.
void SetupThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t gp = detail::a0(ctx);
    const std::uint32_t stack = detail::a1(ctx);
    const std::uint32_t size = detail::a2(ctx);
    const std::int32_t signedSize = static_cast<std::int32_t>(size);
    const std::uint32_t block = detail::a3(ctx);

    if (rdram && block != 0 && (block & 3u) == 0)
        writeArgumentBlock(rdram, block);
    // Register 28 is gp. The 32-bit value is sign-extended as the CPU's own 32-bit loads do, so
    // 0x80100000 becomes 0xFFFFFFFF80100000.
    if (gp != 0)
        ctx->gpr[28].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(gp)));

    std::uint32_t top = 0;
    if (stack == 0) {
        // With no stack given, the caller's current stack pointer (register 29) is kept, apart
        // from the alignment below.
        top = detail::arg(ctx, 29);
    } else if (stack == 0xFFFFFFFFu) {
        // A stack of -1 counts down from the end of RDRAM by the size: in 32 MiB, size 0x10000
        // gives 0x1FF0000. A size that is zero, negative or as large as RDRAM gives the end
        // itself.
        top = signedSize >= 1 && size < kRdramSize ? kRdramSize - size : kRdramSize;
    } else {
        top = signedSize >= 0 ? stack + size : stack;
        // Only a stack with a positive size that ends within RDRAM is reserved. The 64-bit sum
        // keeps a wrapped end from passing the test. On a conflict a stop is requested, yet the
        // guest still gets its stack pointer.
        if (runtime && signedSize >= 1 && static_cast<std::uint64_t>(stack) + size <= kRdramSize
            && !reserveMainStack(*runtime, stack, stack + size)) {
            std::cerr << "[SetupThread] async callback stack was already reserved\n";
            runtime->requestStop();
        }
    }
    // Rounds down to 16 bytes, so the pointer never rises above the stack's end.
    setReturnU32(ctx, top & ~0xFu);
}

void SetupHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t start = detail::a0(ctx);
    const std::uint32_t size = detail::a1(ctx);
    const std::uint32_t aligned = (start + 15u) & ~15u;
    if (!runtime) {
        setReturnU32(ctx, aligned);
        return;
    }
    // Sizes 0 and 0xFFFFFFFF both mean "up to the ceiling". Any other size counts from the rounded
    // base: start 0x100008 with size 0x1000 gives 0x100010 to 0x101010.
    std::uint64_t end = kHeapCeiling;
    if (size != 0 && size != 0xFFFFFFFFu)
        end = std::min<std::uint64_t>(static_cast<std::uint64_t>(aligned) + size, kHeapCeiling);
    if (end <= aligned)
        end = kHeapCeiling;
    runtime->configureGuestHeap(aligned, static_cast<std::uint32_t>(end));
    // Read back after the set-up, because the guest is told the runtime's base and not its own
    // rounded request.
    const std::uint32_t base = runtime->guestHeapBase();
    const std::uint32_t top = runtime->guestHeapTop();
    std::ostringstream line;
    line << "[SetupHeap]"
         << " base=0x" << hex(start) << " alignedBase=0x" << hex(aligned) << " size=0x" << hex(size)
         << " runtimeBase=0x" << hex(base) << " runtimeEnd=0x" << hex(top) << "\n";
    std::cerr << line.str();
    setReturnU32(ctx, base);
}

void EndOfHeap(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    setReturnU32(ctx, runtime ? runtime->guestHeapLimit() : kHeapCeiling);
}

void Copy(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t length = detail::a2(ctx);
    if (rdram && length != 0) {
        std::uint8_t* destination = getMemRange(rdram, detail::a0(ctx), length);
        const std::uint8_t* source = getMemRange(rdram, detail::a1(ctx), length);
        // Both ranges must resolve in full before a byte moves; otherwise nothing is copied and
        // the call still answers 0. memmove allows the two to overlap.
        if (destination && source)
            std::memmove(destination, source, length);
    }
    setReturn(ctx, 0);
}

void GetEntryAddress(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    // Reads the table that initializeGuestKernelState fills: number 0x3C lies at 0x80012070. An
    // address that doesn't resolve gives 0.
    const std::uint32_t address = 0x80011F80u + 4u * detail::a0(ctx);
    const std::uint8_t* word = getMemRange(rdram, address, 4);
    setReturnU32(ctx, word ? detail::readLe32(word) : 0);
}

void InitTLB(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    std::size_t entries = 0;
    if (runtime) {
        std::vector<PS2Memory::TlbEntry>& tlb = runtime->memory.tlb();
        // Entries are cleared in place, so the table keeps its size, on which Random depends.
        for (PS2Memory::TlbEntry& entry : tlb)
            entry = PS2Memory::TlbEntry{};
        entries = tlb.size();
    }
    ctx->cop0Index = 0;
    // Random starts at the highest index, so 48 entries give 47. The test for zero keeps an empty
    // table from wrapping to 0xFFFFFFFF.
    ctx->cop0Random = entries == 0 ? 0 : static_cast<std::uint32_t>(entries - 1);
    ctx->cop0EntryLo0 = 0;
    ctx->cop0EntryLo1 = 0;
    ctx->cop0Context = 0;
    ctx->cop0PageMask = 0;
    ctx->cop0EntryHi = 0;
    setReturn(ctx, 0);
}

// The same search as the FindAddress syscall, but with no register context and no log. Zero means
// no match, or a match at address 0.
std::uint32_t findAddressResult(std::uint8_t* rdram, std::uint32_t start, std::uint32_t end, std::uint32_t target)
{
    return scanForAddress(rdram, start, end, target).result;
}

void FindAddress(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t start = detail::a0(ctx);
    const std::uint32_t end = detail::a1(ctx);
    const std::uint32_t target = detail::a2(ctx);
    const FindAddressScan scan = scanForAddress(rdram, start, end, target);
    logFindAddress(scan, ctx, start, end, target);
    setReturnU32(ctx, scan.result);
}

} // namespace ps2_syscalls
