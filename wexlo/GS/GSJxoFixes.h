// This product's fixes of its game's GS output: the settings that the bridge writes through the
// GSJxo... setters of GS.h before the GS opens, and the counters of what each fix did. One record for
// the process, owned with those setters (GS.cpp); the GS state and the hardware renderer read it.
#pragma once

#include "common/Types.h"

#include <atomic>

struct GSJxoFixes
{
	// The odd-field Y offset rewrite of the XYOFFSET handlers: OFY `ofy_from` becomes `ofy_to` (16 bits
	// each; equal values switch it off).
	u32 ofy_from = 0;
	u32 ofy_to = 0;
	// The sprite-offset rounding leaves V alone on sprites whose V span exceeds their Y span.
	bool round_sprite_u_only = false;
	// Projected-coordinate triangles whose S or T leaves the representable range become degenerate.
	bool drop_large_st_triangles = false;
	// The depth-of-field blur's two copy passes at this block are drawn at native size (0: off).
	u32 native_blur_block = 0;
	// Texel-aligned textured draws into upscaled targets get the sprite treatment.
	bool sprite_coverage = false;

	// Incremented with relaxed ordering; may be read from any thread.
	std::atomic<u64> ofy_canonical_count{0};
	std::atomic<u64> dropped_large_st_triangles{0};
	std::atomic<u64> native_blur_draws[2] = {0, 0}; // forward, return
	std::atomic<u64> sprite_coverage_draws{0};
};

extern GSJxoFixes g_jxo_fixes;
