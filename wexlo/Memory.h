// The EE memory services the VM manager calls. The EE core is not part of this library yet: they do
// nothing (wexlo/MachineUnits.cpp).
#pragma once

// Clears the tracking of host pages that hold translated code.
void mmap_ResetBlockTracking();
