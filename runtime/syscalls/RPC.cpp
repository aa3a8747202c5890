// Guest functions run from the host: an RPC server or end function, or a syscall override, runs
// synchronously on a copy of the caller's context with a stack of its own, stepping from translated
// function to translated function until it returns to a sentinel that guest code never produces.
#include "runtime/syscalls/ps2_syscalls.h"
#include "runtime/syscalls/ps2_syscalls_detail.h"

#include "runtime/ps2_runtime.h"

#include <iostream>
#include <sstream>
#include <utility>

namespace {

constexpr std::uint32_t kInvokeStackSize = 0x4000;
constexpr std::uint32_t kStepLimit = 0x8000;
constexpr std::uint32_t kSamePcLimit = 8192;

// Failure lines of the RPC callers; the override path counts its own.
std::atomic<std::uint32_t> s_rpcInvokeFailureLogs{0};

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

void setLow64Keeping(R5900Gpr& reg, std::uint32_t value)
{
    reg.low = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// Makes the caller's context the wait context again however the invocation ends.
struct WaitContextRestore {
    PS2Runtime* runtime;
    R5900Context* ctx;
    ~WaitContextRestore() { runtime->gate3SetWaitContextV1(ctx); }
};

} // namespace

RpcInvokeStackLease::RpcInvokeStackLease(RpcInvokeStackLease&& other) noexcept
    : m_runtime(std::exchange(other.m_runtime, nullptr)), m_address(std::exchange(other.m_address, 0))
{
}

RpcInvokeStackLease& RpcInvokeStackLease::operator=(RpcInvokeStackLease&& other) noexcept
{
    if (this != &other) {
        reset();
        m_runtime = std::exchange(other.m_runtime, nullptr);
        m_address = std::exchange(other.m_address, 0);
    }
    return *this;
}

void RpcInvokeStackLease::reset()
{
    if (m_runtime && m_address != 0)
        m_runtime->guestFree(m_address);
    m_address = 0;
}

namespace ps2_syscalls {

bool invokeGuestFunction(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t function,
                         std::uint32_t arg0, std::uint32_t arg1, std::uint32_t arg2, std::uint32_t arg3,
                         std::uint32_t* result, RpcInvokeStackLease* lease, RpcInvokeExitReason* reason,
                         std::atomic<std::uint32_t>& failureLines)
{
    RpcInvokeExitReason ignored = kRpcInvokeMissingFunction;
    RpcInvokeExitReason& exit = reason ? *reason : ignored;
    exit = kRpcInvokeMissingFunction;
    if (!ctx || !runtime || function == 0 || !runtime->hasFunction(function))
        return false;

    R5900Context local = *ctx;
    setLow64Keeping(local.gpr[4], arg0);
    setLow64Keeping(local.gpr[5], arg1);
    setLow64Keeping(local.gpr[6], arg2);
    setLow64Keeping(local.gpr[7], arg3);
    WaitContextRestore restore{runtime, ctx};

    const std::uint32_t stack = runtime->guestMalloc(kInvokeStackSize, 16);
    if (stack == 0) {
        exit = kRpcInvokeNoStack;
        return false;
    }
    // The block goes back to the heap on every way out unless a lease takes it over.
    RpcInvokeStackLease block(runtime, stack);
    local.gpr[29].low = (stack & ~0xFu) + kInvokeStackSize;
    local.gpr[31].low = kInvokeReturnSentinel;
    local.pc = function;

    std::uint32_t steps = 0;
    std::uint32_t repeats = 0;
    std::uint32_t previousPc = 0;
    bool havePrevious = false;
    bool repeatStop = false;
    while (local.pc != 0 && local.pc != kInvokeReturnSentinel && runtime->hasFunction(local.pc) && steps < kStepLimit) {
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
            PS2Runtime::GuestExecutionScope scope(runtime);
            step(rdram, &local, runtime);
        }
        ++steps;
    }

    const std::uint32_t v0 = static_cast<std::uint32_t>(local.gpr[2].low);
    if (result)
        *result = v0;

    if (local.pc == kInvokeReturnSentinel) {
        exit = kRpcInvokeReturned;
        if (result && lease && (v0 & 0x1FFFFFFFu) >= stack && (v0 & 0x1FFFFFFFu) < stack + kInvokeStackSize)
            *lease = std::move(block);
        return true;
    }

    if (local.pc == 0)
        exit = kRpcInvokeNullPc;
    else if (steps >= kStepLimit)
        exit = kRpcInvokeStepLimit;
    else if (repeatStop && runtime->hasFunction(local.pc))
        exit = kRpcInvokeSamePcLimit;
    else
        exit = kRpcInvokeMissingFunction;
    if (detail::underLimit(failureLines, 64)) {
        std::ostringstream line;
        line << "[SyscallOverride:invoke-failed]" << " func=0x" << detail::hex(function) << " exitPc=0x"
             << detail::hex(local.pc) << " ra=0x" << detail::hex(static_cast<std::uint32_t>(local.gpr[31].low))
             << " steps=" << steps << " reason=" << reasonText(exit) << "\n";
        std::cerr << line.str();
    }
    return false;
}

} // namespace ps2_syscalls

bool rpcInvokeFunction(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t function,
                       std::uint32_t arg0, std::uint32_t arg1, std::uint32_t arg2, std::uint32_t* result,
                       RpcInvokeStackLease* lease, RpcInvokeExitReason* reason)
{
    return ps2_syscalls::invokeGuestFunction(rdram, ctx, runtime, function, arg0, arg1, arg2, 0, result, lease, reason,
                                             s_rpcInvokeFailureLogs);
}
