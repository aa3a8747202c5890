// The conversion functions of the GS renderers' shader set, run on the Metal stand-in with the
// formats and constants the Metal device gives them, against the GS formats' arithmetic.
#include "shader_kit.h"
#include "tests/wexlo/GS/Renderers/HW/GSConversionMeanings.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

using namespace shader_kit;

namespace
{

	// Every test of this program runs under the validation layer; a message fails it.
	const int s_validation = [] { return setenv("JXO_MTL_VALIDATION", "1", 0); }();

	using Rgba = std::array<uint8_t, 4>;
	// All the 16-entry tables below are laid out for this size, row by row: texel i is at column i
	// % 4, row i / 4.
	constexpr NSUInteger kW = 4, kH = 4;

	// Colour texels: extremes, alpha on both sides of 128, 16-bit colours (multiples of 8, alpha 0/128).
	const Rgba kColours[kW * kH] = {
		{0, 0, 0, 0},
		{255, 255, 255, 255},
		{1, 2, 3, 4},
		{0x12, 0x34, 0x56, 0x78},
		{8, 16, 248, 128},
		{127, 128, 129, 127},
		{200, 100, 50, 255},
		{0x80, 0, 0, 0x80},
		{7, 15, 31, 63},
		{64, 64, 64, 64},
		{255, 0, 0, 1},
		{0, 255, 0, 254},
		{0, 0, 255, 129},
		{33, 66, 99, 132},
		{250, 5, 125, 0},
		{9, 99, 199, 200},
	};

	// Z values a float depth holds exactly (at most 24 significant bits), low and high.
	const uint32_t kZ[kW * kH] = {
		0,
		1,
		0xFF,
		0x1234,
		0xFFFF,
		0x10000,
		0x123456,
		0xFFFFFF,
		0x1000000,
		0x12345600,
		0x80000000,
		0xFFFFFF00,
		0x00ABCDEF,
		0x7FFFFF80,
		0x40000000,
		0x0000ABCD,
	};

	// Packs red into the lowest byte and alpha into the highest: {0x12, 0x34, 0x56, 0x78} becomes
	// 0x78563412. Alpha is widened to unsigned before its shift, because as a plain int a value of
	// 128 or more would run into the sign bit.
	uint32_t word(const Rgba& c)
	{
		return c[0] | (c[1] << 8) | (c[2] << 16) | (uint32_t(c[3]) << 24);
	}
	// Depth of a Z: Z / 2^32, the float nearest to Z scaled.
	float depthOf(uint32_t z)
	{
		// Any rounding happens in the cast to float, which keeps 24 significant bits; ldexp then
		// changes only the exponent. 0x80000000 gives exactly 0.5.
		return std::ldexp(static_cast<float>(z), -32);
	}
	// Drops the low three bits of each colour without rounding and keeps only the top bit of
	// alpha. {8, 16, 248, 128} gives 1, 2, 31 and 1, packed as 0xFC41.
	uint16_t rgb5a1(const Rgba& c)
	{
		return uint16_t((c[0] >> 3) | ((c[1] >> 3) << 5) | ((c[2] >> 3) << 10) | ((c[3] >> 7) << 15));
	}
	// The low three bits stay zero, so a full 5-bit channel becomes 248 and not 255. 0xABCD
	// expands to {104, 240, 80, 128}, and rgb5a1 packs that back to 0xABCD.
	Rgba expand16(uint32_t v)
	{
		return {uint8_t((v & 31) << 3), uint8_t(((v >> 5) & 31) << 3), uint8_t(((v >> 10) & 31) << 3),
			uint8_t(v & 0x8000 ? 0x80 : 0)};
	}

	// The type of the argument sets the number of bytes, so an expectation must be built from a
	// value as wide as one texel of its target: uint16_t for R16Uint, four bytes for R32Float.
	template <typename T>
	std::vector<uint8_t> raw(const T& v)
	{
		std::vector<uint8_t> b(sizeof(T));
		std::memcpy(b.data(), &v, sizeof(T));
		return b;
	}

	// Each call uploads a fresh texture whose texel i holds entry i of kColours or kZ, which is
	// why expectations can be computed from the texel index alone.
	class ConversionTest : public ShaderTest
	{
	protected:
		MTLTexture* colourSource() { return upload(MTLPixelFormatRGBA8Unorm, kW, kH, kColours); }
		// The same floats serve a depth format and R32Float, so a shader reading either kind of
		// source has the same expected result.
		MTLTexture* depthSource(MTLPixelFormat format)
		{
			float d[kW * kH];
			for (size_t i = 0; i < kW * kH; ++i)
				d[i] = depthOf(kZ[i]);
			return upload(format, kW, kH, d);
		}
	};

	// One table of small textures by function. Integer, float and depth results are exact.
	TEST_F(ConversionTest, EachConversionGivesItsFormula)
	{
		enum Source
		{
			Colour,
			DepthD32S8,
			DepthR32F
		};
		// One row of the table. A depth output sets depthFlag and leaves the colour format
		// Invalid; a colour output does the reverse. The bytes from expect are compared exactly.
		struct Case
		{
			const char* name;
			const char* function;
			Source source;
			MTLPixelFormat color; // Invalid: depth output into Depth32Float_Stencil8
			bool depthFlag;
			MTLColorWriteMask mask;
			std::function<std::vector<uint8_t>(size_t)> expect; // by texel index
		};
		// Only alpha is nonzero, so that a masked write can be told from a full one: with alpha
		// masked off, a Z of 1 must read back as 0x33000001, where 0x33 is this 51.
		const Rgba clearRgba{0, 0, 0, 51};
		const Case cases[] = {
			{"copy", "ps_copy", Colour, MTLPixelFormatRGBA8Unorm, false, MTLColorWriteMaskAll,
				[](size_t i) { return raw(kColours[i]); }},
			// The CPU test device's meaning of alpha correction: GS alpha 128 to 255, the nearest value.
			{"rta correction scales alpha 128 to 255", "ps_rta_correction", Colour, MTLPixelFormatRGBA8Unorm, false,
				MTLColorWriteMaskAll,
				[](size_t i)
				{
					Rgba c = kColours[i];
					c[3] = uint8_t(GSConversionMeanings::CorrectAlpha(c[3]));
					return raw(c);
				}},
			{"rta decorrection scales alpha 255 to 128", "ps_rta_decorrection", Colour, MTLPixelFormatRGBA8Unorm, false,
				MTLColorWriteMaskAll,
				[](size_t i)
				{
					Rgba c = kColours[i];
					c[3] = uint8_t(GSConversionMeanings::DecorrectAlpha(c[3]));
					return raw(c);
				}},
			{"transparency filter makes alpha opaque", "ps_filter_transparency", Colour, MTLPixelFormatRGBA8Unorm, false,
				MTLColorWriteMaskAll,
				[](size_t i)
				{
					Rgba c = kColours[i];
					c[3] = 255;
					return raw(c);
				}},
			{"RGB5A1 to 16 bits", "ps_convert_rgb5a1_16bits", Colour, MTLPixelFormatR16Uint, false, MTLColorWriteMaskAll,
				[](size_t i) { return raw(rgb5a1(kColours[i])); }},
			{"depth copy to float", "ps_depth_copy", DepthD32S8, MTLPixelFormatR32Float, false, MTLColorWriteMaskAll,
				[](size_t i) { return raw(depthOf(kZ[i])); }},
			{"depth copy to depth", "ps_depth_copy", DepthD32S8, MTLPixelFormatInvalid, true, MTLColorWriteMaskAll,
				[](size_t i) { return raw(depthOf(kZ[i])); }},
			{"depth copy of a float target to depth", "ps_depth_copy", DepthR32F, MTLPixelFormatInvalid, true,
				MTLColorWriteMaskAll, [](size_t i) { return raw(depthOf(kZ[i])); }},
			{"depth32 to 32 bits (R32Uint)", "ps_convert_depth32_32bits", DepthD32S8, MTLPixelFormatR32Uint, false,
				MTLColorWriteMaskAll, [](size_t i) { return raw(kZ[i]); }},
			{"depth32 to 16 bits (R16Uint) keeps the low half", "ps_convert_depth32_32bits", DepthD32S8, MTLPixelFormatR16Uint,
				false, MTLColorWriteMaskAll, [](size_t i) { return raw(uint16_t(kZ[i] & 0xFFFF)); }},
			{"depth32 to RGBA8", "ps_convert_depth32_rgba8", DepthD32S8, MTLPixelFormatRGBA8Unorm, false, MTLColorWriteMaskAll,
				[](size_t i) { return raw(kZ[i]); }},
			{"depth32 to RGB8 keeps the target's alpha", "ps_convert_depth32_rgba8", DepthD32S8, MTLPixelFormatRGBA8Unorm, false,
				MTLColorWriteMaskRed | MTLColorWriteMaskGreen | MTLColorWriteMaskBlue,
				[&](size_t i) { return raw((kZ[i] & 0xFFFFFF) | (uint32_t(clearRgba[3]) << 24)); }},
			{"depth16 to RGB5A1", "ps_convert_depth16_rgb5a1", DepthD32S8, MTLPixelFormatRGBA8Unorm, false, MTLColorWriteMaskAll,
				[](size_t i) { return raw(expand16(kZ[i] & 0xFFFF)); }},
			{"RGBA8 to depth32 as float", "ps_convert_rgba8_depth32", Colour, MTLPixelFormatR32Float, false, MTLColorWriteMaskAll,
				[](size_t i) { return raw(depthOf(word(kColours[i]))); }},
			{"RGBA8 to depth32", "ps_convert_rgba8_depth32", Colour, MTLPixelFormatInvalid, true, MTLColorWriteMaskAll,
				[](size_t i) { return raw(depthOf(word(kColours[i]))); }},
			{"RGBA8 to depth24 as float", "ps_convert_rgba8_depth24", Colour, MTLPixelFormatR32Float, false, MTLColorWriteMaskAll,
				[](size_t i) { return raw(depthOf(word(kColours[i]) & 0xFFFFFF)); }},
			{"RGBA8 to depth24", "ps_convert_rgba8_depth24", Colour, MTLPixelFormatInvalid, true, MTLColorWriteMaskAll,
				[](size_t i) { return raw(depthOf(word(kColours[i]) & 0xFFFFFF)); }},
			{"RGBA8 to depth16 as float", "ps_convert_rgba8_depth16", Colour, MTLPixelFormatR32Float, false, MTLColorWriteMaskAll,
				[](size_t i) { return raw(depthOf(word(kColours[i]) & 0xFFFF)); }},
			{"RGBA8 to depth16", "ps_convert_rgba8_depth16", Colour, MTLPixelFormatInvalid, true, MTLColorWriteMaskAll,
				[](size_t i) { return raw(depthOf(word(kColours[i]) & 0xFFFF)); }},
			{"RGB5A1 to depth16 as float", "ps_convert_rgb5a1_depth16", Colour, MTLPixelFormatR32Float, false,
				MTLColorWriteMaskAll, [](size_t i) { return raw(depthOf(rgb5a1(kColours[i]))); }},
			{"RGB5A1 to depth16", "ps_convert_rgb5a1_depth16", Colour, MTLPixelFormatInvalid, true, MTLColorWriteMaskAll,
				[](size_t i) { return raw(depthOf(rgb5a1(kColours[i]))); }},
			{"depth32 to depth24 as float", "ps_convert_depth32_depth24", DepthD32S8, MTLPixelFormatR32Float, false,
				MTLColorWriteMaskAll, [](size_t i) { return raw(depthOf(kZ[i] & 0xFFFFFF)); }},
			{"depth32 to depth24", "ps_convert_depth32_depth24", DepthD32S8, MTLPixelFormatInvalid, true, MTLColorWriteMaskAll,
				[](size_t i) { return raw(depthOf(kZ[i] & 0xFFFFFF)); }},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Pass p;
			p.function = c.function;
			p.depthOutput = c.depthFlag;
			p.mask = c.mask;
			// The clear colour is given as a fraction; 51 / 255 is 0.2, which an 8-bit normalised
			// target stores as 51 again.
			p.clear = {0, 0, 0, clearRgba[3] / 255.0};
			// No expected depth in the table equals 0.75 (a Z of 0xC0000000), so a texel left at
			// the clear value cannot pass for a converted one.
			p.clearDepth = 0.75;
			p.source = c.source == Colour ? colourSource()
				: c.source == DepthD32S8  ? depthSource(MTLPixelFormatDepth32Float_Stencil8)
										  : depthSource(MTLPixelFormatR32Float);
			Target to{c.color, c.depthFlag, false, kW, kH};
			MTLTexture* out = run(p, to);
			// A null target ends the whole test here, leaving the later rows unrun, because there
			// would be nothing to download.
			ASSERT_NE(out, nullptr);
			// A depth result is read from the depth part of the combined depth and stencil format,
			// at four bytes a texel. The size is written out because the row's colour format is
			// Invalid then.
			const auto got =
				c.depthFlag ? download(out, 4, MTLBlitOptionDepthFromDepthStencil) : download(out, texelBytes(c.color));
			// Bytes per texel as downloaded: 64 bytes over 16 texels is 4, 32 bytes is 2.
			const size_t n = got.size() / (kW * kH);
			for (size_t i = 0; i < kW * kH; ++i)
			{
				const std::vector<uint8_t> want = c.expect(i);
				// Checked before the contents, so that an expectation of the wrong width is
				// reported as such and not as a wrong value.
				ASSERT_EQ(want.size(), n);
				EXPECT_EQ(std::vector<uint8_t>(got.begin() + i * n, got.begin() + (i + 1) * n), want) << "texel " << i;
			}
		}
	}

	// The filtered colour-to-depth forms filter depths, not packed bytes: a 2 x 2 source magnified to
	// 4 x 4 gives, between texels, the mean of their depths (a colour filter would mix bytes).
	TEST_F(ConversionTest, BilinearColourToDepthFiltersDepths)
	{
		// As words these are 0, 0x40000000, 0xFF and 0x800000, left to right and top to bottom.
		// Each has its bits in a different byte, so mixing bytes and mixing depths give different
		// results.
		const Rgba src[4] = {{0, 0, 0, 0}, {0, 0, 0, 0x40}, {0xFF, 0, 0, 0}, {0, 0, 0x80, 0}};
		MTLTexture* source = upload(MTLPixelFormatRGBA8Unorm, 2, 2, src);
		// The depths of the four words above, in the same order; the two lists must be changed
		// together.
		const float z[4] = {0.0f, depthOf(0x40000000), depthOf(0xFF), depthOf(0x800000)};
		// Texel centres of the 4 x 4 target sample the 2 x 2 source at 0.25 and 0.75 of a texel apart
		// from its centres, clamped at the edges.
		auto expect = [&](int x, int y)
		{
			// For x = 0 to 3, u is -0.25, 0.25, 0.75 and 1.25. At (1, 0) the blend is a quarter of
			// the way from 0 to 0.25, giving 0.0625; both rows clamp to the top one, so fy changes
			// nothing.
			const float u = (x + 0.5f) / 2.0f - 0.5f, v = (y + 0.5f) / 2.0f - 0.5f;
			// The floor matters for negative positions: converting -0.25 straight to int gives 0,
			// which with a fraction of 0.75 would blend in the right-hand neighbour instead of
			// repeating the edge.
			const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
			const float fx = u - std::floor(u), fy = v - std::floor(v);
			auto at = [&](int xi, int yi) { return z[std::clamp(yi, 0, 1) * 2 + std::clamp(xi, 0, 1)]; };
			const float top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
			const float bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
			return top + (bottom - top) * fy;
		};
		// The source and the expected values are the same for both kinds of target; only the
		// format and the way of reading back differ.
		for (bool depthOut : {false, true})
		{
			SCOPED_TRACE(depthOut ? "depth output" : "float output");
			Pass p;
			p.function = "ps_convert_rgba8_depth32";
			p.bilinear = true;
			p.depthOutput = depthOut;
			p.source = source;
			MTLTexture* out = run(p, {depthOut ? MTLPixelFormatInvalid : MTLPixelFormatR32Float, depthOut, false, 4, 4});
			const auto got = as<float>(depthOut ? download(out, 4, MTLBlitOptionDepthFromDepthStencil) : download(out, 4));
			// The tolerance is a millionth of the expected depth plus 1e-12. The fixed part covers
			// texels whose expected depth is 0, and is still far below the smallest nonzero source
			// depth, about 5.9e-8.
			for (int y = 0; y < 4; ++y)
				for (int x = 0; x < 4; ++x)
					EXPECT_NEAR(got[y * 4 + x], expect(x, y), 1e-6f * std::max(expect(x, y), 1e-30f) + 1e-12f) << x << "," << y;
		}
	}

	// Chains two passes at a time, the target of the first being the source of the second, so no
	// intermediate value has to be known. Where the formats in between cannot hold the input, the
	// expected loss is stated.
	TEST_F(ConversionTest, RoundTripsGiveTheirInput)
	{
		// The target is 4 x 4 whatever the size of the source, and the returned texture can go
		// straight in as the next source.
		auto convert = [&](const char* fn, MTLTexture* source, MTLPixelFormat color, bool depthOut)
		{
			Pass p;
			p.function = fn;
			p.depthOutput = depthOut;
			p.source = source;
			return run(p, {color, depthOut, false, kW, kH});
		};
		// RGBA8 -> depth32 (as depth and as float) -> RGBA8, for colours whose 32-bit word a float keeps.
		Rgba exact[kW * kH];
		// Copies the kZ words in as colours, the lowest byte becoming red as in word(). These
		// words have at most 24 significant bits, so the trip through a float loses nothing.
		for (size_t i = 0; i < kW * kH; ++i)
			std::memcpy(exact[i].data(), &kZ[i], 4);
		MTLTexture* colour = upload(MTLPixelFormatRGBA8Unorm, kW, kH, exact);
		for (bool depthOut : {true, false})
		{
			MTLTexture* depth =
				convert("ps_convert_rgba8_depth32", colour, depthOut ? MTLPixelFormatInvalid : MTLPixelFormatR32Float, depthOut);
			MTLTexture* back = convert("ps_convert_depth32_rgba8", depth, MTLPixelFormatRGBA8Unorm, false);
			EXPECT_EQ(as<uint32_t>(download(back, 4)), std::vector<uint32_t>(std::begin(kZ), std::end(kZ))) << depthOut;
		}
		// A word with more significant bits than a float has comes back as the nearest one it keeps.
		const Rgba full[1] = {{0x01, 0x02, 0x03, 0x84}};
		// The 1 x 1 depth is drawn over a 4 x 4 target, so every texel shows the same value and
		// looking at the first is enough.
		MTLTexture* back = convert("ps_convert_depth32_rgba8",
			run({.function = "ps_convert_rgba8_depth32",
					.depthOutput = true,
					.source = upload(MTLPixelFormatRGBA8Unorm, 1, 1, full)},
				{MTLPixelFormatInvalid, true, false, 1, 1}),
			MTLPixelFormatRGBA8Unorm, false);
		// The input word is 0x84030201. With bit 31 set, neighbouring floats are 256 apart, so the
		// low byte 0x01 rounds down to 0x00.
		EXPECT_EQ(as<uint32_t>(download(back, 4))[0], 0x84030200u);

		// Alpha correction and back gives every GS alpha up to 128 (1.0); larger ones saturate at 128.
		std::vector<Rgba> alphas(256);
		// Fills a 16 x 16 texture in which the index of a texel is its alpha, which the final loop
		// relies on.
		for (uint32_t a = 0; a < 256; ++a)
			alphas[a] = {uint8_t(a), 0, 0, uint8_t(a)};
		const Pass correct{.function = "ps_rta_correction", .source = upload(MTLPixelFormatRGBA8Unorm, 16, 16, alphas.data())};
		const Pass decorrect{
			.function = "ps_rta_decorrection", .source = run(correct, {MTLPixelFormatRGBA8Unorm, false, false, 16, 16})};
		const auto undone = as<Rgba>(download(run(decorrect, {MTLPixelFormatRGBA8Unorm, false, false, 16, 16}), 4));
		// The 8-bit step in between does not hurt: 64 is corrected to 127.5, stored as 127 or 128,
		// and these scale back to 63.75 or 64.25, both 64. An alpha of 200 is held at 255 and
		// returns as 128.
		for (uint32_t a = 0; a < 256; ++a)
			EXPECT_EQ(undone[a][3], std::min(a, 128u)) << "alpha " << a;

		// RGB5A1 -> depth16 -> RGB5A1 over every 16-bit value of a few channels.
		std::vector<Rgba> c16;
		// The list must keep 16 entries, since the upload below reads a full 4 x 4 texture from
		// it.
		for (uint32_t v : {0x0000u, 0x001Fu, 0x03E0u, 0x7C00u, 0x8000u, 0xFFFFu, 0x1234u, 0xABCDu, 0x5555u, 0xAAAAu, 0x7FFFu,
				 0x8001u, 0x4210u, 0xC631u, 0x0421u, 0xFBDEu})
			c16.push_back(expand16(v));
		MTLTexture* colour16 = upload(MTLPixelFormatRGBA8Unorm, kW, kH, c16.data());
		for (bool depthOut : {true, false})
		{
			MTLTexture* depth = convert(
				"ps_convert_rgb5a1_depth16", colour16, depthOut ? MTLPixelFormatInvalid : MTLPixelFormatR32Float, depthOut);
			MTLTexture* back16 = convert("ps_convert_depth16_rgb5a1", depth, MTLPixelFormatRGBA8Unorm, false);
			// Whole texels can be compared because expand16 made the inputs: their low colour bits
			// are clear and alpha is 0 or 0x80, just what the way back produces.
			EXPECT_EQ(as<Rgba>(download(back16, 4)), c16) << depthOut;
		}
	}

	// A 24-bit depth buffer holds the low 24 bits of each word: the conversion drops the top byte of
	// the 32-bit Z and leaves the rest untouched.
	TEST_F(ConversionTest, Depth24KeepsTheLowThreeBytes)
	{
		// The low 24 bits of a Z always fit a float's significand, so this depth target holds them
		// without rounding.
		MTLTexture* out = run({.function = "ps_convert_depth32_depth24",
								  .depthOutput = true,
								  .source = depthSource(MTLPixelFormatDepth32Float_Stencil8)},
			{MTLPixelFormatInvalid, true, false, kW, kH});
		// A second pass turns the depths back into integers, so the check can be made on bits and
		// not on floats.
		MTLTexture* words =
			run({.function = "ps_convert_depth32_32bits", .source = out}, {MTLPixelFormatR32Uint, false, false, kW, kH});
		const auto got = as<uint32_t>(download(words, 4));
		// 0x12345600 must come back as 0x00345600, while 0x1000000 and 0x80000000, which have bits
		// only in the top byte, must become 0.
		for (size_t i = 0; i < kW * kH; ++i)
			EXPECT_EQ(got[i], kZ[i] & 0x00FFFFFFu) << std::hex << kZ[i];
	}

	// The feedback write's colour spaces, within a unit of rounding.
	TEST_F(ConversionTest, YuvFollowsEmodaAndEmodc)
	{
		MTLTexture* source = colourSource();
		for (uint32_t emoda = 0; emoda < 4; ++emoda)
		{
			for (uint32_t emodc = 0; emodc < 4; ++emodc)
			{
				SCOPED_TRACE("EMODA " + std::to_string(emoda) + " EMODC " + std::to_string(emodc));
				Pass p;
				p.function = "ps_yuv";
				p.source = source;
				// The uniform block is these two words, eight bytes, with EMODA first.
				const uint32_t u[2] = {emoda, emodc};
				p.uniform.assign(reinterpret_cast<const uint8_t*>(u), reinterpret_cast<const uint8_t*>(u) + 8);
				const auto got = as<Rgba>(download(run(p, {MTLPixelFormatRGBA8Unorm, false, false, kW, kH}), 4));
				for (size_t i = 0; i < kW * kH; ++i)
				{
					const Rgba& c = kColours[i];
					const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0, a = c[3] / 255.0;
					// Luma runs from 16 for black to 235 for white. The chroma weights below each
					// sum to zero, so any grey gives 128, and pure red takes cr to its top of 240.
					const double y = 16 + 219 * (0.299 * r + 0.587 * g + 0.114 * b);
					const double cb = 128 + 224 * (-0.168736 * r - 0.331264 * g + 0.5 * b);
					const double cr = 128 + 224 * (0.5 * r - 0.418688 * g - 0.081312 * b);
					// Indexed by EMODC: the colour unchanged, luma in all three channels, luma
					// with both chroma values, or the source alpha in all three.
					const std::array<double, 3> rgb[4] = {
						{double(c[0]), double(c[1]), double(c[2])}, {y, y, y}, {y, cb, cr}, {a * 255, a * 255, a * 255}};
					// Indexed by EMODA: the source alpha, luma, half of luma, or zero. White gives
					// 235 and 117.5, and the tolerance of 1 accepts either rounding of the half.
					const double alpha[4] = {a * 255, y, y / 2, 0};
					for (int ch = 0; ch < 3; ++ch)
						EXPECT_NEAR(got[i][ch], rgb[emodc][ch], 1.0) << "texel " << i << " channel " << ch;
					// Alpha depends on EMODA alone and colour on EMODC alone, so the 16
					// combinations also show that neither setting affects the other's channels.
					EXPECT_NEAR(got[i][3], alpha[emoda], 1.0) << "texel " << i;
				}
			}
		}
	}

} // namespace
