// A stand-in for the runtime's hardware step that tests and benchmarks install as its seam: the owner
// brought up to the virtual cycle counter the way the hardware step brings it, and the CSR image
// published, without the step's checks of the GS display registers, the timed waits or the terminal
// cut, so that a fixture keeps the video timing of the default profile.
#pragma once

#include "runtime/ps2_runtime.h"
#include "tests/support/guest_time_step.h"

namespace quorel::testing {

inline void stepGuestTime(PS2Runtime& runtime)
{
    stepOwnerTo(*runtime.temporalOwner, runtime.virtualCycles);
    runtime.virtualCycles = runtime.temporalOwner->now;
    runtime.gate3PublishCsrV1();
}

} // namespace quorel::testing
