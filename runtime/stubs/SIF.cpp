// SIF command, register and DMA routines of the SDK.
#include "runtime/stubs/ps2_stubs.h"

#include <stdexcept>

namespace ps2_stubs {

// SIF DMA comes with the SIF routines; until then a guest that reaches it ends the run by name.
void sceSifSetDma(std::uint8_t*, R5900Context*, PS2Runtime*)
{
    throw std::logic_error("ps2_stubs::sceSifSetDma");
}

} // namespace ps2_stubs
