// The hardware entry of the guest-time services: clears the quiet snapshot and runs the hardware
// step, unless a fixture installed its own stand-in for the step as the `hardware` seam.
#include "ps2_runtime.h"

void PS2Runtime::gate3HardwareV1()
{
    gate3Quiet.armed = false;
    jxo::guest_time::quiet_generation.fetch_add(1);
    if (gate3Seams.hardware)
        gate3Seams.hardware(*this);
    else
        gate3HardwareStepV1();
}
