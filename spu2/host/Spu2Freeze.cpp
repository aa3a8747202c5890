// The SPU2's save-state entry of the library: the size of the block, or the block saved into or
// loaded from the caller's buffer.

#include "spu2/host/Spu2Freeze.h"

#include "spu2/Savestate.h"
#include "wexlo/GS/GSFront.h"

#include <cstdio>

s32 SPU2freeze(FreezeAction mode, freezeData* data)
{
	if (mode == FreezeAction::Size)
	{
		data->size = static_cast<int>(SPU2Savestate::BlockSize);
		return 0;
	}
	if (!data->data)
	{
		std::fputs("SPU2 savestate null pointer!\n", stdout);
		return -1;
	}
	if (mode == FreezeAction::Save)
	{
		SPU2Savestate::FreezeIt(data->data);
		return 0;
	}
	// A load hands over what the caller holds: its size is part of the block's checks.
	return SPU2Savestate::ThawIt(data->data, data->size < 0 ? 0 : static_cast<std::size_t>(data->size));
}
