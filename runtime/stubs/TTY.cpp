// The SDK's TTY routines and a few small system entry points: fixed results, the stop request of
// exit, and the TTY routines that report themselves as unimplemented.
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_r5900_context.h"
#include "runtime/ps2_runtime.h"

namespace ps2_stubs {
namespace {

void setResult(R5900Context* ctx, std::int32_t value)
{
    ctx->gpr[2].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    ctx->gpr[2].high = 0;
}

} // namespace

void builtin_set_imask(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceIDC(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceSDC(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceDevVif0Reset(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void sceDevVu0Reset(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 0); }
void getpid(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setResult(ctx, 1); }

// Asks the runtime to stop and returns; the guest continues until the stop ends guest execution.
void exit(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    if (runtime)
        runtime->requestStop();
    setResult(ctx, 0);
}

// The guest's debug print: shown nowhere, and no register is written.
void scePrintf(std::uint8_t*, R5900Context*, PS2Runtime*) {}

void sceSetBrokenLink(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    TODO_NAMED("sceSetBrokenLink", rdram, ctx, runtime);
}
void sceSetPtm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    TODO_NAMED("sceSetPtm", rdram, ctx, runtime);
}
void sceResetttyinit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    TODO_NAMED("sceResetttyinit", rdram, ctx, runtime);
}
void sceTtyHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    TODO_NAMED("sceTtyHandler", rdram, ctx, runtime);
}
void sceTtyInit(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    TODO_NAMED("sceTtyInit", rdram, ctx, runtime);
}
void sceTtyRead(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    TODO_NAMED("sceTtyRead", rdram, ctx, runtime);
}
void sceTtyWrite(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    TODO_NAMED("sceTtyWrite", rdram, ctx, runtime);
}

} // namespace ps2_stubs
