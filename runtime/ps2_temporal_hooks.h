// Decoding of the guest addresses that the temporal register hooks serve: timers, INTC, SMODE1, CSR
// and SIGLBLID, matched exactly where guest memory would route the access to that register.
#pragma once

#include <cstdint>

class PS2Memory;

namespace ps2_temporal_hooks {

enum class Target : std::uint8_t { None, Timer, IntcStat, IntcMask, Smode1, Csr, Siglblid };

struct Decoded {
    bool scratchpad = false;    // never served
    std::uint32_t physical = 0; // the address as guest memory translates it
    Target target = Target::None;
    std::uint32_t timer = 0; // for Target::Timer
    std::uint32_t reg = 0;   // EeTimers::Register for Target::Timer
};

// The GS privileged registers are reached only at their own addresses (not through the kernel
// segments), the EE registers wherever the address map translates to them; scratchpad windows and
// RDRAM mirrors are never registers. Throws what translateAddress throws on a TLB miss.
Decoded decode(const PS2Memory& memory, std::uint32_t address);

} // namespace ps2_temporal_hooks
