// The product's pixel function of hardware draws on the stand-in: draw records handed straight to
// RenderHW, each pixel compared with what the GS makes of the same colour, texel and registers.

#include "GSMetalTestFixture.h"

#include "wexlo/GS/GSVertex.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <functional>

namespace
{
	using namespace gs_metal_test;
	using Cfg = GSHWDrawConfig;
	using RGBA = std::array<int, 4>;

	// With 16 the alpha 16x + y of Texel covers 0 to 255 exactly once.
	constexpr int N = 16; // target and texture size

	// The texture of every textured case: no two texels alike, alphas on both sides of 128 and
	// some black texels (the first column and row).
	RGBA Texel(int x, int y)
	{
		// Black texels keep an alpha of their own, so reading the wrong one still shows.
		if (x == 0 || y == 0)
			return {0, 0, 0, (x * 16 + y) & 0xFF};
		// The largest colour value is 15 * 16 = 240, so nothing wraps in a byte.
		return {x * 16, y * 16, (x + y) * 8, (x * 16 + y) & 0xFF};
	}

	// Palette entry i.
	RGBA Entry(int i)
	{
		// Red alone names the entry: a wrong lookup can be read off the failure message. Entry 15,
		// for instance, is 15, 240, 7, 250.
		return {i, 255 - i, i / 2, 255 - i / 3};
	}

	// No lower bound is needed, since the texture functions only multiply and add values from 0
	// up.
	int Clamp255(int v)
	{
		return std::min(v, 255);
	}

	// The GS texture functions.
	RGBA TextureFunction(u32 tfx, bool tcc, const RGBA& c, const RGBA& t)
	{
		// Starting from the vertex colour leaves its alpha in place when tcc is off.
		RGBA r = c;
		for (int i = 0; i < 3; i++)
		{
			// 128 stands for one: colour 200 with texel 240 gives 48000 >> 7 = 375, held at 255
			// below. Functions 2 and 3 both add the vertex alpha to this product.
			const int m = (c[i] * t[i]) >> 7;
			r[i] = Clamp255(tfx == 1 ? t[i] : (tfx == 0 ? m : m + c[3]));
		}
		// Functions 2 and 3 differ only here: 2 adds the two alphas, 100 + 200 being held at 255,
		// while 3 takes the texel's as it is.
		if (tcc)
			r[3] = Clamp255(tfx == 0 ? (c[3] * t[3]) >> 7 : (tfx == 2 ? c[3] + t[3] : t[3]));
		return r;
	}

	// What the target holds before each draw. Four different small values also show when a single
	// channel was written or kept by mistake.
	const RGBA kClear = {1, 2, 3, 4};

	// The cases are filled in by position, so a new field belongs at the end. The defaults let
	// most cases stop after `want`.
	struct Case
	{
		const char* what;
		std::function<void(Cfg&)> set; // selector and constants beyond the common record
		RGBA colour;
		std::function<RGBA(int x, int y, const RGBA& colour)> want; // kClear where nothing is drawn
		bool palette = false;
		u8 fog = 255;
		int tolerance = 0;      // per channel
		bool gouraud = false;   // corner colours of a linear ramp instead of `colour`
		int uv_offset = 0;      // added to U and V, in sixteenths of a texel
		bool mipmapped = false; // three levels, each of one colour (LevelColour)
	};

	RGBA LevelColour(int level)
	{
		// Gives 0, 50, 200 for level 0, then 100, 50, 140 and 200, 50, 80, all with alpha 128, so
		// the level read can be told from the colour.
		return {level * 100, 50, 200 - level * 60, 128};
	}

	// The linear ramp of the Gouraud case at a point of the target.
	RGBA Ramp(float px, float py)
	{
		// The values are cut to whole numbers: at 8.5, 8.5 red is 135.46 and becomes 135. This is
		// why the Gouraud case allows a difference of 1.
		return {static_cast<int>(255 * px / N), static_cast<int>(255 * py / N), 100, static_cast<int>(128 * px / N)};
	}

	// Holds one device for a whole test and the textures made on it, so that a case can return
	// early without leaking any.
	class GSDeviceMTLPixelFunctionTest : public GSDeviceMTLTest
	{
	protected:
		void SetUp() override
		{
			GSDeviceMTLTest::SetUp();
			if (IsSkipped())
				return;
			base = CreateDevice();
			dev = static_cast<GSDeviceMTL*>(base.get());
		}
		void TearDown() override
		{
			// The device is null when SetUp was skipped. Otherwise the textures go first, then the
			// device is shut down and freed, and only then does the base fixture clean up.
			if (dev)
			{
				for (GSTexture* t : owned)
					delete t;
				dev->Destroy();
				base.reset();
			}
			GSDeviceMTLTest::TearDown();
		}
		// Takes ownership and hands the pointer back, so that a texture can be made and kept in
		// one expression.
		GSTexture* Keep(GSTexture* t)
		{
			owned.push_back(t);
			return t;
		}
		GSTexture* Upload(int w, int h, const std::function<RGBA(int, int)>& texel)
		{
			// One level only; a mipmapped texture is made in Run itself.
			GSTexture* t = Keep(dev->CreateTexture(w, h, 1, GSTexture::Format::RGBA8));
			std::vector<u8> bytes(static_cast<size_t>(w) * h * 4);
			for (int y = 0; y < h; y++)
				for (int x = 0; x < w; x++)
					for (int i = 0; i < 4; i++)
						bytes[(y * w + x) * 4 + i] = static_cast<u8>(texel(x, y)[i]);
			// An EXPECT, because a failed ASSERT returns without a value and this function returns
			// one.
			EXPECT_TRUE(t->Update(GSVector4i(0, 0, w, h), bytes.data(), w * 4));
			return t;
		}

		// Draws the case as a 16 x 16 quad of two triangles with fst coordinates on texel centres
		// and compares every pixel.
		void Run(const Case& c)
		{
			SCOPED_TRACE(c.what);
			GSTexture* rt = Keep(dev->CreateRenderTarget(N, N, GSTexture::Format::RGBA8));
			Upload(1, 1, [](int, int) { return kClear; });
			std::vector<u8> clear(N * N * 4);
			// The target is filled by an upload, so pixels that the draw leaves out must read back
			// as kClear.
			for (size_t i = 0; i < clear.size(); i++)
				clear[i] = static_cast<u8>(kClear[i % 4]);
			ASSERT_TRUE(rt->Update(GSVector4i(0, 0, N, N), clear.data(), N * 4));

			std::array<GSVertex, 6> v;
			// Zeroes the fields not set below, Z among them.
			std::memset(v.data(), 0, sizeof(v));
			// Two triangles that meet on the diagonal from the top right to the bottom left
			// corner. Each has its own three vertices, so the first vertex of each, (0, 0) and (N,
			// 0), can give a flat colour.
			const int corners[6][2] = {{0, 0}, {N, 0}, {0, N}, {N, 0}, {0, N}, {N, N}};
			for (int i = 0; i < 6; i++)
			{
				// Positions and texel coordinates are in sixteenths, so the far corner is 16 * 16
				// = 256.
				v[i].XYZ.X = static_cast<u16>(corners[i][0] * 16);
				v[i].XYZ.Y = static_cast<u16>(corners[i][1] * 16);
				v[i].UV.U = static_cast<u16>(corners[i][0] * 16);
				v[i].UV.V = static_cast<u16>(corners[i][1] * 16);
				// An offset of 8 moves the sample point half a texel, from a centre to the corner
				// where four texels meet.
				v[i].UV.U = static_cast<u16>(v[i].UV.U + c.uv_offset);
				v[i].UV.V = static_cast<u16>(v[i].UV.V + c.uv_offset);
				const RGBA col =
					c.gouraud ? Ramp(static_cast<float>(corners[i][0]), static_cast<float>(corners[i][1])) : c.colour;
				v[i].RGBAQ.R = static_cast<u8>(col[0]);
				v[i].RGBAQ.G = static_cast<u8>(col[1]);
				v[i].RGBAQ.B = static_cast<u8>(col[2]);
				v[i].RGBAQ.A = static_cast<u8>(col[3]);
				// A Q of one leaves the coordinates without perspective.
				v[i].RGBAQ.Q = 1.0f;
				v[i].FOG = c.fog;
			}
			const std::array<u16, 6> idx = {0, 1, 2, 3, 4, 5};
			Cfg cfg;
			cfg.render_target = rt;
			cfg.vertices = v.data();
			cfg.indices = idx.data();
			cfg.vertex_count = 6;
			cfg.index_count = 6;
			cfg.indices_per_primitive = 3;
			cfg.topology = Cfg::Topology::Triangle;
			cfg.colormask.key = 0xF;
			cfg.depth.ztst = 1;
			cfg.scissor = GSVector4i(0, 0, N, N);
			cfg.drawarea = GSVector4i(0, 0, N, N);
			// Positions of 0 to 256 become 0 to 2, and the offset of 1 shifts that to the clip
			// range of -1 to 1.
			cfg.cb_vs.vertex_scale = GSVector2(2.0f / (N * 16), 2.0f / (N * 16));
			cfg.cb_vs.vertex_offset = GSVector2(1.0f, 1.0f);
			// U and V of 256 become 1, the far edge of the texture.
			cfg.cb_vs.texture_scale = GSVector2(1.0f / (16.0f * N));
			cfg.cb_vs.max_depth = 0xFFFFFFFFu;
			cfg.vs.fst = 1;
			cfg.vs.tme = 1;
			cfg.ps.fst = 1;
			// Function 4 is the untextured draw; cases that sample choose another one in their
			// `set`.
			cfg.ps.tfx = 4;
			cfg.cb_ps.WH = GSVector4(N, N, N, N);
			cfg.cb_ps.STScale = GSVector2(1.0f, 1.0f); // the bound texture is the GS texture itself
			cfg.cb_ps.ScaleFactor = GSVector4(1.0f / 16.0f, 1.0f, 1.0f, 0.0f);
			cfg.texture = Upload(N, N, Texel);
			// Replaces the texture just uploaded. The levels are 16, 8 and 4 texels wide, each of
			// a single colour, so the position within a level can't matter.
			if (c.mipmapped)
			{
				cfg.texture = Keep(dev->CreateTexture(N, N, 3, GSTexture::Format::RGBA8));
				for (int level = 0; level < 3; level++)
				{
					const int w = N >> level;
					const RGBA lc = LevelColour(level);
					std::vector<u8> bytes(static_cast<size_t>(w) * w * 4);
					for (size_t i = 0; i < bytes.size(); i++)
						bytes[i] = static_cast<u8>(lc[i % 4]);
					ASSERT_TRUE(cfg.texture->Update(GSVector4i(0, 0, w, w), bytes.data(), w * 4, level));
				}
			}
			if (c.palette)
				cfg.palette = Upload(256, 1, [](int x, int) { return Entry(x); });
			// Runs last, so that a case can override any of the settings above.
			c.set(cfg);
			dev->RenderHW(cfg);

			const std::vector<u8> px = ReadBack(*dev, rt, GSVector4i(0, 0, N, N));
			int wrong = 0;
			for (int y = 0; y < N; y++)
			{
				for (int x = 0; x < N; x++)
				{
					const RGBA want = c.want(x, y, c.colour);
					const u8* got = &px[(y * N + x) * 4];
					const RGBA have = {got[0], got[1], got[2], got[3]};
					bool near = true;
					for (int i = 0; i < 4; i++)
						near = near && std::abs(have[i] - want[i]) <= c.tolerance;
					// The count goes up for each wrong pixel, but only the first four are printed;
					// the check at the end gives the total.
					if (!near && wrong++ < 4)
					{
						ADD_FAILURE() << "pixel " << x << "," << y << ": got " << have[0] << " " << have[1] << " " << have[2]
									  << " " << have[3] << ", the GS gives " << want[0] << " " << want[1] << " " << want[2] << " "
									  << want[3];
					}
				}
			}
			EXPECT_EQ(wrong, 0);
		}

		std::unique_ptr<GSDevice> base;
		GSDeviceMTL* dev = nullptr;
		std::vector<GSTexture*> owned;
	};

	// The texel the GS reads at pixel (x, y) under DECAL with TCC: the texture function leaves it as is.
	std::function<void(Cfg&)> Decal(std::function<void(Cfg&)> more = {})
	{
		// The inner function is copied into the closure, which outlives this call.
		return [more](Cfg& cfg)
		{
			cfg.ps.tfx = 1;
			cfg.ps.tcc = 1;
			// The default is an empty function, and calling one throws. It runs after the two
			// settings above, so a case may still change them.
			if (more)
				more(cfg);
		};
	}

	TEST_F(GSDeviceMTLPixelFunctionTest, TextureFunctionsMatchTheGS)
	{
		std::vector<Case> cases = {
			{"flat untextured colour", [](Cfg&) {}, {10, 200, 30, 40}, [](int, int, const RGBA& c) { return c; }}};
		static const char* const names[] = {"MODULATE", "DECAL", "HIGHLIGHT", "HIGHLIGHT2"};
		static const char* const tcc_names[] = {"tcc off", "tcc on"};
		static std::vector<std::string> labels;
		// The list is static, so a repeated run of the test would find the old labels in it.
		labels.clear();
		// The labels are complete before the first case points into them: growing the list later
		// could move the strings and leave those pointers dangling.
		for (u32 tfx = 0; tfx < 4; tfx++)
			for (u32 tcc = 0; tcc < 2; tcc++)
				labels.push_back(std::string(names[tfx]) + ", " + tcc_names[tcc]);
		for (u32 tfx = 0; tfx < 4; tfx++)
		{
			for (u32 tcc = 0; tcc < 2; tcc++)
			{
				// The index follows the order of the loops above: function 2 with tcc on is label
				// 5.
				cases.push_back({labels[tfx * 2 + tcc].c_str(),
					[tfx, tcc](Cfg& cfg)
					{
						cfg.ps.tfx = tfx;
						cfg.ps.tcc = tcc;
					},
					{200, 64, 128, 100},
					[tfx, tcc](int x, int y, const RGBA& c) { return TextureFunction(tfx, tcc, c, Texel(x, y)); }});
			}
		}
		for (const Case& c : cases)
			Run(c);
	}

	TEST_F(GSDeviceMTLPixelFunctionTest, AlphaTestKeepsThePassingPixelsAndTheFailActionsOutputs)
	{
		// Texel alpha is 16x + y; the GS comparisons against AREF 100 as the renderer maps them.
		struct Method
		{
			const char* what;
			u32 atst;
			float aref;
			bool (*passes)(int a);
		};
		// Alpha is a whole number, so two shader tests serve four comparisons by moving the
		// reference just below a whole number. LESS 100 compares with a value slightly under 100,
		// which 99 meets and 100 doesn't; LEQUAL moves it slightly under 101, which lets 100 in.
		static const Method methods[] = {
			{"LESS", 1, 100.0f - 0x1p-15f, [](int a) { return a < 100; }},
			{"LEQUAL", 1, 101.0f - 0x1p-15f, [](int a) { return a <= 100; }},
			{"GEQUAL", 2, 100.0f - 0x1p-15f, [](int a) { return a >= 100; }},
			{"GREATER", 2, 101.0f - 0x1p-15f, [](int a) { return a > 100; }},
			{"EQUAL", 3, 100.0f, [](int a) { return a == 100; }},
			{"NOTEQUAL", 4, 100.0f, [](int a) { return a != 100; }},
		};
		// The fail actions that keep colour channels; those keeping depth read it and need a depth
		// target. The target is read at texture 3, which a barrier binds.
		struct Fail
		{
			u32 afail;
			const char* what;
			RGBA (*failed)(const RGBA& texel);
		};
		// The first two rows both leave the colour as it was. The third writes the texel's colour
		// and keeps the target's alpha, 4.
		static const Fail fails[] = {
			{0, "fail keeps nothing", [](const RGBA&) { return kClear; }},
			{2, "fail keeps depth only (ZB_ONLY)", [](const RGBA&) { return kClear; }},
			{3, "fail keeps the colour without alpha (RGB_ONLY)",
				[](const RGBA& t) {
					return RGBA{t[0], t[1], t[2], kClear[3]};
				}},
		};
		for (const Method& m : methods)
		{
			for (const Fail& f : fails)
			{
				// Must outlive the call to Run, since the case holds only a pointer to its
				// characters.
				const std::string what = std::string(m.what) + ", " + f.what;
				Run({what.c_str(),
					Decal(
						[&m, &f](Cfg& cfg)
						{
							cfg.ps.atst = m.atst;
							cfg.ps.afail = f.afail;
							cfg.require_one_barrier = f.afail != 0;
							cfg.cb_ps.FogColor_AREF.w = m.aref;
						}),
					{0, 0, 0, 0}, [&m, &f](int x, int y, const RGBA&) {
						// Exactly one texel has alpha 100, at x = 6, y = 4. EQUAL draws that pixel
						// alone, and it is also the one that tells LESS from LEQUAL.
						return m.passes(Texel(x, y)[3]) ? Texel(x, y) : f.failed(Texel(x, y));
					}});
			}
		}
	}

	TEST_F(GSDeviceMTLPixelFunctionTest, FogScanMaskPalettesWrapAndAlphaExpansionMatchTheGS)
	{
		const RGBA fogcol = {0, 255, 20, 0};
		// The expected fog in whole numbers, with f the fog value: 0 gives the fog colour, and
		// larger values bring in more of the pixel's own.
		const auto fogged = [fogcol](const RGBA& c, int f)
		{
			RGBA r = c;
			for (int i = 0; i < 3; i++)
			{
				const int d = (c[i] - fogcol[i]) * f;
				// Rounds down for negative differences too, where a plain division would round
				// towards zero. Green 100 against 255 with f = 100 gives -15500 / 256 = -60.5,
				// taken as -61, so the result is 194.
				r[i] = fogcol[i] + (d >= 0 ? d / 256 : -((-d + 255) / 256));
			}
			// Alpha is left out of the loop and stays that of the pixel.
			return r;
		};
		// The shader takes the two alphas as fractions of 255, while the wanted pixels below use
		// the bytes 0x40 and 0xC0.
		const float ta0 = 0x40 / 255.0f, ta1 = 0xC0 / 255.0f;
		const std::vector<Case> cases = {
			{"fog mixes FOGCOL in",
				[fogcol](Cfg& cfg)
				{
					cfg.ps.fog = 1;
					cfg.cb_ps.FogColor_AREF = GSVector4(fogcol[0], fogcol[1], fogcol[2], 0);
				},
				{200, 100, 50, 255}, [fogged](int, int, const RGBA& c) { return fogged(c, 100); }, false, 100},
			{"scan mask: even rows prohibited", [](Cfg& cfg) { cfg.ps.scanmsk = 2; }, {9, 8, 7, 6},
				[](int, int y, const RGBA& c) { return (y & 1) ? c : kClear; }},
			{"scan mask: odd rows prohibited", [](Cfg& cfg) { cfg.ps.scanmsk = 3; }, {9, 8, 7, 6},
				[](int, int y, const RGBA& c) { return (y & 1) ? kClear : c; }},
			{"8-bit palette", Decal([](Cfg& cfg) { cfg.ps.pal_fmt = 3; }), {0, 0, 0, 0},
				[](int x, int y, const RGBA&) { return Entry(Texel(x, y)[3]); }, true},
			{"4-bit palette, low nibble of the alpha", Decal([](Cfg& cfg) { cfg.ps.pal_fmt = 1; }), {0, 0, 0, 0},
				[](int x, int y, const RGBA&) { return Entry(Texel(x, y)[3] & 15); }, true},
			{"4-bit palette, high nibble of the alpha", Decal([](Cfg& cfg) { cfg.ps.pal_fmt = 2; }), {0, 0, 0, 0},
				[](int x, int y, const RGBA&) { return Entry(Texel(x, y)[3] >> 4); }, true},
			{"region repeat in u, region clamp in v",
				Decal(
					[](Cfg& cfg)
					{
						// In u the first bound is a mask and the third is or-ed in, so x = 5 reads
						// texel (5 & 3) | 8 = 9.
						cfg.ps.wms = 3;
						cfg.ps.wmt = 2;
						// In v the bounds are texture coordinates lying inside texels 2 and 9, so
						// row 12 reads row 9.
						cfg.cb_ps.MinMax = GSVector4(3.0f, (2 + 0.5f) / N, 8.0f, (9 + 0.1f) / N);
					}),
				{0, 0, 0, 0}, [](int x, int y, const RGBA&) { return Texel((x & 3) | 8, std::clamp(y, 2, 9)); }},
			{"24-bit texels: TA0, black transparent with AEM",
				Decal(
					[ta0](Cfg& cfg)
					{
						// With aem on, a black texel gets alpha 0 instead of TA0; the first row
						// and column of the texture are there to check this.
						cfg.ps.aem_fmt = 1;
						cfg.ps.aem = 1;
						cfg.cb_ps.TA_MaxDepth_Af.x = ta0;
					}),
				{0, 0, 0, 0},
				[](int x, int y, const RGBA&)
				{
					RGBA t = Texel(x, y);
					t[3] = (x == 0 || y == 0) ? 0 : 0x40;
					return t;
				}},
			{"16-bit texels: TA1 above the alpha bit, TA0 below",
				Decal(
					[ta0, ta1](Cfg& cfg)
					{
						// Here aem stays off, so black texels are treated like the others: the one
						// at (0, 5) has alpha 5 and gets TA0.
						cfg.ps.aem_fmt = 2;
						cfg.cb_ps.TA_MaxDepth_Af.x = ta0;
						cfg.cb_ps.TA_MaxDepth_Af.y = ta1;
					}),
				{0, 0, 0, 0},
				[](int x, int y, const RGBA&)
				{
					RGBA t = Texel(x, y);
					t[3] = t[3] >= 128 ? 0xC0 : 0x40;
					return t;
				}},
		};
		for (const Case& c : cases)
			Run(c);
	}
	// The GS bilinear filter at a point half a texel past the centres, the texture clamped at its edge.
	RGBA Bilinear(int x, int y)
	{
		// At that point the four texels around it weigh the same, so the filter is their plain
		// average.
		RGBA r{};
		for (int i = 0; i < 4; i++)
		{
			// In the last column or row the neighbour is the texel itself.
			const int x1 = std::min(x + 1, N - 1), y1 = std::min(y + 1, N - 1);
			// Adding 2 rounds to the nearest value: red at (1, 1) is (16 + 32 + 16 + 32 + 2) / 4 =
			// 24.
			r[i] = (Texel(x, y)[i] + Texel(x1, y)[i] + Texel(x, y1)[i] + Texel(x1, y1)[i] + 2) / 4;
		}
		return r;
	}

	TEST_F(GSDeviceMTLPixelFunctionTest, GouraudBilinearAndLevelsMatchTheGSWithinTheirTolerances)
	{
		const std::vector<Case> cases = {
			{"Gouraud, iip",
				[](Cfg& cfg)
				{
					// Set for both stages, which have to agree on how the colour is passed between
					// them.
					cfg.ps.iip = 1;
					cfg.vs.iip = 1;
				},
				{}, [](int x, int y, const RGBA&) { return Ramp(x + 0.5f, y + 0.5f); }, false, 255, 1, true},
			// Each triangle takes its first vertex's colour; centres on the shared diagonal are the
			// second triangle's (its left edge).
			{"flat colour is the provoking vertex's", [](Cfg&) {}, {},
				[](int x, int y, const RGBA&) { return x + y + 1 < N ? Ramp(0, 0) : Ramp(N, 0); }, false, 255, 0, true},
			{"bilinear in the shader (ltf)", Decal([](Cfg& cfg) { cfg.ps.ltf = 1; }), {},
				[](int x, int y, const RGBA&) { return Bilinear(x, y); }, false, 255, 2, false, 8},
			{"bilinear by the sampler", Decal([](Cfg& cfg) { cfg.sampler.biln = 1; }), {},
				[](int x, int y, const RGBA&) { return Bilinear(x, y); }, false, 255, 2, false, 8},
			{"manual level K = 1 from fixed Q",
				Decal(
					[](Cfg& cfg)
					{
						// The first of the parameters is the level here, since Q is fixed. The
						// levels' colours lie far apart, so a tolerance of 0 is enough to tell
						// which was read.
						cfg.ps.manual_lod = 1;
						cfg.sampler.triln = 2;
						cfg.cb_ps.LODParams = GSVector4(1.0f, 1.0f, 0.0f, 2.0f);
					}),
				{}, [](int, int, const RGBA&) { return LevelColour(1); }, false, 255, 0, false, 0, true},
			{"manual level held at the last level",
				Decal(
					[](Cfg& cfg)
					{
						cfg.ps.manual_lod = 1;
						cfg.sampler.triln = 2;
						// Level 5 is asked for, but the texture ends at level 2.
						cfg.cb_ps.LODParams = GSVector4(5.0f, 1.0f, 0.0f, 2.0f);
					}),
				{}, [](int, int, const RGBA&) { return LevelColour(2); }, false, 255, 0, false, 0, true},
			{"manual level between levels, linear",
				Decal(
					[](Cfg& cfg)
					{
						cfg.ps.manual_lod = 1;
						// Filter 3 mixes neighbouring levels, where 2 in the cases above picks
						// one.
						cfg.sampler.triln = 3;
						cfg.cb_ps.LODParams = GSVector4(0.5f, 1.0f, 0.0f, 2.0f);
					}),
				{},
				[](int, int, const RGBA&)
				{
					RGBA r;
					for (int i = 0; i < 4; i++)
						r[i] = (LevelColour(0)[i] + LevelColour(1)[i]) / 2;
					return r;
				},
				false, 255, 2, false, 0, true},
		};
		for (const Case& c : cases)
			Run(c);
	}
	TEST_F(GSDeviceMTLPixelFunctionTest, ZClampHoldsTheWrittenDepthAtTheFormatsMaximum)
	{
		// A first quad at Z 0xF0000000 writes depth, clamped to 0x80000000 with zclamp; a second at
		// 0xA0000000 passes GEQUAL against it only where the clamp took place.
		for (const bool zclamp : {false, true})
		{
			SCOPED_TRACE(zclamp ? "zclamp" : "no zclamp");
			GSTexture* rt = Keep(dev->CreateRenderTarget(N, N, GSTexture::Format::RGBA8));
			GSTexture* ds = Keep(dev->CreateDepthStencil(N, N));
			dev->ClearRenderTarget(rt, 0);
			// Greater Z passes GEQUAL, so zero is the farthest depth.
			dev->ClearDepth(ds, 0.0f);
			std::vector<std::array<GSVertex, 6>> quads(2);
			const std::array<u16, 6> idx = {0, 1, 2, 3, 4, 5};
			const int corners[6][2] = {{0, 0}, {N, 0}, {0, N}, {N, 0}, {0, N}, {N, N}};
			for (int q = 0; q < 2; q++)
			{
				std::memset(quads[q].data(), 0, sizeof(quads[q]));
				for (int i = 0; i < 6; i++)
				{
					GSVertex& v = quads[q][i];
					v.XYZ.X = static_cast<u16>(corners[i][0] * 16);
					v.XYZ.Y = static_cast<u16>(corners[i][1] * 16);
					// As fractions of the 32-bit range the quads lie at 0.9375 and 0.625. The
					// second fails against 0.9375 but passes against the clamped 0.5.
					v.XYZ.Z = q == 0 ? 0xF0000000u : 0xA0000000u;
					// Red first and green second: the colour left in the target says whether the
					// second quad passed.
					v.RGBAQ.R = q == 0 ? 255 : 0;
					v.RGBAQ.G = q == 0 ? 0 : 255;
					v.RGBAQ.A = 128;
					v.RGBAQ.Q = 1.0f;
				}
				Cfg cfg;
				cfg.render_target = rt;
				cfg.depth_stencil = ds;
				cfg.vertices = quads[q].data();
				cfg.indices = idx.data();
				cfg.vertex_count = 6;
				cfg.index_count = 6;
				cfg.indices_per_primitive = 3;
				cfg.topology = Cfg::Topology::Triangle;
				cfg.colormask.key = 0xF;
				cfg.scissor = GSVector4i(0, 0, N, N);
				cfg.drawarea = GSVector4i(0, 0, N, N);
				cfg.cb_vs.vertex_scale = GSVector2(2.0f / (N * 16), 2.0f / (N * 16));
				cfg.cb_vs.vertex_offset = GSVector2(1.0f, 1.0f);
				// Both Z values are below this, so the vertex stage doesn't hold them and any
				// clamping must come from the pixel function.
				cfg.cb_vs.max_depth = 0xFFFFFFFFu;
				cfg.ps.tfx = 4;
				cfg.cb_ps.ScaleFactor = GSVector4(1.0f / 16.0f, 1.0f, 1.0f, 0.0f);
				// The first quad is drawn with test 1, so it lands whatever the buffer holds; only
				// the second is compared.
				cfg.depth.ztst = q == 0 ? 1 : 2;
				cfg.depth.zwe = q == 0;
				// The second quad is never clamped, so the written depth of the first is the only
				// thing that changes between the two rounds.
				cfg.ps.zclamp = q == 0 && zclamp;
				// The limit is a fraction of the depth range: 0.5 is Z 0x80000000.
				cfg.cb_ps.TA_MaxDepth_Af.z = 0.5f;
				dev->RenderHW(cfg);
			}
			const std::vector<u8> px = ReadBack(*dev, rt, GSVector4i(0, 0, N, N));
			const std::vector<u8> want = zclamp ? std::vector<u8>{0, 255, 0, 128} : std::vector<u8>{255, 0, 0, 128};
			for (int i = 0; i < N * N; i++)
			{
				// An ASSERT stops at the first wrong pixel. The quads cover the whole target in
				// one colour, so one pixel tells as much as all 256.
				ASSERT_EQ(std::vector<u8>(px.begin() + i * 4, px.begin() + i * 4 + 4), want) << "pixel " << i % N << "," << i / N;
			}
		}
	}
} // namespace
