// The numbers of replacement images in memory and of textures dumped (or considered for dumping) for
// the running game. The texture replacements of the hardware renderer keep them; the overlay, in the
// GS library below that renderer, shows them.
#pragma once

#include "common/Types.h"

#include <atomic>

namespace GSTextureReplacements
{

	inline std::atomic<u32> s_loaded_texture_count{0};
	inline std::atomic<u32> s_dumped_texture_count{0};
	inline u32 GetLoadedTextureCount()
	{
		return s_loaded_texture_count.load(std::memory_order_relaxed);
	}
	inline u32 GetDumpedTextureCount()
	{
		return s_dumped_texture_count.load(std::memory_order_relaxed);
	}

} // namespace GSTextureReplacements
