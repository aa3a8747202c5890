// The field the guest sees: written by the hardware step at every VBlank start, read by the kernel's
// VSync services, the DMA engine's hold accounting and the built-in GS. It belongs to guest time so
// that every layer above reads one value without linking the kernel services.
#pragma once

#include <atomic>
#include <cstdint>

namespace ps2_syscalls {

// Bit 0 the current field parity, the other bits the effective VBlank starts so far.
extern std::atomic<std::uint64_t> gate3VisibleState;

} // namespace ps2_syscalls
