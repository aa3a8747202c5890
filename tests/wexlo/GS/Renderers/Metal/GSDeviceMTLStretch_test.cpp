// Stretches, batched stretches, merge, deinterlace, present, post-effects, sharpening, CLUT, indexed
// and downsample passes: the commands the encoders receive, their uniform bytes, and pixels read back
// against references computed here.

#include "GSMetalTestFixture.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSPCRTCRegs.h"

#include "platform/metal/QuartzCore.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace
{
	using namespace gs_metal_test;
	using Format = GSTexture::Format;
	using Rgba = std::array<u8, 4>;

	// The little-endian bytes of 32-bit words as the recorder prints them.
	std::string Hex(std::initializer_list<u32> words)
	{
		// Each word is printed low byte first and each byte high digit first, so 0x01020304
		// becomes "04030201". That matches the order in which a little-endian machine stores the
		// uniform structs the recorder dumps.
		static const char digits[] = "0123456789abcdef";
		std::string out;
		for (u32 w : words)
		{
			for (int b = 0; b < 4; b++)
			{
				const u8 v = static_cast<u8>(w >> (8 * b));
				out += digits[v >> 4];
				out += digits[v & 15];
			}
		}
		return out;
	}
	u32 F(float f)
	{
		// Keeps the bit pattern, so floats and integers can share one Hex list: 1.0f becomes
		// 0x3F800000 and prints as "0000803f".
		return std::bit_cast<u32>(f);
	}

	// A texel of a synthetic frame: every channel differs from texel to texel.
	Rgba Synthetic(u32 x, u32 y, u32 salt)
	{
		// The casts wrap modulo 256, so the pattern works at any size. One step right or down
		// changes all four channels, which makes a shift by one texel visible. The salt tells two
		// frames apart. Example: (1, 2) with salt 3 gives 46, 71, 52, 24.
		return {static_cast<u8>(x * 29 + y * 7 + salt), static_cast<u8>(x * 3 + y * 31 + 2 * salt),
			static_cast<u8>(x * 17 + y * 13 + 3 * salt), static_cast<u8>((x * 11 + y * 5 + salt) & 0xFF)};
	}

	// Gives each test a device of its own with command recording switched on. Textures made
	// through the helpers belong to the fixture, and tests only borrow the pointers. Most tests
	// run a pass, compare the recorded lines through Take, then compare pixels read back with
	// values worked out on the CPU.
	class GSDeviceMTLStretchTest : public GSDeviceMTLTest
	{
	protected:
		void SetUp() override
		{
			GSDeviceMTLTest::SetUp();
			// A skip in the base SetUp only returns from that function. Without this check the
			// device would be created anyway. `dev` then stays null, which TearDown relies on.
			if (IsSkipped())
				return;
			g_gs_device = CreateDevice();
			dev = static_cast<GSDeviceMTL*>(g_gs_device.get());
			jxo::mtl::setCommandRecording(true);
			// Empties the log so that the first Take of a test starts from a known point.
			jxo::mtl::takeRecordedCommands();
		}
		void TearDown() override
		{
			jxo::mtl::setCommandRecording(false);
			// Null when the test was skipped in SetUp, in which case there is nothing to release.
			if (dev)
			{
				// The textures go first, while the device they came from still exists.
				for (GSTexture* t : owned)
					delete t;
				dev->Destroy();
				g_gs_device.reset();
			}
			// GSConfig is global and one test changes its native scaling. Resetting it keeps that
			// value out of the tests that run afterwards.
			GSConfig = WexloConfig::GSOptions();
			GSDeviceMTLTest::TearDown();
		}

		GSTexture* Target(int w, int h, Format f = Format::RGBA8)
		{
			// Only D32FS8 takes the depth-stencil path; every other format becomes a colour render
			// target.
			GSTexture* t = f == Format::D32FS8 ? dev->CreateDepthStencil(w, h) : dev->CreateRenderTarget(w, h, f);
			// Old contents that a stretch may keep or drop, no pending clear.
			t->SetState(GSTexture::StateDirty);
			// Hands ownership to the fixture. A test that deleted the returned texture itself
			// would have it deleted twice.
			owned.push_back(t);
			return t;
		}
		// An RGBA8 target holding `texel(x, y)`.
		template <typename Fn>
		GSTexture* Filled(int w, int h, Fn texel)
		{
			GSTexture* t = Target(w, h);
			// Rows are packed without padding, texel (x, y) at y * w + x. The pitch given to
			// Update below is therefore w * 4 bytes.
			std::vector<Rgba> px(static_cast<size_t>(w) * h);
			for (int y = 0; y < h; y++)
				for (int x = 0; x < w; x++)
					px[static_cast<size_t>(y) * w + x] = texel(static_cast<u32>(x), static_cast<u32>(y));
			// EXPECT rather than ASSERT, because an ASSERT macro can't be used in a function that
			// returns a value.
			EXPECT_TRUE(t->Update(GSVector4i(0, 0, w, h), px.data(), w * 4));
			return t;
		}
		std::vector<Rgba> Pixels(GSTexture* t)
		{
			// The result is indexed y * width + x, like the input of Filled. The copy below takes
			// four bytes for one texel, so this helper suits RGBA8 textures only; the R8 ones are
			// read with ReadBack directly.
			const std::vector<u8> bytes = ReadBack(*dev, t, GSVector4i(0, 0, t->GetWidth(), t->GetHeight()));
			std::vector<Rgba> out(bytes.size() / 4);
			std::memcpy(out.data(), bytes.data(), bytes.size());
			return out;
		}
		// The recorded lines of the kinds asked for (their first word).
		static std::vector<std::string> Take(std::initializer_list<const char*> kinds)
		{
			// Taking the log empties it, so lines of other kinds are lost as well. A test must ask
			// in one call for all the kinds it wants to compare, and each call covers only what
			// was recorded since the previous one.
			std::vector<std::string> out;
			for (std::string& line : jxo::mtl::takeRecordedCommands())
			{
				// The whole first word is compared, so "draw" does not pick up "draw-indexed". A
				// line without a space counts as one word.
				const std::string kind = line.substr(0, line.find(' '));
				if (std::find_if(kinds.begin(), kinds.end(), [&](const char* k) { return kind == k; }) != kinds.end())
					out.push_back(line);
			}
			return out;
		}
		static GSVector4 Full(GSTexture* t)
		{
			return GSVector4(0.0f, 0.0f, static_cast<float>(t->GetWidth()), static_cast<float>(t->GetHeight()));
		}

		GSDeviceMTL* dev = nullptr;
		std::vector<GSTexture*> owned;
	};

	TEST_F(GSDeviceMTLStretchTest, StretchesDiscardOnlyWhatTheyOverwriteAndBindDepthTargetsAsDepth)
	{
		GSTexture* src = Target(64, 64);
		GSTexture* rt = Target(640, 448);
		GSTexture* ds = Target(640, 448, Format::D32FS8);
		GSTexture* depth_src = Target(640, 448);
		struct Case
		{
			const char* what;
			GSTexture* target;
			GSVector4 rect;
			ShaderConvertSelector selector;
			std::vector<std::string> lines;
		};
		const ShaderConvertSelector copy(ShaderConvert::COPY, 0xF);
		// In a pass line c, d and s stand for the colour, depth and stencil attachments: D
		// discards the old contents, L loads them, C clears, and a dash means not attached. Old
		// contents may be dropped only if each pixel and each channel is overwritten. A rectangle
		// that ends at 639.9 of 640, or a mask of 0x7, must therefore load.
		const Case cases[] = {
			{"the whole target with every channel: discarded", rt, GSVector4(0, 0, 640, 448), copy,
				{"pass c=D d=- s=-", "pipeline ps_copy Mask=f", "draw 0 4"}},
			{"short of the right edge by a fraction: loaded", rt, GSVector4(0, 0, 639.9f, 448), copy,
				{"pass c=L d=- s=-", "pipeline ps_copy Mask=f", "draw 0 4"}},
			{"copy of red, green and blue: the masked copy of slot 47, loaded", rt, GSVector4(0, 0, 640, 448),
				ShaderConvertSelector(ShaderConvert::COPY, 0x7), {"pass c=L d=- s=-", "pipeline ps_copy Mask=7", "draw 0 4"}},
			{"into depth: the depth attachment, depth compare Always with writes", ds, GSVector4(0, 0, 640, 448),
				ShaderConvertSelector(ShaderConvert::RGBA8_TO_DEPTH32, 0xF, true),
				{"pass c=- d=D s=-", "depth-stencil DepthAlways ZWE", "pipeline ps_convert_rgba8_depth32 \u2192 Depth",
					"draw 0 4"}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			// Closes the pass of the case before, so that each case has to begin one and its load
			// action appears in the log.
			dev->EndRenderPass();
			jxo::mtl::takeRecordedCommands();
			dev->StretchRect(
				c.target == ds ? depth_src : src, GSVector4(0, 0, 1, 1), c.target, c.rect, c.selector, Filter::Linear);
			EXPECT_EQ(Take({"pass", "pipeline", "depth-stencil", "draw"}), c.lines);
		}
		// The masked copy is not a separate pipeline: looking up slot 47 and asking by selector
		// must return the same object.
		EXPECT_EQ(dev->GetConvertPipeline(47), dev->ConvertPipelineFor(ShaderConvertSelector(ShaderConvert::COPY, 0x7)));

		// Colour-to-depth conversions take no filter: the sampler of the pass stays.
		dev->EndRenderPass();
		// This pass leaves a linear sampler bound, and its own commands are dropped from the log.
		// The two conversions after it share a new pass on the depth target. The first must show
		// the point sampler that the new pass starts with although Linear is requested, and the
		// second must switch to linear.
		dev->StretchRect(src, GSVector4(0, 0, 1, 1), rt, GSVector4(0, 0, 8, 8), copy, Filter::Linear);
		jxo::mtl::takeRecordedCommands();
		dev->StretchRect(depth_src, GSVector4(0, 0, 1, 1), ds, GSVector4(0, 0, 8, 8),
			ShaderConvertSelector(ShaderConvert::RGBA8_TO_DEPTH32, 0xF, true), Filter::Linear);
		dev->StretchRect(depth_src, GSVector4(0, 0, 1, 1), ds, GSVector4(0, 0, 8, 8),
			ShaderConvertSelector(ShaderConvert::DEPTH_COPY, 0xF, true), Filter::Linear);
		// A selector with no bits set is the point sampler; biln alone makes it linear. Comparing
		// labels ties the log to the device's own sampler objects.
		GSHWDrawConfig::SamplerSelector point, linear;
		linear.biln = 1;
		EXPECT_EQ(Take({"sampler", "draw"}),
			(std::vector<std::string>{"sampler 0 " + dev->GetSamplerState(point)->label(), "draw 0 4",
				"sampler 0 " + dev->GetSamplerState(linear)->label(), "draw 0 4"}))
			<< "a new pass without a sampler gets the point one; a filtered conversion binds its own";
	}

	TEST_F(GSDeviceMTLStretchTest, ACopyReadsBackExactlyAndAMaskedOneKeepsTheOtherChannels)
	{
		GSTexture* src = Filled(16, 16, [](u32 x, u32 y) { return Synthetic(x, y, 1); });
		GSTexture* dst = Filled(16, 16, [](u32 x, u32 y) { return Synthetic(x, y, 90); });
		// Mask 0x5 has bits 0 and 2 set, so red and blue are written while green and alpha stay.
		// At texel (0, 0) the source is (1, 2, 3, 1) and the target (90, 180, 14, 90), which must
		// give (1, 180, 3, 90).
		dev->StretchRect(
			src, GSVector4(0, 0, 1, 1), dst, Full(dst), ShaderConvertSelector(ShaderConvert::COPY, 0x5), Filter::Nearest);
		const std::vector<Rgba> px = Pixels(dst);
		for (u32 y = 0; y < 16; y++)
		{
			for (u32 x = 0; x < 16; x++)
			{
				const Rgba s = Synthetic(x, y, 1), d = Synthetic(x, y, 90);
				ASSERT_EQ(px[y * 16 + x], (Rgba{s[0], d[1], s[2], d[3]})) << x << "," << y;
			}
		}
	}

	TEST_F(GSDeviceMTLStretchTest, AMissingConversionPipelineStopsWithItsName)
	{
		// The threadsafe style runs the test binary again for the dying statement instead of
		// carrying on in a bare fork, which is unreliable once other threads exist.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		GSTexture* src = Target(8, 8);
		GSTexture* rt = Target(8, 8);
		EXPECT_DEATH(dev->StretchRect(src, GSVector4(0, 0, 1, 1), rt, Full(rt), ShaderConvertSelector(ShaderConvert::DATM_1, 0xF),
						 Filter::Nearest),
			"No pipeline for ps_datm1");
	}

	TEST_F(GSDeviceMTLStretchTest, BatchedRectanglesDrawOneIndexedRunPerTextureFilterAndMask)
	{
		const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255};
		GSTexture* a = Filled(4, 4, [&](u32, u32) { return red; });
		// B's texels are a clear still pending: it is carried out before the batch's pass.
		GSTexture* b = Target(4, 4);
		// The colour is packed with red in the low byte: 0xFF00FF00 is opaque green, which the log
		// prints as clear=0,1,0,1.
		dev->ClearRenderTarget(b, 0xFF00FF00u);
		GSTexture* dst = Filled(16, 16, [](u32, u32) { return Rgba{0, 0, 0, 0}; });
		const GSVector4 all(0, 0, 1, 1);
		// The first two rectangles share texture and mask and can be merged into one run; the
		// third changes the texture and starts another. Together they leave the lower right
		// quarter of the target uncovered, so the target must be loaded.
		GSDevice::MultiStretchRect rects[3] = {{all, GSVector4(0, 0, 8, 8), a, 0, 0xF}, {all, GSVector4(8, 0, 16, 8), a, 0, 0xF},
			{all, GSVector4(0, 8, 8, 16), b, 0, 0xF}};
		dev->DrawMultiStretchRects(rects, 3, dst, ShaderConvertSelector(ShaderConvert::COPY, 0xF));
		// A rectangle takes four vertices and six indices. Two from the first texture make 12
		// indices, and the third rectangle draws 6 from base vertex 8. The mask does not change
		// between the runs, so the pipeline is set once.
		EXPECT_EQ(Take({"pass", "pipeline", "draw-indexed"}),
			(std::vector<std::string>{"pass c=C d=- s=- clear=0,1,0,1", "pass c=L d=- s=-", "pipeline ps_copy Mask=f",
				"draw-indexed 12 0", "draw-indexed 6 0 base=8"}));
		std::vector<Rgba> px = Pixels(dst);
		EXPECT_EQ(px[0], red);
		EXPECT_EQ(px[15], red);
		EXPECT_EQ(px[8 * 16], green);
		EXPECT_EQ(px[15 * 16 + 15], (Rgba{0, 0, 0, 0})) << "the quarter no rectangle covers";

		// Each run writes its own channels, not the first rectangle's.
		GSTexture* white = Filled(4, 4, [](u32, u32) { return Rgba{255, 255, 255, 255}; });
		GSTexture* dst2 = Filled(16, 16, [](u32, u32) { return Rgba{0, 0, 0, 0}; });
		// Same texture, different masks: the mask alone has to split the run. The 0xF in the
		// selector passed below must not win over the masks of the rectangles.
		GSDevice::MultiStretchRect masked[2] = {
			{all, GSVector4(0, 0, 16, 8), white, 0, 0x1}, {all, GSVector4(0, 8, 16, 16), white, 0, 0x2}};
		dev->DrawMultiStretchRects(masked, 2, dst2, ShaderConvertSelector(ShaderConvert::COPY, 0xF));
		EXPECT_EQ(Take({"pipeline", "draw-indexed"}),
			(std::vector<std::string>{
				"pipeline ps_copy Mask=1", "draw-indexed 6 0", "pipeline ps_copy Mask=2", "draw-indexed 6 0 base=4"}));
		// White over zero leaves just the channels of the mask: red in the upper half, green in
		// the lower.
		px = Pixels(dst2);
		EXPECT_EQ(px[0], (Rgba{255, 0, 0, 0}));
		EXPECT_EQ(px[8 * 16], (Rgba{0, 255, 0, 0}));
	}

	TEST_F(GSDeviceMTLStretchTest, ALongRunOfOneTextureIsSplitWhereTheExpansionIndicesEnd)
	{
		const Rgba blue{0, 0, 255, 255};
		GSTexture* src = Filled(4, 4, [&](u32, u32) { return blue; });
		GSTexture* dst = Filled(200, 100, [](u32, u32) { return Rgba{0, 0, 0, 0}; });
		std::vector<GSDevice::MultiStretchRect> rects;
		// Rectangle i covers the one pixel (i % 200, i / 200), so 20000 rectangles fill the 200 x
		// 100 target exactly once. A dropped rectangle would leave a pixel at zero and lower the
		// count below.
		for (u32 i = 0; i < 20000; i++)
		{
			const float x = static_cast<float>(i % 200), y = static_cast<float>(i / 200);
			rects.push_back({GSVector4(0, 0, 1, 1), GSVector4(x, y, x + 1, y + 1), src, 0, 0xF});
		}
		dev->DrawMultiStretchRects(rects.data(), 20000, dst, ShaderConvertSelector(ShaderConvert::COPY, 0xF));
		// The first draw holds 98298 / 6 = 16383 rectangles, which use vertices 0 to 65531. One
		// more would need index 65535, the largest value 16 bits can hold. The remaining 3617
		// rectangles make 21702 indices, and the base vertex of 65532 lets them start again from
		// index 0.
		EXPECT_EQ(Take({"draw-indexed"}), (std::vector<std::string>{"draw-indexed 98298 0", "draw-indexed 21702 0 base=65532"}));
		const std::vector<Rgba> px = Pixels(dst);
		EXPECT_EQ(std::count(px.begin(), px.end(), blue), 20000) << "every rectangle drawn, the last ones too";
	}

	TEST_F(GSDeviceMTLStretchTest, AFrameMergedDeinterlacedAndPresentedReadsBackAsTheReference)
	{
		// Chosen so that the 640 x 480 window is exactly ten times as large in both directions;
		// nearest sampling then gives whole blocks without rounding at the edges.
		constexpr u32 W = 64, H = 48;
		GSTexture* s0 = Filled(W, H, [](u32 x, u32 y) { return Synthetic(x, y, 3); });
		GSTexture* s1 = Filled(W, H, [](u32 x, u32 y) { return Synthetic(x, y, 77); });
		GSTexture* feedback = Target(W, H);
		GSTexture* merged = Target(W, H);
		GSVector4 src_rects[2] = {GSVector4(0, 0, 1, 1), GSVector4(0, 0, 1, 1)};
		GSVector4 dst_rects[2] = {GSVector4(0, 0, W, H), GSVector4(0, 0, W, H)};
		const u32 bg = 0x60302010u; // A 0x60, B 0x30, G 0x20, R 0x10

		struct Case
		{
			const char* what;
			bool mmod, amod, slbg;
			u32 feedback; // the circuit written back, 0 for none
		};
		const Case cases[] = {
			{"both circuits, alpha from circuit 1", false, false, false, 0},
			{"both circuits, the constant alpha, circuit 2's alpha kept", true, true, false, 0},
			{"over the background instead of circuit 2, the merged frame written back", false, false, true, 1},
			{"over the background, circuit 2 drawn only to be written back", false, false, true, 2},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			// Both circuits stay enabled in all cases. What varies is where alpha comes from, what
			// lies under circuit 1, and which picture is written back.
			GSRegPMODE pmode{};
			pmode.EN1 = 1;
			pmode.EN2 = 1;
			pmode.MMOD = c.mmod;
			pmode.AMOD = c.amod;
			pmode.SLBG = c.slbg;
			GSRegEXTBUF extbuf{};
			// FBIN 0 writes back the merged frame and FBIN 1 circuit 2. With `feedback` at 0 the
			// third texture below is null, so no write-back is asked for.
			extbuf.FBIN = c.feedback == 2 ? 1 : 0;
			GSTexture* tex[3] = {s0, s1, c.feedback ? feedback : nullptr};
			dev->DoMerge(tex, src_rects, merged, dst_rects, pmode, extbuf, bg, Filter::Nearest);
			const std::vector<Rgba> px = Pixels(merged);
			for (u32 y = 0; y < H; y++)
			{
				for (u32 x = 0; x < W; x++)
				{
					const Rgba a = Synthetic(x, y, 3);
					// The background constant unpacked from its low byte upwards: red 0x10, green
					// 0x20, blue 0x30, alpha 0x60.
					const Rgba under = c.slbg ? Rgba{0x10, 0x20, 0x30, 0x60} : Synthetic(x, y, 77);
					// Circuit 1's alpha counts 128 as fully opaque: 64 gives 127.5 / 255 = 0.5,
					// and anything from 128 up is clamped to 1. The constant alpha has no such
					// scale, so 0x60 is simply 96 / 255.
					const float alpha = c.mmod ? 0x60 / 255.0f : std::min(a[3] * (255.0f / 128.0f), 255.0f) / 255.0f;
					// An 8-bit target blends 8-bit terms: each product is rounded on its own.
					const float a8 = std::round(alpha * 255.0f);
					for (int ch = 0; ch < 3; ch++)
					{
						// Example with a8 = 96, a channel of 200 over 100: 200 * 96 / 255 rounds
						// to 75 and 100 * 159 / 255 to 62, so 137 is expected. The tolerance of
						// one leaves room for a different rounding on the GPU.
						const float want = std::round(a[ch] * a8 / 255.0f) + std::round(under[ch] * (255.0f - a8) / 255.0f);
						ASSERT_NEAR(px[y * W + x][ch], want, 1.0) << x << "," << y << " channel " << ch;
					}
					// AMOD keeps the alpha of what lies underneath; otherwise the target receives
					// the blend alpha itself, not circuit 1's raw alpha.
					const float want_alpha = c.amod ? under[3] : a8;
					ASSERT_NEAR(px[y * W + x][3], want_alpha, 1.0) << x << "," << y;
				}
			}
			if (c.feedback == 1)
			{
				EXPECT_EQ(Pixels(feedback), px) << "the write-back copies the merged frame";
			}
			if (c.feedback == 2)
			{
				EXPECT_EQ(Pixels(feedback), Pixels(s1)) << "the write-back copies circuit 2";
			}
		}

		// Weave keeps the other field's lines of the target and takes this field's from the frame.
		GSTexture* woven = Filled(W, H, [](u32 x, u32 y) { return Synthetic(x, y, 200); });
		// The frame left by the last case of the loop, read before the weave so that it can serve
		// as the reference.
		const std::vector<Rgba> frame = Pixels(merged);
		InterlaceConstantBuffer cb;
		cb.ZrH = GSVector4(1.0f, 1.0f / H, static_cast<float>(H), 0.08f);
		dev->DoInterlace(
			merged, GSVector4(0, 0, 1, 1), woven, GSVector4(0, 0, W, H), ShaderInterlace::WEAVE, Filter::Nearest, cb);
		const std::vector<Rgba> wpx = Pixels(woven);
		for (u32 y = 0; y < H; y++)
		{
			// With these constants the odd lines come from the frame and the even ones keep the
			// pattern with salt 200.
			for (u32 x = 0; x < W; x++)
				ASSERT_EQ(wpx[y * W + x], (y & 1) ? frame[y * W + x] : Synthetic(x, y, 200)) << x << "," << y;
		}

		// Presented to the 640 x 480 window, each texel fills ten by ten pixels of the layer's BGRA image.
		ASSERT_EQ(dev->BeginPresent(false), GSDevice::PresentResult::OK);
		// A null target means the window: the draw goes into the pass that BeginPresent opened.
		dev->PresentRect(
			woven, GSVector4(0, 0, 1, 1), nullptr, GSVector4(0, 0, 640, 480), PresentShader::COPY, 0.0f, Filter::Nearest);
		dev->EndPresent();
		jxo::mtl::PresentedImage img;
		// The image may become available only some time after EndPresent, hence the polling. The
		// loop does not fail by itself when the ten seconds are over; the size checks after it
		// judge the image.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!jxo::mtl::copyLastPresentedImage(layer, &img) && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		ASSERT_EQ(img.width, 640u);
		ASSERT_EQ(img.height, 480u);
		// Steps of 7 and 3 have no factor in common with 10, so the samples fall on every position
		// inside the ten by ten blocks, edges included, without comparing all 307200 pixels.
		for (u32 y = 0; y < 480; y += 7)
		{
			for (u32 x = 0; x < 640; x += 3)
			{
				// Window pixel (123, 49) belongs to texel (12, 4), entry 4 * 64 + 12 = 268.
				const Rgba& t = wpx[(y / 10) * W + x / 10];
				const u8* p = &img.bgra[(static_cast<size_t>(y) * 640 + x) * 4];
				// The layer stores blue first, so bytes 0 and 2 change places before the
				// comparison.
				ASSERT_EQ((Rgba{p[2], p[1], p[0], p[3]}), t) << x << "," << y;
			}
		}
	}

	// Circuit 2 replaced by the background and no circuit 1: the merge draws nothing, and the frame
	// presented straight into the window is the background colour, not what the output held before.
	TEST_F(GSDeviceMTLStretchTest, AMergeThatDrawsNoCircuitPresentsTheBackground)
	{
		GSTexture* s1 = Filled(16, 16, [](u32 x, u32 y) { return Synthetic(x, y, 77); });
		GSTexture* merged = Filled(16, 16, [](u32 x, u32 y) { return Synthetic(x, y, 5); });
		// Circuit 1 stays off, SLBG puts the background in place of circuit 2, and the null third
		// texture means circuit 2 isn't needed for a write-back either.
		GSRegPMODE pmode{};
		pmode.EN2 = 1;
		pmode.AMOD = 1;
		pmode.SLBG = 1;
		GSTexture* tex[3] = {nullptr, s1, nullptr};
		GSVector4 src_rects[2] = {GSVector4(0, 0, 1, 1), GSVector4(0, 0, 1, 1)};
		GSVector4 dst_rects[2] = {Full(merged), Full(merged)};
		dev->DoMerge(tex, src_rects, merged, dst_rects, pmode, GSRegEXTBUF{}, 0xFF302010u, Filter::Nearest);

		ASSERT_EQ(dev->BeginPresent(false), GSDevice::PresentResult::OK);
		dev->PresentRect(
			merged, GSVector4(0, 0, 1, 1), nullptr, GSVector4(0, 0, 640, 480), PresentShader::COPY, 0.0f, Filter::Nearest);
		dev->EndPresent();
		jxo::mtl::PresentedImage img;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!jxo::mtl::copyLastPresentedImage(layer, &img) && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		// Checked before the loop, which indexes the bytes without a test of its own.
		ASSERT_EQ(img.bgra.size(), 640u * 480u * 4u);
		// Looks at every 997th pixel. As 997 is not a multiple of the width, the samples wander
		// across the columns instead of staying in one.
		for (size_t i = 0; i < img.bgra.size(); i += 4 * 997)
			ASSERT_EQ((Rgba{img.bgra[i + 2], img.bgra[i + 1], img.bgra[i], img.bgra[i + 3]}), (Rgba{0x10, 0x20, 0x30, 0xFF}))
				<< i / 4;
	}

	TEST_F(GSDeviceMTLStretchTest, APresentWithoutTargetDrawsIntoThePresentPassBesideTheBindingCache)
	{
		GSTexture* frame = Target(32, 32);
		GSTexture* other = Target(8, 8);
		ASSERT_EQ(dev->BeginPresent(false), GSDevice::PresentResult::OK);
		// Puts a different texture into slot 0 of the binding cache. The present draw binds its
		// frame on the encoder directly, so the cache must still name this one afterwards;
		// otherwise later draws would go by a wrong record.
		dev->SetTexture(other, 0);
		jxo::mtl::takeRecordedCommands();
		dev->PresentRect(
			frame, GSVector4(0, 0, 1, 1), nullptr, GSVector4(0, 0, 640, 480), PresentShader::COPY, 0.0f, Filter::Linear);
		EXPECT_EQ(Take({"pass", "label", "pipeline", "texture", "draw"}),
			(std::vector<std::string>{"pipeline present_copy", "texture 0", "draw 0 4"}))
			<< "no pass of its own";
		EXPECT_EQ(dev->GetBoundTexture(0), other);
		EXPECT_EQ(dev->GetPassLabel(), "Present");
		dev->EndPresent();
	}

	TEST_F(GSDeviceMTLStretchTest, EachPassSendsItsUniformBytesAtTheirOffsets)
	{
		// Source and target differ in size, and width differs from height, so swapped fields would
		// show up in the bytes.
		GSTexture* src = Target(64, 32);
		GSTexture* rt = Target(128, 64);
		GSTexture* clut = Target(256, 1);
		GSTexture* indexed = Target(128, 64, Format::R8);
		struct Case
		{
			const char* what;
			std::function<void()> run;
			std::string data;
		};
		const float boost[4] = {1.0f, 0.5f, 0.25f, 2.0f};
		InterlaceConstantBuffer icb;
		icb.ZrH = GSVector4(1.0f, 0.5f, 2.0f, 0.08f);
		std::array<u32, 12> cas{};
		// Word i repeats the byte i + 1 four times, so a missing or shifted word is easy to see in
		// the dump.
		for (u32 i = 0; i < 12; i++)
			cas[i] = 0x01010101u * (i + 1);
		const Case cases[] = {
			{"present into the window",
				[&]
				{
					ASSERT_EQ(dev->BeginPresent(false), GSDevice::PresentResult::OK);
					// Expected bytes in order: the source and target rectangles; the source size
					// in texels, (0.75 - 0.25) * 64 = 32 by 32; the target size, 640 by 400; the
					// window size and its reciprocals; the texture size and its reciprocals; and
					// the time repeated four times.
					dev->PresentRect(src, GSVector4(0.25f, 0, 0.75f, 1), nullptr, GSVector4(0, 40, 640, 440),
						PresentShader::SCANLINE, 1.5f, Filter::Linear);
					dev->EndPresent();
				},
				Hex({F(0.25f), F(0), F(0.75f), F(1), F(0), F(40), F(640), F(440), F(32), F(32), F(640), F(400), F(640), F(480),
					F(1 / 640.0f), F(1 / 480.0f), F(64), F(32), F(1 / 64.0f), F(1 / 32.0f), F(1.5f), F(1.5f), F(1.5f), F(1.5f)})},
			{"merge with the constant alpha",
				[&]
				{
					GSRegPMODE p{};
					p.EN1 = 1;
					p.MMOD = 1;
					GSTexture* t[3] = {src, nullptr, nullptr};
					GSVector4 sr[2] = {GSVector4(0, 0, 1, 1), GSVector4(0, 0, 1, 1)}, dr[2] = {Full(rt), Full(rt)};
					// The packed 0xFF336699 is sent as four floats in the order red 0x99, green
					// 0x66, blue 0x33, alpha 0xFF.
					dev->DoMerge(t, sr, rt, dr, p, GSRegEXTBUF{}, 0xFF336699u, Filter::Linear);
				},
				Hex({F(0x99 / 255.0f), F(0x66 / 255.0f), F(0x33 / 255.0f), F(1.0f)})},
			{"feedback write",
				[&]
				{
					GSRegPMODE p{};
					p.EN2 = 1;
					GSRegEXTBUF e{};
					e.FBIN = 1;
					// Two different values, so the dump also proves that EMODA comes before EMODC.
					e.EMODA = 2;
					e.EMODC = 3;
					GSTexture* t[3] = {nullptr, nullptr, src};
					GSVector4 sr[2] = {GSVector4(0, 0, 1, 1), GSVector4(0, 0, 1, 1)}, dr[2] = {Full(src), Full(src)};
					dev->DoMerge(t, sr, rt, dr, p, e, 0, Filter::Nearest);
				},
				Hex({2, 3})},
			{"interlace",
				[&] { dev->DoInterlace(src, GSVector4(0, 0, 1, 1), rt, Full(rt), ShaderInterlace::BOB, Filter::Linear, icb); },
				Hex({F(1.0f), F(0.5f), F(2.0f), F(0.08f)})},
			{"shade boost", [&] { dev->DoShadeBoost(src, rt, boost); }, Hex({F(1.0f), F(0.5f), F(0.25f), F(2.0f)})},
			{"CLUT update", [&] { dev->UpdateCLUTTexture(src, 0.5f, 3, 4, clut, 16, 256); }, Hex({F(0.5f), 0, 3, 4, 16, 0})},
			{"indexed conversion", [&] { dev->ConvertToIndexedTexture(src, 2.0f, 9, 9, 0x40, 0x2, indexed, 0x80, 0x13); },
				Hex({F(2.0f), 0x40, 0x80, 0x2})},
			{"downsample", [&] { dev->FilteredDownsampleTexture(src, rt, 3, GSVector2i(5, 6), GSVector4(0, 0, 16, 8)); },
				Hex({5, 6, 3, F(9.0f), F(1.0f), 0})},
			{"downsample above native scaling 2",
				[&]
				{
					// The fourth word is the factor squared, 9 for 3 and 4 for 2; the fifth rises
					// from 1 to 2 with this setting. The setting stays until TearDown, so this
					// case must come after the other downsample case.
					GSConfig.UserHacks_native_scaling = 3;
					dev->FilteredDownsampleTexture(src, rt, 2, GSVector2i(0, 1), GSVector4(0, 0, 16, 8));
				},
				Hex({0, 1, 2, F(4.0f), F(2.0f), 0})},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			// Drops what earlier cases recorded, so the single line required below belongs to this
			// pass.
			jxo::mtl::takeRecordedCommands();
			c.run();
			const std::vector<std::string> lines = Take({"fragment-data"});
			ASSERT_EQ(lines.size(), 1u);
			EXPECT_EQ(lines[0], "fragment-data 1 " + c.data);
		}

		// Sharpening is a compute pass on the draw command buffer, a 16 x 16 tile per group.
		GSTexture* big = dev->CreateSurface(UsageShaderWrite, 1280, 720, 1, Format::RGBA8);
		// The compute pass writes to this texture, which needs a usage flag that Target can't ask
		// for. It is therefore created directly and has to be added to the owned list by hand.
		owned.push_back(big);
		GSTexture* big_src = Target(1280, 720);
		jxo::mtl::takeRecordedCommands();
		EXPECT_TRUE(dev->DoCAS(big_src, big, true, cas));
		// 1280 / 16 = 80 and 720 / 16 = 45 groups; the twelve words must arrive unchanged and in
		// order.
		EXPECT_EQ(Take({"compute-data", "dispatch"}),
			(std::vector<std::string>{"compute-data 1 " +
					Hex({0x01010101u, 0x02020202u, 0x03030303u, 0x04040404u, 0x05050505u, 0x06060606u, 0x07070707u, 0x08080808u,
						0x09090909u, 0x0A0A0A0Au, 0x0B0B0B0Bu, 0x0C0C0C0Cu}),
				"dispatch 80 45 1"}));
		EXPECT_EQ(dev->GetRenderEncoder(), nullptr) << "the render pass ended first";
	}

	TEST_F(GSDeviceMTLStretchTest, TheCLUTUpdateWritesOnlyThePaletteItsSizeCovers)
	{
		// A 16-entry palette lies 8 x 2 in the source; entry i is (i, 2i, 3i, 255).
		GSTexture* palette = Filled(8, 2,
			[](u32 x, u32 y)
			{
				// Entry 9, for example, lies at (1, 1) and holds (9, 18, 27, 255).
				const u32 i = y * 8 + x;
				return Rgba{static_cast<u8>(i), static_cast<u8>(2 * i), static_cast<u8>(3 * i), 255};
			});
		GSTexture* clut = Filled(256, 1, [](u32, u32) { return Rgba{9, 9, 9, 9}; });
		dev->UpdateCLUTTexture(palette, 1.0f, 0, 0, clut, 0, 16);
		// The size of 16 selects the 4-bit pipeline. The pass draws a single triangle, and the 16
		// x 1 scissor is what confines it to the palette's entries.
		EXPECT_EQ(Take({"pipeline", "scissor", "draw"}),
			(std::vector<std::string>{"pipeline 4-bit CLUT Update", "scissor 0 0 16 1", "draw 0 3"}));
		const std::vector<Rgba> px = Pixels(clut);
		for (u32 i = 0; i < 16; i++)
			EXPECT_EQ(px[i], (Rgba{static_cast<u8>(i), static_cast<u8>(2 * i), static_cast<u8>(3 * i), 255})) << i;
	}

	TEST_F(GSDeviceMTLStretchTest, IndexedAndDownsamplePassesAddressTheSourceByPixel)
	{
		// Downsample by 2: each target pixel is the mean of a 2 x 2 block of the source.
		GSTexture* src = Filled(8, 8,
			[](u32 x, u32 y) {
				// At most 7 * 20 = 140, so no channel wraps and the means below come out as whole
				// numbers.
				return Rgba{static_cast<u8>(x * 20), static_cast<u8>(y * 20), 100, 255};
			});
		GSTexture* half = Target(4, 4);
		dev->FilteredDownsampleTexture(src, half, 2, GSVector2i(0, 0), Full(half));
		EXPECT_EQ(Take({"pass", "pipeline"}), (std::vector<std::string>{"pass c=D d=- s=-", "pipeline ps_downsample_copy"}));
		// Target column 1 averages source columns 2 and 3: (40 + 60) / 2 = 50, which is 1 * 40 +
		// 10. Rows work the same way for green.
		const std::vector<Rgba> px = Pixels(half);
		for (u32 y = 0; y < 4; y++)
		{
			for (u32 x = 0; x < 4; x++)
				EXPECT_EQ(px[y * 4 + x], (Rgba{static_cast<u8>(x * 40 + 10), static_cast<u8>(y * 40 + 10), 100, 255}))
					<< x << "," << y;
		}

		// The 8-bit texels of a 32-bit picture, in the 8-bit texture the texture cache makes for them. In
		// the first 16 x 4 column of texels, rows 0 and 1 hold the red (then blue) bytes of pixel rows 0
		// and 1 in order, rows 2 and 3 their green (then alpha) bytes four pixels around.
		GSTexture* indexed = Target(64, 32, Format::R8);
		dev->ConvertToIndexedTexture(src, 1.0f, 0, 0, 64, 0x0, indexed, 64, 0x13);
		const std::vector<u8> bytes = ReadBack(*dev, indexed, GSVector4i(0, 0, 16, 4));
		// The loop below reads up to index 56 + 7 = 63.
		ASSERT_EQ(bytes.size(), 64u);
		// Green depends only on the row, and blue and alpha are constant, so the four-pixel shift
		// in rows 2 and 3 does not change the expected values. Only red is checked for its order
		// along the row.
		for (u32 x = 0; x < 8; x++)
		{
			EXPECT_EQ(bytes[x], x * 20) << "red of pixel " << x << ",0";
			EXPECT_EQ(bytes[8 + x], 100) << "blue of pixel " << x << ",0";
			EXPECT_EQ(bytes[16 + x], x * 20) << "red of pixel " << x << ",1";
			EXPECT_EQ(bytes[32 + x], 0) << "green of row 0";
			EXPECT_EQ(bytes[48 + x], 20) << "green of row 1";
			EXPECT_EQ(bytes[40 + x], 255) << "alpha of row 0";
			EXPECT_EQ(bytes[56 + x], 255) << "alpha of row 1";
		}
		// The format argument picks the shader: 0x0 above used the 32-bit conversion, 0x2 the one
		// for 5-5-5-1 pixels. The list below covers both calls, since nothing took the log in
		// between.
		dev->ConvertToIndexedTexture(src, 1.0f, 0, 0, 64, 0x2, indexed, 64, 0x13);
		EXPECT_EQ(Take({"pipeline"}), (std::vector<std::string>{"pipeline ps_convert_rgba_8i", "pipeline ps_convert_rgb5a1_8i"}));
	}
} // namespace
