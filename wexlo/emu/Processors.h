// The virtual machine's processor slots: the IOP provider here, the EE and VU providers with the
// machine (wexlo/emu/EE). The GS dump replayer installs its own EE provider while it plays a dump.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"

// An IOP processor provider.
struct R3000Acpu
{
	void (*Reserve)();
	void (*Reset)();
	s32 (*ExecuteBlock)(s32 eeCycles);
	void (*Clear)(u32 address, u32 size);
	void (*Shutdown)();
};

extern R3000Acpu* psxCpu;
extern R3000Acpu psxInt;
