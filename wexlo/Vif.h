// The VIF units' services the VM manager calls. The VIF units are not part of this library yet:
// resetting does nothing (wexlo/MachineUnits.cpp).
#pragma once

// Resets the unpack state of VIF unit 0 or 1.
void dVifReset(int unit);
