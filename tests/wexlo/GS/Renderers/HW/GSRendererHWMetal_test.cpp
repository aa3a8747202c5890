// The hardware renderer's own paths on the Metal device: targets sampled as textures, targets read
// back into GS memory, local-to-local moves done on the GPU, targets reinterpreted as other formats,
// palettes taken from targets, split clears and GS-memory clears and the temporary depth texture.
// Each stream is drawn by the hardware renderer at native resolution and at scale 2 and by the
// software renderer; GS memory must agree, and where the result follows plainly from the stream it is
// checked against that too. At scale 2 each target, box-downsampled, must hold the native picture.

#include "tests/wexlo/GS/Renderers/HW/ReplacementFixtures.h"
#include "tests/wexlo/GS/Renderers/Metal/GSDifferentialHarness.h"
#include "wexlo/GS/Renderers/HW/BCDecompress.h"
#include "wexlo/GS/Renderers/HW/GSTextureReplacements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace
{
	using namespace swscene;

	using gsdiff::FrameAt;

	// A stream, the settings it runs under and, where the test knows it, what the GS leaves.
	struct Scene
	{
		const char* what;
		const char* path; // what the hardware renderer does with it
		void (*stream)(gstest::Gif& g);
		int tolerance;
		void (*expect)(const std::vector<u8>& mem);
		unsigned settings = 7;                              // the settings (bits, in the order of kSettings) it runs under
		void (*extra)(WexloConfig::GSOptions& o) = nullptr; // an option of the stream's own over each setting
		// Its targets hold only what draws put there: an image the EE uploads into an upscaled target
		// is stretched with linear filtering, so its downsample is not the native picture.
		bool drawn_only = true;
	};

	// Buffers of the streams, clear of the 640 x 448 frame at page 0 and the depth buffer at page 150.
	constexpr u32 RT_A = 320 * 32, RT_B = 360 * 32; // two 32-bit targets, 64 or 128 wide
	constexpr u32 PATTERN_BP = 0x3000, CLUT_BP = 0x3800, INDEX_BP = 0x3400;

	// The texel at (x, y) of the 64 x 64 pattern: every texel differs, alphas stay at or below 0x80.
	u32 Pattern(int x, int y)
	{
		return Colour(static_cast<u32>(x * 4), static_cast<u32>(y * 4), static_cast<u32>(((x ^ y) * 4) & 0xFF),
			static_cast<u32>(0x80 - ((x + y) & 0x3F)));
	}

	void UploadPattern(gstest::Gif& g)
	{
		std::vector<u32> t(64 * 64);
		for (int y = 0; y < 64; y++)
			for (int x = 0; x < 64; x++)
				t[y * 64 + x] = Pattern(x, y);
		Upload(g, PATTERN_BP, 1, 0x00, 0, 0, 64, 64, t.data(), t.size() * 4);
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
	}

	// A decal sprite with fst coordinates, one texel a pixel when the sizes agree, nearest sampling.
	void Sample(gstest::Gif& g, u64 tex0, int x0, int y0, int x1, int y1, float u0, float v0, float u1, float v1)
	{
		g.ad(GIF_A_D_REG_TEX0_1, tex0);
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
		g.ad(GIF_A_D_REG_UV, Uv(u0, v0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(x0), static_cast<float>(y0)));
		g.ad(GIF_A_D_REG_UV, Uv(u1, v1));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(x1), static_cast<float>(y1)));
	}
	u64 Tex32(u32 bp, u32 bw, u32 tw = 6, u32 th = 6)
	{
		return Tex0(bp, bw, 0x00, tw, th, 1);
	}

	// The pattern drawn on the GPU into the buffer at `fbp` pages, `fbw` wide, then the frame put back.
	void Paint(gstest::Gif& g, u32 fbp, u32 fbw, int x0, int y0, int x1, int y1, float u0 = 0, float v0 = 0)
	{
		g.ad(GIF_A_D_REG_FRAME_1, Frame(fbp, fbw));
		Sample(
			g, Tex32(PATTERN_BP, 1), x0, y0, x1, y1, u0, v0, u0 + static_cast<float>(x1 - x0), v0 + static_cast<float>(y1 - y0));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
	}

	// Sends what is built so far and starts over, for steps that act between packets.
	void Flush(gstest::Gif& g)
	{
		const auto words = Aligned(g.s);
		GSgifTransfer(reinterpret_cast<const u8*>(words.data()), static_cast<u32>(words.size()));
		g.s.clear();
	}

	// A local-to-host transfer of a w x h rectangle, as the EE reads it.
	std::vector<u8> ReadBack(gstest::Gif& g, u32 sbp, u32 sbw, u32 spsm, u32 x, u32 y, u32 w, u32 h)
	{
		g.ad(GIF_A_D_REG_BITBLTBUF, sbp | (u64(sbw) << 16) | (u64(spsm) << 24));
		g.ad(GIF_A_D_REG_TRXPOS, u64(x) | (u64(y) << 16));
		g.ad(GIF_A_D_REG_TRXREG, u64(w) | (u64(h) << 32));
		g.ad(GIF_A_D_REG_TRXDIR, 1);
		Flush(g);
		const u32 bits = GSLocalMemory::m_psm[spsm].transferBitsPerPixel;
		std::vector<u8> out(static_cast<size_t>(w) * h * bits / 8);
		GSInitAndReadFIFO(out.data(), static_cast<u32>(out.size() / 16));
		return out;
	}

	void LocalMove(
		gstest::Gif& g, u32 sbp, u32 sbw, u32 spsm, u32 sx, u32 sy, u32 dbp, u32 dbw, u32 dpsm, u32 dx, u32 dy, u32 w, u32 h)
	{
		g.ad(GIF_A_D_REG_BITBLTBUF,
			sbp | (u64(sbw) << 16) | (u64(spsm) << 24) | (u64(dbp) << 32) | (u64(dbw) << 48) | (u64(dpsm) << 56));
		g.ad(GIF_A_D_REG_TRXPOS, u64(sx) | (u64(sy) << 16) | (u64(dx) << 32) | (u64(dy) << 48));
		g.ad(GIF_A_D_REG_TRXREG, u64(w) | (u64(h) << 32));
		g.ad(GIF_A_D_REG_TRXDIR, 2);
	}

	// ---- streams ----

	// A target drawn on the GPU and sampled whole by the next draw.
	void TargetSampled(gstest::Gif& g)
	{
		UploadPattern(g);
		Paint(g, RT_A / 32, 1, 0, 0, 64, 64);
		Sample(g, Tex32(RT_A, 1), 0, 0, 64, 64, 0, 0, 64, 64);
	}
	// A chain: a target drawn, sampled into a second target with a sprite drawn over it, the second
	// sampled into the frame.
	void TargetChain(gstest::Gif& g)
	{
		UploadPattern(g);
		Paint(g, RT_A / 32, 1, 0, 0, 64, 64);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(RT_B / 32, 1));
		Sample(g, Tex32(RT_A, 1), 0, 0, 64, 64, 0, 0, 64, 64);
		Sprite(g, 16, 16, 48, 32, Rgba(250, 120, 8, 0x30));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		Sample(g, Tex32(RT_B, 1), 0, 0, 64, 64, 0, 0, 64, 64);
	}
	// Parts of a target: an offset window, a region clamp and a region repeat.
	void TargetRegions(gstest::Gif& g)
	{
		UploadPattern(g);
		Paint(g, RT_A / 32, 1, 0, 0, 64, 64);
		Sample(g, Tex32(RT_A, 1), 0, 0, 32, 32, 16, 8, 48, 40);
		g.ad(GIF_A_D_REG_CLAMP_1, 2 | (2ull << 2) | (8ull << 4) | (23ull << 14) | (4ull << 24) | (19ull << 34));
		Sample(g, Tex32(RT_A, 1), 32, 0, 64, 32, 0, 0, 32, 32);
		g.ad(GIF_A_D_REG_CLAMP_1, 3 | (3ull << 2) | (7ull << 4) | (40ull << 14) | (3ull << 24) | (16ull << 34));
		Sample(g, Tex32(RT_A, 1), 0, 32, 64, 64, 0, 0, 64, 32);
		g.ad(GIF_A_D_REG_CLAMP_1, 0);
	}
	// The frame's own target sampled into another part of it, as a texture of 2^TW texels across.
	template <u32 TW>
	void TargetSampledIntoItself(gstest::Gif& g)
	{
		UploadPattern(g);
		Paint(g, 0, 10, 0, 0, 32, 64);
		Sample(g, Tex32(0, 10, TW, 6), 32, 0, 64, 64, 0, 0, 32, 64);
	}
	// Read back to the EE in the middle of the stream (32-bit and 24-bit views of a target, a
	// 16-bit target), the bytes written back into the frame where the comparison sees them.
	void ReadBackToHost(gstest::Gif& g)
	{
		UploadPattern(g);
		Paint(g, 0, 10, 0, 0, 64, 32);
		const std::vector<u8> a = ReadBack(g, 0, 10, 0x00, 4, 3, 32, 8);
		Upload(g, 0, 10, 0x00, 0, 32, 32, 8, a.data(), a.size());
		const std::vector<u8> b = ReadBack(g, 0, 10, 0x01, 8, 20, 16, 8);
		Upload(g, 0, 10, 0x01, 32, 32, 16, 8, b.data(), b.size());
		g.ad(GIF_A_D_REG_FRAME_1, Frame(RT_B / 32, 1, 0x02));
		Sample(g, Tex32(PATTERN_BP, 1), 0, 0, 64, 64, 0, 0, 64, 64);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		const std::vector<u8> c = ReadBack(g, RT_B, 1, 0x02, 0, 16, 64, 16);
		Upload(g, 0, 10, 0x00, 0, 48, 32, 16, c.data(), c.size());
		Flush(g);
	}
	// A 16-bit move by eight pixels inside a 32-bit target: each word's halves exchange their
	// channels, one way (right) or the other (left); a 16-pixel move is no such swap.
	template <int DX>
	void ChannelSwapMove(gstest::Gif& g)
	{
		UploadPattern(g);
		Paint(g, 0, 10, 0, 0, 64, 64);
		const u32 sx = DX > 0 ? 0 : static_cast<u32>(-DX);
		LocalMove(g, 0, 10, 0x02, sx, 0, 0, 10, 0x02, static_cast<u32>(static_cast<int>(sx) + DX), 0, 8, 64);
		LocalMove(g, 0, 10, 0x02, sx + 32, 16, 0, 10, 0x02, static_cast<u32>(static_cast<int>(sx) + 32 + DX), 16, 8, 32);
	}
	// A page of one 64-wide target moved into another, which is then sampled.
	void PageMove(gstest::Gif& g)
	{
		UploadPattern(g);
		Paint(g, RT_A / 32, 1, 0, 0, 64, 64);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(RT_B / 32, 1));
		Sprite(g, 0, 0, 64, 64, Rgba(40, 80, 120, 0x60));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		LocalMove(g, RT_A, 1, 0x00, 0, 32, RT_B, 1, 0x00, 0, 0, 64, 32);
		Sample(g, Tex32(RT_B, 1), 0, 0, 64, 64, 0, 0, 64, 64);
	}
	// Page after page of a 128-wide target moved by separate transfers, the later ones given by
	// their pages' base pointers.
	void ContinuedMove(gstest::Gif& g)
	{
		UploadPattern(g);
		Paint(g, RT_A / 32, 2, 0, 0, 64, 32);
		Paint(g, RT_A / 32, 2, 64, 0, 128, 32, 0, 32);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(RT_B / 32, 2));
		Sprite(g, 0, 0, 128, 32, Rgba(40, 80, 120, 0x60));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		LocalMove(g, RT_A, 2, 0x00, 0, 0, RT_B, 2, 0x00, 0, 0, 64, 32);
		LocalMove(g, RT_A + 32, 2, 0x00, 0, 0, RT_B + 32, 2, 0x00, 0, 0, 64, 32);
		Sample(g, Tex32(RT_B, 2, 7, 5), 0, 0, 64, 32, 0, 0, 64, 32);
		// The two halves laid one under the other are no tiling of the texture: sprite merging would
		// make one sprite of them, as it is meant to for a picture drawn in strips. A clamp that reads
		// the same texels ends the batch between them.
		g.ad(GIF_A_D_REG_CLAMP_1, 1 | (1ull << 2));
		Sample(g, Tex32(RT_B, 2, 7, 5), 0, 32, 64, 64, 64, 0, 128, 32);
		g.ad(GIF_A_D_REG_CLAMP_1, 0);
	}
	// Rectangles of a 32-bit target moved elsewhere in it, to places that are no page or block apart from
	// where they came from.
	void MoveInsideTarget(gstest::Gif& g)
	{
		UploadPattern(g);
		Paint(g, 0, 10, 0, 0, 64, 32);
		LocalMove(g, 0, 10, 0x00, 3, 1, 0, 10, 0x00, 10, 37, 40, 20);
		LocalMove(g, 0, 10, 0x00, 40, 0, 0, 10, 0x00, 52, 41, 12, 23);
	}
	// Depth drawn by the GPU sampled as a colour texture; `TW` and `TBW` give the sampled texture's
	// size and the buffers' width (the depth buffer takes the frame's width). The depths have at most
	// 24 significant bits, which a float depth texture holds exactly.
	template <u32 TW, u32 TBW>
	void DepthSampled(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_FRAME_1, Frame(RT_A / 32, TBW));
		Sprite(g, 0, 0, 32, 32, Rgba(1, 2, 3, 4), 0x00112233);
		Sprite(g, 32, 0, 64, 32, Rgba(1, 2, 3, 4), 0x44556600);
		Sprite(g, 0, 32, 32, 64, Rgba(1, 2, 3, 4), 0x0000FF00);
		Sprite(g, 32, 32, 64, 64, Rgba(1, 2, 3, 4), 0x7F000100);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		Sample(g, Tex0(150 * 32, TBW, 0x30, TW, TW, 1), 0, 0, 64, 64, 0, 0, 64, 64);
	}
	// Colours drawn by the GPU used as the depth buffer of a depth-tested draw, then sampled again.
	// (A colour page read as depth has its blocks half a page away across and down: the colours
	// repeat that way, so the picture does not depend on whether a renderer follows the blocks.)
	void ColourAsDepth(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_FRAME_1, Frame(RT_A / 32, 1));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		Sprite(g, 0, 0, 32, 16, Rgba(0, 0, 0x10, 0));
		Sprite(g, 32, 16, 64, 32, Rgba(0, 0, 0x10, 0));
		Sprite(g, 32, 0, 64, 16, Rgba(0, 0, 0x80, 0));
		Sprite(g, 0, 16, 32, 32, Rgba(0, 0, 0x80, 0));
		// The depth buffer takes the frame's width: one page of the frame, 64 wide like the target.
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 1));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(RT_A / 32, 0x30));
		g.ad(GIF_A_D_REG_TEST_1, Test(2));
		Sprite(g, 0, 0, 64, 32, Rgba(0, 200, 0, 0x80), 0x00400000);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		g.ad(GIF_A_D_REG_TEST_1, Test(1));
		Sample(g, Tex32(RT_A, 1), 0, 32, 64, 64, 0, 0, 64, 32);
	}
	// A 32-bit target read as 8-bit indices through a palette.
	void TargetAsIndices(gstest::Gif& g)
	{
		UploadPattern(g);
		Paint(g, RT_A / 32, 2, 0, 0, 64, 32);
		Paint(g, RT_A / 32, 2, 64, 0, 128, 32, 0, 32);
		std::vector<u32> clut(256);
		for (u32 i = 0; i < 256; i++)
			clut[i] = Colour(i, 255 - i, (i * 3) & 0xFF, 0x80);
		Upload(g, CLUT_BP, 1, 0x00, 0, 0, 16, 16, clut.data(), clut.size() * 4);
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		Sample(g, Tex0(RT_A, 2, 0x13, 7, 6, 1, CLUT_BP, true), 0, 0, 64, 64, 16, 0, 80, 64);
	}
	// The 256-entry palette of the 8-bit streams, by index (the table is uploaded as a 16 x 16 picture
	// whose CSM1 order swaps bits 3 and 4 of the index).
	u32 PaletteEntry(u32 i)
	{
		return Colour(i, 255 - i, (i * 3) & 0xFF, 0x80);
	}
	void UploadPalette(gstest::Gif& g)
	{
		std::vector<u32> clut(256);
		for (u32 i = 0; i < 256; i++)
			clut[(i & ~0x18u) | ((i & 8) << 1) | ((i & 16) >> 1)] = PaletteEntry(i);
		Upload(g, CLUT_BP, 1, 0x00, 0, 0, 16, 16, clut.data(), clut.size() * 4);
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
	}
	// Where byte `byte` of the 32-bit pixel (x, y) of a 64-wide buffer lies when the page is read as
	// 8-bit texels, 128 across.
	GSVector2i ByteTexel(int x, int y, int byte)
	{
		const u32 want = GSLocalMemory::PixelAddress32(x, y, 0, 1) * 4 + static_cast<u32>(byte);
		for (int v = 0; v < 64; v++)
			for (int u = 0; u < 128; u++)
				if (GSLocalMemory::PixelAddress8(u, v, 0, 2) == want)
					return GSVector2i(u, v);
		return GSVector2i(-1, -1);
	}
	// A channel shuffle as a guest draws it: one byte of every pixel of a 32-bit page, read through
	// the 8-bit view of the page and a palette, into another page; 4 x 2 sprites, over which the
	// byte's texels run in step with the pixels. The result is sampled into the frame.
	template <int BYTE>
	void ChannelShuffle(gstest::Gif& g)
	{
		UploadPattern(g);
		Paint(g, RT_A / 32, 1, 0, 0, 64, 32);
		UploadPalette(g);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(RT_B / 32, 1));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(RT_A, 2, 0x13, 7, 6, 1, CLUT_BP, true));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
		for (int y = 0; y < 32; y += 2)
			for (int x = 0; x < 64; x += 4)
			{
				const GSVector2i t = ByteTexel(x, y, BYTE);
				g.ad(GIF_A_D_REG_UV, Uv(static_cast<float>(t.x), static_cast<float>(t.y)));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(x), static_cast<float>(y)));
				g.ad(GIF_A_D_REG_UV, Uv(static_cast<float>(t.x + 4), static_cast<float>(t.y + 2)));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(x + 4), static_cast<float>(y + 2)));
			}
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		Sample(g, Tex32(RT_B, 1, 6, 5), 0, 0, 64, 32, 0, 0, 64, 32);
	}
	// A texture shuffle as a guest draws it: the 16-bit view of one 32-bit target drawn into the 16-bit
	// view of another, 8-wide strips at the start of each group of sixteen columns reading the eight
	// columns after it: the high halves (blue and alpha) of the first target's pixels become the low
	// halves (red and green) of the second's. The second target is sampled into the frame.
	void TextureShuffle(gstest::Gif& g)
	{
		UploadPattern(g);
		Paint(g, RT_A / 32, 1, 0, 0, 64, 32);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(RT_B / 32, 1));
		Sprite(g, 0, 0, 64, 32, Rgba(40, 80, 120, 0x60));
		// 16-bit texels with the alpha bit read as 0x80 and without it as 0, so they pack back unchanged.
		g.ad(GIF_A_D_REG_TEXA, 0x80ull << 32);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(RT_B / 32, 1, 0x02));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(RT_A, 1, 0x02, 6, 6));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
		for (int x = 0; x < 64; x += 16)
		{
			g.ad(GIF_A_D_REG_UV, Uv(static_cast<float>(x + 8), 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(x), 0));
			g.ad(GIF_A_D_REG_UV, Uv(static_cast<float>(x + 16), 64));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(x + 8), 64));
		}
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		Sample(g, Tex32(RT_B, 1, 6, 5), 0, 0, 64, 32, 0, 0, 64, 32);
	}
	// The palette of an 8-bit texture drawn by the GPU, drawn again between two draws that load it.
	void PaletteFromTarget(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(CLUT_BP / 32, 1));
		for (u32 i = 0; i < 16; i++)
			Sprite(g, static_cast<float>(i % 4 * 4), static_cast<float>(i / 4 * 4), static_cast<float>(i % 4 * 4 + 4),
				static_cast<float>(i / 4 * 4 + 4), Rgba(i * 16, 255 - i * 16, 64 + i * 8, 0x80));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		std::vector<u8> idx(16 * 16);
		for (u32 i = 0; i < idx.size(); i++)
			idx[i] = static_cast<u8>(i * 37);
		Upload(g, INDEX_BP, 1, 0x13, 0, 0, 16, 16, idx.data(), idx.size());
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		Sample(g, Tex0(INDEX_BP, 1, 0x13, 4, 4, 1, CLUT_BP, true), 0, 0, 32, 32, 0, 0, 16, 16);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(CLUT_BP / 32, 1));
		Sprite(g, 4, 4, 12, 12, Rgba(250, 10, 10, 0x40));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		Sample(g, Tex0(INDEX_BP, 1, 0x13, 4, 4, 1, CLUT_BP, true), 32, 32, 64, 64, 0, 0, 16, 16);
	}
	// A clear of the whole frame over data uploaded before, then a draw over the cleared frame.
	void MemoryClear(gstest::Gif& g)
	{
		std::vector<u32> junk(64 * 64);
		for (size_t i = 0; i < junk.size(); i++)
			junk[i] = static_cast<u32>(i * 2654435761u);
		Upload(g, 0, 10, 0x00, 0, 0, 64, 64, junk.data(), junk.size() * 4);
		Upload(g, 150 * 32, 10, 0x00, 0, 0, 64, 64, junk.data(), junk.size() * 4);
		Sprite(g, 0, 0, 640, 448, Rgba(0, 0, 0, 0), 0);
		Sprite(g, 8, 8, 24, 40, Rgba(30, 60, 90, 0x80), 0x100);
	}
	// A flat sprite that runs past what the first one drew, and a blended one past both: with no
	// display to bound them, the whole of each is the target's and is read back.
	void DrawPastTheFirst(gstest::Gif& g)
	{
		Sprite(g, 4, 4, 40, 30, Rgba(200, 100, 50, 0x80));
		Sprite(g, 20, 20, 60, 48, Rgba(20, 220, 120, 0x40));
		g.ad(GIF_A_D_REG_ALPHA_1, 0x44);
		Sprite(g, 0, 40, 64, 64, Rgba(10, 200, 100, 0x80), 0, true);
	}
	// A sprite over data the EE uploaded just before, into a target made for the sprite.
	void DrawOverUpload(gstest::Gif& g)
	{
		std::vector<u32> t(64 * 64);
		for (int y = 0; y < 64; y++)
			for (int x = 0; x < 64; x++)
				t[y * 64 + x] = Pattern(x, y);
		Upload(g, 0, 10, 0x00, 0, 0, 64, 64, t.data(), t.size() * 4);
		Sprite(g, 8, 8, 24, 40, Rgba(30, 60, 90, 0x80), 0x100);
	}
	// A clear of 140 pages in slices of a 64-wide buffer, each slice starting at the block after the
	// last one's end (32 pages, and 12 to finish), then a sprite into the 640-wide frame over them.
	constexpr u32 kSplitClearColour = Colour(10, 20, 30, 0x40);
	void SplitClear(gstest::Gif& g)
	{
		std::vector<u32> junk(64 * 64);
		for (size_t i = 0; i < junk.size(); i++)
			junk[i] = static_cast<u32>(i * 2654435761u);
		Upload(g, 0, 10, 0x00, 0, 0, 64, 64, junk.data(), junk.size() * 4);
		Upload(g, 139 * 32, 1, 0x00, 0, 0, 64, 32, junk.data(), 64 * 32 * 4);
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		g.ad(GIF_A_D_REG_SCISSOR_1, (63ull << 16) | (1023ull << 48));
		for (u32 k = 0; k < 4; k++)
		{
			g.ad(GIF_A_D_REG_FRAME_1, Frame(k * 32, 1));
			Sprite(g, 0, 0, 64, 1024, Rgba(10, 20, 30, 0x40));
		}
		g.ad(GIF_A_D_REG_FRAME_1, Frame(128, 1));
		Sprite(g, 0, 0, 64, 384, Rgba(10, 20, 30, 0x40));
		g.ad(GIF_A_D_REG_SCISSOR_1, (639ull << 16) | (447ull << 48));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150));
		Sprite(g, 8, 8, 24, 40, Rgba(200, 100, 50, 0x80));
	}
	// A depth-tested draw whose depth buffer starts a page into the depth target while the frame
	// starts at its target's base: the renderer draws its depth into a temporary texture.
	void OffsetDepth(gstest::Gif& g)
	{
		Sprite(g, 0, 0, 128, 64, Rgba(5, 5, 5, 0x80), 0x1000);
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(151));
		g.ad(GIF_A_D_REG_TEST_1, Test(2));
		Sprite(g, 0, 0, 48, 48, Rgba(200, 0, 0, 0x80), 0x2000);
		Sprite(g, 16, 16, 64, 64, Rgba(0, 0, 200, 0x80), 0x1800);
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150));
		Sprite(g, 40, 0, 64, 24, Rgba(0, 200, 0, 0x80), 0x1800);
	}

	// ---- what the GS gives for some of them ----

	// Counts the pixels that are not what the GS gives and reports the first few.
	int g_wrong = 0;
	void ExpectPixel(const std::vector<u8>& mem, int x, int y, u32 want)
	{
		const u32 got = FrameAt(mem, x, y);
		if (got != want && g_wrong++ < 3)
			ADD_FAILURE() << "frame pixel " << x << "," << y << std::hex << ": " << got << ", expected " << want;
	}
	void ExpectPattern(const std::vector<u8>& mem, int x0, int y0, int x1, int y1, int u0, int v0)
	{
		for (int y = y0; y < y1; y += 3)
			for (int x = x0; x < x1; x += 3)
				ExpectPixel(mem, x, y, Pattern(u0 + x - x0, v0 + y - y0));
	}
	void ExpectTargetSampled(const std::vector<u8>& mem)
	{
		ExpectPattern(mem, 0, 0, 64, 64, 0, 0);
	}
	void ExpectTargetChain(const std::vector<u8>& mem)
	{
		ExpectPattern(mem, 0, 0, 64, 16, 0, 0);
		ExpectPattern(mem, 0, 32, 64, 64, 0, 32);
		ExpectPixel(mem, 20, 20, Colour(250, 120, 8, 0x30));
		ExpectPixel(mem, 47, 31, Colour(250, 120, 8, 0x30));
		ExpectPixel(mem, 50, 20, Pattern(50, 20));
	}
	void ExpectTargetRegions(const std::vector<u8>& mem)
	{
		ExpectPattern(mem, 0, 0, 32, 32, 16, 8);
		for (int y = 0; y < 32; y += 5)
			for (int x = 32; x < 64; x += 5)
				ExpectPixel(mem, x, y, Pattern(std::clamp(x - 32, 8, 23), std::clamp(y, 4, 19)));
		for (int y = 32; y < 64; y += 5)
			for (int x = 0; x < 64; x += 5)
				ExpectPixel(mem, x, y, Pattern(((x)&7) | 40, ((y - 32) & 3) | 16));
	}
	void ExpectSampledIntoItself(const std::vector<u8>& mem)
	{
		ExpectPattern(mem, 0, 0, 32, 64, 0, 0);
		ExpectPattern(mem, 32, 0, 64, 64, 0, 0);
	}
	void ExpectReadBack(const std::vector<u8>& mem)
	{
		ExpectPattern(mem, 0, 32, 32, 40, 4, 3);
		for (int y = 32; y < 40; y++)
			for (int x = 32; x < 48; x++)
				ExpectPixel(mem, x, y, (FrameAt(mem, x, y) & 0xFF000000u) | (Pattern(x - 24, y - 12) & 0xFFFFFF));
	}
	// The frame's bytes after the channel-swap moves, worked out on a picture of GS memory of its own:
	// the pattern stored as 32-bit pixels, then each move's 16-bit pixels copied one by one.
	template <int DX>
	void ExpectChannelSwap(const std::vector<u8>& mem)
	{
		std::vector<u32> words(GSLocalMemory::m_vmsize / 4);
		for (int y = 0; y < 64; y++)
			for (int x = 0; x < 64; x++)
				words[GSLocalMemory::PixelAddress32(x, y, 0, 10)] = Pattern(x, y);
		u16* const halves = reinterpret_cast<u16*>(words.data());
		const auto move = [&](int sx, int sy, int dx, int w, int h)
		{
			for (int y = sy; y < sy + h; y++)
				for (int x = 0; x < w; x++)
					halves[GSLocalMemory::PixelAddress16(dx + x, y, 0, 10)] =
						halves[GSLocalMemory::PixelAddress16(sx + x, y, 0, 10)];
		};
		const int sx = DX > 0 ? 0 : -DX;
		move(sx, 0, sx + DX, 8, 64);
		move(sx + 32, 16, sx + 32 + DX, 8, 32);
		for (int y = 0; y < 64; y++)
			for (int x = 0; x < 64; x++)
				ExpectPixel(mem, x, y, words[GSLocalMemory::PixelAddress32(x, y, 0, 10)]);
	}
	void ExpectPageMove(const std::vector<u8>& mem)
	{
		ExpectPattern(mem, 0, 0, 64, 32, 0, 32);
		ExpectPixel(mem, 10, 40, Colour(40, 80, 120, 0x60));
	}
	void ExpectContinuedMove(const std::vector<u8>& mem)
	{
		ExpectPattern(mem, 0, 0, 64, 32, 0, 0);
		ExpectPattern(mem, 0, 32, 64, 64, 0, 32);
	}
	void ExpectMoveInsideTarget(const std::vector<u8>& mem)
	{
		ExpectPattern(mem, 0, 0, 64, 32, 0, 0);
		ExpectPattern(mem, 10, 37, 50, 57, 3, 1);
		ExpectPattern(mem, 52, 41, 64, 64, 40, 0);
	}
	void ExpectDepthSampled(const std::vector<u8>& mem)
	{
		ExpectPixel(mem, 5, 5, 0x00112233);
		ExpectPixel(mem, 40, 5, 0x44556600);
		ExpectPixel(mem, 5, 40, 0x0000FF00);
		ExpectPixel(mem, 40, 40, 0x7F000100);
	}
	void ExpectColourAsDepth(const std::vector<u8>& mem)
	{
		// GEQUAL passes over the lower stored depth only; there the depth is the draw's.
		for (const auto& [x, y, pass] : {std::tuple{5, 5, true}, {40, 5, false}, {5, 20, false}, {40, 20, true}})
		{
			ExpectPixel(mem, x, y, pass ? Colour(0, 200, 0, 0x80) : 0);
			ExpectPixel(mem, x, y + 32, pass ? 0x00400000 : 0x00800000);
		}
	}
	// Index i * 37 through the palette drawn as sixteen 4 x 4 squares of 32-bit entries, read as a
	// 256-entry table (entries 8 x 2 to a block, blocks across and down as the GS stores them), with
	// the square over entries 4-11 of rows 4-11 drawn again before the second sample.
	void ExpectPaletteFromTarget(const std::vector<u8>& mem)
	{
		const auto entry = [](u32 i, bool redrawn)
		{
			// Entry i lies at (x, y) of the 16 x 16 table in CSM1 order: the halves of each group of
			// sixteen entries swap their middle eight.
			u32 j = i;
			if ((i & 0x18) == 0x08)
				j = i + 8;
			else if ((i & 0x18) == 0x10)
				j = i - 8;
			const u32 x = j % 16, y = j / 16;
			if (redrawn && x >= 4 && x < 12 && y >= 4 && y < 12)
				return Colour(250, 10, 10, 0x40);
			const u32 q = y / 4 * 4 + x / 4;
			return Colour(q * 16, 255 - q * 16, 64 + q * 8, 0x80);
		};
		for (int y = 0; y < 32; y += 3)
			for (int x = 0; x < 32; x += 3)
			{
				const u32 index = static_cast<u8>((y / 2 * 16 + x / 2) * 37);
				ExpectPixel(mem, x, y, entry(index, false));
				ExpectPixel(mem, x + 32, y + 32, entry(index, true));
			}
	}
	void ExpectSplitClear(const std::vector<u8>& mem)
	{
		// Every word of the 140 pages is the clear colour but under the last sprite.
		std::vector<bool> sprite(140 * 2048);
		for (int y = 8; y < 40; y++)
			for (int x = 8; x < 24; x++)
				sprite[GSLocalMemory::PixelAddress32(x, y, 0, 10)] = true;
		int wrong = 0;
		for (u32 a = 0; a < sprite.size(); a++)
			if (!sprite[a] && gsdiff::Word(mem, a) != kSplitClearColour && wrong++ < 3)
				ADD_FAILURE() << "page " << a / 2048 << " word " << a % 2048 << std::hex << ": " << gsdiff::Word(mem, a);
		EXPECT_EQ(wrong, 0) << "words of the 140 pages not cleared";
		for (int y = 0; y < 64; y += 3)
			for (int x = 0; x < 64; x += 3)
				ExpectPixel(mem, x, y, (x >= 8 && x < 24 && y >= 8 && y < 40) ? Colour(200, 100, 50, 0x80) : kSplitClearColour);
	}
	template <int BYTE>
	void ExpectChannelShuffle(const std::vector<u8>& mem)
	{
		for (int y = 0; y < 32; y++)
			for (int x = 0; x < 64; x += 3)
				ExpectPixel(mem, x, y, PaletteEntry((Pattern(x, y) >> (8 * BYTE)) & 0xFF));
	}
	void ExpectTextureShuffle(const std::vector<u8>& mem)
	{
		for (int y = 0; y < 32; y++)
			for (int x = 0; x < 64; x += 3)
				ExpectPixel(mem, x, y, (Colour(40, 80, 120, 0x60) & 0xFFFF0000u) | (Pattern(x, y) >> 16));
	}
	void ExpectMemoryClear(const std::vector<u8>& mem)
	{
		ExpectPixel(mem, 40, 40, 0);
		ExpectPixel(mem, 2, 2, 0);
		ExpectPixel(mem, 10, 10, Colour(30, 60, 90, 0x80));
	}
	void ExpectDrawPastTheFirst(const std::vector<u8>& mem)
	{
		ExpectPixel(mem, 10, 10, Colour(200, 100, 50, 0x80));
		ExpectPixel(mem, 50, 10, 0);
		ExpectPixel(mem, 30, 25, Colour(20, 220, 120, 0x40));
		ExpectPixel(mem, 55, 35, Colour(20, 220, 120, 0x40));
		// Alpha 0x80 over the frame is the sprite's colour whatever lies under it.
		ExpectPixel(mem, 2, 60, Colour(10, 200, 100, 0x80));
		ExpectPixel(mem, 50, 44, Colour(10, 200, 100, 0x80));
	}
	void ExpectDrawOverUpload(const std::vector<u8>& mem)
	{
		ExpectPixel(mem, 10, 10, Colour(30, 60, 90, 0x80));
		ExpectPixel(mem, 23, 39, Colour(30, 60, 90, 0x80));
		ExpectPattern(mem, 24, 0, 64, 64, 24, 0);
		ExpectPattern(mem, 0, 40, 64, 64, 0, 40);
	}
	void ExpectOffsetDepth(const std::vector<u8>& mem)
	{
		ExpectPixel(mem, 4, 4, Colour(200, 0, 0, 0x80));
		ExpectPixel(mem, 30, 30, Colour(200, 0, 0, 0x80));
		ExpectPixel(mem, 56, 56, Colour(0, 0, 200, 0x80));
		// The last sprite is tested against the first one's depth at the frame's own page.
		ExpectPixel(mem, 60, 20, Colour(0, 200, 0, 0x80));
	}

	void GpuPalettes(WexloConfig::GSOptions& o)
	{
		o.UserHacks_GPUTargetCLUTMode = 1;
	}

	const Scene kScenes[] = {
		{"target sampled", "render to texture, whole", TargetSampled, 0, ExpectTargetSampled},
		{"target regions", "render to texture, region", TargetRegions, 0, ExpectTargetRegions},
		{"page move", "GPU move, whole pages", PageMove, 0, ExpectPageMove},
		{"continued move", "GPU move, continued", ContinuedMove, 0, ExpectContinuedMove},
		{"move inside a target", "GPU move, inside a target", MoveInsideTarget, 0, ExpectMoveInsideTarget},
		{"offset depth", "temporary depth texture", OffsetDepth, 0, ExpectOffsetDepth},
		{"16-bit move by 16", "16-bit move in GS memory", ChannelSwapMove<16>, 0, ExpectChannelSwap<16>},
		{"16-bit swap move right", "GPU move, 16-bit swap", ChannelSwapMove<8>, 0, ExpectChannelSwap<8>},
		{"16-bit swap move left", "GPU move, 16-bit swap", ChannelSwapMove<-8>, 0, ExpectChannelSwap<-8>},
		{"read back to the host", "read-back to the host", ReadBackToHost, 0, ExpectReadBack},
		{"target sampled into itself", "target sampled in place", TargetSampledIntoItself<6>, 0, ExpectSampledIntoItself},
		{"depth sampled", "depth read as colour", DepthSampled<6, 1>, 0, ExpectDepthSampled},
		{"memory clear", "GS-memory clear", MemoryClear, 0, ExpectMemoryClear},
		{"draw over an upload", "target over an upload", DrawOverUpload, 0, ExpectDrawOverUpload, 7, nullptr, false},
		{"draws past the first", "read-back past a draw", DrawPastTheFirst, 0, ExpectDrawPastTheFirst},
		{"target as 8-bit indices", "8-bit reading of a target", TargetAsIndices, 0, nullptr},
		{"target sampled twice", "render to texture, chain", TargetChain, 0, ExpectTargetChain},
		{"wide target sampled into itself", "target sampled in place", TargetSampledIntoItself<10>, 0, ExpectSampledIntoItself},
		{"wide depth sampled", "depth read as colour", DepthSampled<10, 10>, 0, ExpectDepthSampled},
		{"colour as depth", "colour used as depth", ColourAsDepth, 0, ExpectColourAsDepth},
		{"palette from a target", "palette by read-back", PaletteFromTarget, 0, ExpectPaletteFromTarget},
		{"split clear", "split clear", SplitClear, 0, ExpectSplitClear},
		{"texture shuffle", "texture shuffle", TextureShuffle, 0, ExpectTextureShuffle},
		{"red channel shuffle", "channel shuffle", ChannelShuffle<0>, 0, ExpectChannelShuffle<0>},
		{"green channel shuffle", "channel shuffle", ChannelShuffle<1>, 0, ExpectChannelShuffle<1>},
		{"blue channel shuffle", "channel shuffle", ChannelShuffle<2>, 0, ExpectChannelShuffle<2>},
		{"alpha channel shuffle", "channel shuffle", ChannelShuffle<3>, 0, ExpectChannelShuffle<3>},
		{"GPU palette from a target", "palette from the GPU target", PaletteFromTarget, 0, ExpectPaletteFromTarget, 7,
			GpuPalettes},
	};

	// The renderer's settings the streams run under: native, scale 2 alone, and scale 2 with the rest of
	// the product's full-frame settings.
	void Scale2(WexloConfig::GSOptions& o)
	{
		o.upscale_multiplier = 2.0f;
	}
	void FullFrame(WexloConfig::GSOptions& o)
	{
		o.upscale_multiplier = 2.0f;
		o.HWAA1 = true;
		o.UserHacks_HalfPixelOffset = 2;
		o.UserHacks_round_sprite_offset = 1;
		o.UserHacks_merge_pp_sprite = true;
		o.UserHacks_BilinearHack = 1;
		o.UserHacks_native_scaling = 1;
	}
	struct Setting
	{
		const char* what;
		void (*options)(WexloConfig::GSOptions& o);
	};
	constexpr Setting kSettings[] = {{"native", nullptr}, {"scale 2", Scale2}, {"full", FullFrame}};

	// The setting and the stream's own option of the row being drawn.
	const Setting* g_setting = nullptr;
	const Scene* g_scene = nullptr;
	void RowOptions(WexloConfig::GSOptions& o)
	{
		if (g_setting->options)
			g_setting->options(o);
		if (g_scene->extra)
			g_scene->extra(o);
	}

	// Each stream under each of its settings against the software renderer, and against what the GS
	// gives where the test knows it; one line per row with the largest difference seen.
	void RunScenes(const Scene* scenes, size_t count)
	{
		const WexloConfig::GSOptions saved = GSConfig;
		const long messages_before = MTLValidationMessageCount();
		std::printf("| %-31s | %-27s | %-7s | tolerance | largest |\n", "stream", "path", "setting");
		for (size_t si = 0; si < std::size(kSettings); si++)
		{
			const Setting& setting = kSettings[si];
			for (const Scene& s : std::span(scenes, count))
			{
				if (!(s.settings & (1u << si)))
					continue;
				SCOPED_TRACE(std::string(s.what) + ", " + setting.what);
				g_setting = &setting;
				g_scene = &s;
				const gsdiff::Case c{s.what, s.stream, s.tolerance, 0, false, 0x30, RowOptions};
				const std::vector<u8> hw = gsdiff::Draw(c, GSRendererType::Metal, gsdiff::MakeHW);
				const std::vector<u8> sw = gsdiff::Draw(c, GSRendererType::SW, gsdiff::MakeSW);
				ASSERT_FALSE(hw.empty());
				ASSERT_FALSE(sw.empty());
				const int largest = gsdiff::Compare(c, hw, sw);
				std::printf("| %-31s | %-27s | %-7s | %9d | %7d |\n", s.what, s.path, setting.what, s.tolerance, largest);
				std::fflush(stdout);
				if (s.expect)
				{
					for (const auto* mem : {&hw, &sw})
					{
						SCOPED_TRACE(mem == &hw ? "hardware" : "software");
						g_wrong = 0;
						s.expect(*mem);
						EXPECT_EQ(g_wrong, 0) << "pixels not as the GS draws them";
					}
				}
			}
		}
		EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";
		GSConfig = saved;
	}

	TEST(GSRendererHWMetal, TheRenderersOwnPathsGiveWhatTheSoftwareRendererGives)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		RunScenes(kScenes, std::size(kScenes));
	}

	// The colour targets of the cache, newest first.
	class CacheTargets : public GSTextureCache
	{
	public:
		static std::vector<Target*> Colour()
		{
			FastList<Target*>& list = static_cast<CacheTargets&>(*g_texture_cache).m_targets[ColorTarget];
			std::vector<Target*> out;
			for (u16 i = list.Front(); i != 0; i = list.Next(i))
				out.push_back(list.Get(i));
			return out;
		}
	};

	// The 32- and 24-bit colour targets the hardware renderer holds after the stream at scale 2, each
	// box-downsampled over its valid area, against the native GS memory `native`; returns the pixels
	// compared.
	int CompareDownsampledTargets(const Scene& s, const std::vector<u8>& native)
	{
		WexloConfig::GSOptions options;
		Scale2(options);
		if (s.extra)
			s.extra(options);
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		GSSetFactories(gsdiff::MakeMetal, gsdiff::MakeHW);
		if (!GSopen(options, GSRendererType::Metal, &regs, GSVSyncMode::Disabled, false))
		{
			ADD_FAILURE() << "GSopen failed";
			GSSetFactories(nullptr, nullptr);
			return 0;
		}
		gstest::Gif g = SceneSetup();
		s.stream(g);
		Flush(g);
		// Taking GS memory draws what the stream left pending.
		std::vector<u8> mem(GSLocalMemory::m_vmsize);
		EXPECT_TRUE(GSSnapshotLocalMemory(mem.data(), mem.size()));
		int compared = 0, wrong = 0;
		for (GSTextureCache::Target* t : CacheTargets::Colour())
		{
			const u32 psm = static_cast<u32>(t->m_TEX0.PSM);
			if ((psm != 0x00 && psm != 0x01) || !t->m_texture || t->m_texture->GetFormat() != GSTexture::Format::RGBA8)
				continue;
			// GS memory newer than the picture is brought in, and alpha kept doubled is halved back.
			t->Update(false);
			t->UnscaleRTAlpha();
			const GSVector4i r = t->m_valid_rect.rintersect(GSVector4i(0, 0, t->m_unscaled_size.x, t->m_unscaled_size.y));
			if (r.rempty())
				continue;
			EXPECT_EQ(t->m_scale, 2.0f);
			const int w = t->m_texture->GetWidth(), h = t->m_texture->GetHeight();
			std::unique_ptr<GSDownloadTexture> dl =
				g_gs_device->CreateDownloadTexture(static_cast<u32>(w), static_cast<u32>(h), GSTexture::Format::RGBA8);
			if (!dl)
			{
				ADD_FAILURE() << "no download texture";
				continue;
			}
			const GSVector4i all(0, 0, w, h);
			dl->CopyFromTexture(all, t->m_texture, all, 0, true);
			dl->Flush();
			if (!dl->Map(all))
			{
				ADD_FAILURE() << "the download texture does not map";
				continue;
			}
			const auto texel = [&](int x, int y, int c) { return dl->GetMapPointer()[y * dl->GetMapPitch() + x * 4 + c]; };
			const u32 tbp = static_cast<u32>(t->m_TEX0.TBP0), tbw = static_cast<u32>(t->m_TEX0.TBW);
			const u32 mask = psm == 0x01 ? 0x00FFFFFFu : 0xFFFFFFFFu;
			for (int y = r.y; y < r.w; y++)
				for (int x = r.x; x < r.z; x++)
				{
					u32 box = 0;
					for (int c = 0; c < 4; c++)
					{
						const int sum = texel(2 * x, 2 * y, c) + texel(2 * x + 1, 2 * y, c) + texel(2 * x, 2 * y + 1, c) +
							texel(2 * x + 1, 2 * y + 1, c);
						box |= static_cast<u32>((sum + 2) / 4) << (8 * c);
					}
					const u32 want = gsdiff::Word(native, GSLocalMemory::PixelAddress32(x, y, tbp, tbw));
					compared++;
					if ((box & mask) != (want & mask) && wrong++ < 3)
						ADD_FAILURE() << "target " << std::hex << tbp << " pixel " << std::dec << x << "," << y << std::hex
									  << ": downsampled " << box << ", native " << want;
				}
			dl->Unmap();
		}
		GSclose();
		GSSetFactories(nullptr, nullptr);
		EXPECT_EQ(wrong, 0) << "downsampled target pixels not the native ones";
		return compared;
	}

	// Every stream drawn at scale 2 whose draws are pixel-aligned and flat or nearest-sampled: each
	// target, box-downsampled, holds the native picture exactly.
	TEST(GSRendererHWMetal, AtScale2EachTargetBoxDownsampledIsTheNativePicture)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const WexloConfig::GSOptions saved = GSConfig;
		const long messages_before = MTLValidationMessageCount();
		for (const Scene& s : kScenes)
		{
			if (!(s.settings & 2) || !s.drawn_only)
				continue;
			SCOPED_TRACE(s.what);
			g_scene = &s;
			g_setting = &kSettings[0];
			const gsdiff::Case c{s.what, s.stream, 0, 0, false, 0x30, RowOptions};
			const std::vector<u8> native = gsdiff::Draw(c, GSRendererType::SW, gsdiff::MakeSW);
			ASSERT_FALSE(native.empty());
			const int compared = CompareDownsampledTargets(s, native);
			std::printf("[ downsampled ] %-31s %6d pixels\n", s.what, compared);
			EXPECT_GT(compared, 0) << "no target pixel compared";
		}
		EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";
		GSConfig = saved;
	}

	// ---- replacement images ----

	// A 64 x 64 replacement of the pattern texture: the file's bytes, its extension and the texels it
	// decodes to (red lowest), as the format's published decoder gives them.
	struct ReplacementImage
	{
		std::vector<u8> file;
		const char* extension;
		std::vector<u32> texels;
		// Per channel: the BC1-BC3 formats leave the precision of interpolated colours and alphas to
		// the decoder (the published one truncates thirds, fifths and sevenths of 8-bit values), so
		// the device's decoder and it may differ by a step or two.
		int tolerance = 0;
	};

	// The BC blocks of a 64 x 64 image, decoded block by block into its texels.
	template <typename Decode>
	std::vector<u32> DecodeBlocks(const std::vector<u8>& payload, size_t block_bytes, Decode decode)
	{
		std::vector<u32> texels(64 * 64);
		for (u32 b = 0; b < 256; b++)
			decode(b % 16 * 4, b / 16 * 4, &payload[b * block_bytes], reinterpret_cast<u8*>(texels.data()));
		return texels;
	}

	// Blocks whose endpoints, indices and modes vary from block to block (both BC1 palettes among them).
	std::vector<u8> BlockPayload(size_t block_bytes, u32 seed)
	{
		std::vector<u8> out(256 * block_bytes);
		u32 x = seed;
		for (u8& v : out)
		{
			x = x * 1664525u + 1013904223u;
			v = static_cast<u8>(x >> 24);
		}
		return out;
	}

	ReplacementImage CompressedImage(const char* fourcc, u32 dxgi)
	{
		using namespace replacement_fixtures;
		const std::string f = fourcc;
		const size_t block_bytes = f == "DXT1" ? 8 : 16;
		std::vector<u8> payload = BlockPayload(block_bytes, f == "DXT1" ? 1 : f == "DXT3" ? 2 : f == "DXT5" ? 3 : 4);
		ReplacementImage image;
		image.extension = "dds";
		constexpr u32 stride = 64 * 4;
		image.tolerance = f == "DX10" ? 0 : 2;
		if (f == "DXT1")
		{
			image.texels =
				DecodeBlocks(payload, 8, [](u32 x, u32 y, const u8* b, u8* img) { DecompressBlockBC1(x, y, stride, b, img); });
			// The device holds BC1 with alpha: the fourth entry of the three-colour palette is
			// transparent black there, where the decoder, which finds the image's alpha range, makes it
			// opaque.
			for (u32 blk = 0; blk < 256; blk++)
			{
				const u8* b = &payload[blk * 8];
				const u32 c0 = b[0] | (b[1] << 8), c1 = b[2] | (b[3] << 8);
				const u32 indices = b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<u32>(b[7]) << 24);
				for (u32 i = 0; i < 16 && c0 <= c1; i++)
					if (((indices >> (2 * i)) & 3) == 3)
						image.texels[(blk / 16 * 4 + i / 4) * 64 + blk % 16 * 4 + i % 4] = 0;
			}
		}
		else if (f == "DXT3")
			image.texels =
				DecodeBlocks(payload, 16, [](u32 x, u32 y, const u8* b, u8* img) { DecompressBlockBC2(x, y, stride, b, img); });
		else if (f == "DXT5")
			image.texels =
				DecodeBlocks(payload, 16, [](u32 x, u32 y, const u8* b, u8* img) { DecompressBlockBC3(x, y, stride, b, img); });
		else
		{
			// Every mode, one after another: the mode is the lowest set bit of the first byte.
			for (u32 b = 0; b < 256; b++)
			{
				const u32 mode = b % 8;
				payload[b * 16] = static_cast<u8>((payload[b * 16] << (mode + 1)) | (1u << mode));
			}
			image.texels = DecodeBlocks(payload, 16,
				[](u32 x, u32 y, const u8* b, u8* img)
				{
					bc7decomp::color_rgba t[16];
					bc7decomp::unpack_bc7(b, t);
					for (u32 i = 0; i < 16; i++)
						std::memcpy(img + ((y + i / 4) * 64 + x + i % 4) * 4, &t[i], 4);
				});
		}
		DDSDesc d;
		d.width = d.height = 64;
		d.flags |= DDSD_LINEARSIZE;
		d.pitch_or_linear_size = static_cast<u32>(payload.size());
		d.fourcc = FourCC(fourcc);
		d.dxgi_format = dxgi;
		d.payload = payload;
		image.file = MakeDDS(d);
		return image;
	}

	// The replacement taken for the pattern, sampled one texel a pixel with nearest filtering into
	// the frame: the frame holds the replacement's texels.
	void DrawWithReplacement(const char* what, const ReplacementImage& image, bool (*supported)(const GSDeviceFeatures&))
	{
		SCOPED_TRACE(what);
		char dir_template[] = "/tmp/hwmetal-replacements-XXXXXX";
		ASSERT_NE(mkdtemp(dir_template), nullptr);
		const std::filesystem::path dir = dir_template;
		EmuFolders::Textures = dir.string();
		WexloConfig::GSOptions options;
		options.LoadTextureReplacements = true;
		options.LoadTextureReplacementsAsync = false;
		options.PrecacheTextureReplacements = false;
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		GSSetFactories(gsdiff::MakeMetal, gsdiff::MakeHW);
		ASSERT_TRUE(GSopen(options, GSRendererType::Metal, &regs, GSVSyncMode::Disabled, false));
		const bool drawn = supported(g_gs_device->Features());
		int largest = 0;
		if (drawn)
		{
			gstest::Gif g = SceneSetup();
			UploadPattern(g);
			Flush(g);
			// The file is named by the key the cache looks the texture up under.
			GIFRegTEX0 TEX0;
			const u64 tex0 = Tex32(PATTERN_BP, 1);
			std::memcpy(&TEX0, &tex0, sizeof(TEX0));
			GSTextureCache::HashCacheKey key;
			ASSERT_TRUE(
				GSTextureCache::HashCacheKey::Create(TEX0, GIFRegTEXA{}, nullptr, nullptr, GSTextureCache::SourceRegion(), key));
			std::string name = GSTextureReplacements::GetDumpFileName(GSTextureReplacements::CreateTextureName(key, 0));
			name = name.substr(0, name.rfind('.') + 1) + image.extension;
			std::filesystem::create_directories(dir / "SLUS-12345" / "replacements");
			replacement_fixtures::WriteBytes((dir / "SLUS-12345" / "replacements" / name).string(), image.file);
			GSTextureReplacements::ChangeGame("SLUS-12345");
			ASSERT_TRUE(GSTextureReplacements::HasAnyReplacementTextures());

			Sample(g, tex0, 0, 0, 64, 64, 0, 0, 64, 64);
			Flush(g);
			std::vector<u8> mem(GSLocalMemory::m_vmsize);
			ASSERT_TRUE(GSSnapshotLocalMemory(mem.data(), mem.size()));
			int wrong = 0;
			for (int y = 0; y < 64; y++)
				for (int x = 0; x < 64; x++)
				{
					const u32 got = FrameAt(mem, x, y), want = image.texels[y * 64 + x];
					largest = std::max(largest, gsdiff::ChannelDifference(got, want));
					if (gsdiff::ChannelDifference(got, want) > image.tolerance && wrong++ < 3)
						ADD_FAILURE() << "frame pixel " << x << "," << y << std::hex << ": " << got << ", texel " << want;
				}
			EXPECT_EQ(wrong, 0) << "pixels not the replacement's texels";
			EXPECT_GE(GSTextureReplacements::GetLoadedTextureCount(), 1u);
		}
		GSclose();
		GSSetFactories(nullptr, nullptr);
		EmuFolders::Textures.clear();
		std::filesystem::remove_all(dir);
		if (drawn)
			std::printf("| %-31s | %-27s | %-7s | %9d | %7d |\n", what, "replacement image", "native", image.tolerance, largest);
		else
			std::printf("| %-31s | %-27s | not reported by the device |\n", what, "replacement image");
	}

	TEST(GSRendererHWMetal, AReplacementImageIsSampledTexelForTexel)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const WexloConfig::GSOptions saved = GSConfig;
		const long messages_before = MTLValidationMessageCount();

		ReplacementImage png;
		png.extension = "png";
		png.texels.resize(64 * 64);
		std::vector<u8> rows(64 * 64 * 4);
		for (u32 y = 0; y < 64; y++)
			for (u32 x = 0; x < 64; x++)
			{
				png.texels[y * 64 + x] = Colour(255 - x * 4, y * 4, (x * y) & 0xFF, 0x10 + ((x + 3 * y) & 0x7F));
				std::memcpy(&rows[(y * 64 + x) * 4], &png.texels[y * 64 + x], 4);
			}
		const std::string png_path = "/tmp/hwmetal-replacement-" + std::to_string(getpid()) + ".png";
		ASSERT_TRUE(replacement_fixtures::WritePNG(png_path, 64, 64, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, rows));
		{
			std::ifstream in(png_path, std::ios::binary);
			png.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		}
		std::filesystem::remove(png_path);

		const auto always = [](const GSDeviceFeatures&) { return true; };
		const auto bc1_3 = [](const GSDeviceFeatures& f) { return f.bc1_to_bc3_textures != 0; };
		const auto bc7 = [](const GSDeviceFeatures& f) { return f.bc7_textures != 0; };
		DrawWithReplacement("RGBA8 PNG replacement", png, always);
		DrawWithReplacement("BC1 DDS replacement", CompressedImage("DXT1", 0), bc1_3);
		DrawWithReplacement("BC2 DDS replacement", CompressedImage("DXT3", 0), bc1_3);
		DrawWithReplacement("BC3 DDS replacement", CompressedImage("DXT5", 0), bc1_3);
		DrawWithReplacement("BC7 DDS replacement", CompressedImage("DX10", 98), bc7);
		EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";
		GSConfig = saved;
	}

	// What the cache and the device hold after a field.
	struct Holdings
	{
		u64 target_bytes, source_bytes, hash_bytes, pool_bytes;
		size_t pool_textures, pool_targets;

		bool operator==(const Holdings&) const = default;
	};

	// ---- the displayed frame ----

	constexpr u64 kBackground = 0x804020; // BGCOLOR: R 0x20, G 0x40, B 0x80

	// A frame of three kinds of pixel for the merge: alpha 0 everywhere, an opaque sprite (alpha 0x80)
	// and a half-transparent one (alpha 0x40).
	void DisplayedFrame(gstest::Gif& g)
	{
		Sprite(g, 0, 0, 640, 448, Rgba(0x10, 0x20, 0x40, 0));
		Sprite(g, 100, 100, 200, 200, Rgba(200, 100, 50, 0x80));
		Sprite(g, 300, 60, 400, 120, Rgba(20, 200, 60, 0x40));
	}
	u32 DisplayedFramePixel(int x, int y)
	{
		if (x >= 100 && x < 200 && y >= 100 && y < 200)
			return Colour(200, 100, 50, 0x80);
		if (x >= 300 && x < 400 && y >= 60 && y < 120)
			return Colour(20, 200, 60, 0x40);
		return Colour(0x10, 0x20, 0x40, 0);
	}

	// Circuit 2's buffer for the merge of two circuits: 704 wide (FBW 11) at page 300, so that its
	// window, 32 pixels in and 16 down, stays inside it.
	constexpr u32 kCircuit2Fbp = 300, kCircuit2Fbw = 11, kCircuit2Dbx = 32, kCircuit2Dby = 16;

	// Both display buffers drawn by the GPU: circuit 1's as DisplayedFrame, circuit 2's a flat colour
	// with a sprite over it (depth left alone, since the depth buffer would reach into it).
	void TwoDisplayedFrames(gstest::Gif& g)
	{
		DisplayedFrame(g);
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(kCircuit2Fbp, kCircuit2Fbw));
		g.ad(GIF_A_D_REG_SCISSOR_1, (703ull << 16) | (463ull << 48));
		Sprite(g, 0, 0, 704, 464, Rgba(0x60, 0x30, 0x10, 0x80));
		Sprite(g, 150, 140, 360, 260, Rgba(0, 40, 250, 0x80));
		g.ad(GIF_A_D_REG_SCISSOR_1, (639ull << 16) | (447ull << 48));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
	}
	// Circuit 2's pixel at (x, y) of the output.
	u32 Circuit2Pixel(int x, int y)
	{
		const int bx = x + static_cast<int>(kCircuit2Dbx), by = y + static_cast<int>(kCircuit2Dby);
		return (bx >= 150 && bx < 360 && by >= 140 && by < 260) ? Colour(0, 40, 250, 0x80) : Colour(0x60, 0x30, 0x10, 0x80);
	}

	struct MergedPicture
	{
		int width = 0, height = 0;
		std::vector<u32> pixels; // RGBA words row by row
	};

	// The merged output of one field, read circuit 1 showing DisplayedFrame in interlaced NTSC (MAGH
	// 3, DW 2559, DH 447) with the given PMODE and DY; with two_circuits circuit 2 shows the second
	// buffer of TwoDisplayedFrames through the same window. Empty when the GS gives no output.
	MergedPicture MergedFrame(GSRendererType type, GSRendererFactory make, u64 pmode, u64 dy, bool two_circuits = false,
		const WexloConfig::GSOptions& options = WexloConfig::GSOptions())
	{
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		regs.SMODE1 = 2ull << 13;
		regs.SMODE2 = 1;
		regs.SYNCV = 1;
		regs.PMODE = pmode;
		regs.DISPFB1 = 10ull << 9;
		regs.DISPLAY1 = (dy << 12) | (3ull << 23) | (2559ull << 32) | (447ull << 44);
		if (two_circuits)
		{
			regs.DISPFB2 = kCircuit2Fbp | (u64(kCircuit2Fbw) << 9) | (u64(kCircuit2Dbx) << 32) | (u64(kCircuit2Dby) << 43);
			regs.DISPLAY2 = regs.DISPLAY1;
		}
		regs.BGCOLOR = kBackground;
		GSSetFactories(gsdiff::MakeMetal, make);
		GSSetSoftwareRendererFactory(make);
		MergedPicture out;
		if (GSopen(options, type, &regs, GSVSyncMode::Disabled, false))
		{
			gstest::Gif g = SceneSetup();
			(two_circuits ? TwoDisplayedFrames : DisplayedFrame)(g);
			Flush(g);
			GSvsync(1, true);
			if (GSTexture* t = g_gs_device->GetCurrent())
			{
				const int w = t->GetWidth(), h = t->GetHeight();
				const GSVector4i rect(0, 0, w, h);
				std::unique_ptr<GSDownloadTexture> dl =
					g_gs_device->CreateDownloadTexture(static_cast<u32>(w), static_cast<u32>(h), t->GetFormat());
				dl->CopyFromTexture(rect, t, rect, 0, true);
				dl->Flush();
				if (dl->Map(rect))
				{
					out.width = w;
					out.height = h;
					out.pixels.resize(static_cast<size_t>(w) * h);
					for (int y = 0; y < h; y++)
						std::memcpy(&out.pixels[static_cast<size_t>(y) * w],
							dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(), static_cast<size_t>(w) * 4);
					dl->Unmap();
				}
			}
			GSclose();
		}
		GSSetFactories(nullptr, nullptr);
		GSSetSoftwareRendererFactory(nullptr);
		return out;
	}

	// The merge shows the frame buffer as the display registers place and blend it, the hardware
	// renderer's output as the software renderer's: DY 50 is the top of interlaced NTSC's picture and
	// DY 0 lies 50 lines above it; MMOD 1 blends by ALP (0xFF shows the circuit alone), MMOD 0 by each
	// pixel's alpha (0x80 opaque) over the background, which with circuit 2 off is BGCOLOR.
	TEST(GSRendererHWMetal, TheMergedFrameShowsTheFrameBufferWhereTheDisplayPutsIt)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		constexpr u32 kBg = kBackground; // the output holds it as BGCOLOR does, R lowest
		struct MergeCase
		{
			const char* what;
			u64 pmode, dy;
			int shift; // frame rows above the output's top
			bool pixel_alpha;
		};
		const MergeCase cases[] = {
			{"MMOD 1, ALP 0xFF, DY 50", 0xFF21, 50, 0, false},
			{"MMOD 1, ALP 0xFF, DY 0", 0xFF21, 0, 50, false},
			{"MMOD 0, DY 50", 0x8001, 50, 0, true},
		};
		const WexloConfig::GSOptions saved = GSConfig;
		for (const MergeCase& c : cases)
		{
			SCOPED_TRACE(c.what);
			const std::vector<u32> hw = MergedFrame(GSRendererType::Metal, gsdiff::MakeHW, c.pmode, c.dy).pixels;
			const std::vector<u32> sw = MergedFrame(GSRendererType::SW, gsdiff::MakeSW, c.pmode, c.dy).pixels;
			ASSERT_EQ(hw.size(), 640u * 448u);
			ASSERT_EQ(sw.size(), hw.size());
			int differ = 0, wrong = 0;
			for (int y = 0; y < 448; y++)
			{
				for (int x = 0; x < 640; x++)
				{
					const u32 got = hw[static_cast<size_t>(y) * 640 + x] & 0xFFFFFFu;
					if (got != (sw[static_cast<size_t>(y) * 640 + x] & 0xFFFFFFu) && differ++ < 3)
						ADD_FAILURE() << "output pixel " << x << "," << y << std::hex << ": hardware " << got << ", software "
									  << (sw[static_cast<size_t>(y) * 640 + x] & 0xFFFFFFu);
					const int fy = y + c.shift;
					u32 want = kBg;
					if (fy < 448)
					{
						const u32 p = DisplayedFramePixel(x, fy);
						const u32 a = c.pixel_alpha ? std::min(p >> 24, 0x80u) * 2 : 0x100u; // of 0x100
						want = 0;
						for (int ch = 0; ch < 24; ch += 8)
						{
							const u32 v = (((p >> ch) & 0xFF) * a + ((kBg >> ch) & 0xFF) * (0x100 - a) + 0x80) >> 8;
							want |= v << ch;
						}
					}
					if (gsdiff::ChannelDifference(got, want) > 1 && wrong++ < 3)
						ADD_FAILURE() << "output pixel " << x << "," << y << std::hex << ": " << got << ", expected " << want;
				}
			}
			EXPECT_EQ(differ, 0) << "output pixels where the two renderers differ";
			EXPECT_EQ(wrong, 0) << "output pixels not as the display shows the frame";
		}
		GSConfig = saved;
	}

	// Display targets the GPU drew, through the merge of both circuits: circuit 2 reads its buffer 32
	// pixels in and 16 down; the circuits are blended by ALP, by circuit 1's alpha (0x80 opaque), and
	// circuit 1 over the background in place of circuit 2. The hardware renderer's output, at scale 2
	// box-downsampled, against the software renderer's and against the blend of the two pictures the
	// GS shows; one line per row with the largest difference from the software renderer.
	TEST(GSRendererHWMetal, DisplayTargetsThroughTheMergeGiveTheSoftwareRenderersPicture)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		struct MergeCase
		{
			const char* what;
			u64 pmode; // EN1 and EN2 set
		};
		const MergeCase cases[] = {
			{"MMOD 1, ALP 0x80", 0x8023},
			{"MMOD 0", 0x0003},
			{"SLBG 1, MMOD 1, ALP 0x60", 0x60A3},
		};
		constexpr int kTolerance = 1; // the blend's rounding
		const WexloConfig::GSOptions saved = GSConfig;
		const long messages_before = MTLValidationMessageCount();
		const MergedPicture sw[] = {MergedFrame(GSRendererType::SW, gsdiff::MakeSW, cases[0].pmode, 50, true),
			MergedFrame(GSRendererType::SW, gsdiff::MakeSW, cases[1].pmode, 50, true),
			MergedFrame(GSRendererType::SW, gsdiff::MakeSW, cases[2].pmode, 50, true)};
		std::printf("| %-31s | %-27s | %-7s | tolerance | largest |\n", "stream", "path", "setting");
		for (const Setting& setting : kSettings)
		{
			WexloConfig::GSOptions options;
			if (setting.options)
				setting.options(options);
			for (size_t ci = 0; ci < std::size(cases); ci++)
			{
				const MergeCase& c = cases[ci];
				SCOPED_TRACE(std::string(c.what) + ", " + setting.what);
				const MergedPicture hw = MergedFrame(GSRendererType::Metal, gsdiff::MakeHW, c.pmode, 50, true, options);
				ASSERT_EQ(sw[ci].width, 640);
				ASSERT_EQ(sw[ci].height, 448);
				const int f = hw.width / 640;
				ASSERT_GE(f, 1);
				ASSERT_EQ(hw.width, 640 * f);
				ASSERT_EQ(hw.height, 448 * f);
				const bool slbg = (c.pmode & 0x80) != 0;
				const bool by_alp = (c.pmode & 0x20) != 0;
				const float alp = static_cast<float>((c.pmode >> 8) & 0xFF) / 255.0f;
				int largest = 0, beyond = 0, wrong = 0;
				for (int y = 0; y < 448; y++)
				{
					for (int x = 0; x < 640; x++)
					{
						u32 got = 0;
						for (int ch = 0; ch < 24; ch += 8)
						{
							u32 sum = 0;
							for (int dy = 0; dy < f; dy++)
								for (int dx = 0; dx < f; dx++)
									sum += (hw.pixels[static_cast<size_t>(y * f + dy) * hw.width + x * f + dx] >> ch) & 0xFF;
							got |= ((sum + static_cast<u32>(f * f / 2)) / static_cast<u32>(f * f)) << ch;
						}
						const u32 soft = sw[ci].pixels[static_cast<size_t>(y) * 640 + x] & 0xFFFFFFu;
						const int d = gsdiff::ChannelDifference(got, soft);
						largest = std::max(largest, d);
						if (d > kTolerance && beyond++ < 3)
							ADD_FAILURE() << "output pixel " << x << "," << y << std::hex << ": hardware " << got << ", software "
										  << soft;
						const u32 c1 = DisplayedFramePixel(x, y);
						const u32 under = slbg ? static_cast<u32>(kBackground) : Circuit2Pixel(x, y);
						const float a = by_alp ? alp : static_cast<float>(std::min(c1 >> 24, 0x80u)) / 128.0f;
						u32 want = 0;
						for (int ch = 0; ch < 24; ch += 8)
						{
							const float v =
								static_cast<float>((c1 >> ch) & 0xFF) * a + static_cast<float>((under >> ch) & 0xFF) * (1.0f - a);
							want |= static_cast<u32>(std::lround(v)) << ch;
						}
						if (gsdiff::ChannelDifference(got, want) > kTolerance && wrong++ < 3)
							ADD_FAILURE() << "output pixel " << x << "," << y << std::hex << ": " << got << ", expected " << want;
					}
				}
				EXPECT_EQ(beyond, 0) << "output pixels where the two renderers differ beyond the tolerance";
				EXPECT_EQ(wrong, 0) << "output pixels not as the GS merges the two pictures";
				std::printf("| %-31s | %-27s | %-7s | %9d | %7d |\n", "display targets through merge", c.what, setting.what,
					kTolerance, largest);
				std::fflush(stdout);
			}
		}
		EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";
		GSConfig = saved;
	}

	// What the GS leaves in the frame after the chain of two targets.
	u32 TargetChainPixel(int x, int y)
	{
		return (x >= 16 && x < 48 && y >= 16 && y < 32) ? Colour(250, 120, 8, 0x30) : Pattern(x, y);
	}

	// The chain's frame where a pixel may take up to 7/16 of its neighbours: native scaling draws the
	// chain's small targets at native scale, and the flat sprite drawn into the second brings it to
	// scale 2 with a linear stretch (a quarter texel off each way).
	void ExpectTargetChainFiltered(const std::vector<u8>& mem)
	{
		for (int y = 0; y < 64; y += 3)
		{
			for (int x = 0; x < 64; x += 3)
			{
				const u32 want = TargetChainPixel(x, y), got = FrameAt(mem, x, y);
				for (int c = 0; c < 32; c += 8)
				{
					int spread = 0;
					for (int ny = std::max(y - 1, 0); ny <= std::min(y + 1, 63); ny++)
						for (int nx = std::max(x - 1, 0); nx <= std::min(x + 1, 63); nx++)
							spread = std::max(spread,
								std::abs(static_cast<int>((TargetChainPixel(nx, ny) >> c) & 0xFF) -
									static_cast<int>((want >> c) & 0xFF)));
					const int diff = std::abs(static_cast<int>((got >> c) & 0xFF) - static_cast<int>((want >> c) & 0xFF));
					if (diff > (spread * 7 + 15) / 16 && g_wrong++ < 3)
						ADD_FAILURE() << "frame pixel " << x << "," << y << std::hex << ": " << got << ", expected " << want
									  << " within 7/16 of " << std::dec << spread << " on channel " << c / 8;
				}
			}
		}
	}

	// Field after field of the streams one after another at scale 2 with the full-frame settings and a
	// 640 x 448 display of the frame. The cache ages what it holds on a cycle of its own, so the
	// holdings repeat rather than stay equal: after the first cycles nothing new may appear (a leak
	// would), and the last field still draws the chain the GS draws, within what native scaling blurs.
	TEST(GSRendererHWMetal, AMixedStreamHoldsSteadyOverAThousandFields)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		const WexloConfig::GSOptions saved = GSConfig;
		const long messages_before = MTLValidationMessageCount();
		WexloConfig::GSOptions options;
		FullFrame(options);
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		regs.SMODE1 = 2ull << 13;
		regs.PMODE = 1;
		regs.DISPFB1 = 10ull << 9;
		regs.DISPLAY1 = (639ull << 32) | (447ull << 44);
		GSSetFactories(gsdiff::MakeMetal, gsdiff::MakeHW);
		ASSERT_TRUE(GSopen(options, GSRendererType::Metal, &regs, GSVSyncMode::Disabled, false));
		void (*const streams[])(gstest::Gif&) = {
			PageMove, ReadBackToHost, DrawOverUpload, OffsetDepth, TargetAsIndices, TargetChain};
		constexpr int kWarmUp = 20, kCycles = 200, kFields = 1000;
		std::vector<Holdings> seen;
		for (int field = 0; field < kFields; field++)
		{
			for (auto* stream : streams)
			{
				gstest::Gif g = SceneSetup();
				stream(g);
				Flush(g);
			}
			GSvsync(1, true);
			seen.push_back({g_texture_cache->GetTargetMemoryUsage(), g_texture_cache->GetSourceMemoryUsage(),
				g_texture_cache->GetHashCacheMemoryUsage(), g_gs_device->GetPoolMemoryUsage(), g_gs_device->GetPoolSize(0),
				g_gs_device->GetPoolSize(1)});
		}
		std::vector<u8> mem(GSLocalMemory::m_vmsize);
		ASSERT_TRUE(GSSnapshotLocalMemory(mem.data(), mem.size()));
		GSclose();
		GSSetFactories(nullptr, nullptr);
		GSConfig = saved;

		const Holdings& steady = seen[kWarmUp];
		std::printf("[ holdings ] targets %llu B, sources %llu B, hash cache %llu B, pool %llu B (%zu textures, %zu targets)\n",
			static_cast<unsigned long long>(steady.target_bytes), static_cast<unsigned long long>(steady.source_bytes),
			static_cast<unsigned long long>(steady.hash_bytes), static_cast<unsigned long long>(steady.pool_bytes),
			steady.pool_textures, steady.pool_targets);
		const auto first = seen.begin() + kWarmUp, cycles = seen.begin() + kCycles;
		int changed = 0;
		for (int field = kCycles; field < kFields; field++)
		{
			const Holdings& h = seen[static_cast<size_t>(field)];
			if (std::find(first, cycles, h) == cycles && changed++ < 3)
				ADD_FAILURE() << "field " << field << " holds what no field before it held: " << h.target_bytes
							  << " B of targets, " << h.source_bytes << " B of sources, " << h.pool_bytes << " B in the pool";
		}
		EXPECT_EQ(changed, 0);
		EXPECT_GT(steady.target_bytes, 0u);
		// The last stream of the last field drew the frame over.
		g_wrong = 0;
		ExpectTargetChainFiltered(mem);
		EXPECT_EQ(g_wrong, 0) << "pixels not as the GS draws them";
		EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";
	}
} // namespace
