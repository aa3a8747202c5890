// What the adapter's files share between them and nothing outside the adapter reaches.
#pragma once

#include "common/Types.h"

namespace Dev9Internal
{
	// The first receive buffer descriptor (8 bytes each, 64 of them) in the register file.
	inline constexpr u32 kSmapRxBdBase = 0x10003200;

	// `bytes` little-endian bytes of the register file at the low 16 bits of `addr`, wrapping
	// inside it.
	u32 ReadRegisterFile(u32 addr, int bytes);
	void WriteRegisterFile(u32 addr, u32 value, int bytes);

	// Between DEV9open and DEV9close.
	bool IsRunning();
	void SetRunning(bool running);

	// The FIFO's level (written minus read) and free space, in bytes.
	s32 FifoLevel();
} // namespace Dev9Internal
