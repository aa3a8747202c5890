// Guest-time services that the checkpoint, the park and the run loop call but that belong to units of
// their own (the hardware step, the idle loop, CD and pad admissions, the lazy window). Until those
// units are part of the runtime each service runs the seam installed in `gate3Seams`, and without one
// does the least that keeps guest time consistent: the lazy window stays disarmed, so every checkpoint
// takes the slow path. The hardware step is built (gate3HardwareStepV1) and runs when no seam replaces
// it.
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

void PS2Runtime::gate3IdleV1()
{
    if (gate3Seams.idle)
        gate3Seams.idle(*this);
}

void PS2Runtime::gate3ServiceAdmissionsV1(R5900Context* ctx)
{
    if (gate3Seams.admissions)
        gate3Seams.admissions(*this, ctx);
}

void PS2Runtime::gate3ArmLazyV1(R5900Context* ctx)
{
    lazy.context = nullptr;
    if (gate3Seams.armLazy)
        gate3Seams.armLazy(*this, ctx);
}

void PS2Runtime::gate3LazyStatV1(R5900Context*) {}

void PS2Runtime::gate3LazyVerifyV1(R5900Context*, std::uint64_t) {}
