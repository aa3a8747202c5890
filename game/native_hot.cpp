#include "native_hot.h"

#include <stdexcept>

namespace jxo_native {

bool kSprFast = false;

// No native function is registered yet, so nothing can reach the slow clock.
ClockState Clock::slow(PS2Runtime*, R5900Context*, const ClockState&)
{
    throw std::logic_error("jxo_native::Clock::slow: native hot functions are not available in this build");
}

} // namespace jxo_native
