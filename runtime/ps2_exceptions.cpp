// The EE's exception entry for translated code: guest exceptions, breakpoints and system calls.
#include "ps2_runtime.h"

void PS2Runtime::SignalException(R5900Context* ctx, PS2Exception kind)
{
    ps2SignalException(ctx, static_cast<std::uint32_t>(kind));
}

void PS2Runtime::handleBreak(std::uint8_t*, R5900Context* ctx) { SignalException(ctx, PS2Exception::Breakpoint); }
