// GS library routines of the SDK.
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_runtime.h"
#include "runtime/syscalls/ps2_syscalls.h"

namespace ps2_stubs {

// The VSync wait: VIF1 data held for the frame's end goes out first.
void sceGsSyncV(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    runtime->memory.flushHeldVif1AtFrameBoundary();
    ps2_syscalls::gate3SyncV(rdram, ctx, runtime);
}

} // namespace ps2_stubs
