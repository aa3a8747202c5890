// SIF RPC on the host. Guest functions run from the host: an RPC server or end function, or a syscall
// override, runs synchronously on a copy of the caller's context with a stack of its own, stepping
// from translated function to translated function until it returns to a sentinel that guest code
// never produces. Then the client, server and queue tables with their guest records, and the call.
#include "runtime/syscalls/ps2_syscalls.h"
#include "runtime/syscalls/ps2_syscalls_detail.h"

#include "runtime/machine/ps2_address_map.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_execution_scope.h"
#include "runtime/syscalls/ps2_iop.h"
#include "runtime/stubs/ps2_stubs.h"
#include "sound/kspu2_glue.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

namespace {

// Limits for one invocation: 16 KiB of guest stack, 32768 steps in total, and 8192 repeats of one
// pc. The last two end a guest function that never reaches the sentinel, because the host thread
// waits in the loop until it stops.
constexpr std::uint32_t kInvokeStackSize = 0x4000;
constexpr std::uint32_t kStepLimit = 0x8000;
constexpr std::uint32_t kSamePcLimit = 8192;

// Failure lines of the RPC callers; the override path counts its own.
std::atomic<std::uint32_t> s_rpcInvokeFailureLogs{0};

// Yields text for the four failures that can reach the log line. A normal return and a missing
// stack leave invokeGuestFunction earlier, so the empty default is not printed from there.
const char* reasonText(RpcInvokeExitReason reason)
{
    switch (reason) {
    case kRpcInvokeNullPc: return "null-pc";
    case kRpcInvokeMissingFunction: return "missing-function";
    case kRpcInvokeStepLimit: return "step-limit";
    case kRpcInvokeSamePcLimit: return "same-pc-limit";
    default: return "";
    }
}

// Sign-extends the 32-bit argument into the low 64 bits, the form in which the CPU holds 32-bit
// values: 0x80000000 becomes 0xFFFFFFFF80000000. Just the low half is assigned, so the rest of the
// register keeps what the caller's context had.
void setLow64Keeping(R5900Gpr& reg, std::uint32_t value)
{
    reg.low = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// Makes the caller's context the wait context again however the invocation ends.
struct WaitContextRestore {
    // Raw pointers that are not owned; the runtime and the context must both outlive this object,
    // since the destructor uses them.
    PS2Runtime* runtime;
    R5900Context* ctx;
    ~WaitContextRestore() { runtime->gate3SetWaitContextV1(ctx); }
};

} // namespace

// Emptying the source leaves a single owner of the guest block, so the block is freed once.
RpcInvokeStackLease::RpcInvokeStackLease(RpcInvokeStackLease&& other) noexcept
    : m_runtime(std::exchange(other.m_runtime, nullptr)), m_address(std::exchange(other.m_address, 0))
{
}

// The block already held is freed before the new one is taken over. The self-check matters because
// reset() would otherwise free the very block that is being assigned.
RpcInvokeStackLease& RpcInvokeStackLease::operator=(RpcInvokeStackLease&& other) noexcept
{
    if (this != &other) {
        reset();
        m_runtime = std::exchange(other.m_runtime, nullptr);
        m_address = std::exchange(other.m_address, 0);
    }
    return *this;
}

// Clearing the address makes a second reset() do nothing. The runtime pointer stays, which is
// harmless because both must be set before anything is freed.
void RpcInvokeStackLease::reset()
{
    if (m_runtime && m_address != 0)
        m_runtime->guestFree(m_address);
    m_address = 0;
}

namespace ps2_syscalls {

// Returns true when the guest function came back to the sentinel, and false otherwise with the
// cause in `reason`. The caller's registers stay untouched because the code runs on a copy, but
// whatever it writes to guest memory stays. `result`, `lease` and `reason` may be null. Once the
// function has started, `result` receives v0 even if the run was cut short; on the earlier exits
// it is not written.
bool invokeGuestFunction(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t function,
                         std::uint32_t arg0, std::uint32_t arg1, std::uint32_t arg2, std::uint32_t arg3,
                         std::uint32_t* result, RpcInvokeStackLease* lease, RpcInvokeExitReason* reason,
                         std::atomic<std::uint32_t>& failureLines)
{
    RpcInvokeExitReason ignored = kRpcInvokeMissingFunction;
    RpcInvokeExitReason& exit = reason ? *reason : ignored;
    // Set before the checks, so a null context, a null runtime, address 0 and an unknown function
    // all report a missing function. These exits print no line.
    exit = kRpcInvokeMissingFunction;
    if (!ctx || !runtime || function == 0 || !runtime->hasFunction(function))
        return false;

    R5900Context local = *ctx;
    setLow64Keeping(local.gpr[4], arg0);
    setLow64Keeping(local.gpr[5], arg1);
    setLow64Keeping(local.gpr[6], arg2);
    setLow64Keeping(local.gpr[7], arg3);
    // Placed ahead of the stack allocation so that the no-stack return restores the wait context
    // too. Locals are destroyed in reverse order, so the block declared below is freed before the
    // restore happens.
    WaitContextRestore restore{runtime, ctx};

    const std::uint32_t stack = runtime->guestMalloc(kInvokeStackSize, 16);
    if (stack == 0) {
        exit = kRpcInvokeNoStack;
        return false;
    }
    // The block goes back to the heap on every way out unless a lease takes it over.
    RpcInvokeStackLease block(runtime, stack);
    // The stack grows downwards, so sp starts at the top end of the block: a block at 0x00100000
    // gives sp = 0x00104000. The mask keeps sp on a 16-byte boundary.
    local.gpr[29].low = (stack & ~0xFu) + kInvokeStackSize;
    // The function's final jump to ra puts the sentinel into pc, and that is how the loop learns
    // that the function has returned.
    local.gpr[31].low = kInvokeReturnSentinel;
    local.pc = function;

    std::uint32_t steps = 0;
    std::uint32_t repeats = 0;
    std::uint32_t previousPc = 0;
    bool havePrevious = false;
    bool repeatStop = false;
    // Each pass runs one translated function, which leaves the next address in local.pc. Calls
    // made by the guest function come back through this loop as well, so nested guest calls do not
    // end it; pc 0, the sentinel, an address without a translation or the step limit do.
    while (local.pc != 0 && local.pc != kInvokeReturnSentinel && runtime->hasFunction(local.pc) && steps < kStepLimit) {
        // Counts passes in a row that start at the same pc; a different pc sets the count back to
        // 0. The first run counts as no repeat, so a function that keeps naming itself runs 8193
        // times and is stopped before the next run.
        if (havePrevious && local.pc == previousPc) {
            if (repeats >= kSamePcLimit) {
                repeatStop = true;
                break;
            }
            ++repeats;
        } else {
            repeats = 0;
        }
        previousPc = local.pc;
        havePrevious = true;
        const TranslatedFunction step = runtime->lookupFunction(local.pc);
        {
            // The execution scope covers just the one step and closes before the counters and the
            // loop test, so it is entered anew for each translated function.
            PS2Runtime::GuestExecutionScope scope(runtime);
            step(rdram, &local, runtime);
        }
        ++steps;
    }

    // Read before the exit is classified, so a caller that passes `result` sees v0 for a failed
    // run too and must look at the return value to tell the two apart.
    const std::uint32_t v0 = static_cast<std::uint32_t>(local.gpr[2].low);
    if (result)
        *result = v0;

    if (local.pc == kInvokeReturnSentinel) {
        exit = kRpcInvokeReturned;
        // A result that points into the temporary stack would dangle once the block is freed, so
        // the block moves to the caller's lease. The mask drops the segment bits: with a block at
        // 0x00100000, v0 = 0x80103F00 becomes 0x00103F00, which lies below the end at 0x00104000.
        // Without a lease the block is freed here.
        if (result && lease && (v0 & 0x1FFFFFFFu) >= stack && (v0 & 0x1FFFFFFFu) < stack + kInvokeStackSize)
            *lease = std::move(block);
        return true;
    }

    // The order decides which cause is named when several hold: a null pc first, then the step
    // limit, then the repeat limit. A run that used up its steps is reported as such even if the
    // next pc has no translation.
    if (local.pc == 0)
        exit = kRpcInvokeNullPc;
    else if (steps >= kStepLimit)
        exit = kRpcInvokeStepLimit;
    else if (repeatStop && runtime->hasFunction(local.pc))
        exit = kRpcInvokeSamePcLimit;
    else
        exit = kRpcInvokeMissingFunction;
    // The counter comes from the caller, so the RPC path and the override path use up their log
    // allowance separately. The text is assembled first and then written in one piece.
    if (detail::underLimit(failureLines, 64)) {
        std::ostringstream line;
        line << "[SyscallOverride:invoke-failed]"
             << " func=0x" << detail::hex(function) << " exitPc=0x" << detail::hex(local.pc) << " ra=0x"
             << detail::hex(static_cast<std::uint32_t>(local.gpr[31].low)) << " steps=" << steps
             << " reason=" << reasonText(exit) << "\n";
        std::cerr << line.str();
    }
    return false;
}

} // namespace ps2_syscalls

// Entry for RPC callers: three arguments go to a0, a1 and a2, a3 is set to 0, and failures count
// against the RPC counter.
bool rpcInvokeFunction(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t function,
                       std::uint32_t arg0, std::uint32_t arg1, std::uint32_t arg2, std::uint32_t* result,
                       RpcInvokeStackLease* lease, RpcInvokeExitReason* reason)
{
    return ps2_syscalls::invokeGuestFunction(rdram, ctx, runtime, function, arg0, arg1, arg2, 0, result, lease, reason,
                                             s_rpcInvokeFailureLogs);
}

// ---- SIF RPC: the client, server and queue tables, their guest records, and the call ----

namespace {

using ps2_syscalls::detail::readLe32;
using ps2_syscalls::detail::setReturn;
using ps2_syscalls::detail::writeLe32;

// Record sizes in bytes. Each equals its last word's offset plus 4: 36 + 4 for a client, 64 + 4
// for a server, 20 + 4 for a queue. A new word at the end needs the size raised with it, because
// record() checks the range by this size.
constexpr std::uint32_t kClientSize = 40;
constexpr std::uint32_t kServerSize = 68;
constexpr std::uint32_t kQueueSize = 24;
// The placeholder area has 512 slots of 128 bytes, 0x10000 bytes in all, from 0x01F10000 up to but
// not including 0x01F20000. A slot is larger than the 68 bytes of a server record.
constexpr std::uint32_t kPlaceholderBase = 0x01F10000;
constexpr std::uint32_t kPlaceholderSize = 128;
constexpr std::uint32_t kPlaceholderSlots = 512;
// The chains live in guest memory and can be circular or damaged; these limits make each walk end.
constexpr std::uint32_t kRegisterWalkLimit = 1024;
constexpr std::uint32_t kWalkLimit = 1023;
constexpr std::uint32_t kRangeWalkLimit = 1024;
// 1 MiB, the most that one rpcCopyToRdram or rpcZeroRdram call touches.
constexpr std::uint64_t kCopyClamp = 0x100000;

// Client record words.
constexpr std::uint32_t kClientPacket = 0, kClientRpcId = 4, kClientSema = 8, kClientMode = 12, kClientCommand = 16,
                        kClientBuffer = 20, kClientCommonBuffer = 24, kClientEndFunc = 28, kClientEndParam = 32,
                        kClientServer = 36;
// Server record words.
constexpr std::uint32_t kServerSid = 0, kServerFunc = 4, kServerBuffer = 8, kServerSizeWord = 12,
                        kServerCommonFunc = 16, kServerCommonBuffer = 20, kServerClient = 28, kServerPacket = 32,
                        kServerRpcNumber = 36, kServerReceive = 40, kServerReceiveSize = 44, kServerReceiveMode = 48,
                        kServerRequestId = 52, kServerLink = 56, kServerQueue = 64;
// Queue record words.
constexpr std::uint32_t kQueueThread = 0, kQueueFirstServer = 8, kQueueNext = 20;

// One counter for each kind of message, so that a flood of one kind does not silence the others.
std::atomic<std::uint32_t> s_copyClampLines{0};
std::atomic<std::uint32_t> s_zeroClampLines{0};
std::atomic<std::uint32_t> s_unresolvedEndLines{0};

// Low 32 bits of a general register, numbered as the hardware does: 4 to 7 are a0 to a3, 8 to 11
// are t0 to t3, 29 is sp.
std::uint32_t reg(const R5900Context* ctx, int n) { return static_cast<std::uint32_t>(ctx->gpr[n].low); }

// A guest record as one host range; null when it does not lie whole in one region.
std::uint8_t* record(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size)
{
    return getMemRange(rdram, address, size);
}

// word() and put() do no checks: `rec` must be a non-null pointer from record(), and the offset
// must lie within the size that was asked for there.
std::uint32_t word(const std::uint8_t* rec, std::uint32_t offset) { return readLe32(rec + offset); }
void put(std::uint8_t* rec, std::uint32_t offset, std::uint32_t value) { writeLe32(rec + offset, value); }

// A stack word of the call; one that does not translate reads as 0.
std::uint32_t guestWord(std::uint8_t* rdram, std::uint32_t address)
{
    const std::uint8_t* p = getMemRange(rdram, address, 4);
    return p ? readLe32(p) : 0;
}

// Addresses whose bytes follow one another in host memory (not the bit-30 alias of RDRAM offset 0).
bool contiguous(std::uint32_t address) { return ps2_map::inScratchpadWindow(address) || (address & 0x40000000u) == 0; }

// The answer given when the RPC lease could not be acquired. The callers return right after it,
// before they change a record or a table.
void refuse(R5900Context* ctx) { setReturn(ctx, ps2_kernel::kErrorReleaseWait); }

// A placeholder server record: the next of the 512 slots, zeroed.
std::uint32_t allocPlaceholder(std::uint8_t* rdram)
{
    // Slots are handed out in a ring: request n = 3 gets 0x01F10180, and n = 512 gets slot 0
    // again, wiping the record that was there.
    std::uint32_t n = 0;
    {
        // std::mutex is not recursive, so callers must not hold g_rpc_mutex on entry. SifBindRpc
        // closes its locked block before it asks for a placeholder.
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        n = g_rpc_placeholder_count++;
    }
    const std::uint32_t address = kPlaceholderBase + kPlaceholderSize * (n % kPlaceholderSlots);
    ps2_syscalls::rpcZeroRdram(rdram, address, kPlaceholderSize);
    return address;
}

// The ranges of each server record on a queue's chain, at most `limit` of them.
void appendChain(std::uint8_t* rdram, std::uint32_t queue, std::vector<Gate3RpcRange>& out)
{
    const std::uint8_t* q = record(rdram, queue, kQueueSize);
    std::uint32_t at = q ? word(q, kQueueFirstServer) : 0;
    for (std::uint32_t steps = 0; at != 0 && steps < kRangeWalkLimit; ++steps) {
        // The range is added before the record is translated, so an address that cannot be read is
        // still listed; the walk then ends because its link is unknown.
        out.push_back(gate3RpcObjectRange(at, kServerSize));
        const std::uint8_t* server = record(rdram, at, kServerSize);
        if (!server)
            break;
        at = word(server, kServerLink);
    }
}

// The nine arguments of a call after decoding, independent of the form they came in. For buffers
// and sizes 0 means absent, and the copying steps skip them.
struct CallArgs {
    std::uint32_t client = 0, fno = 0, mode = 0, send = 0, ssize = 0, receive = 0, rsize = 0, endFunc = 0, endParam = 0;
};

// Tests whether a value looks like a pointer into main memory above the first 64 KiB. The mask
// drops the top three bits and the low half: 0x80123456 becomes 0x00120000 and passes, while 0x40
// becomes 0 and fails. Address 0 fails as well, so callers that allow null test for it separately.
bool plausible(std::uint32_t address)
{
    const std::uint32_t masked = address & 0x1FFF0000u;
    return masked >= 0x00010000u && masked <= 0x01FF0000u;
}

// Both bounds are inclusive.
bool within(std::uint32_t value, std::uint32_t low, std::uint32_t high) { return value >= low && value <= high; }

} // namespace

namespace ps2_syscalls {

namespace {

// Which of the two argument forms of the nine-argument call the caller used; see the call's comment.
CallArgs decodeCall(std::uint8_t* rdram, const R5900Context* ctx, bool dtxClient)
{
    // The first four arguments sit in a0 to a3 in both forms. The other five are either in t0 to
    // t3 with the ninth at sp, or all on the stack from sp + 16 to sp + 32. Nothing marks which
    // form was used, so both sets are read and judged by their values.
    CallArgs c;
    c.client = reg(ctx, 4);
    c.fno = reg(ctx, 5);
    c.mode = reg(ctx, 6);
    c.send = reg(ctx, 7);
    const std::uint32_t t0 = reg(ctx, 8), t1 = reg(ctx, 9), t2 = reg(ctx, 10), t3 = reg(ctx, 11);
    const std::uint32_t sp = reg(ctx, 29);
    const std::uint32_t s16 = guestWord(rdram, sp + 16), s20 = guestWord(rdram, sp + 20),
                        s24 = guestWord(rdram, sp + 24), s28 = guestWord(rdram, sp + 28);

    // The register values cannot belong to a call if a size exceeds main memory or a non-null
    // pointer is not plausible. t0 and t2 would be the sizes, t1 the receive buffer and t3 the end
    // function.
    const bool suspect = t0 > ps2_map::kRdramSize || t2 > ps2_map::kRdramSize || (t1 != 0 && !plausible(t1))
                         || (t3 != 0 && !plausible(t3));
    // The same test for the stack values. Unless it passes, the register form is kept, even when
    // the registers look wrong.
    const bool stackUsable = s16 <= ps2_map::kRdramSize && s24 <= ps2_map::kRdramSize && (s20 == 0 || plausible(s20))
                             && (s28 == 0 || plausible(s28));
    bool stackForm = false;
    // For this one DTX command leftover register values can look valid, so narrower ranges decide.
    // With s16 = 64, s20 = 0x00200000, s24 = 16 and t1 = 0, the stack form is taken although
    // nothing in the registers is suspect. Other calls need suspect registers and usable stack
    // words; a plausible t3 beside an implausible s28 still keeps the register form.
    if (dtxClient && c.fno == 0x422 && stackUsable && within(s16, 12, 4096) && s20 != 0 && within(s24, 4, 64)
        && (!within(t0, 12, 4096) || t1 == 0 || !within(t2, 4, 64)))
        stackForm = true;
    else
        stackForm = suspect && stackUsable && !(plausible(t3) && !plausible(s28));

    if (stackForm) {
        c.ssize = s16;
        c.receive = s20;
        c.rsize = s24;
        c.endFunc = s28;
        c.endParam = guestWord(rdram, sp + 32);
    } else {
        c.ssize = t0;
        c.receive = t1;
        c.rsize = t2;
        c.endFunc = t3;
        c.endParam = guestWord(rdram, sp);
    }
    return c;
}

// Lists what a call may touch, for the lease: the client record, both buffers, the service id's
// key, the server record and the server's buffer. That is at most six entries, which is what the
// reserve allows for.
std::vector<Gate3RpcRange> callResources(std::uint8_t* rdram, const CallArgs& c)
{
    std::vector<Gate3RpcRange> ranges;
    ranges.reserve(6);
    ranges.push_back(gate3RpcObjectRange(c.client, kClientSize));
    if (c.send != 0 && c.ssize != 0)
        ranges.push_back(gate3RpcObjectRange(c.send, c.ssize));
    if (c.receive != 0 && c.rsize != 0)
        ranges.push_back(gate3RpcObjectRange(c.receive, c.rsize));
    std::uint32_t sid = 0;
    std::uint32_t server = 0;
    // Tells a server found in the table from one that is not. Without a table entry the address
    // comes from the client's own record, which is guest memory and may be unreadable; the server
    // then stays 0.
    bool named = false;
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        const auto client = g_rpc_clients.find(c.client);
        if (client != g_rpc_clients.end() && client->second.sid != 0) {
            sid = client->second.sid;
            const auto entry = g_rpc_servers.find(sid);
            if (entry != g_rpc_servers.end()) {
                named = true;
                server = entry->second.serverAddr;
            }
        }
    }
    if (sid != 0)
        ranges.push_back(gate3RpcServerKey(sid));
    if (!named)
        if (const std::uint8_t* rec = record(rdram, c.client, kClientSize))
            server = word(rec, kClientServer);
    if (server != 0) {
        ranges.push_back(gate3RpcObjectRange(server, kServerSize));
        const std::uint8_t* rec = record(rdram, server, kServerSize);
        // The server's buffer receives the sent bytes and may later supply the answer, so its
        // range covers the larger size: 64 bytes sent and 256 expected make a range of 256.
        const std::uint32_t buffer = rec ? word(rec, kServerBuffer) : 0;
        if (buffer != 0)
            ranges.push_back(gate3RpcObjectRange(buffer, std::max(c.ssize, c.rsize)));
    }
    return ranges;
}

// SignalSema on a context of its own, so that the caller's registers stay as they are.
std::int32_t signalCaller(std::uint8_t* rdram, PS2Runtime* runtime, const std::uint8_t* client, std::uint32_t endParam)
{
    // The semaphore word decides; 0 and -1 mean that none is set, and the end parameter is then
    // used as the semaphore id. SifBindRpc writes -1, so a freshly bound client signals through
    // its end parameter until the guest sets the word.
    std::int32_t id = static_cast<std::int32_t>(word(client, kClientSema));
    if (id == 0 || id == -1)
        id = static_cast<std::int32_t>(endParam);
    // Just a0 is filled in, and the result is read back from v0. SifCallRpc treats a negative
    // value as a failed signal.
    R5900Context signal;
    signal.gpr[4].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(id));
    SignalSema(rdram, &signal, runtime);
    return static_cast<std::int32_t>(signal.gpr[2].low);
}

// A DTX command that the layout's handler table marks.
bool dtxCommandHasGuestHandler(std::uint8_t* rdram, const PS2DtxCompatLayout& layout, std::uint32_t fno)
{
    // Accepts 0x400 to 0x43F: the first test admits 0x400 to 0x4FF and the next one cuts the low
    // byte at 64. For 0x422 the index is 0x22, or 34, so the word at handlerTable + 136 is read.
    // The second table only has to be set; its contents are not read here.
    if (fno < 0x400 || fno > 0x4FF)
        return false;
    const std::uint32_t command = fno & 0xFF;
    if (command >= 64 || layout.handlerTable == 0 || layout.secondTable == 0)
        return false;
    return guestWord(rdram, layout.handlerTable + 4 * command) != 0;
}

} // namespace

// Copies between guest addresses with the effect of an ascending byte loop. Sizes above 1 MiB are
// cut, so a request for 0x180000 bytes moves the first 0x100000 and leaves the rest of the
// destination as it was.
void rpcCopyToRdram(std::uint8_t* rdram, std::uint32_t destination, std::uint32_t source, std::uint64_t size)
{
    if (!rdram || size == 0)
        return;
    std::uint64_t count = size;
    if (size > kCopyClamp) {
        count = kCopyClamp;
        if (detail::underLimit(s_copyClampLines, 8)) {
            std::ostringstream line;
            line << "[SifCallRpc] clamping copy size from " << size << " to " << kCopyClamp << " bytes (dst=0x"
                 << detail::hex(destination) << " src=0x" << detail::hex(source) << ")\n";
            std::cerr << line.str();
        }
    }
    // Both ranges whole in host memory: one move, unless an ascending byte copy would repeat bytes
    // that it has already written.
    if (contiguous(destination) && contiguous(source)) {
        std::uint8_t* d = getMemRange(rdram, destination, count);
        const std::uint8_t* s = getMemRange(rdram, source, count);
        // When the destination starts inside the source range, memmove would give another result
        // than the byte loop. Copying ABCD one byte upwards must leave AAAAA, whereas memmove
        // would leave AABCD, so that case goes to the loop below.
        if (d && s && (d <= s || d >= s + count)) {
            std::memmove(d, s, static_cast<std::size_t>(count));
            return;
        }
    }
    // Each byte is translated separately, which handles ranges that are not whole in host memory.
    // The copy ends at the first byte without a translation; the bytes before it stay written.
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* s = getMemPtr(rdram, static_cast<std::uint32_t>(source + i));
        std::uint8_t* d = getMemPtr(rdram, static_cast<std::uint32_t>(destination + i));
        if (!s || !d)
            return;
        *d = *s;
    }
}

// Clears guest memory under the same rules as rpcCopyToRdram: a 1 MiB limit, one block operation
// where the range is whole, otherwise byte by byte up to the first address that does not
// translate.
void rpcZeroRdram(std::uint8_t* rdram, std::uint32_t destination, std::uint64_t size)
{
    if (!rdram || size == 0)
        return;
    std::uint64_t count = size;
    if (size > kCopyClamp) {
        count = kCopyClamp;
        if (detail::underLimit(s_zeroClampLines, 8)) {
            std::ostringstream line;
            line << "[SifCallRpc] clamping zero size from " << size << " to " << kCopyClamp << " bytes (dst=0x"
                 << detail::hex(destination) << ")\n";
            std::cerr << line.str();
        }
    }
    if (contiguous(destination))
        if (std::uint8_t* d = getMemRange(rdram, destination, count)) {
            std::memset(d, 0, static_cast<std::size_t>(count));
            return;
        }
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint8_t* d = getMemPtr(rdram, static_cast<std::uint32_t>(destination + i));
        if (!d)
            return;
        *d = 0;
    }
}

// Takes g_rpc_mutex inside, so it must not be called with that mutex held.
std::uint32_t rpcAllocServerAddr(std::uint8_t* rdram) { return allocPlaceholder(rdram); }

// Returns with both mutexes held. It blocks on one and merely tries the other, and lets go of the
// first if the try fails, so it never waits for one while holding the other and cannot deadlock
// against a thread that locks them in the opposite order. Callers hand the locks to guards with
// std::adopt_lock.
void lockRpcAndDtxMutexes()
{
    for (;;) {
        g_rpc_mutex.lock();
        if (g_dtx_rpc_mutex.try_lock())
            return;
        g_rpc_mutex.unlock();
        std::this_thread::yield();
        g_dtx_rpc_mutex.lock();
        if (g_rpc_mutex.try_lock())
            return;
        g_dtx_rpc_mutex.unlock();
        std::this_thread::yield();
    }
}

// The caller must hold g_dtx_rpc_mutex. The next object handle restarts at the current layout's
// first handle, so a new layout has to be stored before this runs.
void resetDtxRpcStateUnlocked()
{
    g_dtx_transfer_by_id.clear();
    g_dtx_remote_by_id.clear();
    g_dtx_sjx_by_handle.clear();
    g_dtx_ps2rna_by_handle.clear();
    g_dtx_sjrmt_by_handle.clear();
    g_dtx_next_urpc_obj = g_dtxCompatLayout.handleFirst;
}

// Replacing the layout also drops the DTX objects made under the old one, since their handles were
// numbered from the old layout's start. Both steps happen under both mutexes.
void setDtxCompatLayout(const PS2DtxCompatLayout& layout)
{
    lockRpcAndDtxMutexes();
    std::lock_guard<std::mutex> rpc(g_rpc_mutex, std::adopt_lock);
    std::lock_guard<std::mutex> dtx(g_dtx_rpc_mutex, std::adopt_lock);
    g_dtxCompatLayout = layout;
    resetDtxRpcStateUnlocked();
}

void clearDtxCompatLayout() { setDtxCompatLayout(PS2DtxCompatLayout{}); }

// Lists the ranges and keys a table operation needs, read from the same argument registers that
// the operation uses. The five operations below pass it to their lease; if one of them starts to
// touch another record, that record belongs here too. An unknown kind gives an empty list.
std::vector<Gate3RpcRange> gate3RpcMutationResources(std::uint8_t* rdram, const R5900Context* ctx, int kind)
{
    const std::uint32_t a0 = reg(ctx, 4), a1 = reg(ctx, 5), t2 = reg(ctx, 10);
    std::vector<Gate3RpcRange> ranges;
    switch (kind) {
    case kGate3RpcBind: ranges = {gate3RpcObjectRange(a0, kClientSize), gate3RpcServerKey(a1)}; break;
    case kGate3RpcRegister: {
        ranges = {gate3RpcObjectRange(a0, kServerSize), gate3RpcServerKey(a1)};
        {
            std::lock_guard<std::mutex> lock(g_rpc_mutex);
            // Registration rewrites the server and buffer words of the clients already bound to
            // this service id, so their records belong to the set.
            for (const auto& [client, state] : g_rpc_clients)
                if (state.sid == a1)
                    ranges.push_back(gate3RpcObjectRange(client, kClientSize));
        }
        // Orders the entries gathered so far by start and then by end, so the list does not depend
        // on the order in which the client table is walked. The queue and its chain are added
        // afterwards and keep their chain order.
        std::sort(ranges.begin(), ranges.end(), [](const Gate3RpcRange& x, const Gate3RpcRange& y) {
            return x.begin != y.begin ? x.begin < y.begin : x.end < y.end;
        });
        // The new server is linked behind the last one on the queue, which means writing into a
        // record of that chain.
        if (t2 != 0) {
            ranges.push_back(gate3RpcObjectRange(t2, kQueueSize));
            appendChain(rdram, t2, ranges);
        }
        ranges.push_back(gate3RpcQueueListKey());
        break;
    }
    case kGate3RpcSetQueue: ranges = {gate3RpcObjectRange(a0, kQueueSize), gate3RpcQueueListKey()}; break;
    case kGate3RpcRemoveQueue: {
        ranges = {gate3RpcObjectRange(a0, kQueueSize)};
        std::uint32_t at = 0;
        {
            // The lock covers just the read of the head; the list itself is walked through guest
            // memory after it is released.
            std::lock_guard<std::mutex> lock(g_rpc_mutex);
            at = g_rpc_queue_head;
        }
        for (std::uint32_t steps = 0; at != 0 && steps < kRangeWalkLimit; ++steps) {
            ranges.push_back(gate3RpcObjectRange(at, kQueueSize));
            const std::uint8_t* queue = record(rdram, at, kQueueSize);
            if (!queue)
                break;
            at = word(queue, kQueueNext);
        }
        ranges.push_back(gate3RpcQueueListKey());
        break;
    }
    case kGate3RpcRemoveServer: {
        ranges = {gate3RpcObjectRange(a0, kServerSize)};
        // This operation gets no service id as an argument, so the id is taken from the server
        // record. If the record cannot be read, its key is left out.
        if (const std::uint8_t* server = record(rdram, a0, kServerSize))
            ranges.push_back(gate3RpcServerKey(word(server, kServerSid)));
        if (a1 != 0) {
            ranges.push_back(gate3RpcObjectRange(a1, kQueueSize));
            appendChain(rdram, a1, ranges);
        }
        ranges.push_back(gate3RpcQueueListKey());
        break;
    }
    default: break;
    }
    return ranges;
}

void SifInitRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    Gate3RpcLease lease(runtime);
    // The widest range there is, so initialisation overlaps any other range that a lease can name.
    if (!lease.acquire(ctx, [] { return std::vector<Gate3RpcRange>{{0, ~0ull}}; })) {
        refuse(ctx);
        return;
    }
    lockRpcAndDtxMutexes();
    std::lock_guard<std::mutex> rpc(g_rpc_mutex, std::adopt_lock);
    std::lock_guard<std::mutex> dtx(g_dtx_rpc_mutex, std::adopt_lock);
    if (runtime)
        runtime->iop.setRdram(rdram);
    // The server, client and queue tables are cleared by the first call alone; a repeated call
    // keeps existing bindings. The DTX objects and the sound driver's initialised flag below are
    // reset by each call.
    if (!g_rpc_initialized) {
        g_rpc_servers.clear();
        g_rpc_clients.clear();
        g_rpc_next_id = 1;
        g_rpc_placeholder_count = 0;
        g_rpc_queue_head = 0;
        g_rpc_initialized = true;
    }
    resetDtxRpcStateUnlocked();
    g_soundDriverRpcState.initialised = false;
    setReturn(ctx, 0);
}

// Fills the client record and connects it to the server for the service id. An id without a server
// does not fail: the client gets a placeholder, and SifRegisterRpc later puts the real server in
// its place.
void SifBindRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    Gate3RpcLease lease(runtime);
    if (!lease.acquire(ctx, [&] { return gate3RpcMutationResources(rdram, ctx, kGate3RpcBind); })) {
        refuse(ctx);
        return;
    }
    const std::uint32_t address = reg(ctx, 4), sid = reg(ctx, 5), mode = reg(ctx, 6);
    std::uint8_t* client = record(rdram, address, kClientSize);
    if (!client) {
        setReturn(ctx, -1);
        return;
    }
    put(client, kClientPacket, 0);
    put(client, kClientSema, 0xFFFFFFFFu);
    put(client, kClientMode, mode);
    // Clears the 24 bytes from the command word to the end. The server and buffer words among them
    // are filled in again further down.
    std::memset(client + kClientCommand, 0, kClientSize - kClientCommand);

    std::uint32_t server = 0;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        put(client, kClientRpcId, g_rpc_next_id++);
        const auto entry = g_rpc_servers.find(sid);
        if (entry != g_rpc_servers.end()) {
            known = true;
            server = entry->second.serverAddr;
        }
        // Binding again replaces the whole entry, so the busy flag and the last command start
        // afresh.
        g_rpc_clients[address] = RpcClientState{false, 0, sid};
    }
    // The lock has been released by now because allocPlaceholder takes it itself. The new entry in
    // g_rpc_servers lets a later bind to the same id find this placeholder rather than use up
    // another slot.
    if (!known) {
        server = allocPlaceholder(rdram);
        if (std::uint8_t* placeholder = record(rdram, server, 4))
            put(placeholder, 0, sid);
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        g_rpc_servers[sid] = RpcServerState{sid, server};
    }
    put(client, kClientServer, server);
    // The buffer words are copied from the server record. For a new placeholder they are 0, and
    // registration fills them in later.
    const std::uint8_t* rec = record(rdram, server, kServerSize);
    put(client, kClientBuffer, rec ? word(rec, kServerBuffer) : 0);
    put(client, kClientCommonBuffer, rec ? word(rec, kServerCommonBuffer) : 0);
    setReturn(ctx, 0);
}

// Writes the server record, appends it to its queue, makes it the server for the service id and
// then updates the clients that bound earlier. A queue address of 0 or one that does not translate
// skips just the linking.
void SifRegisterRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    Gate3RpcLease lease(runtime);
    if (!lease.acquire(ctx, [&] { return gate3RpcMutationResources(rdram, ctx, kGate3RpcRegister); })) {
        refuse(ctx);
        return;
    }
    const std::uint32_t address = reg(ctx, 4), sid = reg(ctx, 5), func = reg(ctx, 6), buffer = reg(ctx, 7);
    const std::uint32_t commonFunc = reg(ctx, 8), commonBuffer = reg(ctx, 9), queueAddress = reg(ctx, 10);
    std::uint8_t* server = record(rdram, address, kServerSize);
    if (!server) {
        setReturn(ctx, -1);
        return;
    }
    put(server, kServerSid, sid);
    put(server, kServerFunc, func);
    put(server, kServerBuffer, buffer);
    put(server, kServerSizeWord, 0);
    put(server, kServerCommonFunc, commonFunc);
    put(server, kServerCommonBuffer, commonBuffer);
    // Clears offsets 24 to 63, 40 bytes, which hold the state of a call and the link to the next
    // server. The link must be 0 because the record becomes the end of the chain.
    std::memset(server + 24, 0, kServerQueue - 24);
    put(server, kServerQueue, queueAddress);

    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    if (std::uint8_t* queue = queueAddress != 0 ? record(rdram, queueAddress, kQueueSize) : nullptr) {
        std::uint32_t at = word(queue, kQueueFirstServer);
        if (at == 0) {
            put(queue, kQueueFirstServer, address);
        } else {
            // Walks to the last server and links the new one behind it. Meeting the record's own
            // address ends the walk, so a server that is already on the chain is not linked to
            // itself.
            for (std::uint32_t steps = 0; steps < kRegisterWalkLimit && at != address; ++steps) {
                std::uint8_t* link = record(rdram, at, kServerSize);
                if (!link)
                    break;
                const std::uint32_t next = word(link, kServerLink);
                if (next == 0) {
                    put(link, kServerLink, address);
                    break;
                }
                at = next;
            }
        }
    }
    // Replaces a placeholder entry made by an earlier bind, and the loop below moves its clients
    // over. A client that bound first and holds 0x01F10000 as its server gets the registered
    // address and its buffers instead.
    g_rpc_servers[sid] = RpcServerState{sid, address};
    for (const auto& [clientAddress, state] : g_rpc_clients) {
        if (state.sid != sid)
            continue;
        if (std::uint8_t* client = record(rdram, clientAddress, kClientSize)) {
            put(client, kClientServer, address);
            put(client, kClientBuffer, buffer);
            put(client, kClientCommonBuffer, commonBuffer);
        }
    }
    setReturn(ctx, 0);
}

// Initialises a queue record with its thread id and appends it to the global list, whose head is
// held by the host while the links lie in guest memory.
void SifSetRpcQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    Gate3RpcLease lease(runtime);
    if (!lease.acquire(ctx, [&] { return gate3RpcMutationResources(rdram, ctx, kGate3RpcSetQueue); })) {
        refuse(ctx);
        return;
    }
    const std::uint32_t address = reg(ctx, 4);
    std::uint8_t* queue = record(rdram, address, kQueueSize);
    if (!queue) {
        setReturn(ctx, -1);
        return;
    }
    std::memset(queue, 0, kQueueSize);
    put(queue, kQueueThread, reg(ctx, 5));

    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    if (g_rpc_queue_head == 0) {
        g_rpc_queue_head = address;
    } else if (g_rpc_queue_head != address) {
        std::uint32_t at = g_rpc_queue_head;
        for (std::uint32_t records = 0; records < kWalkLimit && at != address; ++records) {
            std::uint8_t* rec = record(rdram, at, kQueueSize);
            if (!rec)
                break;
            const std::uint32_t next = word(rec, kQueueNext);
            if (next == 0) {
                put(rec, kQueueNext, address);
                break;
            }
            at = next;
        }
    }
    setReturn(ctx, 0);
}

// Unlinks a queue and returns its address, or 0 if it was not on the list. With A, B and C linked
// in this order, removing B makes A point to C and returns B.
void SifRemoveRpcQueue(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    Gate3RpcLease lease(runtime);
    if (!lease.acquire(ctx, [&] { return gate3RpcMutationResources(rdram, ctx, kGate3RpcRemoveQueue); })) {
        refuse(ctx);
        return;
    }
    const std::uint32_t address = reg(ctx, 4);
    if (address == 0) {
        setReturn(ctx, 0);
        return;
    }
    std::uint32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        // The successor is read up front because both cases need it: it becomes the new head or
        // the new link of the predecessor. An unreadable record counts as having none.
        const std::uint8_t* removed = record(rdram, address, kQueueSize);
        const std::uint32_t removedNext = removed ? word(removed, kQueueNext) : 0;
        if (g_rpc_queue_head == 0) {
            result = 0;
        } else if (g_rpc_queue_head == address) {
            g_rpc_queue_head = removedNext;
            result = address;
        } else {
            std::uint32_t at = g_rpc_queue_head;
            for (std::uint32_t records = 0; records < kWalkLimit && at != 0; ++records) {
                std::uint8_t* rec = record(rdram, at, kQueueSize);
                if (!rec)
                    break;
                const std::uint32_t next = word(rec, kQueueNext);
                if (next == address) {
                    put(rec, kQueueNext, removedNext);
                    result = address;
                    break;
                }
                at = next;
            }
        }
    }
    setReturn(ctx, static_cast<std::int32_t>(result));
}

// Takes a server off a queue's chain and returns its address, or 0 if it was not there or either
// record cannot be read. Just the chain changes; the entry for the service id in g_rpc_servers
// stays.
void SifRemoveRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    Gate3RpcLease lease(runtime);
    if (!lease.acquire(ctx, [&] { return gate3RpcMutationResources(rdram, ctx, kGate3RpcRemoveServer); })) {
        refuse(ctx);
        return;
    }
    const std::uint32_t address = reg(ctx, 4), queueAddress = reg(ctx, 5);
    std::uint8_t* server = address != 0 ? record(rdram, address, kServerSize) : nullptr;
    std::uint8_t* queue = record(rdram, queueAddress, kQueueSize);
    if (!server || !queue) {
        setReturn(ctx, 0);
        return;
    }
    std::uint32_t result = 0;
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        const std::uint32_t removedLink = word(server, kServerLink);
        std::uint32_t at = word(queue, kQueueFirstServer);
        // The first server has no predecessor, so the queue's own word is changed instead of a
        // link. In both cases the removed record's link is cleared, so it no longer leads into the
        // chain.
        if (at == address) {
            put(queue, kQueueFirstServer, removedLink);
            put(server, kServerLink, 0);
            result = address;
        } else {
            for (std::uint32_t servers = 0; servers < kWalkLimit && at != 0; ++servers) {
                std::uint8_t* rec = record(rdram, at, kServerSize);
                if (!rec)
                    break;
                const std::uint32_t next = word(rec, kServerLink);
                if (next == address) {
                    put(rec, kServerLink, removedLink);
                    put(server, kServerLink, 0);
                    result = address;
                    break;
                }
                at = next;
            }
        }
    }
    setReturn(ctx, static_cast<std::int32_t>(result));
}

// Returns 1 while the client's call is under way and 0 otherwise, also for a client that is not in
// the table. It takes no lease, so it can answer while another call holds one.
void SifCheckStatRpc(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    bool busy = false;
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        const auto found = g_rpc_clients.find(reg(ctx, 4));
        busy = found != g_rpc_clients.end() && found->second.busy;
    }
    setReturn(ctx, busy ? 1 : 0);
}

// The whole call completes here: the host sound driver's hook, the built-in host services, a server
// function of the guest, then a default answer (the send buffer echoed, or zeros); the end function
// runs before the routine returns.
void SifCallRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // The bound service id is needed before the lease, because decoding the arguments depends on
    // whether this is a DTX client, and the lease in turn needs the decoded arguments.
    std::uint32_t boundSid = 0;
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        const auto found = g_rpc_clients.find(reg(ctx, 4));
        if (found != g_rpc_clients.end())
            boundSid = found->second.sid;
    }
    // A copy taken under its own mutex, so the whole call works with one layout even if
    // setDtxCompatLayout replaces it meanwhile.
    PS2DtxCompatLayout dtx;
    {
        std::lock_guard<std::mutex> lock(g_dtx_rpc_mutex);
        dtx = g_dtxCompatLayout;
    }
    const CallArgs c = decodeCall(rdram, ctx, dtx.serverId != 0 && boundSid == dtx.serverId);

    std::uint8_t* client = record(rdram, c.client, kClientSize);
    if (!client) {
        setReturn(ctx, -1);
        return;
    }
    Gate3RpcLease lease(runtime);
    if (!lease.acquire(ctx, [&] { return callResources(rdram, c); })) {
        refuse(ctx);
        return;
    }
    // Gives the lease the client whose busy flag is raised below. This function does not lower the
    // flag directly on any of its return paths.
    lease.setClient(c.client);
    put(client, kClientEndFunc, c.endFunc);
    put(client, kClientEndParam, c.endParam);
    put(client, kClientMode, c.mode);
    put(client, kClientCommand, c.fno);

    std::uint32_t sid = 0;
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        // The subscript creates an entry if the client was never bound, so the busy flag has a
        // place in that case too.
        RpcClientState& state = g_rpc_clients[c.client];
        state.busy = true;
        state.lastCommand = c.fno;
        if (state.sid != 0) {
            // The table takes precedence over the client record: if the service id now belongs to
            // another server record, the client's word is corrected before it is used.
            const auto entry = g_rpc_servers.find(state.sid);
            if (entry != g_rpc_servers.end() && entry->second.serverAddr != 0
                && entry->second.serverAddr != word(client, kClientServer))
                put(client, kClientServer, entry->second.serverAddr);
        }
        sid = state.sid;
    }

    const std::uint32_t serverAddress = word(client, kClientServer);
    std::uint8_t* server = serverAddress != 0 ? record(rdram, serverAddress, kServerSize) : nullptr;
    // Mirrors the call into the server record and copies the sent bytes to the server's buffer
    // before any handler runs, so a guest server function finds them there. The receive mode is 0
    // just when mode bit 0 is set and there is no end function: mode 1 with an end function gives
    // 1, as does mode 0.
    if (server) {
        put(server, kServerClient, c.client);
        put(server, kServerPacket, word(client, kClientPacket));
        put(server, kServerRpcNumber, c.fno);
        put(server, kServerSizeWord, c.ssize);
        put(server, kServerReceive, c.receive);
        put(server, kServerReceiveSize, c.rsize);
        put(server, kServerReceiveMode, ((c.mode & 1) != 0 && c.endFunc == 0) ? 0 : 1);
        put(server, kServerRequestId, 0);
        const std::uint32_t buffer = word(server, kServerBuffer);
        if (buffer != 0 && c.send != 0 && c.ssize != 0)
            rpcCopyToRdram(rdram, buffer, c.send, c.ssize);
    }

    if (runtime && g_gate8AudioHooksV1.onSifCallRpc) {
        // Answer 0 passes the call on to the stages below. Any other answer ends it here with
        // result 0, so neither the receive buffer nor the end function is dealt with in this
        // function.
        const int answer = g_gate8AudioHooksV1.onSifCallRpc(rdram, ctx, runtime, sid, c.client, c.fno, c.mode, c.send,
                                                            c.ssize, c.receive, c.rsize, c.endFunc, c.endParam);
        if (answer == 2) {
            // The driver completes the call later and clears the busy flag itself.
            lease.setClient(0);
            gate8SetRpcBusyV1(c.client, true);
        }
        if (answer != 0) {
            setReturn(ctx, 0);
            return;
        }
    }

    // These two carry the outcome from stage to stage. `handled` says that a stage answered, and
    // `resultAddr` says where the answer lies, for the copy to the receive buffer.
    bool handled = false;
    std::uint32_t resultAddr = 0;
    if (runtime) {
        runtime->iop.setRdram(rdram);
        std::uint32_t answer = 0;
        bool signal = false;
        // A host service may ask for the caller's semaphore to be signalled; that is done just for
        // calls with mode bit 0 set.
        if (runtime->iop.handleRPC(runtime, sid, c.fno, c.send, c.ssize, c.receive, c.rsize, answer, signal)) {
            handled = true;
            resultAddr = answer;
            if (signal && (c.mode & 1) != 0)
                signalCaller(rdram, runtime, client, c.endParam);
        }
    }

    // Lives outside the stages because a guest function may return a pointer into its temporary
    // stack. The lease keeps that block allocated until the answer has been copied.
    RpcInvokeStackLease stack;
    const bool dtxClient = dtx.serverId != 0 && dtx.serverId == sid;
    const std::uint32_t func = server ? word(server, kServerFunc) : 0;
    // Runs whether or not a host service answered, and its outcome then replaces the earlier one.
    // For a DTX client it needs a command that is marked in the handler table.
    if (func != 0 && (!dtxClient || dtxCommandHasGuestHandler(rdram, dtx, c.fno))) {
        const std::uint32_t buffer = word(server, kServerBuffer);
        std::uint32_t result = 0;
        RpcInvokeExitReason reason = kRpcInvokeMissingFunction;
        const bool returned =
            rpcInvokeFunction(rdram, ctx, runtime, func, c.fno, buffer, c.ssize, &result, &stack, &reason);
        // Without a stack the guest function never ran, so the call fails with -1 and the end
        // function is not run either.
        if (reason == kRpcInvokeNoStack) {
            setReturn(ctx, -1);
            return;
        }
        handled = returned;
        resultAddr = result;
        // A function that returns null has left its answer in the server's buffer. If there is no
        // such buffer, the receive address itself stands in, which makes the final copy
        // unnecessary.
        if (resultAddr == 0 && returned)
            resultAddr = buffer;
        if (resultAddr == 0 && returned && c.receive != 0)
            resultAddr = c.receive;
    }

    if (dtxClient) {
        // The game's DTX dispatcher for a marked command that nothing answered, then the remote objects.
        if (!handled && dtx.dispatcher != 0 && c.send != 0 && c.ssize != 0
            && dtxCommandHasGuestHandler(rdram, dtx, c.fno)) {
            // The dispatcher gets the caller's send buffer, not the server's copy. If it returns
            // 0, the send buffer counts as the answer and is copied back.
            std::uint32_t result = 0;
            RpcInvokeExitReason reason = kRpcInvokeMissingFunction;
            const bool returned = rpcInvokeFunction(rdram, ctx, runtime, dtx.dispatcher, c.fno, c.send, c.ssize,
                                                    &result, &stack, &reason);
            if (reason == kRpcInvokeNoStack) {
                setReturn(ctx, -1);
                return;
            }
            handled = returned;
            resultAddr = result != 0 || !returned ? result : c.send;
        }
        // Last resort for a DTX client. The result address equals the receive buffer, so nothing
        // is copied over it afterwards.
        if (!handled && dtxRemoteCommand(rdram, c.fno, c.send, c.ssize, c.receive, c.rsize)) {
            handled = true;
            resultAddr = c.receive;
        }
    }

    // An answer that already lies in the receive buffer, or that has no address, leaves the buffer
    // alone. Without an answer, up to the smaller size is echoed: 64 bytes sent and 16 expected
    // copy 16. If nothing was sent, or both buffers are the same, the receive buffer is zeroed.
    if (c.receive != 0 && c.rsize != 0) {
        if (handled) {
            if (resultAddr != 0 && resultAddr != c.receive)
                rpcCopyToRdram(rdram, c.receive, resultAddr, c.rsize);
        } else if (c.send != 0 && c.ssize != 0 && c.send != c.receive) {
            rpcCopyToRdram(rdram, c.receive, c.send, std::min(c.ssize, c.rsize));
        } else {
            rpcZeroRdram(rdram, c.receive, c.rsize);
        }
    }
    // Must come after the copy above, which may read from this block. Freeing it here also returns
    // the memory before the end function needs a stack of its own.
    stack.reset();

    if (c.endFunc != 0) {
        RpcInvokeExitReason reason = kRpcInvokeMissingFunction;
        bool ran = rpcInvokeFunction(rdram, ctx, runtime, c.endFunc, c.endParam, 0, 0, nullptr, nullptr, &reason);
        if (reason == kRpcInvokeNoStack) {
            setReturn(ctx, -1);
            return;
        }
        // A second attempt 0x10000 lower, made if the first did not return and a function exists
        // there: 0x00234560 is tried again as 0x00224560.
        if (!ran && c.endFunc >= 0x10000 && runtime && runtime->hasFunction(c.endFunc - 0x10000)) {
            ran = rpcInvokeFunction(rdram, ctx, runtime, c.endFunc - 0x10000, c.endParam, 0, 0, nullptr, nullptr,
                                    &reason);
            if (reason == kRpcInvokeNoStack) {
                setReturn(ctx, -1);
                return;
            }
        }
        // Copied under the lock and used after it is released, so the signalling below runs
        // without g_rpc_mutex held.
        PS2SoundDriverCompatLayout layout;
        {
            std::lock_guard<std::mutex> lock(g_rpc_mutex);
            layout = g_soundDriverCompatLayout;
        }
        const auto lists = [&](const std::uint32_t* begin, const std::uint32_t* end) {
            return std::find(begin, end, c.endFunc) != end;
        };
        // End functions listed in the layout signal the semaphore or clear the busy word whether
        // or not the guest code ran.
        if (lists(std::begin(layout.signalEndFunctions), std::end(layout.signalEndFunctions)))
            signalCaller(rdram, runtime, client, c.endParam);
        if (layout.busyWord != 0
            && lists(std::begin(layout.busyClearEndFunctions), std::end(layout.busyClearEndFunctions)))
            if (std::uint8_t* busy = getMemRange(rdram, layout.busyWord, 4))
                writeLe32(busy, 0);
        // The end function would normally wake the caller. Since it did not complete, the
        // semaphore is signalled in its place, so that a thread waiting on it can go on.
        if (!ran) {
            // Worked out again for the log line alone, by the same rule that signalCaller applies.
            std::int32_t id = static_cast<std::int32_t>(word(client, kClientSema));
            if (id == 0 || id == -1)
                id = static_cast<std::int32_t>(c.endParam);
            const std::int32_t signalled = signalCaller(rdram, runtime, client, c.endParam);
            if (detail::underLimit(s_unresolvedEndLines, 32)) {
                std::ostringstream line;
                line << "[SifCallRpc] unresolved end callback endFunc=0x" << detail::hex(c.endFunc) << " semaId=0x"
                     << detail::hex(static_cast<std::uint32_t>(id)) << " fallbackSignal=" << (signalled >= 0 ? 1 : 0)
                     << "\n";
                std::cerr << line.str();
            }
        }
    }
    setReturn(ctx, 0);
}

void sceSifCallRpc(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { SifCallRpc(rdram, ctx, runtime); }

// Performs just the data transfer, from a3 to t0 with the size in t1. The command arguments in a0
// to a2 are not looked at, and the result is 1 even if there was nothing to copy.
void sceSifSendCmd(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t source = reg(ctx, 7), destination = reg(ctx, 8), size = reg(ctx, 9);
    if (source != 0 && destination != 0 && size != 0)
        rpcCopyToRdram(rdram, destination, source, size);
    setReturn(ctx, 1);
}

// Hands a0 back unchanged as the result; no packet is reserved.
void sceRpcGetPacket(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    setReturn(ctx, static_cast<std::int32_t>(reg(ctx, 4)));
}

} // namespace ps2_syscalls

// Returns the address of the server record, which may be a placeholder from SifBindRpc, or 0 if
// the service id is unknown.
std::uint32_t gate8RpcServerV1(std::uint32_t sid)
{
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    const auto found = g_rpc_servers.find(sid);
    return found != g_rpc_servers.end() ? found->second.serverAddr : 0;
}

// Changes the flag of a known client and ignores an unknown one without creating an entry. It
// locks g_rpc_mutex, so the caller must not hold it.
void gate8SetRpcBusyV1(std::uint32_t client, bool busy)
{
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    const auto found = g_rpc_clients.find(client);
    if (found != g_rpc_clients.end())
        found->second.busy = busy;
}
