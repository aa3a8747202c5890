// The virtual machine's processor slots: the IOP provider here, the EE and VU providers with the
// machine (wexlo/emu/EE). The GS dump replayer installs its own EE provider while it plays a dump.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/IOP/R3000A.h"
