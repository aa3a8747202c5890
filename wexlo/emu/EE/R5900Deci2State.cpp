// The debug-message interface's save-state section: its request area, its handler and the last
// message, little-endian in that order.
#include "wexlo/emu/EE/R5900.h"

#include "wexlo/SaveState.h"

#include <cstring>

bool SaveStateBase::deci2Freeze()
{
	if (!FreezeTag("deci2"))
		return false;
	// Through copies, so that a section cut short changes nothing.
	u32 address = deci2Address;
	u32 handler = deci2Handler;
	char buffer[sizeof(deci2Buffer)];
	std::memcpy(buffer, deci2Buffer, sizeof(buffer));
	Freeze(address);
	Freeze(handler);
	FreezeMem(buffer, sizeof(buffer));
	if (!IsOkay())
		return false;
	if (IsLoading())
	{
		deci2Address = address;
		deci2Handler = handler;
		std::memcpy(deci2Buffer, buffer, sizeof(buffer));
	}
	return true;
}
