// The SPU2's save-state block: register store, sound RAM, both core images and the globals, little-
// endian at fixed offsets.
#pragma once

#include "common/Types.h"

#include <cstddef>

namespace SPU2Savestate
{
	inline constexpr u32 SAVE_ID = 0x01227521;
	inline constexpr u32 SAVE_VERSION = 14;
	inline constexpr std::size_t BlockSize = 2178992;

	// Offsets of the block's parts.
	inline constexpr std::size_t OffsetRegs = 4;
	inline constexpr std::size_t OffsetMem = 65540;
	inline constexpr std::size_t OffsetVersion = 2162692;
	inline constexpr std::size_t OffsetCores = 2162696;
	inline constexpr std::size_t CoreImageSize = 8128;
	inline constexpr std::size_t OffsetSpdif = 2178952;
	inline constexpr std::size_t OffsetOutPos = 2178966;
	inline constexpr std::size_t OffsetInputPos = 2178968;
	inline constexpr std::size_t OffsetCycles = 2178972;
	inline constexpr std::size_t OffsetClocks = 2178976;
	inline constexpr std::size_t OffsetPlayMode = 2178984;

	// Writes the whole SPU2 into a block of BlockSize bytes.
	void FreezeIt(u8* block);

	// Restores the SPU2 from a block of `size` bytes. A block of another identifier or an older
	// version is accepted with a warning and restores nothing; a short block, or one holding a value
	// the core could not work with, is refused with a warning and leaves the SPU2 as it was (-1).
	// The decoded-block cache is cleared whenever a block is accepted.
	s32 ThawIt(const u8* block, std::size_t size);
} // namespace SPU2Savestate
