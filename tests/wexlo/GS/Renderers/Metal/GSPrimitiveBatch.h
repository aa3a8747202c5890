// Batches of several primitives of one kind: a case's packet followed by further vertices, so that
// the primitives share one draw, drawn on one renderer as primdiff::Run draws single primitives.
#pragma once

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

#include <cstring>
#include <vector>

namespace primdiff
{
	struct Batch
	{
		DrawCase draw;            // the first primitive and every register of the draw
		std::vector<Vertex> more; // the vertices of the further primitives
	};

	inline gstest::Gif Stream(const Batch& b)
	{
		gstest::Gif g = Stream(b.draw);
		for (const Vertex& v : b.more)
		{
			g.ad(GIF_A_D_REG_RGBAQ, u64(v.rgba) | (u64(0x3F800000u) << 32));
			if (b.draw.tme && b.draw.fst)
				g.ad(GIF_A_D_REG_UV, u64(v.u) | (u64(v.v) << 16));
			else if (b.draw.tme)
			{
				u32 s, t;
				std::memcpy(&s, &v.s, 4);
				std::memcpy(&t, &v.t, 4);
				g.ad(GIF_A_D_REG_ST, u64(s) | (u64(t) << 32));
			}
			g.ad(GIF_A_D_REG_XYZF2, u64(v.x) | (u64(v.y) << 16) | (u64(0x100) << 32) | (u64(v.fog) << 56));
		}
		return g;
	}

	// The frame's pages after each batch, drawn by one renderer.
	inline std::vector<std::vector<u8>> Run(GSRendererType type, const std::vector<Batch>& batches)
	{
		return RunStreams(
			type, batches, [](const Batch& b) { return b.draw.seed; }, [](const Batch& b) { return Stream(b); });
	}
} // namespace primdiff
