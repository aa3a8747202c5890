// The runtime's side of the GS backend seam: the CSR merge of bridge read-backs and the built-in GS's
// frame-buffer clear that the SDK double-buffer swap uses when no bridge is active.
#pragma once

#include "runtime/hardware/ps2_ee_registers.h"

#include <cstdint>

class GS;
struct GSContext;

namespace jxo::gsglue {

// CSR's VSINT and FIELD belong to the runtime's video timing, never to a read-back.
inline std::uint64_t mergeCsr(std::uint64_t readBack, std::uint64_t image)
{
    using ps2_regs::kCsrTimingBits;
    return (readBack & ~kCsrTimingBits) | (image & kCsrTimingBits);
}

} // namespace jxo::gsglue

// Clears the scissor rectangle of a drawing context in the built-in GS with colour (ABGR as the GS
// takes it); false for a context without a buffer width, a 4-bit or another unsupported format.
bool clearFramebufferRect(GS& gs, const GSContext& context, std::uint32_t colour);
