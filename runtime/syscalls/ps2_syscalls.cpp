// What the runtime calls during its own life, in the form of a kernel with no handler yet: stopping
// has nothing of its own to reset and there is no DMAC handler to run. The services that only a
// running guest can reach refuse with a clear error.
#include "runtime/syscalls/ps2_syscalls.h"

#include "runtime/syscalls/ps2_iop.h"

#include <stdexcept>

namespace {

[[noreturn]] void unavailable(const char* what)
{
    throw std::logic_error(std::string(what) + ": the EE kernel services are not available in this build");
}

} // namespace

bool ps2_iop::handleRPC(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)
{
    return false;
}

namespace ps2_syscalls {

std::atomic<std::uint64_t> gate3VisibleState{0};

void notifyRuntimeStop() {}

void dispatchDmacHandlersForCause(std::uint8_t*, PS2Runtime*, std::uint32_t) {}

// No handler and no alarm can be installed without the kernel, so nothing is ever due for delivery.
void gate3DeliverTemporal(std::uint8_t*, R5900Context*, PS2Runtime*) {}

bool gate3HasTemporalWake(R5900Context*, PS2Runtime*) { unavailable("ps2_syscalls::gate3HasTemporalWake"); }

void gate3RetireCallback(std::int32_t, PS2Runtime*) { unavailable("ps2_syscalls::gate3RetireCallback"); }

} // namespace ps2_syscalls
