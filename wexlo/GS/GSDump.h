// The writer of a GS dump: the GS core appends the GIF transfers it consumes and the host's FIFO reads.
#pragma once

#include "common/Types.h"

#include <cstddef>

class GSDumpBase
{
public:
	virtual ~GSDumpBase() = default;

	virtual void Transfer(int index, const u8* mem, size_t size) = 0;
	virtual void ReadFIFO(u32 size) = 0;
};
