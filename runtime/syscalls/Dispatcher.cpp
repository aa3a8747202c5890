// Syscall dispatch: the guest's installed overrides first, then the kernel's fixed table from syscall
// number to host operation (interrupt-context forms are the negative numbers), and the reporter of
// numbers that the table does not know.
#include "runtime/syscalls/ps2_syscalls.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/syscalls/ps2_syscalls_detail.h"

#include "runtime/ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"
#include "runtime/stubs/ps2_stubs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <sstream>

namespace ps2_syscalls {
namespace {

using detail::hex;
using detail::setReturn;

using Operation = void (*)(std::uint8_t*, R5900Context*, PS2Runtime*);

// One slot of the table. A null operation marks a number that the kernel table does not know;
// nullRdram makes the dispatcher pass a null memory pointer to the operation.
struct TableEntry {
    const char* name = nullptr;
    Operation operation = nullptr;
    bool nullRdram = false;
};

// Both ends are included, which makes 510 slots. A number outside them needs these bounds widened
// before it can be set.
constexpr std::int32_t kTableFirst = -255;
constexpr std::int32_t kTableLast = 254;

// Operations that the dispatcher answers itself.
void currentThreadId(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturn(ctx, g_currentThreadId); }
void answerZero(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturn(ctx, 0); }
void answerMinusOne(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturn(ctx, -1); }
// Leaves $v0 as the guest had it, unlike the operations above, which put an answer there.
void answerNothing(std::uint8_t*, R5900Context*, PS2Runtime*) {}
void rdramSize(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturn(ctx, ps2_map::kRdramSize); }

// Hands the 64-bit value back twice over: whole in $v0 and its upper half in $v1. For
// 0x0000000200001000, $v0 gets all of it and $v1 gets 2.
void returnImr(R5900Context* ctx, std::uint64_t value)
{
    ctx->gpr[2].low = value;
    ctx->gpr[2].high = 0;
    ctx->gpr[3].low = value >> 32;
    ctx->gpr[3].high = 0;
}

// Without a runtime there is no register to read and the answer is 0.
void readImr(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    returnImr(ctx, runtime ? runtime->memory.gsPrivilegedRegisters()[PS2Memory::IMR] : 0);
}

// Stores a new IMR and answers with the one it replaces. Without a runtime nothing is stored and
// the answer is 0.
void writeImr(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    if (!runtime) {
        returnImr(ctx, 0);
        return;
    }
    std::uint64_t& imr = runtime->memory.gsPrivilegedRegisters()[PS2Memory::IMR];
    // Copied before the store, because imr is a reference to the register itself.
    const std::uint64_t previous = imr;
    // $a0 is the lower half and $a1 the upper: 0x1000 and 2 make 0x0000000200001000.
    imr = static_cast<std::uint64_t>(detail::a0(ctx)) | (static_cast<std::uint64_t>(detail::a1(ctx)) << 32);
    jxo::guest_time::quiet_generation.fetch_add(1);
    returnImr(ctx, previous);
}

// A flat array with one slot for each number in the range, so a lookup is an index calculation and
// not a search. Numbers that the constructor leaves out keep the default entry with its null
// operation.
struct Table {
    std::array<TableEntry, kTableLast - kTableFirst + 1> entries{};

    // The precondition is a number from kTableFirst to kTableLast: -255 goes to index 0, 0 to 255
    // and 254 to 509. Setting a number twice keeps the later entry.
    void set(std::int32_t number, const char* name, Operation operation, bool nullRdram = false)
    {
        entries[static_cast<std::size_t>(number - kTableFirst)] = {name, operation, nullRdram};
    }

    // A negative number cannot be derived from its positive partner: WakeupThread is 51 and -52,
    // DeleteSema 65 and -73, GetThreadId 47 and -47. Nor does nullRdram follow from the sign, as
    // -42 has it and -38 does not. Each form therefore needs its own line, with the flag chosen
    // for that entry. The name belongs to the operation, so both forms usually report the same
    // one.
    Table()
    {
        // Kernel and system.
        set(1, "ResetEE", &ResetEE);
        set(2, "GsSetCrt", &GsSetCrt);
        set(60, "SetupThread", &SetupThread);
        set(61, "SetupHeap", &SetupHeap);
        set(62, "EndOfHeap", &EndOfHeap);
        set(74, "SetOsdConfigParam", &SetOsdConfigParam);
        set(75, "GetOsdConfigParam", &GetOsdConfigParam);
        set(90, "Copy", &Copy);
        set(91, "GetEntryAddress", &GetEntryAddress);
        set(110, "SetOsdConfigParam2", &SetOsdConfigParam2);
        set(111, "GetOsdConfigParam2", &GetOsdConfigParam2);
        set(130, "InitTLB", &InitTLB);
        set(131, "FindAddress", &FindAddress);
        set(116, "SetSyscall", &SetSyscall);
        // Threads.
        set(4, "ExitThread", &ExitThread);
        set(35, "ExitThread", &ExitThread);
        set(32, "CreateThread", &CreateThread);
        set(33, "DeleteThread", &DeleteThread);
        set(34, "StartThread", &StartThread);
        set(36, "ExitDeleteThread", &ExitDeleteThread);
        set(37, "TerminateThread", &TerminateThread);
        set(-38, "TerminateThread", &TerminateThread);
        set(41, "ChangeThreadPriority", &ChangeThreadPriority);
        set(-42, "ChangeThreadPriority", &ChangeThreadPriority, true);
        set(43, "RotateThreadReadyQueue", &RotateThreadReadyQueue);
        set(-44, "RotateThreadReadyQueue", &RotateThreadReadyQueue, true);
        set(45, "ReleaseWaitThread", &ReleaseWaitThread);
        set(-46, "ReleaseWaitThread", &ReleaseWaitThread, true);
        set(48, "ReferThreadStatus", &ReferThreadStatus);
        set(-49, "ReferThreadStatus", &ReferThreadStatus);
        set(50, "SleepThread", &SleepThread);
        set(51, "WakeupThread", &WakeupThread);
        set(-52, "WakeupThread", &WakeupThread, true);
        set(53, "CancelWakeupThread", &CancelWakeupThread);
        set(-54, "iCancelWakeupThread", &iCancelWakeupThread);
        set(55, "SuspendThread", &SuspendThread);
        set(-56, "SuspendThread", &SuspendThread);
        set(57, "ResumeThread", &ResumeThread);
        set(-58, "ResumeThread", &ResumeThread);
        // Semaphores.
        set(64, "CreateSema", &CreateSema);
        set(65, "DeleteSema", &DeleteSema);
        set(-73, "DeleteSema", &DeleteSema, true);
        set(66, "SignalSema", &SignalSema);
        set(-67, "SignalSema", &SignalSema, true);
        set(68, "WaitSema", &WaitSema);
        set(69, "PollSema", &PollSema);
        set(-70, "PollSema", &PollSema, true);
        set(71, "ReferSemaStatus", &ReferSemaStatus);
        set(-72, "ReferSemaStatus", &ReferSemaStatus);
        // Event flags.
        set(80, "CreateEventFlag", &CreateEventFlag);
        set(81, "DeleteEventFlag", &DeleteEventFlag);
        set(82, "SetEventFlag", &SetEventFlag);
        set(-83, "SetEventFlag", &SetEventFlag, true);
        set(84, "ClearEventFlag", &ClearEventFlag);
        set(-85, "ClearEventFlag", &ClearEventFlag, true);
        set(86, "WaitEventFlag", &WaitEventFlag);
        set(87, "PollEventFlag", &PollEventFlag);
        set(-88, "PollEventFlag", &PollEventFlag);
        set(89, "ReferEventFlagStatus", &ReferEventFlagStatus);
        set(-90, "ReferEventFlagStatus", &ReferEventFlagStatus);
        // Alarms.
        for (std::int32_t n : {24, 252, -30, -253})
            set(n, "SetAlarm", &SetAlarm);
        set(25, "CancelAlarm", &CancelAlarm);
        set(254, "CancelAlarm", &CancelAlarm);
        set(-31, "iCancelAlarm", &iCancelAlarm);
        set(-255, "iCancelAlarm", &iCancelAlarm);
        // Interrupts.
        set(16, "AddIntcHandler", &AddIntcHandler);
        set(17, "RemoveIntcHandler", &RemoveIntcHandler);
        set(18, "AddDmacHandler", &AddDmacHandler);
        set(19, "RemoveDmacHandler", &RemoveDmacHandler);
        set(20, "EnableIntc", &EnableIntc);
        set(21, "DisableIntc", &DisableIntc);
        set(22, "EnableDmac", &EnableDmac);
        set(23, "DisableDmac", &DisableDmac);
        set(-26, "iEnableIntc", &iEnableIntc);
        set(-27, "iDisableIntc", &iDisableIntc);
        set(-28, "iEnableDmac", &iEnableDmac);
        set(-29, "iDisableDmac", &iDisableDmac);
        set(92, "EnableIntcHandler", &EnableIntcHandler);
        set(-92, "EnableIntcHandler", &EnableIntcHandler);
        set(93, "DisableIntcHandler", &DisableIntcHandler);
        set(-93, "DisableIntcHandler", &DisableIntcHandler);
        set(94, "EnableDmacHandler", &EnableDmacHandler);
        set(-94, "EnableDmacHandler", &EnableDmacHandler);
        set(95, "DisableDmacHandler", &DisableDmacHandler);
        set(-95, "DisableDmacHandler", &DisableDmacHandler);
        // VSync flag and SIF DMA.
        set(115, "SetVSyncFlag", &SetVSyncFlag);
        set(119, "sceSifSetDma", &ps2_stubs::sceSifSetDma);
        set(-119, "sceSifSetDma", &ps2_stubs::sceSifSetDma);
        // Answered here.
        set(47, "GetThreadId", &currentThreadId);
        set(-47, "GetThreadId", &currentThreadId);
        // These ten numbers share one name, so syscallOperationName cannot tell them apart.
        for (std::int32_t n : {97, 98, 100, 104, 106, 120, 133, -104, -106, -120})
            set(n, "ReturnZero", &answerZero);
        set(112, "GsGetIMR", &readImr);
        set(-112, "GsGetIMR", &readImr);
        set(113, "GsPutIMR", &writeImr);
        set(-113, "GsPutIMR", &writeImr);
        set(118, "ReturnMinusOne", &answerMinusOne);
        set(-118, "ReturnMinusOne", &answerMinusOne);
        set(124, "NoEffect", &answerNothing);
        set(-124, "NoEffect", &answerNothing);
        set(127, "MemorySize", &rdramSize);
    }

    // Takes the number as the guest's register bits and reads them as signed: 0xFFFFFFD6 is -42
    // and lands on index 213. Null comes back both for a number out of range, such as 300, and for
    // a gap inside it, such as 3.
    const TableEntry* find(std::uint32_t number) const
    {
        const std::int32_t n = static_cast<std::int32_t>(number);
        if (n < kTableFirst || n > kTableLast)
            return nullptr;
        const TableEntry& entry = entries[static_cast<std::size_t>(n - kTableFirst)];
        return entry.operation ? &entry : nullptr;
    }
};

// Built on the first call, which C++ makes safe when threads race for it. The table is constant
// afterwards, so lookups take no lock and the entry pointers stay good while the program runs.
const Table& table()
{
    static const Table instance;
    return instance;
}

// Overrides running on this host thread, innermost last.
thread_local std::vector<std::uint32_t> s_activeSyscallOverrides;

// Removes the innermost entry however the override is left.
struct ActiveOverride {
    // Pushing and popping in a scope object keeps the list in step with the nesting of overrides,
    // also when an exception passes through.
    explicit ActiveOverride(std::uint32_t number) { s_activeSyscallOverrides.push_back(number); }
    ~ActiveOverride() { s_activeSyscallOverrides.pop_back(); }
    ActiveOverride(const ActiveOverride&) = delete;
    ActiveOverride& operator=(const ActiveOverride&) = delete;
};

// Process-wide tallies that keep the log lines below from flooding the output; they do not
// influence which handler runs.
std::atomic<std::uint64_t> s_reentrantLines{0};
std::atomic<std::uint32_t> s_overrideInvokeFailureLogs{0};
std::atomic<std::uint64_t> s_fallbackLines{0};
std::atomic<std::uint64_t> s_findAddressComparisons{0};
std::atomic<std::uint64_t> s_findAddressMismatches{0};

std::mutex s_unknownMutex;
std::unordered_map<std::uint32_t, std::uint64_t> s_unknownCounts;

// Keeps 0 as 0, since subtracting 0x20C from it would wrap to 0xFFFFFDF4 and look like an address
// in the log.
std::uint32_t minusOrZero(std::uint32_t value, std::uint32_t offset) { return value == 0 ? 0 : value - offset; }

// Diagnosis only: works out the built-in answer for the same arguments and prints it beside the
// guest's, without changing what the guest receives. It runs after the handler, so the built-in
// search sees memory as the handler left it. When the handler was not invoked, the guest result
// shown is just what the failed attempt left, normally 0.
void printFindAddressComparison(std::uint8_t* rdram, std::uint32_t handler, bool invoked, std::uint32_t pc,
                                std::uint32_t ra, const std::uint32_t (&args)[4], std::uint32_t guestResult)
{
    const std::uint32_t builtin = findAddressResult(rdram, args[0], args[1], args[2]);
    const bool match = guestResult == builtin;
    const std::uint64_t comparisons = s_findAddressComparisons.fetch_add(1);
    const std::uint64_t mismatches = match ? s_findAddressMismatches.load() : s_findAddressMismatches.fetch_add(1);
    // The first 64 comparisons are printed whatever their outcome. From then on a match is silent,
    // and a mismatch is printed only while fewer than 128 came before it; fetch_add returns the
    // count before this one.
    if (comparisons >= 64 && (match || mismatches >= 128))
        return;
    std::ostringstream line;
    line << "[Syscall83:override]"
         << " handler=0x" << hex(handler) << " invoked=" << detail::boolText(invoked) << " pc=0x" << hex(pc) << " ra=0x"
         << hex(ra) << " a0=0x" << hex(args[0]) << " a1=0x" << hex(args[1]) << " a2=0x" << hex(args[2]) << " a3=0x"
         << hex(args[3]) << " guestRet=0x" << hex(guestResult) << " builtinRet=0x" << hex(builtin) << " guest-20c=0x"
         << hex(minusOrZero(guestResult, 0x20C)) << " builtin-20c=0x" << hex(minusOrZero(builtin, 0x20C))
         << " guest-168=0x" << hex(minusOrZero(guestResult, 0x168)) << " builtin-168=0x"
         << hex(minusOrZero(builtin, 0x168)) << " match=" << detail::boolText(match) << "\n";
    std::cerr << line.str();
}

} // namespace

// Answers from the fixed table alone, so an installed override does not show. The flag is optional
// and is set to false for an unknown number. The name is a string literal that the caller must not
// free.
const char* syscallOperationName(std::uint32_t number, bool* nullRdram)
{
    const TableEntry* entry = table().find(number);
    if (nullRdram)
        *nullRdram = entry && entry->nullRdram;
    return entry ? entry->name : nullptr;
}

// True means that the guest's handler ran and its result is in $v0. False means that the caller
// should go on to the kernel table: no override, no context or runtime, a nested call of the same
// number, or a handler that could not be run.
bool dispatchSyscallOverride(std::uint32_t number, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    std::uint32_t handler = 0;
    {
        // Held for the lookup only. The handler may itself call SetSyscall, which takes this
        // mutex, so keeping it during the guest call would deadlock.
        std::lock_guard<std::mutex> lock(g_syscall_override_mutex);
        const auto found = g_syscall_overrides.find(number);
        if (found == g_syscall_overrides.end())
            return false;
        handler = found->second;
    }
    if (!ctx || !runtime)
        return false;

    // Taken before the handler runs, because guest code works on the same context; the later log
    // lines are to show the state at the call.
    const std::uint32_t args[4] = {detail::a0(ctx), detail::a1(ctx), detail::a2(ctx), detail::a3(ctx)};
    const std::uint32_t pc = ctx->pc;
    const std::uint32_t ra = detail::arg(ctx, 31);

    // A handler that issues its own syscall number gets the built-in operation instead of calling
    // itself without end. An override of 131 can thus wrap FindAddress by issuing 131 again. The
    // list is per host thread, and overrides of different numbers may nest.
    if (std::find(s_activeSyscallOverrides.begin(), s_activeSyscallOverrides.end(), number)
        != s_activeSyscallOverrides.end()) {
        if (detail::underLimit(s_reentrantLines, 32))
            std::cerr << "[SyscallOverride:reentrant]"
                      << " syscall=0x" << hex(number) << " handler=0x" << hex(handler) << " pc=0x" << hex(pc)
                      << " ra=0x" << hex(ra) << "\n";
        return false;
    }
    // Must follow the check above, which would otherwise find this very call and refuse it.
    ActiveOverride active(number);

    bool invoked = false;
    std::uint32_t result = 0;
    // Whether the handler's address leads to a known function is tested here and not when it is
    // installed; if it does not, the call falls back to the table.
    if (runtime->hasFunction(handler)) {
        RpcInvokeExitReason reason = kRpcInvokeMissingFunction;
        invoked = invokeGuestFunction(rdram, ctx, runtime, handler, args[0], args[1], args[2], args[3], &result,
                                      nullptr, &reason, s_overrideInvokeFailureLogs);
        // After a failed call the result serves only the comparison below, which then shows 0 as
        // the guest's answer.
        if (!invoked && reason == kRpcInvokeNoStack)
            result = 0;
    }

    // 131 is FindAddress, the 0x83 in the log line's tag.
    if (number == 131)
        printFindAddressComparison(rdram, handler, invoked, pc, ra, args, result);

    if (invoked) {
        detail::setReturnU32(ctx, result);
        return true;
    }
    if (detail::underLimit(s_fallbackLines, 64))
        std::cerr << "[SyscallOverride:fallback]"
                  << " syscall=0x" << hex(number) << " handler=0x" << hex(handler) << " pc=0x" << hex(pc) << " ra=0x"
                  << hex(ra) << "\n";
    return false;
}

// Overrides come first, so they can replace a table entry and also answer a number the table
// lacks. False means that neither knew the number; the context has then been given no answer here.
bool dispatchNumericSyscall(std::uint32_t number, std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    if (dispatchSyscallOverride(number, rdram, ctx, runtime))
        return true;
    const TableEntry* entry = table().find(number);
    if (!entry)
        return false;
    // The flag affects only the built-in operation; an override has already been given the real
    // memory pointer.
    entry->operation(entry->nullRdram ? nullptr : rdram, ctx, runtime);
    return true;
}

// Installs the handler in $a1 for the number in $a0, replacing an earlier one; a handler of 0
// removes the override. The guest gets 0 in either case, also when there was nothing to remove.
void SetSyscall(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t number = detail::a0(ctx);
    const std::uint32_t handler = detail::a1(ctx);
    {
        // One lock covers the override map, the guest-memory word and the address set, so another
        // thread holding it cannot see them disagree.
        std::lock_guard<std::mutex> lock(g_syscall_override_mutex);
        if (handler != 0)
            g_syscall_overrides[number] = handler;
        else
            g_syscall_overrides.erase(number);
        // Lets through the numbers whose mirror word lies in the first 512 KiB. Since 4 * 18400 is
        // 0x11F80, number -18400 has its word at address 0, 131 at 0x1218C, and the last one
        // accepted, 112671, at 0x7FFFC. The unsigned arithmetic wraps, which is what makes
        // negative numbers work. A number outside the window still gets its override, but no
        // mirror word.
        if (number + 18400u < 0x20000u) {
            const std::uint32_t address = 0x11F80u + 4u * number;
            // The word receives the handler even when it is 0, which clears it on removal. If the
            // range is unavailable the write is skipped, while the address set below is still
            // updated.
            if (std::uint8_t* word = getMemRange(rdram, address, 4))
                detail::writeLe32(word, handler);
            if (handler != 0)
                g_syscall_mirror_addrs.insert(address);
            else
                g_syscall_mirror_addrs.erase(address);
        }
    }
    setReturn(ctx, 0);
}

// Reports a number that nobody handled, counts it and answers 0 so that the guest carries on.
void TODO(std::uint8_t*, R5900Context* ctx, PS2Runtime*, std::uint32_t encoded)
{
    const std::uint32_t v0 = detail::arg(ctx, 2);
    const std::uint32_t v1 = detail::arg(ctx, 3);
    // The number encoded in the instruction wins; if it is 0, the one in $v1 is used. With encoded
    // 0 and $v1 0x7B, the hit is counted under 0x7B.
    const std::uint32_t chosen = encoded != 0 ? encoded : v1;
    // Collected into one string and written in one go, so the lines of one report stay together.
    std::ostringstream lines;
    lines << "[Syscall TODO]"
          << " encoded=0x" << hex(encoded) << " v1=0x" << hex(v1) << " v0=0x" << hex(v0) << " a0=0x"
          << hex(detail::a0(ctx)) << " a1=0x" << hex(detail::a1(ctx)) << " a2=0x" << hex(detail::a2(ctx)) << " a3=0x"
          << hex(detail::a3(ctx)) << " pc=0x" << hex(ctx->pc) << "\n";
    lines << "Warning: Unimplemented PS2 syscall called. PC=0x" << hex(ctx->pc) << ", RA=0x"
          << hex(detail::arg(ctx, 31)) << ", Encoded=0x" << hex(encoded) << ", v0=0x" << hex(v0) << ", v1=0x" << hex(v1)
          << ", Chosen=0x" << hex(chosen) << "\n";
    lines << "  Args: $a0=0x" << hex(detail::a0(ctx)) << ", $a1=0x" << hex(detail::a1(ctx)) << ", $a2=0x"
          << hex(detail::a2(ctx)) << ", $a3=0x" << hex(detail::a3(ctx)) << "\n";
    {
        std::lock_guard<std::mutex> lock(s_unknownMutex);
        const std::uint64_t count = ++s_unknownCounts[chosen];
        // The hit line appears at hits 1, 5000, 10000 and so on for each number, whereas the lines
        // above are printed on every call.
        if (count == 1 || count % 5000 == 0)
            lines << "  -> Unknown syscallId=0x" << hex(chosen) << " hits=" << count << "\n";
    }
    std::cerr << lines.str();
    setReturn(ctx, 0);
}

} // namespace ps2_syscalls
