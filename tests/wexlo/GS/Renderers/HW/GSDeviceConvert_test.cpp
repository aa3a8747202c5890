// Copies between colour and depth: the conversion the device picks for two formats, what each
// conversion does to GS values on the CPU test device, and render-target resizing.
#include "tests/wexlo/GS/Renderers/HW/GSConversionMeanings.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "tests/common/log_capture.h"
#include "wexlo/GS/GSLocalMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
	using Format = GSTexture::Format;
	using quorel::testing::RunWithLog;
	namespace M = GSConversionMeanings;

	// The selector key and filter of the last recorded stretch.
	std::pair<u32, int> LastStretch(const GSDeviceCPU& device)
	{
		// The key and the filter are the last two words of a recorded line, so they are cut from
		// the end, whatever comes before. "DoStretchRect 1 0,0,1,1 2 0,0,4,4 f00 0" gives key
		// 0xF00 and filter 0.
		const std::vector<std::string> calls = device.CallsNamed("DoStretchRect");
		EXPECT_FALSE(calls.empty());
		// EXPECT lets the function go on, and ASSERT cannot be used where a value is returned, so
		// this guards back() against an empty list.
		if (calls.empty())
			return {0, -1};
		const std::string& c = calls.back();
		const size_t filter_at = c.rfind(' ');
		const size_t key_at = c.rfind(' ', filter_at - 1);
		// The key is written in hexadecimal and the filter in decimal.
		return {static_cast<u32>(std::stoul(c.substr(key_at + 1, filter_at - key_at - 1), nullptr, 16)),
			std::stoi(c.substr(filter_at + 1))};
	}

	// The cast is unchecked: it holds only for textures that a GSDeviceCPU made.
	GSTextureCPU* Cpu(GSTexture* t)
	{
		return static_cast<GSTextureCPU*>(t);
	}

	// Pixels are row by row without padding, four bytes each, and the vector must hold at least
	// width x height of them since the size is not checked. A failed ASSERT here leaves only this
	// helper, and the calling test goes on.
	void Fill(GSTexture* t, const std::vector<u32>& pixels)
	{
		ASSERT_TRUE(t->Update(GSVector4i(0, 0, t->GetWidth(), t->GetHeight()), pixels.data(), t->GetWidth() * 4));
	}

	std::vector<u32> Pixels(const GSTexture* t)
	{
		// Same order as Fill takes, so a result compares directly with the vector that filled a
		// texture.
		std::vector<u32> out;
		for (int y = 0; y < t->GetHeight(); y++)
			for (int x = 0; x < t->GetWidth(); x++)
				out.push_back(static_cast<const GSTextureCPU*>(t)->PixelRGBA8(x, y));
		return out;
	}

	// Each row runs with both filters. Colour to depth must fall back to nearest because the bytes
	// of one number would be blended separately: halfway between 0x00FF and 0x0100 the low byte
	// comes out near 0x80, about 128 away from both values.
	TEST(GSDeviceStretchAuto, PicksShaderMaskDepthOutputAndFilterFromTheFormats)
	{
		struct Row
		{
			Format src, dst;
			// Both go to StretchRectAuto as they stand. For colour to 16-bit depth the colour size
			// decides how the colour is packed: 16 takes the 5:5:5:1 conversion, 32 the one from
			// 8-bit channels. Colour to colour expects the same result for either pair.
			int colour_bpp, depth_bits;
			ShaderConvert shader;
			// Bit 0 is red and bit 3 alpha. Only the 24-bit depth to colour row has 0x7: there is
			// no fourth byte to put in alpha.
			u32 mask;
			// The same conversion serves both kinds of depth target; this is true for D32FS8 and
			// false for R32F, which is written as a colour.
			bool depth_output;
			// The filter expected when linear is asked for. A request for nearest must stay
			// nearest in every row.
			Filter linear_becomes;
		};
		const Row rows[] = {
			{Format::RGBA8, Format::RGBA8, 32, 32, ShaderConvert::COPY, 0xF, false, Filter::Linear},
			{Format::RGBA8, Format::RGBA8, 16, 16, ShaderConvert::COPY, 0xF, false, Filter::Linear},
			{Format::RGBA8, Format::D32FS8, 32, 32, ShaderConvert::RGBA8_TO_DEPTH32, 0xF, true, Filter::Nearest},
			{Format::RGBA8, Format::R32F, 32, 32, ShaderConvert::RGBA8_TO_DEPTH32, 0xF, false, Filter::Nearest},
			{Format::RGBA8, Format::D32FS8, 32, 24, ShaderConvert::RGBA8_TO_DEPTH24, 0xF, true, Filter::Nearest},
			{Format::RGBA8, Format::R32F, 32, 24, ShaderConvert::RGBA8_TO_DEPTH24, 0xF, false, Filter::Nearest},
			{Format::RGBA8, Format::D32FS8, 16, 16, ShaderConvert::RGB5A1_TO_DEPTH16, 0xF, true, Filter::Nearest},
			{Format::RGBA8, Format::D32FS8, 32, 16, ShaderConvert::RGBA8_TO_DEPTH16, 0xF, true, Filter::Nearest},
			{Format::RGBA8, Format::R32F, 32, 16, ShaderConvert::RGBA8_TO_DEPTH16, 0xF, false, Filter::Nearest},
			{Format::D32FS8, Format::RGBA8, 32, 32, ShaderConvert::DEPTH32_TO_RGBA8, 0xF, false, Filter::Linear},
			{Format::R32F, Format::RGBA8, 32, 24, ShaderConvert::DEPTH32_TO_RGB8, 0x7, false, Filter::Linear},
			{Format::D32FS8, Format::RGBA8, 32, 16, ShaderConvert::DEPTH16_TO_RGB5A1, 0xF, false, Filter::Linear},
			{Format::R32F, Format::D32FS8, 32, 32, ShaderConvert::DEPTH_COPY, 0xF, true, Filter::Linear},
			{Format::D32FS8, Format::R32F, 32, 32, ShaderConvert::DEPTH_COPY, 0xF, false, Filter::Linear},
			{Format::R32F, Format::D32FS8, 32, 24, ShaderConvert::DEPTH32_TO_DEPTH24, 0xF, true, Filter::Linear},
			{Format::D32FS8, Format::R32F, 32, 24, ShaderConvert::DEPTH32_TO_DEPTH24, 0xF, false, Filter::Linear},
		};
		// One device records the calls of all rows, so the list keeps growing and only its last
		// entry belongs to the stretch just made.
		GSDeviceCPU device;
		for (const Row& r : rows)
		{
			SCOPED_TRACE(
				std::string(GSDevice::ShaderConvertName(r.shader)) + " to format " + std::to_string(static_cast<int>(r.dst)));
			// The usage has to go with the format: D32FS8 is made as a depth stencil, while R32F
			// and RGBA8 are render targets.
			GSTexture* src =
				device.FetchSurface(r.src == Format::D32FS8 ? UsageDepthStencil : UsageRenderTarget, 4, 4, 1, r.src, true, false);
			GSTexture* dst =
				device.FetchSurface(r.dst == Format::D32FS8 ? UsageDepthStencil : UsageRenderTarget, 4, 4, 1, r.dst, true, false);
			for (const Filter asked : {Filter::Linear, Filter::Nearest})
			{
				device.StretchRectAuto(src, dst, asked, r.colour_bpp, r.depth_bits);
				const auto [key, filter] = LastStretch(device);
				// The recorded key is turned back into a selector so that a wrong shader, mask or
				// depth flag fails on its own line.
				const ShaderConvertSelector s(key);
				EXPECT_EQ(s.Shader(), r.shader);
				EXPECT_EQ(s.WriteMask(), r.mask);
				EXPECT_EQ(s.DepthOutput(), r.depth_output);
				// A flag of the selector, separate from the filter argument: it stays false even
				// where the stretch is linear.
				EXPECT_FALSE(s.Filtered());
				EXPECT_EQ(filter, static_cast<int>(asked == Filter::Linear ? r.linear_becomes : Filter::Nearest));
			}
			delete src;
			delete dst;
		}
	}

	// All sixteen masks are tried for colour to colour, then one conversion in each direction with
	// flags that disagree with the expected mask.
	TEST(GSDeviceStretchAuto, MaskVariantTakesTheFourFlagsForColourAndTheTableOtherwise)
	{
		GSDeviceCPU device;
		GSTexture* a = device.CreateRenderTarget(4, 4, Format::RGBA8);
		GSTexture* b = device.CreateRenderTarget(4, 4, Format::RGBA8);
		GSTexture* z = device.CreateDepthStencil(4, 4);
		const GSVector4 sr(0, 0, 1, 1), dr(0, 0, 4, 4);
		for (u32 mask = 0; mask < 16; mask++)
		{
			// Each flag is one bit of the mask, in the order red, green, blue, alpha: mask 5
			// passes red and blue. Mask 0 must still record a stretch, or LastStretch finds
			// nothing in the first round.
			device.StretchRectAutoMask(a, sr, b, dr, mask & 1, mask & 2, mask & 4, mask & 8, 32, 32);
			const auto [key, filter] = LastStretch(device);
			EXPECT_EQ(key, ShaderConvertSelector(ShaderConvert::COPY, mask).key) << mask;
			// This call takes no filter, and nearest is what it must use.
			EXPECT_EQ(filter, static_cast<int>(Filter::Nearest));
		}
		// Conversions to and from depth ignore the flags.
		device.StretchRectAutoMask(a, sr, z, dr, true, false, false, false, 32, 24);
		// Only red was asked for, yet all four channels are in the mask: a depth value needs every
		// byte of the colour.
		EXPECT_EQ(LastStretch(device).first, ShaderConvertSelector(ShaderConvert::RGBA8_TO_DEPTH24, 0xF, true).key);
		device.StretchRectAutoMask(z, sr, a, dr, false, false, false, true, 32, 24);
		// Only alpha was asked for, and the result is exactly the other three channels, so the
		// flags cannot have had a part in it.
		EXPECT_EQ(LastStretch(device).first, ShaderConvertSelector(ShaderConvert::DEPTH32_TO_RGB8, 0x7).key);
		for (GSTexture* t : {a, b, z})
			delete t;
	}

	// The colours mix extremes with values whose four bytes all differ, so swapped channels show
	// as well as lost bits. 0x00FFFFFF and 0xFF000001 tell a dropped top byte from a clamped one.
	// Textures belong to the test that made them and are deleted there, while the device still
	// lives.
	class GSDeviceConversions : public testing::Test
	{
	protected:
		GSDeviceCPU device;
		// Two pixels a row, so that a misplaced texel shows.
		const std::vector<u32> colours = {
			0x00000000u, 0xFFFFFFFFu, 0x12345678u, 0x80FF00A5u, 0x7F010203u, 0xDEADBEEFu, 0x00FFFFFFu, 0xFF000001u};

		GSTexture* Colour(const std::vector<u32>& pixels)
		{
			// The texture is two wide, so the number of pixels must be even: 8 give 2 x 4, and an
			// odd last one would find no row. The caller owns the result.
			GSTexture* t = device.CreateRenderTarget(2, static_cast<int>(pixels.size() / 2), Format::RGBA8);
			Fill(t, pixels);
			return t;
		}
	};

	// The depth in the middle is checked as well as the final colour; otherwise two conversions
	// wrong in opposite ways would pass.
	TEST_F(GSDeviceConversions, ColourThroughDepth32AndBackIsExact)
	{
		GSTexture* src = Colour(colours);
		GSTexture* depth = device.CreateDepthStencil(2, 4);
		GSTexture* back = device.CreateRenderTarget(2, 4, Format::RGBA8);
		// Linear is asked for on purpose: it must be turned into nearest, or the packed values
		// could be blended.
		device.StretchRectAuto(src, depth, Filter::Linear, 32, 32);
		// Pixel i of the list lies at column i % 2, row i / 2.
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(M::DepthToZ(Cpu(depth)->Depth(i % 2, i / 2)), colours[static_cast<size_t>(i)]) << i;
		device.StretchRectAuto(depth, back, Filter::Nearest, 32, 32);
		EXPECT_EQ(Pixels(back), colours);
		for (GSTexture* t : {src, depth, back})
			delete t;
	}

	// Three paths give 24 bits here: colour to depth, 32-bit depth to 24-bit depth, and that depth
	// back to colour.
	TEST_F(GSDeviceConversions, Depth24KeepsTheLowThreeBytesBothWays)
	{
		GSTexture* src = Colour(colours);
		GSTexture* depth = device.CreateDepthStencil(2, 4);
		device.StretchRectAuto(src, depth, Filter::Nearest, 32, 24);
		// 0x12345678 must read back as 0x345678: the top byte is cut off, not scaled or rounded
		// into the rest.
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(M::DepthToZ(Cpu(depth)->Depth(i % 2, i / 2)), colours[static_cast<size_t>(i)] & 0xFFFFFF) << i;

		// 32-bit depth to 24 bits in place of depth, and 24-bit depth to colour leaves alpha alone.
		GSTexture* d32 = device.CreateDepthStencil(2, 4);
		// All 32 bits go in first, so that the next stretch has a top byte to remove.
		device.StretchRectAuto(src, d32, Filter::Nearest, 32, 32);
		GSTexture* d24 = device.CreateDepthStencil(2, 4);
		device.StretchRectAuto(d32, d24, Filter::Nearest, 32, 24);
		// No entry of colours has 0xAB on top and a 24-bit depth would give 0 there, so an alpha
		// written by mistake shows. 0xDEADBEEF must end up as 0xABADBEEF.
		GSTexture* rgb = Colour(std::vector<u32>(8, 0xAB000000u));
		device.StretchRectAuto(d24, rgb, Filter::Nearest, 32, 24);
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(Cpu(rgb)->PixelRGBA8(i % 2, i / 2), (colours[static_cast<size_t>(i)] & 0xFFFFFF) | 0xAB000000u) << i;
		for (GSTexture* t : {src, depth, d32, d24, rgb})
			delete t;
	}

	TEST_F(GSDeviceConversions, Colour16AndDepth16RoundTrip)
	{
		// 5:5:5:1 colours as a 16-bit target holds them, and depths that are 16-bit values.
		std::vector<u32> c16;
		// The values test the fields apart: 0x7C1F fills red and blue, 0x03E0 green alone, and
		// 0x8001 sets only the alpha bit and the lowest bit of red.
		for (u32 v : {0x0000u, 0xFFFFu, 0x8001u, 0x7C1Fu, 0x03E0u, 0x1234u, 0xABCDu, 0x5555u})
			c16.push_back(M::Colour5551ToRGBA8(v));
		GSTexture* src = Colour(c16);
		GSTexture* depth = device.CreateDepthStencil(2, 4);
		// The colour size of 16 matters: with 32 the low two bytes of the expanded pixel would be
		// taken instead of the packed 5:5:5:1 value.
		device.StretchRectAuto(src, depth, Filter::Linear, 16, 16);
		// These must stay in the order of the list above, since both are read by the same index.
		const u32 expected_z[] = {0x0000u, 0xFFFFu, 0x8001u, 0x7C1Fu, 0x03E0u, 0x1234u, 0xABCDu, 0x5555u};
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(M::DepthToZ(Cpu(depth)->Depth(i % 2, i / 2)), expected_z[i]) << i;
		GSTexture* back = device.CreateRenderTarget(2, 4, Format::RGBA8);
		device.StretchRectAuto(depth, back, Filter::Nearest, 16, 16);
		// Equality also means the conversion widens 5-bit channels just as Colour5551ToRGBA8 does.
		EXPECT_EQ(Pixels(back), c16);

		// 32-bit colour into 16-bit depth keeps the low two bytes.
		GSTexture* src32 = Colour(colours);
		// The depth texture is used again, so the stretch must cover all of it. 0xDEADBEEF leaves
		// 0xBEEF.
		device.StretchRectAuto(src32, depth, Filter::Nearest, 32, 16);
		for (int i = 0; i < 8; i++)
			EXPECT_EQ(M::DepthToZ(Cpu(depth)->Depth(i % 2, i / 2)), colours[static_cast<size_t>(i)] & 0xFFFF) << i;
		for (GSTexture* t : {src, depth, back, src32})
			delete t;
	}

	// The scaled byte is rounded, and the way back has to round too: 65 becomes 129.49, is stored
	// as 129, and comes back as 64.75, which truncation would turn into 64.
	TEST_F(GSDeviceConversions, AlphaCorrectionThenDecorrectionGivesBackEveryAlphaUpTo128)
	{
		std::vector<u32> pixels;
		// 128 is the last alpha with a byte of its own: it already maps to 255, and 129 would need
		// 257.
		for (u32 a = 0; a <= 128; a++)
			pixels.push_back((a << 24) | 0x00563412u);
		// One more pixel makes the 129 alphas an even 130, which Colour needs for full rows of
		// two: 65 rows.
		pixels.push_back(0x00563412u);
		GSTexture* src = Colour(pixels);
		GSTexture* scaled = device.CreateRenderTarget(2, src->GetHeight(), Format::RGBA8);
		GSTexture* back = device.CreateRenderTarget(2, src->GetHeight(), Format::RGBA8);
		const GSVector4 sr(0, 0, 1, 1), dr(0, 0, 2, static_cast<float>(src->GetHeight()));
		device.StretchRect(src, sr, scaled, dr, ShaderConvertSelector(ShaderConvert::RTA_CORRECTION, 0xF), Filter::Nearest);
		// Pixel 128 of the list is column 0 of row 64, and the next line reads pixel 63, column 1
		// of row 31.
		EXPECT_EQ(Cpu(scaled)->PixelRGBA8(0, 64), 0xFF563412u); // 128 is 1.0, stored as 255
		EXPECT_EQ(Cpu(scaled)->PixelRGBA8(1, 31), 0x7E563412u); // 63 x 255 / 128 = 125.5..., rounded
		device.StretchRect(scaled, sr, back, dr, ShaderConvertSelector(ShaderConvert::RTA_DECORRECTION, 0xF), Filter::Nearest);
		// Whole pixels are compared, so the three colour bytes must come through both passes
		// untouched.
		EXPECT_EQ(Pixels(back), pixels);
		for (GSTexture* t : {src, scaled, back})
			delete t;
	}

	// Source and destination differ in all four bytes, so each byte of the result tells which side
	// it came from.
	TEST_F(GSDeviceConversions, WriteMasksKeepTheUnwrittenChannels)
	{
		GSTexture* src = Colour(std::vector<u32>(8, 0x44332211u));
		const GSVector4 sr(0, 0, 1, 1), dr(0, 0, 2, 4);
		for (u32 mask = 0; mask < 16; mask++)
		{
			// A new destination for each mask: bytes written under an earlier one would otherwise
			// pass for kept ones.
			GSTexture* dst = Colour(std::vector<u32>(8, 0xDDCCBBAAu));
			device.StretchRect(src, sr, dst, dr, ShaderConvertSelector(ShaderConvert::COPY, mask), Filter::Nearest);
			// Built a byte at a time, from the source where the mask bit is set. Mask 5 takes
			// bytes 0 and 2 and expects 0xDD33BB11.
			u32 expected = 0;
			for (u32 c = 0; c < 4; c++)
				expected |= ((mask >> c) & 1 ? 0x44332211u : 0xDDCCBBAAu) & (0xFFu << (c * 8));
			EXPECT_EQ(Pixels(dst), std::vector<u32>(8, expected)) << mask;
			delete dst;
		}
		delete src;
	}

	TEST_F(GSDeviceConversions, TheTransparencyFilterMakesEveryPixelOpaqueAndKeepsItsColour)
	{
		GSTexture* src = Colour(colours);
		GSTexture* dst = device.CreateRenderTarget(2, 4, Format::RGBA8);
		// Linear changes nothing at this size: every sample falls on the centre of a texel. The
		// alpha is replaced whatever it was, so 0x00FFFFFF becomes opaque white.
		device.StretchRect(src, GSVector4(0, 0, 1, 1), dst, GSVector4(0, 0, 2, 4),
			ShaderConvertSelector(ShaderConvert::TRANSPARENCY_FILTER, 0xF), Filter::Linear);
		std::vector<u32> expected;
		for (u32 c : colours)
			expected.push_back(c | 0xFF000000u);
		EXPECT_EQ(Pixels(dst), expected);
		delete src;
		delete dst;
	}

	// Values past 255 wrap and are not clamped: 0x100 resolves to 0x00, where a clamp would give
	// 0xFF, and 300, which is 0x12C, to 0x2C.
	TEST_F(GSDeviceConversions, TheColourClipResolveKeepsTheLowByteOfEachColourAndTheAlpha)
	{
		// Colour-clip texels: each colour's integer value over 65535 (above 255 where blending went past
		// it), alpha over 255.
		struct Texel16
		{
			// The colours are plain integers, but alpha is a fraction of full scale. 65535 / 255
			// is 257, so an alpha byte is multiplied by 257 to go in: 0x80 * 257 comes back as
			// 0x80.
			u16 r, g, b, a;
			u32 resolved;
		};
		const Texel16 texels[] = {
			{0x1FF, 0x100, 300, 0x80 * 257, 0x802C00FFu},
			{255, 0, 1, 0, 0x000100FFu},
			{0x3FF, 0x201, 0x180, 0xFFFF, 0xFF8001FFu},
			{0x17F, 0x0FF, 0x000, 0x01 * 257, 0x0100FF7Fu},
		};
		GSTexture* clip = device.CreateRenderTarget(2, 2, Format::RGBA16);
		std::vector<u16> words;
		for (const Texel16& t : texels)
			words.insert(words.end(), {t.r, t.g, t.b, t.a});
		// The pitch is 16 bytes: two texels of four 16-bit channels.
		ASSERT_TRUE(clip->Update(GSVector4i(0, 0, 2, 2), words.data(), 16));
		// Into a larger target, over a rectangle as the renderer resolves its update area.
		GSTexture* dst = device.CreateRenderTarget(4, 2, Format::RGBA8);
		// The fill shows whether the left half, outside the resolved rectangle, stays as it was.
		Fill(dst, std::vector<u32>(8, 0x11111111u));
		device.StretchRect(clip, GSVector4(0, 0, 1, 1), dst, GSVector4(2, 0, 4, 2),
			ShaderConvertSelector(ShaderConvert::COLCLIP_RESOLVE, 0xF), Filter::Nearest);
		EXPECT_EQ(Pixels(dst),
			(std::vector<u32>{0x11111111u, 0x11111111u, texels[0].resolved, texels[1].resolved, 0x11111111u, 0x11111111u,
				texels[2].resolved, texels[3].resolved}));
		delete clip;
		delete dst;
	}

	TEST_F(GSDeviceConversions, CopiesScaleIntoTheDestinationRectangleNearestAndLinear)
	{
		// Row 0 is black then red, row 1 red then black.
		GSTexture* src = Colour({0x00000000u, 0x000000FFu, 0x000000FFu, 0x00000000u}); // 2 x 2 checker in red
		GSTexture* wide = device.CreateRenderTarget(4, 4, Format::RGBA8);
		Fill(wide, std::vector<u32>(16, 0x11111111u));
		// The left half of the source over the right 2 x 4 of the destination.
		device.StretchRect(src, GSVector4(0, 0, 0.5f, 1), wide, GSVector4(2, 0, 4, 4),
			ShaderConvertSelector(ShaderConvert::COPY, 0xF), Filter::Nearest);
		// Column 0 of the source is black over red, and each texel covers 2 x 2 pixels: black in
		// rows 0 and 1, red in rows 2 and 3, and the fill kept in the two left columns.
		EXPECT_EQ(Pixels(wide),
			(std::vector<u32>{0x11111111u, 0x11111111u, 0, 0, 0x11111111u, 0x11111111u, 0, 0, 0x11111111u, 0x11111111u, 0xFF,
				0xFF, 0x11111111u, 0x11111111u, 0xFF, 0xFF}));
		// Linear halfway between two texels averages them.
		GSTexture* one = device.CreateRenderTarget(1, 1, Format::RGBA8);
		// The source rectangle has no height, so v is 0.25 throughout, the centre of the top row.
		// The only pixel samples u = 0.5, midway between 0 and 255: 127.5, stored as 0x80.
		device.StretchRect(src, GSVector4(0.25f, 0.25f, 0.75f, 0.25f), one, GSVector4(0, 0, 1, 1),
			ShaderConvertSelector(ShaderConvert::COPY, 0xF), Filter::Linear);
		EXPECT_EQ(Cpu(one)->PixelRGBA8(0, 0), 0x00000080u);
		for (GSTexture* t : {src, wide, one})
			delete t;
	}

	// The last two arguments are whether to keep the contents and whether to recycle the old
	// texture.
	TEST(GSDeviceResizeRenderTarget, SameSizeInvalidatesOnlyWhenNotPreserving)
	{
		GSDeviceCPU device;
		GSTexture* t = device.CreateRenderTarget(8, 4, Format::RGBA8);
		Fill(t, std::vector<u32>(32, 0x01020304u));
		GSTexture* kept = t;
		ASSERT_TRUE(device.ResizeRenderTarget(&t, 8, 4, true, true));
		EXPECT_EQ(t, kept);
		EXPECT_EQ(t->GetState(), GSTexture::StateDirty);
		// The same texture comes back, only its contents are given up, so pointers held elsewhere
		// stay good.
		ASSERT_TRUE(device.ResizeRenderTarget(&t, 8, 4, false, true));
		EXPECT_EQ(t, kept);
		EXPECT_EQ(t->GetState(), GSTexture::StateInvalidated);
		// The one surface is the target made at the start: neither call may allocate or copy.
		EXPECT_EQ(device.Count("CreateSurface"), 1u);
		EXPECT_EQ(device.Count("DoStretchRect"), 0u);
		delete t;
	}

	TEST(GSDeviceResizeRenderTarget, GrowingKeepsThePixelsAtTheirPlace)
	{
		GSDeviceCPU device;
		GSTexture* t = device.CreateRenderTarget(2, 2, Format::RGBA8);
		Fill(t, {1, 2, 3, 4});
		// The call overwrites t, so the old pointer is kept for the checks. It can still be read
		// afterwards because it was recycled, and it is not the test's to delete any more.
		GSTexture* old = t;
		ASSERT_TRUE(device.ResizeRenderTarget(&t, 4, 3, true, true));
		ASSERT_NE(t, old);
		EXPECT_EQ(t->GetSize(), GSVector2i(4, 3));
		EXPECT_EQ(t->GetFormat(), Format::RGBA8);
		EXPECT_EQ(t->GetUsage(), UsageRenderTarget);
		// Not scaled: the old 2 x 2 in the corner, the rest as cleared.
		EXPECT_EQ(Pixels(t), (std::vector<u32>{1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0}));
		EXPECT_TRUE(old->IsPooled()); // recycled, not deleted

		// Without preserving, a new texture of the same kind starts cleared and the old one is deleted.
		const int live = device.LiveTextures();
		// The live count was taken before this texture existed. One more at the end therefore
		// means the 4 x 4 is gone and only the 8 x 8 was added.
		GSTexture* depth = device.CreateDepthStencil(4, 4);
		ASSERT_TRUE(device.ResizeRenderTarget(&depth, 8, 8, false, false));
		EXPECT_EQ(depth->GetFormat(), Format::D32FS8);
		EXPECT_EQ(depth->GetState(), GSTexture::StateCleared);
		EXPECT_EQ(device.LiveTextures(), live + 1);
		delete depth;

		// A null target becomes an RGBA8 render target.
		GSTexture* none = nullptr;
		// Keeping the contents is asked for here too, and must do no harm when there is no old
		// texture to copy from.
		ASSERT_TRUE(device.ResizeRenderTarget(&none, 16, 8, true, false));
		ASSERT_NE(none, nullptr);
		EXPECT_EQ(none->GetFormat(), Format::RGBA8);
		EXPECT_EQ(none->GetUsage(), UsageRenderTarget);
		delete none;
		delete t;
	}

	TEST(GSDeviceResizeRenderTarget, AFailedAllocationLogsAndLeavesTheTexture)
	{
		// The lambda reports through its exit code: 1 when the resize claims success, 2 when it
		// fails but the old texture was swapped, pooled, resized or drawn from.
		const auto child = RunWithLog(
			[]
			{
				GSDeviceCPU device;
				GSTexture* t = device.CreateRenderTarget(2, 2, Format::RGBA8);
				GSTexture* old = t;
				device.fail_create_surface = 2;
				if (device.ResizeRenderTarget(&t, 32, 16, true, true))
					return 1;
				const bool ok =
					t == old && !t->IsPooled() && t->GetSize() == GSVector2i(2, 2) && device.Count("DoStretchRect") == 0;
				delete t;
				return ok ? 0 : 2;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("32x16 texture allocation failed in ResizeTexture()"), std::string::npos) << child.output;
	}
} // namespace

namespace
{
	// A colour every pixel of the fixture gets of its own, so that a misplaced byte shows.
	u32 Scrambled(int x, int y)
	{
		// No two pixels get the same value while x stays below 104729: the sums differ, and both
		// multiplying by an odd number modulo 2^32 and the shift-xor can be undone. The unsigned
		// wrap is intended. Cut to 16 bits, values may repeat.
		u32 v = static_cast<u32>(x * 7919 + y * 104729) * 2654435761u;
		return v ^ (v >> 13);
	}

	// The same values go into local memory and into a render target. The conversion must then
	// find, for each 8-bit texel, the byte that ReadPixel8 finds through the memory layout.
	TEST(GSDeviceIndexed, AReinterpretedTargetReadsAsLocalMemoryReadsTheSameBytesAs8Bit)
	{
		using Write = void (GSLocalMemory::*)(int, int, u32, u32, u32);
		struct Case
		{
			u32 spsm;
			const char* name;
			Write write;
		};
		const Case cases[] = {
			{0x00, "32-bit", &GSLocalMemory::WritePixel32},
			{0x02, "16-bit", &GSLocalMemory::WritePixel16},
			{0x0A, "16-bit S", &GSLocalMemory::WritePixel16S},
			{0x30, "32-bit Z", &GSLocalMemory::WritePixel32Z},
			{0x3A, "16-bit S Z", &GSLocalMemory::WritePixel16SZ},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// The low digit of the format code tells the size: 0x00 and 0x30 leave 0 and are
			// 32-bit, while 0x02, 0x0A and 0x3A do not.
			const bool wide = (c.spsm & 0xE) == 0;
			GSDeviceCPU device;
			GSLocalMemory mem;
			constexpr int W = 128, H = 64;
			// Buffer widths in pixels, as the texture cache passes them and the shaders take them.
			constexpr u32 SBW = 128, DBW = 128;
			std::vector<u32> pixels;
			for (int y = 0; y < H; y++)
			{
				for (int x = 0; x < W; x++)
				{
					// A 16-bit pixel goes into memory as the raw value and into the target as the
					// RGBA8 colour it expands to, so the conversion has to pack it again before it
					// can pick a byte. Memory takes the buffer width in units of 64 pixels, here
					// 2.
					const u32 value = wide ? Scrambled(x, y) : Scrambled(x, y) & 0xFFFF;
					pixels.push_back(wide ? value : M::Colour5551ToRGBA8(value));
					(mem.*c.write)(x, y, value, 0, SBW / 64);
				}
			}
			GSTexture* src = device.CreateRenderTarget(W, H, Format::RGBA8);
			Fill(src, pixels);
			// The same bytes as 8-bit texels: a 128-wide 32-bit area of 64 rows is 128 x 128 of them,
			// a 16-bit one 128 x 64.
			const int dh = wide ? 128 : 64;
			GSTexture* dst = device.CreateTexture(W, dh, 1, Format::R8);
			// The scale is 1, the offsets are 0, and 0x13 asks for 8-bit indices.
			device.ConvertToIndexedTexture(src, 1.0f, 0, 0, SBW, c.spsm, dst, DBW, 0x13);
			const auto* out = static_cast<const GSTextureCPU*>(dst);
			// Mismatches are counted and checked once, so a wrong layout prints one number and not
			// thousands of failures.
			int wrong = 0;
			for (int y = 0; y < dh; y++)
				for (int x = 0; x < W; x++)
					wrong += out->Texels()[static_cast<size_t>(y) * out->Pitch() + static_cast<size_t>(x)] !=
						mem.ReadPixel8(x, y, 0, DBW / 64);
			EXPECT_EQ(wrong, 0);

			// An upscaled target gives the same bytes.
			std::vector<u32> doubled;
			// Each pixel is repeated twice across and twice down, as a target at scale 2 holds it.
			for (int y = 0; y < H * 2; y++)
				for (int x = 0; x < W * 2; x++)
					doubled.push_back(pixels[static_cast<size_t>(y / 2) * W + static_cast<size_t>(x / 2)]);
			GSTexture* big = device.CreateRenderTarget(W * 2, H * 2, Format::RGBA8);
			Fill(big, doubled);
			GSTexture* dst2 = device.CreateTexture(W, dh, 1, Format::R8);
			// Only the scale changes: the offsets and both buffer widths stay in native pixels.
			device.ConvertToIndexedTexture(big, 2.0f, 0, 0, SBW, c.spsm, dst2, DBW, 0x13);
			EXPECT_EQ(std::memcmp(static_cast<const GSTextureCPU*>(dst2)->Texels(), out->Texels(),
						  out->Pitch() * static_cast<size_t>(dh)),
				0);

			// A plain stretch with the conversion reads the two textures as colour buffers of their own
			// widths.
			if (c.spsm == 0x00 || c.spsm == 0x02)
			{
				// A stretch is not told the source's format code, so only the two plain colour
				// layouts can be compared this way.
				GSTexture* dst3 = device.CreateTexture(W, dh, 1, Format::R8);
				device.StretchRect(src, dst3, GSVector4(0, 0, W, static_cast<float>(dh)),
					ShaderConvertSelector(wide ? ShaderConvert::RGBA_TO_8I : ShaderConvert::RGB5A1_TO_8I, 0xF), Filter::Nearest);
				EXPECT_EQ(std::memcmp(static_cast<const GSTextureCPU*>(dst3)->Texels(), out->Texels(),
							  out->Pitch() * static_cast<size_t>(dh)),
					0);
				delete dst3;
			}
			for (GSTexture* t : {src, dst, big, dst2})
				delete t;
		}
	}

	TEST(GSDeviceIndexed, APaletteReadOutOfATargetHoldsTheEntriesTheClutLoadGives)
	{
		// The palette as GS memory holds it at block 0 (16 x 16 for 8-bit indices, 8 x 2 for 4-bit),
		// loaded by the CLUT cache as the reference; the target holds the same pixels at an offset, at
		// native size or upscaled.
		GSLocalMemory mem;
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 16; x++)
				mem.WritePixel32(x, y, Scrambled(x, y), 0, 1);
		struct Case
		{
			u32 entries;
			float scale;
			u32 offset_x, offset_y;
		};
		for (const Case c : {Case{256, 1.0f, 0, 0}, Case{256, 2.0f, 16, 8}, Case{16, 1.0f, 0, 0}, Case{16, 2.0f, 16, 8}})
		{
			SCOPED_TRACE(std::to_string(c.entries) + " entries, scale " + std::to_string(c.scale));
			GIFRegTEX0 tex0 = {};
			// The index format sets the palette size: 0x13 is 8-bit with 256 entries, 0x14 4-bit
			// with 16. The fields left at 0 mean a 32-bit palette at block 0.
			tex0.PSM = c.entries == 256 ? 0x13 : 0x14;
			// Without a load mode here the write would leave the CLUT as it was.
			tex0.CLD = 1;
			// Drops what the previous case loaded. The order matters: Write loads the entries,
			// then Read32 is called before m_palette32 is read.
			mem.m_clutCache.Reset();
			mem.m_clutCache.Write(tex0, GIFRegTEXCLUT{});
			mem.m_clutCache.Read32(tex0, GIFRegTEXA{});

			GSDeviceCPU device;
			const int size = static_cast<int>(64 * c.scale);
			// Everything outside the palette gets this filler, so a read at a wrong offset or
			// scale shows.
			std::vector<u32> pixels(static_cast<size_t>(size * size), 0xEEEEEEEEu);
			for (int y = 0; y < size; y++)
			{
				for (int x = 0; x < size; x++)
				{
					// Goes from target pixel back to palette pixel: divide by the scale, drop the
					// fraction, subtract the offset. At scale 2 and offset 16, x = 32 and 33 both
					// give column 0.
					const int gx = static_cast<int>(static_cast<float>(x) / c.scale) - static_cast<int>(c.offset_x);
					const int gy = static_cast<int>(static_cast<float>(y) / c.scale) - static_cast<int>(c.offset_y);
					if (gx >= 0 && gy >= 0 && gx < 16 && gy < 16)
						pixels[static_cast<size_t>(y * size + x)] = mem.ReadPixel32(gx, gy, 0, 1);
				}
			}
			GSTexture* src = device.CreateRenderTarget(size, size, Format::RGBA8);
			Fill(src, pixels);
			// The palette texture is 256 wide either way, so that writes past the entries show.
			GSTexture* palette = device.CreateRenderTarget(256, 1, Format::RGBA8);
			Fill(palette, std::vector<u32>(256, 0x5A5A5A5Au));
			device.UpdateCLUTTexture(src, c.scale, c.offset_x, c.offset_y, palette, 0, c.entries);
			// With 16 entries, texels 16 to 255 must still hold the fill.
			for (u32 i = 0; i < 256; i++)
				ASSERT_EQ(Cpu(palette)->PixelRGBA8(static_cast<int>(i), 0),
					i < c.entries ? mem.m_clutCache.m_palette32[i] : 0x5A5A5A5Au)
					<< i;

			// From a start entry on, texel x is entry x + start.
			if (c.entries == 256)
			{
				device.UpdateCLUTTexture(src, c.scale, c.offset_x, c.offset_y, palette, 32, 256);
				// Stops at 224 because entry 224 + 32 would be past the 256 in the table.
				for (u32 i = 0; i < 224; i++)
					ASSERT_EQ(Cpu(palette)->PixelRGBA8(static_cast<int>(i), 0), mem.m_clutCache.m_palette32[i + 32]) << i;
			}
			delete src;
			delete palette;
		}
	}

	TEST(GSDeviceIndexed, BoxDownsampleAveragesEachBlockAndClampsAtTheMinimum)
	{
		GSDeviceCPU device;
		GSTexture* src = device.CreateRenderTarget(4, 2, Format::RGBA8);
		// The left 2 x 2 block differs only in red and the right one only in alpha, so each
		// average can be followed in one channel.
		Fill(src, {0x00000010u, 0x00000020u, 0x40000000u, 0x00000000u, 0x00000030u, 0x00000041u, 0x40000000u, 0xFF000000u});
		GSTexture* dst = device.CreateRenderTarget(2, 1, Format::RGBA8);
		device.FilteredDownsampleTexture(src, dst, 2, GSVector2i(0, 0), GSVector4(0, 0, 2, 1));
		EXPECT_EQ(Pixels(dst),
			(std::vector<u32>{0x00000028u, 0x60000000u})); // (16 + 32 + 48 + 65) / 4 = 40.25 -> 40; (64 + 64 + 255) / 4 -> 96
		// A minimum of x = 1 repeats column 1 in place of column 0.
		device.FilteredDownsampleTexture(src, dst, 2, GSVector2i(1, 0), GSVector4(0, 0, 1, 1));
		// The rectangle covers only the first pixel. The half in 48.5 tells rounding from
		// truncation.
		EXPECT_EQ(static_cast<const GSTextureCPU*>(dst)->PixelRGBA8(0, 0), 0x00000031u); // (32+32+65+65)/4 = 48.5 -> 49
		delete src;
		delete dst;
	}
} // namespace
