// A writer of frame-compressed images for tests and benchmarks: CSO frames as raw deflate, ZSO frames
// as LZ4 blocks, frames stored as they are where asked (or where compression does not pay), each frame
// at a multiple of 2^index shift.
#pragma once

#include "common/Types.h"

#include <functional>
#include <vector>

namespace cdvd_test
{
	struct CsoOptions
	{
		bool lz4 = false;
		u32 frame_size = 2048;
		u8 index_shift = 0;
		// Frames written as they are (bit 31 of their entry), whatever their compression would give.
		std::function<bool(u32)> stored = [](u32) { return false; };
		int zlib_level = 9;
	};

	// Header, an index of frames + 1 entries, then the frames.
	std::vector<u8> MakeCso(const std::vector<u8>& image, const CsoOptions& options);
	// One raw deflate stream of the bytes.
	std::vector<u8> Deflate(const u8* data, size_t size, int level = 9);
} // namespace cdvd_test
