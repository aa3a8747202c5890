// The present functions into the layer's BGRA8 format, FXAA and shade boost on the Metal stand-in.
#include "display_kit.h"

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

using namespace display_kit;

namespace
{

	// Runs during static initialisation, before any test body. The last argument 0 keeps a value
	// already set in the environment, so a run can choose its own.
	const int s_validation = [] { return setenv("JXO_MTL_VALIDATION", "1", 0); }();

	// The order matters: the thread test writes one image per entry in this order and finds each
	// again by its index.
	const char* const kPresent[] = {"ps_copy", "ps_filter_scanlines", "ps_filter_diagonal", "ps_filter_triangular",
		"ps_filter_complex", "ps_filter_lottes", "ps_4x_rgss", "ps_automagical_supersampling"};

	// Red is a ramp that wraps at 256, green climbs from 0 to 255 across the row, blue is a
	// checkerboard of 4 x 4 blocks of 0 and 255, and alpha grows by 5 a row. w must be at least 2,
	// since green divides by w - 1.
	std::vector<Rgba> pattern(size_t w, size_t h)
	{
		std::vector<Rgba> v(w * h);
		for (size_t y = 0; y < h; ++y)
			for (size_t x = 0; x < w; ++x)
				v[y * w + x] = {uint8_t((x * 37 + y * 11) & 0xFF), uint8_t(x * 255 / (w - 1)), uint8_t(((x ^ y) & 4) ? 255 : 0),
					uint8_t(y * 5)};
		return v;
	}

	// The 96-byte present block of a whole source texture drawn onto a whole target.
	std::vector<uint8_t> presentBlock(float sw, float sh, float tw, float th)
	{
		// The values are positional, 24 floats of 4 bytes each, so their order must follow the
		// block the shaders read. Sizes must not be zero because their reciprocals go in as well;
		// a target 128 wide gives 1/128.
		const std::array<float, 24> b{
			0, 0, 1, 1, 0, 0, tw, th, sw, sh, tw, th, tw, th, 1 / tw, 1 / th, sw, sh, 1 / sw, 1 / sh, 1.5f, 1.5f, 1.5f, 1.5f};
		return raw(b);
	}

	// Decodes by hand the sign, 5 exponent bits and 10 mantissa bits of a half. 0x3C00 has e = 15
	// and m = 0, so it gives 1024 x 2^-10 = 1. With e = 0 the value is subnormal and has no
	// implied 1024. Infinities and NaN are kept so that the range check can see them.
	float halfToFloat(uint16_t h)
	{
		const int e = (h >> 10) & 31, m = h & 1023;
		const float sign = (h & 0x8000) ? -1.f : 1.f;
		if (e == 31)
			return m ? NAN : sign * INFINITY;
		return sign * (e ? std::ldexp(float(m | 1024), e - 25) : std::ldexp(float(m), -24));
	}

	class PresentTest : public DisplayTest
	{
	protected:
		// The target is exactly twice the source on both axes, so the filters have to enlarge.
		static constexpr NSUInteger SW = 64, SH = 48, TW = 128, TH = 96;

		// The returned texture is autoreleased: callers read it back and do not release it.
		MTLTexture* present(const char* fn, MTLTexture* source, MTLPixelFormat format)
		{
			MTLTexture* t = texture(format, TW, TH, 1, MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
			t->autorelease();
			draw(t,
				{.function = fn,
					.source = source,
					.linearSampler = true,
					.uniform = presentBlock(SW, SH, TW, TH),
					.clearFirst = true});
			return t;
		}
	};

	TEST_F(PresentTest, CopyIntoTheLayerFormatReadsBackExactly)
	{
		const auto src = pattern(SW, SH);
		// Source and target have the same size, so each target texel falls on one source texel and
		// the comparison can use a tolerance of 0.
		MTLTexture* t = texture(MTLPixelFormatBGRA8Unorm, SW, SH, 1, MTLTextureUsageShaderRead | MTLTextureUsageRenderTarget);
		t->autorelease();
		draw(t,
			{.function = "ps_copy",
				.source = image(MTLPixelFormatRGBA8Unorm, SW, SH, src),
				.uniform = presentBlock(SW, SH, SW, SH),
				.clearFirst = true});
		std::vector<Rgba> want(src.size());
		for (size_t i = 0; i < src.size(); ++i)
			want[i] = {src[i][2], src[i][1], src[i][0], src[i][3]}; // BGRA in memory
		EXPECT_TRUE(near(texels(t), want, 0, SW));
	}

	// Where a filter is meant to keep a flat colour (the copy, the edge-aware smoothing and the two
	// supersamplers) it does within 1; every filter writes finite values within 0..1 (seen in a float
	// target) on a pattern with both extremes.
	TEST_F(PresentTest, FiltersKeepFlatColoursFlatAndStayInRange)
	{
		const Rgba flat{90, 140, 200, 255};
		const std::set<std::string> keepsFlat = {"ps_copy", "ps_filter_complex", "ps_4x_rgss", "ps_automagical_supersampling"};
		MTLTexture* flatSource = image(MTLPixelFormatRGBA8Unorm, SW, SH, std::vector<Rgba>(SW * SH, flat));
		MTLTexture* patternSource = image(MTLPixelFormatRGBA8Unorm, SW, SH, pattern(SW, SH));
		for (const char* fn : kPresent)
		{
			SCOPED_TRACE(fn);
			if (keepsFlat.count(fn))
			{
				std::vector<Rgba> want(TW * TH, Rgba{flat[2], flat[1], flat[0], flat[3]});
				EXPECT_TRUE(near(texels(present(fn, flatSource, MTLPixelFormatBGRA8Unorm)), want, 1, TW));
			}
			// A float target is used because an 8-bit one would clamp values outside 0..1 and hide
			// them. Each texel is 8 bytes, four halves.
			const auto halves = as<uint16_t>(download(present(fn, patternSource, MTLPixelFormatRGBA16Float), 8));
			size_t bad = 0;
			for (uint16_t h : halves)
			{
				const float v = halfToFloat(h);
				bad += !(v >= 0.f && v <= 1.f); // NaN fails both
			}
			EXPECT_EQ(bad, 0u);
		}
	}

	// Each filter run in a child process with the driver's rasteriser on one thread and on its default
	// (all processors) gives the same bytes.
	TEST_F(PresentTest, FiltersGiveTheSameBytesOnOneAndOnAllDriverThreads)
	{
		// The test plays two parts. With GS_PRESENT_DUMP set it is the child: it renders, writes
		// the file and returns before the code that starts processes, which keeps it from starting
		// itself again.
		if (const char* out = std::getenv("GS_PRESENT_DUMP"))
		{
			std::ofstream f(out, std::ios::binary);
			MTLTexture* source = image(MTLPixelFormatRGBA8Unorm, SW, SH, pattern(SW, SH));
			for (const char* fn : kPresent)
			{
				// The images follow each other without a header, 128 x 96 x 4 = 49152 bytes each,
				// so image i starts at i x 49152.
				const auto b = download(present(fn, source, MTLPixelFormatBGRA8Unorm), 4);
				f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
			}
			return;
		}
		quorel::testing::TempDir dir;
		std::vector<std::vector<uint8_t>> dumps;
		// The two runs write "dump1" and "dump". The empty entry hands over std::nullopt, not an
		// empty string, as the thread count.
		for (const char* threads : {"1", ""})
		{
			const std::string path = (dir / (std::string("dump") + threads)).string();
			quorel::testing::ProcessOptions options;
			options.env["GS_PRESENT_DUMP"] = path;
			if (*threads)
				options.env["LP_NUM_THREADS"] = std::string(threads);
			else
				options.env["LP_NUM_THREADS"] = std::nullopt;
			// Starts this same binary through Linux's /proc. The filter repeats this test's own
			// name, so the two have to be renamed together.
			const auto r = quorel::testing::runProgram(
				"/proc/self/exe", {"--gtest_filter=PresentTest.FiltersGiveTheSameBytesOnOneAndOnAllDriverThreads"}, options);
			ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
			dumps.push_back(quorel::testing::readFile(path));
			// A full dump is 8 x 49152 = 393216 bytes. The size is asserted here because the
			// comparison below reads at fixed offsets without checking bounds.
			ASSERT_EQ(dumps.back().size(), std::size(kPresent) * TW * TH * 4);
		}
		for (size_t i = 0; i < std::size(kPresent); ++i)
		{
			// Comparing image by image lets a failure name the filter that differs.
			const size_t n = TW * TH * 4;
			EXPECT_TRUE(std::equal(dumps[0].begin() + i * n, dumps[0].begin() + (i + 1) * n, dumps[1].begin() + i * n))
				<< kPresent[i];
		}
	}

	class PostEffectTest : public DisplayTest
	{
	protected:
		static constexpr NSUInteger N = 32;
		// src must hold N x N texels. The target has the same size and starts as zeros, and an
		// empty uniform suits functions that take none.
		std::vector<Rgba> fullScreen(const char* fn, const std::vector<Rgba>& src, std::vector<uint8_t> uniform = {})
		{
			MTLTexture* t = image(MTLPixelFormatRGBA8Unorm, N, N, std::vector<Rgba>(N * N, Rgba{}));
			draw(t,
				{.function = fn,
					.quad = false,
					.source = image(MTLPixelFormatRGBA8Unorm, N, N, src),
					.uniform = std::move(uniform)});
			return texels(t);
		}
	};

	TEST_F(PostEffectTest, FxaaKeepsFlatAreasAndSoftensAHardDiagonal)
	{
		const Rgba flat{30, 160, 90, 255};
		EXPECT_TRUE(near(fullScreen("ps_fxaa", std::vector<Rgba>(N * N, flat)), std::vector<Rgba>(N * N, flat), 0, N));

		// A rectangle of one colour on a background of another: away from its edge both stay as they are.
		std::vector<Rgba> rect(N * N, Rgba{20, 20, 20, 255});
		// The rectangle covers x 8..23 and y 10..21; m shrinks it on every side, so m = 1 leaves x
		// 9..22 and y 11..20.
		auto inside = [](size_t x, size_t y, size_t m) { return x >= 8 + m && x < 24 - m && y >= 10 + m && y < 22 - m; };
		for (size_t i = 0; i < rect.size(); ++i)
			if (inside(i % N, i / N, 0))
				rect[i] = {240, 200, 40, 255};
		const auto got = fullScreen("ps_fxaa", rect);
		for (size_t i = 0; i < rect.size(); ++i)
		{
			const size_t x = i % N, y = i / N;
			// Leaves out the rectangle's outermost ring and a band two texels wide around it. On
			// row 15, x = 6, 7 and 8 are skipped, while x = 5 and x = 9 must be unchanged.
			const bool nearEdge =
				inside(x, y, 0) != inside(x, y, 1) || (!inside(x, y, 0) && x >= 6 && x < 26 && y >= 8 && y < 24);
			if (!nearEdge)
			{
				ASSERT_EQ(got[i], rect[i]) << "texel (" << x << ", " << y << ")";
			}
		}

		// Black below a 45-degree edge, white above: along it FXAA leaves intermediate greys.
		std::vector<Rgba> diag(N * N);
		for (size_t i = 0; i < diag.size(); ++i)
			diag[i] = (i % N > i / N) ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
		const auto soft = fullScreen("ps_fxaa", diag);
		// Rows 2 to 29 each need at least one grey, which makes N - 4 = 28; the two rows at the
		// top and bottom are not counted. Red alone is enough, as both colours of the image are
		// neutral.
		size_t rowsSoftened = 0;
		for (size_t y = 2; y < N - 2; ++y)
		{
			bool grey = false;
			for (size_t x = 0; x < N; ++x)
				grey |= soft[y * N + x][0] > 8 && soft[y * N + x][0] < 247;
			rowsSoftened += grey;
		}
		EXPECT_EQ(rowsSoftened, N - 4);
	}

	TEST_F(PostEffectTest, ShadeBoostParameters)
	{
		std::vector<Rgba> src(N * N);
		for (size_t i = 0; i < src.size(); ++i)
			src[i] = {uint8_t(i * 7), uint8_t(i * 13 + 5), uint8_t(255 - i % 256), uint8_t(i % 129)};
		auto params = [](float b, float c, float s, float g) { return raw(std::array<float, 4>{b, c, s, g}); };
		struct Case
		{
			const char* name;
			std::vector<uint8_t> uniform;
			std::function<Rgba(const Rgba&)> expect;
		};
		// Each case moves at most one parameter away from 1, so a failure points at that
		// parameter. Alpha is expected unchanged throughout.
		const Case cases[] = {
			{"neutral values are the identity", params(1, 1, 1, 1), [](const Rgba& c) { return c; }},
			{"brightness scales", params(0.5f, 1, 1, 1),
				[](const Rgba& c) {
					return Rgba{toByte(c[0] / 510.0), toByte(c[1] / 510.0), toByte(c[2] / 510.0), c[3]};
				}},
			{"no saturation leaves the grey of the same brightness", params(1, 1, 0, 1),
				[](const Rgba& c)
				{
					// The weights add up to 1, so a grey stays itself; pure red gives 0.299 x 255,
					// about 76.
					const uint8_t l = toByte((0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255.0);
					return Rgba{l, l, l, c[3]};
				}},
			{"no contrast leaves mid grey", params(1, 0, 1, 1),
				[](const Rgba& c) {
					// Mid grey is 0.5, or 127.5 of 255; the tolerance of 1 accepts rounding either
					// way.
					return Rgba{128, 128, 128, c[3]};
				}},
			{"gamma 2 brightens by the square root", params(1, 1, 1, 2),
				[](const Rgba& c) {
					// The exponent is 1 / gamma: 64 / 255 is about 0.25, its root about 0.5, so 64
					// becomes 128.
					return Rgba{
						toByte(std::sqrt(c[0] / 255.0)), toByte(std::sqrt(c[1] / 255.0)), toByte(std::sqrt(c[2] / 255.0)), c[3]};
				}},
		};
		for (const Case& k : cases)
		{
			SCOPED_TRACE(k.name);
			std::vector<Rgba> want(src.size());
			for (size_t i = 0; i < src.size(); ++i)
				want[i] = k.expect(src[i]);
			EXPECT_TRUE(near(fullScreen("ps_shadeboost", src, k.uniform), want, 1, N));
		}
	}

} // namespace
