// Palette reads, indexed reads of targets, the destination alpha set-up, colour clip and the native
// downsample of the GS renderers' shader set on the Metal stand-in; the indexed reads against GS
// local memory itself.
#include "shader_kit.h"

#include "wexlo/GS/GSLocalMemory.h"

#include <cfloat>
#include <random>
#include <string>

using namespace shader_kit;

namespace
{

	using Rgba = std::array<uint8_t, 4>;

	Rgba expand16(uint32_t v)
	{
		return {uint8_t((v & 31) << 3), uint8_t(((v >> 5) & 31) << 3), uint8_t(((v >> 10) & 31) << 3),
			uint8_t(v & 0x8000 ? 0x80 : 0)};
	}

	template <typename... T>
	std::vector<uint8_t> pack(T... v)
	{
		std::vector<uint8_t> out;
		(
			[&](auto x)
			{
				const auto* p = reinterpret_cast<const uint8_t*>(&x);
				out.insert(out.end(), p, p + sizeof(x));
			}(v),
			...);
		return out;
	}

	class PaletteAndAlphaTest : public ShaderTest
	{
	};

	// A PSMT8 texture read from a target gives, texel for texel, the byte GS local memory holds there,
	// whatever the target's format, its buffer width and its scale.
	TEST_F(PaletteAndAlphaTest, IndexedReadsMatchLocalMemory)
	{
		struct Case
		{
			const char* name;
			uint32_t spsm;
			uint32_t sbw, dbw; // buffer widths in units of 64 pixels
			uint32_t scale;
		};
		const Case cases[] = {
			{"PSMCT32", 0x00, 2, 2, 1},
			{"PSMCT32 upscaled", 0x00, 2, 2, 2},
			{"PSMCT32 into a wider buffer", 0x00, 2, 4, 1},
			{"PSMCT24", 0x01, 2, 2, 1},
			{"PSMZ32", 0x30, 2, 2, 1},
			{"PSMCT16", 0x02, 2, 2, 1},
			{"PSMCT16S", 0x0A, 2, 2, 1},
			{"PSMZ16", 0x32, 2, 2, 1},
			{"PSMZ16S", 0x3A, 2, 2, 1},
			{"PSMCT16 upscaled", 0x02, 2, 4, 2},
		};
		GSLocalMemory mem;
		std::mt19937 rng(116);
		for (size_t i = 0; i < 64 * 1024; ++i)
			mem.vm8()[i] = uint8_t(rng());
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const bool wide = (c.spsm & 0xE) == 0;
			// The target: 4 pages of its format, as the GPU texture holds it (RGBA8, 16-bit colours
			// expanded), at `scale` texels per pixel.
			const uint32_t tw = c.sbw * 64, th = wide ? 64 : 128;
			std::vector<Rgba> texels(tw * th * c.scale * c.scale);
			for (uint32_t y = 0; y < th * c.scale; ++y)
			{
				for (uint32_t x = 0; x < tw * c.scale; ++x)
				{
					const int px = int(x / c.scale), py = int(y / c.scale);
					Rgba& t = texels[y * tw * c.scale + x];
					if (wide)
					{
						const uint32_t a = c.spsm == 0x30 ? GSLocalMemory::PixelAddress32Z(px, py, 0, c.sbw)
														  : GSLocalMemory::PixelAddress32(px, py, 0, c.sbw);
						const uint32_t v = mem.ReadPixel32(a);
						std::memcpy(t.data(), &v, 4);
					}
					else
					{
						const uint32_t a = c.spsm == 0x02 ? GSLocalMemory::PixelAddress16(px, py, 0, c.sbw)
							: c.spsm == 0x0A              ? GSLocalMemory::PixelAddress16S(px, py, 0, c.sbw)
							: c.spsm == 0x32              ? GSLocalMemory::PixelAddress16Z(px, py, 0, c.sbw)
														  : GSLocalMemory::PixelAddress16SZ(px, py, 0, c.sbw);
						t = expand16(mem.ReadPixel16(a));
					}
				}
			}
			MTLTexture* source = upload(MTLPixelFormatRGBA8Unorm, tw * c.scale, th * c.scale, texels.data());
			// The same 32 KiB as PSMT8 in a buffer dbw units wide.
			const uint32_t dw = c.dbw * 64, dh = 32 * 1024 / dw;
			Pass p;
			p.function = wide ? "ps_convert_rgba_8i" : "ps_convert_rgb5a1_8i";
			p.source = source;
			p.sourceRect = {0, 0, 0, 0};
			p.uniform = pack(float(c.scale), c.sbw * 64, c.dbw * 64, c.spsm);
			const auto got = as<Rgba>(download(run(p, {MTLPixelFormatRGBA8Unorm, false, false, dw, dh}), 4));
			int wrong = 0;
			for (uint32_t y = 0; y < dh; ++y)
			{
				for (uint32_t x = 0; x < dw; ++x)
				{
					const uint32_t want = mem.ReadPixel8(GSLocalMemory::PixelAddress8(int(x), int(y), 0, c.dbw));
					if (got[y * dw + x][0] != want && ++wrong <= 5)
						ADD_FAILURE() << "texel " << x << "," << y << ": " << int(got[y * dw + x][0]) << " for " << want;
				}
			}
			EXPECT_EQ(wrong, 0);
		}
	}

	// The palette of a target: 16 or 256 texels of row 0, entry x + the destination offset, from the
	// 8 x 2 or CSM1 16 x 16 arrangement at the source offset; the scissor the device sets keeps the rest.
	TEST_F(PaletteAndAlphaTest, ClutReadsWriteTheirEntriesOnly)
	{
		constexpr uint32_t kSrcW = 48, kSrcH = 48;
		std::vector<Rgba> src(kSrcW * kSrcH);
		for (uint32_t y = 0; y < kSrcH; ++y)
			for (uint32_t x = 0; x < kSrcW; ++x)
				src[y * kSrcW + x] = {uint8_t(x), uint8_t(y), uint8_t(x * 7 + y), uint8_t(255 - x)};
		MTLTexture* source = upload(MTLPixelFormatRGBA8Unorm, kSrcW, kSrcH, src.data());
		struct Case
		{
			const char* function;
			uint32_t size, offsetX, offsetY, dstOffset;
			float scale;
		};
		const Case cases[] = {
			{"ps_convert_clut_4", 16, 3, 5, 0, 1.0f},
			{"ps_convert_clut_4", 16, 0, 0, 32, 1.0f},
			{"ps_convert_clut_8", 256, 2, 1, 0, 1.0f},
			{"ps_convert_clut_8", 256, 4, 6, 0, 2.0f},
		};
		const Rgba untouched{128, 128, 128, 128};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(
				std::string(c.function) + " offset " + std::to_string(c.dstOffset) + " scale " + std::to_string(c.scale));
			Pass p;
			p.function = c.function;
			p.quad = false;
			p.source = source;
			p.uniform = pack(c.scale, 0u, c.offsetX, c.offsetY, c.dstOffset, 0u);
			p.scissor = MTLScissorRect{0, 0, c.size, 1};
			p.clear = {128 / 255.0, 128 / 255.0, 128 / 255.0, 128 / 255.0};
			const auto got = as<Rgba>(download(run(p, {MTLPixelFormatRGBA8Unorm, false, false, 256, 2}), 4));
			for (uint32_t y = 0; y < 2; ++y)
			{
				for (uint32_t x = 0; x < 256; ++x)
				{
					Rgba want = untouched;
					if (y == 0 && x < c.size)
					{
						const uint32_t e = std::min(x + c.dstOffset, 255u);
						uint32_t px, py;
						if (c.size == 16)
						{
							px = e % 8;
							py = e / 8;
						}
						else
						{ // CSM1: bits 3 and 4 of the entry trade places
							px = (e & 7) | (((e >> 4) & 1) << 3);
							py = (e >> 5) * 2 + ((e >> 3) & 1);
						}
						want = src[uint32_t((c.offsetY + py) * c.scale) * kSrcW + uint32_t((c.offsetX + px) * c.scale)];
					}
					ASSERT_EQ(got[y * 256 + x], want) << "texel " << x << "," << y;
				}
			}
		}
	}

	// Stencil 1 exactly where bit 7 of the target's alpha matches DATM (in doubled form, where the alpha
	// it stands for does), and the primitive-ID marks agree pixel for pixel.
	TEST_F(PaletteAndAlphaTest, DestinationAlphaStencilMatchesAlphaBit7)
	{
		std::vector<Rgba> target(256);
		for (uint32_t a = 0; a < 256; ++a)
			target[a] = {uint8_t(a * 3), 0, uint8_t(255 - a), uint8_t(a)};
		MTLTexture* rt = upload(MTLPixelFormatRGBA8Unorm, 16, 16, target.data());
		struct Case
		{
			const char* datm;
			const char* primid;
			bool one, doubled;
		};
		const Case cases[] = {
			{"ps_datm0", "ps_primid_init_datm0", false, false},
			{"ps_datm1", "ps_primid_init_datm1", true, false},
			{"ps_datm0_rta_correction", "ps_primid_rta_init_datm0", false, true},
			{"ps_datm1_rta_correction", "ps_primid_rta_init_datm1", true, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.datm);
			Pass p;
			p.function = c.datm;
			p.quad = false;
			p.source = rt;
			p.stencilReference = 1;
			const auto stencil =
				download(run(p, {MTLPixelFormatInvalid, false, true, 16, 16}), 1, MTLBlitOptionStencilFromDepthStencil);
			Pass m;
			m.function = c.primid;
			m.quad = false;
			m.source = rt;
			const auto marks = as<float>(download(run(m, {MTLPixelFormatR32Float, false, false, 16, 16}), 4));
			for (uint32_t a = 0; a < 256; ++a)
			{
				const uint32_t alpha = c.doubled ? (a + 1) / 2 : a; // the GS alpha a doubled value stands for
				const bool passes = ((alpha & 0x80) != 0) == c.one;
				EXPECT_EQ(stencil[a], passes ? 1 : 0) << "alpha " << a;
				EXPECT_EQ(marks[a], passes ? FLT_MAX : -1.0f) << "alpha " << a;
			}
		}
	}

	// Colour clip: 8-bit colours survive init and resolve; values above 255 in the colour-clip target
	// resolve to their low byte, as the GS wraps colours without COLCLAMP.
	TEST_F(PaletteAndAlphaTest, ColourClipRoundTripsAndWraps)
	{
		std::vector<Rgba> colours;
		for (uint32_t i = 0; i < 16; ++i)
			colours.push_back({uint8_t(i * 17), uint8_t(255 - i * 13), uint8_t(i * i), uint8_t(i * 16 + 15)});
		MTLTexture* rt = upload(MTLPixelFormatRGBA8Unorm, 4, 4, colours.data());
		Pass init;
		init.function = "ps_colclip_init";
		init.quad = false;
		init.source = rt;
		MTLTexture* clip = run(init, {MTLPixelFormatRGBA16Unorm, false, false, 4, 4});
		const auto wide = as<std::array<uint16_t, 4>>(download(clip, 8));
		for (size_t i = 0; i < 16; ++i)
			EXPECT_EQ(
				wide[i], (std::array<uint16_t, 4>{colours[i][0], colours[i][1], colours[i][2], uint16_t(colours[i][3] * 257)}))
				<< i;
		Pass resolve;
		resolve.function = "ps_colclip_resolve";
		resolve.quad = false;
		resolve.source = clip;
		EXPECT_EQ(as<Rgba>(download(run(resolve, {MTLPixelFormatRGBA8Unorm, false, false, 4, 4}), 4)), colours);

		const uint16_t values[16] = {0, 1, 255, 256, 257, 300, 511, 512, 513, 767, 1000, 4095, 0x1234, 32768, 65534, 65535};
		std::vector<std::array<uint16_t, 4>> over;
		for (size_t i = 0; i < 16; ++i)
			over.push_back({values[i], values[15 - i], values[(i + 5) % 16], uint16_t((i * 16) * 257)});
		resolve.source = upload(MTLPixelFormatRGBA16Unorm, 4, 4, over.data());
		const auto wrapped = as<Rgba>(download(run(resolve, {MTLPixelFormatRGBA8Unorm, false, false, 4, 4}), 4));
		for (size_t i = 0; i < 16; ++i)
			EXPECT_EQ(wrapped[i], (Rgba{uint8_t(over[i][0]), uint8_t(over[i][1]), uint8_t(over[i][2]), uint8_t(i * 16)})) << i;
	}

	// Each texel of the native copy is the mean of factor x factor texels from max(position x factor,
	// clamp minimum), `step` texels apart; the mean rounds within a unit.
	TEST_F(PaletteAndAlphaTest, DownsampleAveragesItsBlock)
	{
		constexpr int kSrc = 8;
		std::vector<Rgba> src(kSrc * kSrc);
		std::mt19937 rng(7);
		for (Rgba& t : src)
			t = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
		MTLTexture* source = upload(MTLPixelFormatRGBA8Unorm, kSrc, kSrc, src.data());
		struct Case
		{
			int factor, minX, minY;
			float step;
		};
		for (const Case& c : {Case{2, 0, 0, 1.0f}, Case{2, 1, 1, 1.0f}, Case{2, 0, 0, 2.0f}, Case{4, 0, 0, 1.0f}})
		{
			SCOPED_TRACE(
				"factor " + std::to_string(c.factor) + " min " + std::to_string(c.minX) + " step " + std::to_string(c.step));
			Pass p;
			p.function = "ps_downsample_copy";
			p.source = source;
			p.sourceRect = {0, 0, 0, 0};
			p.uniform = pack(c.minX, c.minY, c.factor, float(c.factor * c.factor), c.step, 0u);
			const int n = kSrc / c.factor;
			const auto got =
				as<Rgba>(download(run(p, {MTLPixelFormatRGBA8Unorm, false, false, NSUInteger(n), NSUInteger(n)}), 4));
			for (int y = 0; y < n; ++y)
			{
				for (int x = 0; x < n; ++x)
				{
					const int bx = std::max(x * c.factor, c.minX), by = std::max(y * c.factor, c.minY);
					for (int ch = 0; ch < 4; ++ch)
					{
						double sum = 0;
						for (int j = 0; j < c.factor; ++j)
							for (int i = 0; i < c.factor; ++i)
							{
								const int sx = std::min(bx + int(i * c.step), kSrc - 1),
										  sy = std::min(by + int(j * c.step), kSrc - 1);
								sum += src[sy * kSrc + sx][ch];
							}
						EXPECT_NEAR(got[y * n + x][ch], sum / (c.factor * c.factor), 1.0) << x << "," << y << " channel " << ch;
					}
				}
			}
		}
	}

} // namespace
