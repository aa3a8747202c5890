// The circuit merge and the deinterlace modes on the Metal stand-in against CPU references of what
// the Metal device's pipelines and its interlace front end make of them.
#include "display_kit.h"

#include <cstdlib>

using namespace display_kit;

namespace
{

	const int s_validation = [] { return setenv("JXO_MTL_VALIDATION", "1", 0); }();

	std::vector<Rgba> pattern(size_t w, size_t h, uint32_t seed)
	{
		std::vector<Rgba> v(w * h);
		uint32_t x = seed;
		for (Rgba& t : v)
			for (uint8_t& c : t)
			{
				x = x * 1664525u + 1013904223u;
				c = uint8_t(x >> 24);
			}
		return v;
	}

	class MergeTest : public DisplayTest
	{
	};

	// DoMerge's chain: the target cleared to the background colour, circuit 2 copied in, circuit 1
	// blended over it through entry MMOD + 2 x AMOD of the merge pipelines.
	TEST_F(MergeTest, FourPipelinesBlendCircuitOneOverCircuitTwo)
	{
		constexpr size_t N = 64;
		std::vector<Rgba> c1 = pattern(N, N, 1), c2 = pattern(N, N, 2);
		for (size_t i = 0; i < c1.size(); ++i)
			c1[i][3] = uint8_t(i % 160); // GS alpha on both sides of 128 (fully circuit 1)
		const Rgba bg{10, 20, 30, 0x60};
		const std::array<float, 4> bgUniform{bg[0] / 255.f, bg[1] / 255.f, bg[2] / 255.f, bg[3] / 255.f};
		for (int mmod = 0; mmod < 2; ++mmod)
			for (int amod = 0; amod < 2; ++amod)
			{
				SCOPED_TRACE("MMOD " + std::to_string(mmod) + " AMOD " + std::to_string(amod));
				MTLTexture* target = image(MTLPixelFormatRGBA8Unorm, N, N, std::vector<Rgba>(N * N, bg));
				MTLTexture* s1 = image(MTLPixelFormatRGBA8Unorm, N, N, c1);
				MTLTexture* s2 = image(MTLPixelFormatRGBA8Unorm, N, N, c2);
				draw(target, {.function = "ps_copy", .source = s2});
				Draw merge{.function = mmod ? "ps_merge1" : "ps_merge0", .source = s1, .blend = true};
				merge.mask =
					amod ? (MTLColorWriteMaskRed | MTLColorWriteMaskGreen | MTLColorWriteMaskBlue) : MTLColorWriteMaskAll;
				if (mmod)
					merge.uniform = raw(bgUniform);
				draw(target, merge);
				std::vector<Rgba> want(N * N);
				for (size_t i = 0; i < want.size(); ++i)
				{
					const double a = mmod ? bg[3] / 255.0 : std::min(c1[i][3] / 128.0, 1.0);
					for (int c = 0; c < 3; ++c)
						want[i][c] = toByte((c1[i][c] * a + c2[i][c] * (1 - a)) / 255.0);
					want[i][3] = amod ? c2[i][3] : toByte(a);
				}
				EXPECT_TRUE(near(texels(target), want, 1, N));
			}
	}

	class InterlaceTest : public DisplayTest
	{
	protected:
		static constexpr size_t W = 16, H = 16;
		// Two fields in stripes: even lines field 0, odd lines field 1, each varying along x.
		static std::vector<Rgba> stripes()
		{
			std::vector<Rgba> v(W * H);
			for (size_t y = 0; y < H; ++y)
				for (size_t x = 0; x < W; ++x)
					v[y * W + x] = (y & 1) ? Rgba{uint8_t(200 - 4 * x), uint8_t(10 * y), 50, 255}
										   : Rgba{uint8_t(16 * x), 60, uint8_t(8 * y), 255};
			return v;
		}
		static std::vector<uint8_t> block(float c0, float height)
		{
			return raw(std::array<float, 4>{c0, 1.f / height, height, 0.08f});
		}
		static Rgba mixRgba(const std::vector<std::pair<double, Rgba>>& parts)
		{
			Rgba out{};
			for (int c = 0; c < 4; ++c)
			{
				double v = 0;
				for (const auto& [w, t] : parts)
					v += w * t[c];
				out[c] = toByte(v / 255.0);
			}
			return out;
		}
	};

	// Weave and the adaptive first pass pick lines; bob and blend mix them.
	TEST_F(InterlaceTest, WeaveBobAndBlendFollowTheirReferences)
	{
		const std::vector<Rgba> src = stripes();
		const Rgba old{1, 2, 3, 4};
		for (int field = 0; field < 2; ++field)
		{
			SCOPED_TRACE("weave field " + std::to_string(field));
			MTLTexture* target = image(MTLPixelFormatRGBA8Unorm, W, H, std::vector<Rgba>(W * H, old));
			draw(target,
				{.function = "ps_interlace0", .source = image(MTLPixelFormatRGBA8Unorm, W, H, src), .uniform = block(field, H)});
			std::vector<Rgba> want(W * H);
			for (size_t i = 0; i < want.size(); ++i)
				want[i] = ((i / W) & 1) == size_t(field) ? src[i] : old;
			EXPECT_TRUE(near(texels(target), want, 0, W));
		}
		{
			SCOPED_TRACE("bob: one field of half the lines stretched over the frame, linearly");
			std::vector<Rgba> field(src.begin(), src.begin() + W * H / 2);
			MTLTexture* target = image(MTLPixelFormatRGBA8Unorm, W, H, std::vector<Rgba>(W * H, old));
			draw(target,
				{.function = "ps_interlace1",
					.source = image(MTLPixelFormatRGBA8Unorm, W, H / 2, field),
					.linearSampler = true,
					.uniform = block(0, H)});
			std::vector<Rgba> want(W * H);
			for (size_t y = 0; y < H; ++y)
			{
				const double sy = std::clamp((y + 0.5) / 2 - 0.5, 0.0, double(H / 2 - 1));
				const size_t y0 = size_t(sy), y1 = std::min(y0 + 1, H / 2 - 1);
				for (size_t x = 0; x < W; ++x)
					want[y * W + x] = mixRgba({{1 - (sy - y0), field[y0 * W + x]}, {sy - y0, field[y1 * W + x]}});
			}
			EXPECT_TRUE(near(texels(target), want, 1, W));
		}
		{
			SCOPED_TRACE("blend: a quarter of each neighbouring line and half the own, edges clamped");
			MTLTexture* target = image(MTLPixelFormatRGBA8Unorm, W, H, std::vector<Rgba>(W * H, old));
			draw(target,
				{.function = "ps_interlace2", .source = image(MTLPixelFormatRGBA8Unorm, W, H, src), .uniform = block(0, H)});
			std::vector<Rgba> want(W * H);
			for (size_t y = 0; y < H; ++y)
				for (size_t x = 0; x < W; ++x)
					want[y * W + x] = mixRgba({{0.25, src[(y ? y - 1 : 0) * W + x]}, {0.5, src[y * W + x]},
						{0.25, src[std::min(y + 1, H - 1) * W + x]}});
			EXPECT_TRUE(near(texels(target), want, 1, W));
		}
	}

	// The adaptive mode keeps two frames in a history twice the frame's height: the first pass writes
	// the field's lines into its half, the second weaves where the other field stood still and
	// interpolates the current field where it moved.
	TEST_F(InterlaceTest, AdaptiveHistoryAndReconstruction)
	{
		const std::vector<Rgba> src = stripes();
		const Rgba old{1, 2, 3, 4};
		for (int index : {1, 2})
		{
			SCOPED_TRACE("history pass, index " + std::to_string(index));
			MTLTexture* history = image(MTLPixelFormatRGBA8Unorm, W, 2 * H, std::vector<Rgba>(W * 2 * H, old));
			const float top = index < 2 ? 0.f : float(H);
			draw(history,
				{.function = "ps_interlace3",
					.source = image(MTLPixelFormatRGBA8Unorm, W, H, src),
					.destRect = std::array<float, 4>{0, top, float(W), top + H},
					.uniform = block(index, 2 * H)});
			std::vector<Rgba> want(W * 2 * H, old);
			for (size_t y = 0; y < H; ++y)
				if ((y & 1) == size_t(index & 1))
					for (size_t x = 0; x < W; ++x)
						want[(size_t(top) + y) * W + x] = src[y * W + x];
			EXPECT_TRUE(near(texels(history), want, 0, W));
		}
		// Two woven frames; in the left half of the columns the fields hardly change (by 20 of 255,
		// within the threshold 0.08), in the right half they move.
		std::vector<Rgba> hist(W * 2 * H);
		for (size_t y = 0; y < H; ++y)
			for (size_t x = 0; x < W; ++x)
			{
				const Rgba a{uint8_t(100 + 5 * x), uint8_t(7 * y), uint8_t(90), 255};
				Rgba b = a;
				b[0] = uint8_t(x < W / 2 ? a[0] + 20 : 255 - a[0]);
				b[1] = uint8_t(a[1] + 3 * x);
				hist[y * W + x] = a;
				hist[(H + y) * W + x] = b;
			}
		for (int index : {1, 2})
		{
			SCOPED_TRACE("reconstruction, index " + std::to_string(index));
			MTLTexture* frame = image(MTLPixelFormatRGBA8Unorm, W, H, std::vector<Rgba>(W * H, old));
			draw(frame,
				{.function = "ps_interlace4",
					.source = image(MTLPixelFormatRGBA8Unorm, W, 2 * H, hist),
					.uniform = block(index, H)});
			const size_t cur = (index >> 1) * H, oth = H - cur, parity = index & 1;
			const size_t recentHalf = parity ? cur : oth, olderHalf = parity ? oth : cur;
			std::vector<Rgba> want(W * H);
			for (size_t y = 0; y < H; ++y)
				for (size_t x = 0; x < W; ++x)
				{
					if ((y & 1) == parity)
					{
						want[y * W + x] = hist[(cur + y) * W + x];
						continue;
					}
					const Rgba r = hist[(recentHalf + y) * W + x], o = hist[(olderHalf + y) * W + x];
					int diff = 0;
					for (int c = 0; c < 4; ++c)
						diff = std::max(diff, std::abs(int(r[c]) - int(o[c])));
					if (diff <= 20)
					{
						want[y * W + x] = r;
						continue;
					}
					const size_t above = y == 0 ? parity : y - 1, below = std::min(y + 1, H - 2 + parity);
					want[y * W + x] = mixRgba({{0.5, hist[(cur + above) * W + x]}, {0.5, hist[(cur + below) * W + x]}});
				}
			EXPECT_TRUE(near(texels(frame), want, 1, W));
		}
	}

} // namespace
