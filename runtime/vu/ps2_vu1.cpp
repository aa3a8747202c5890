#include "ps2_vu1.h"

#include <stdexcept>

thread_local Vu1XgkickTrace g_vu1XgkickTrace;

// The catalogues and the interpreter come with the VU execution: no precompiled program applies yet,
// and interpreting is refused with a clear error.
bool VU1Interpreter::aotLean(std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t, GS&, PS2Memory*, std::uint32_t,
                             std::uint32_t, std::uint32_t, std::uint32_t)
{
    return false;
}

void VU1Interpreter::execute(std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t, GS&, PS2Memory*, std::uint32_t,
                             std::uint32_t, std::uint32_t, std::uint32_t)
{
    throw std::logic_error("VU1 microprogram execution is not available in this build");
}

void VU1Interpreter::resume(std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t, GS&, PS2Memory*, std::uint32_t,
                            std::uint32_t, std::uint32_t)
{
    throw std::logic_error("VU1 microprogram execution is not available in this build");
}
