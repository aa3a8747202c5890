// The pads' start and stop around a VM.
#include "wexlo/emu/SIO/Pad/PadInternal.h"

bool Pad::Initialize()
{
	return true;
}

void Pad::Shutdown()
{
	Internal::ResetPads();
}
