// The SPU2's save-state entry of the library's save states.
#pragma once

#include "common/Types.h"

enum class FreezeAction : int;
struct freezeData;

// Size: sets the block size. Save: writes the block into data. Load: restores from it (see
// SPU2Savestate::ThawIt). -1 without a buffer, or for a block that is refused.
s32 SPU2freeze(FreezeAction mode, freezeData* data);
