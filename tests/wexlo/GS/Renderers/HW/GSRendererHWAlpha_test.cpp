// The alpha side of a draw: the destination alpha test dropped, simplified or given a method, the
// alpha range targets carry, alpha kept doubled or not, and the source alpha test with its second
// pass, under the device profiles of the vertex tests.
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
	using DA = GSHWDrawConfig::DestinationAlphaMode;
	using PS_ATST = GSRendererHW::PS_ATST;
	// The other ATST values, 3, 4 and 7, appear as bare numbers in the tables below. The GS
	// compares the pixel's alpha with AREF, so GREATER with AREF 0x80 passes from 0x81 upwards and
	// GEQUAL from 0x80.
	constexpr u32 ATST_NEVER = 0, ATST_ALWAYS = 1, ATST_LESS = 2, ATST_GEQUAL = 5, ATST_GREATER = 6;
	// AFAIL says what a pixel that fails the alpha test may still write: nothing, the frame,
	// depth, or the frame's RGB without its alpha.
	constexpr u32 AFAIL_KEEP = 0, AFAIL_FB_ONLY = 1, AFAIL_ZB_ONLY = 2, AFAIL_RGB_ONLY = 3;
	constexpr u32 ZTST_ALWAYS = 1, ZTST_GEQUAL = 2;

	// The features come in by value, so a case can switch primitive IDs on in its own copy without
	// changing the profile the other cases use.
	GSDeviceFeatures WithPrimitiveID(GSDeviceFeatures f)
	{
		f.primitive_id = 1;
		return f;
	}
	GSDeviceFeatures RasterOrderProfile()
	{
		GSDeviceFeatures f = MetalProfile();
		f.raster_order_views = 1;
		return f;
	}

	struct Profile
	{
		const char* name;
		GSDeviceFeatures features;
	};
	// Two tests sweep these profiles: the early destination alpha decision, which must come out
	// the same on each of them, and the random draws at the end.
	const Profile kProfiles[] = {
		{"stand-in", MetalProfile()},
		{"framebuffer fetch", FetchAA1Profile()},
		{"no barriers", MinimalProfile()},
		{"raster order", RasterOrderProfile()},
	};

	class AlphaTest : public HWVertexFixture
	{
	protected:
		// The base set-up comes first because the two calls after it already work on the device
		// features and on the renderer's state.
		void SetUp() override
		{
			HWVertexFixture::SetUp();
			SetFeatures(MetalProfile());
			ResetConf();
		}
		// Brings the draw state back to a known start, so that barriers, shader fields or a second
		// pass left by one case cannot satisfy or upset the next. It does not touch GSConfig, the
		// device features, the overlap flag, the draw rectangle, the primitive cover, the alpha
		// trace or SCANMSK; a test that depends on one of those has to set it itself.
		void ResetConf()
		{
			// Clearing the raw bytes covers unions and padding as well as named fields. The mask
			// has to be opened again afterwards, since an all-zero record would write no colour
			// channel and many cases would turn into draws without output.
			std::memset(static_cast<void*>(&Hw().m_conf), 0, sizeof(GSHWDrawConfig));
			Hw().m_conf.colormask.key = 0xF;
			Hw().m_draw_ctx = {};
			Hw().m_texture_shuffle = {};
			Hw().m_channel_shuffle = false;
			Hw().m_drawlist.clear();
			ctx.ALPHA = {};
			ctx.FBA = {};
			prim = {};
		}
		// Makes a target at scale 1 whose whole area counts as valid. A TBW of 1 is a buffer width
		// of 64 pixels, which matches the default width. The null check is an EXPECT because
		// ASSERT macros need a function returning void, so a failed creation comes back to the
		// caller as null.
		GSTextureCache::Target* MakeTarget(int type, u32 psm = 0, int w = 64, int h = 64)
		{
			GIFRegTEX0 t = {};
			t.TBW = 1;
			t.PSM = psm;
			GSTextureCache::Target* rt = GSTextureCache::Target::Create(t, w, h, 1.0f, type, false);
			EXPECT_NE(rt, nullptr);
			if (rt)
				rt->m_valid_rect = GSVector4i(0, 0, w, h);
			return rt;
		}
		// A draw of n sprites (or triangles) over the 64 x 64 target, overlapping or not.
		void Draw(u32 prim_type, int n, bool overlap)
		{
			// Positions are in sixteenths of a pixel and each primitive is 8 x 8 pixels. Without
			// overlap they fill a grid eight to a row: primitive 9 gets x = 9 % 8 * 8 * 16 = 128
			// and y = 9 / 8 * 8 * 16 = 128, which is pixel (8, 8). With overlap all of them sit at
			// the origin.
			Batch b;
			for (int i = 0; i < n; i++)
			{
				const u16 x = static_cast<u16>((overlap ? 0 : i % 8 * 8) * 16),
						  y = static_cast<u16>((overlap ? 0 : i / 8 * 8) * 16);
				b.Add(x, y).Add(static_cast<u16>(x + 8 * 16), static_cast<u16>(y + 8 * 16));
				if (prim_type == GS_TRIANGLELIST)
					b.Add(x, static_cast<u16>(y + 8 * 16));
			}
			// The rectangle and the overlap flag are set by hand after loading and are not derived
			// from the vertices. Two small sprites therefore still count as a draw over the whole
			// target, and a test may narrow the rectangle afterwards.
			Load(b, prim_type);
			Hw().m_draw_rect = GSVector4i(0, 0, 64, 64);
			Hw().m_prim_overlap = overlap ? GSState::PRIM_OVERLAP_YES : GSState::PRIM_OVERLAP_NO;
		}
		// Puts a chosen source alpha range into the vertex trace and marks it valid, whatever
		// colours the batch carries. The tests call it after Draw, so that loading the vertices
		// comes before the range is set.
		void SourceAlpha(int min, int max)
		{
			Hw().m_vertex_trace.m_alpha.min = min;
			Hw().m_vertex_trace.m_alpha.max = max;
			Hw().m_vertex_trace.m_alpha.valid = true;
		}
		// The cast is unchecked and holds only while the fixture runs on the CPU device. It is
		// there to reach that device's switch for failing surface creation.
		GSDeviceCPU& Device() { return static_cast<GSDeviceCPU&>(*g_gs_device); }
	};

	// The destination alpha test passes a pixel when bit 7 of the target's alpha equals DATM.
	// Knowing the target's alpha range can settle this for the whole draw: either no pixel passes
	// and the draw is dropped, or all pass and the test is removed, or the range straddles 128 and
	// the test stays.
	TEST_F(AlphaTest, DestinationAlphaDecidedByTheTargetsRange)
	{
		GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget);
		struct Case
		{
			const char* name;
			u32 datm;
			int amin, amax;
			bool overlap;
			int src_min, src_max;
			bool fba;
			// The first is the return value, true when nothing can pass; the second is the DATE
			// flag after the call. A dropped draw leaves DATE set, so a cleared flag means only
			// that the test was found needless.
			bool dropped, date;
		};
		// Overlap matters because a later primitive tests what an earlier one wrote. With DATM 1
		// and a target at 128 to 255, a source of 0 to 255 may write 50, which then fails, so the
		// test stays. FBA turns 50 into 50 | 0x80 = 178, which passes again. With DATM 0 the same
		// bit works the other way: 100 becomes 228 and fails.
		const Case cases[] = {
			{"DATM 1, alpha never reaches 128", 1, 0, 127, false, 0, 255, false, true, true},
			{"DATM 1, alpha always 128 or more", 1, 128, 255, false, 0, 255, false, false, false},
			{"DATM 1, mixed", 1, 0, 255, false, 0, 255, false, false, true},
			{"DATM 1, all pass but the draw writes low alpha over itself", 1, 128, 255, true, 0, 255, false, false, true},
			{"DATM 1, all pass and FBA keeps bit 7", 1, 128, 255, true, 0, 255, true, false, false},
			{"DATM 1, all pass and the draw writes high alpha", 1, 128, 255, true, 200, 255, false, false, false},
			{"DATM 0, alpha always 128 or more", 0, 128, 255, false, 0, 255, false, true, true},
			{"DATM 0, alpha below 128", 0, 0, 127, false, 0, 255, false, false, false},
			{"DATM 0, all pass but the draw writes high alpha over itself", 0, 0, 127, true, 0, 255, false, false, true},
			{"DATM 0, all pass and the draw writes low alpha", 0, 0, 127, true, 0, 100, false, false, false},
			{"DATM 0, all pass, FBA sets bit 7", 0, 0, 127, true, 0, 100, true, false, true},
		};
		for (const Profile& p : kProfiles)
		{
			SetFeatures(p.features);
			for (const Case& c : cases)
			{
				SCOPED_TRACE(testing::Message() << p.name << ": " << c.name);
				ResetConf();
				Draw(GS_SPRITE, 2, c.overlap);
				SourceAlpha(c.src_min, c.src_max);
				Hw().m_draw_ctx.TEST.DATE = 1;
				Hw().m_draw_ctx.TEST.DATM = c.datm;
				ctx.FBA.FBA = c.fba;
				// One target serves all cases and profiles, and ResetConf does not reach it, so
				// its range has to be written anew for each case.
				rt->m_alpha_min = c.amin;
				rt->m_alpha_max = c.amax;
				GSRendererHW::DATEOptions date;
				date.DATE = true;
				EXPECT_EQ(Hw().EmulateDATEEarlyFail(date, rt), c.dropped);
				EXPECT_EQ(date.DATE, c.date);
			}
		}
		// Without a destination alpha test nothing is decided.
		GSRendererHW::DATEOptions none;
		rt->m_alpha_max = 0;
		EXPECT_FALSE(Hw().EmulateDATEEarlyFail(none, rt));
	}

	// CalculateAlphaRange gives two ranges: the destination alpha that blending may meet during
	// the draw, and the alpha the target may hold after it. The bounds must never be too narrow,
	// since other steps drop tests or keep alpha doubled on the strength of them.
	TEST_F(AlphaTest, AlphaRangeAfterTheDraw)
	{
		struct Case
		{
			const char* name;
			u32 frame_psm;
			int old_min, old_max;
			// This flag is not the same as minimum differing from maximum. In "low bits masked"
			// the target ends with 0x40 to 0x80 and the flag false, because one single value was
			// written beside one old value. It is true in the cases where a varying source is
			// written or varying old alpha is kept.
			bool old_range;
			int src_min, src_max;
			bool full_cover, overlap;
			bool write_alpha;
			int fbmask_alpha; // shader frame mask of alpha, -1 for none
			bool not_32bit;
			int want_min, want_max;
			int want_blend_min, want_blend_max;
			bool want_range;
		};
		// Replacing part of the target joins both ranges: 0x20 to 0x30 over 0x80 gives 0x20 to
		// 0x80. Blending still meets only 0x80, unless primitives overlap and read back what was
		// just written. For the 16-bit picture, 0x20 and 0x30 both lose all but bit 7 and become
		// 0, so the result is 0 to 0x80.
		const Case cases[] = {
			{"replaces the whole target", 0x00, 0, 255, true, 0x40, 0x40, true, false, true, -1, false, 0x40, 0x40, 0, 255,
				false},
			{"replaces part of it", 0x00, 0x80, 0x80, false, 0x20, 0x30, false, false, true, -1, false, 0x20, 0x80, 0x80, 0x80,
				true},
			{"overlapping primitives blend with what they wrote", 0x00, 0x80, 0x80, false, 0x20, 0x30, false, true, true, -1,
				false, 0x20, 0x80, 0x20, 0x80, true},
			{"alpha not written", 0x00, 0x10, 0x20, true, 0x80, 0x90, true, false, false, -1, false, 0x10, 0x20, 0x10, 0x20,
				true},
			// (0x40 & ~0x0F) | (0x80 & 0x0F) = 0x40, below the old maximum which stays.
			{"low bits masked", 0x00, 0x80, 0x80, false, 0x40, 0x40, false, false, true, 0x0F, false, 0x40, 0x80, 0x80, 0x80,
				false},
			// A full replace takes the written bits with the old ones under the mask: 0x40 | (0x8F & 0x0F).
			{"low bits masked, full replace", 0x00, 0x8F, 0x8F, false, 0x40, 0x40, true, false, true, 0x0F, false, 0x4F, 0x4F,
				0x8F, 0x8F, false},
			// Under the maximum 0x80 lie alphas whose six low bits are set (0x13 | 0x80 kept = 0x93); every
			// pixel keeps bit 7, so none falls below 0x80.
			{"bit 7 masked, varying alpha", 0x00, 0x80, 0x80, false, 0x10, 0x80, false, false, true, 0x80, false, 0x80, 0xFF,
				0x80, 0x80, true},
			// The kept bits of 0x80 are 0 and so is bit 7 of 0x7F: the pixels drawn become 0.
			{"low bits masked, below both", 0x00, 0x80, 0x80, false, 0x7F, 0x7F, false, false, true, 0x7F, false, 0x00, 0x80,
				0x80, 0x80, false},
			// A varying target may hold 0x40 between 0x3F and 0x41, whose kept low bits are 0.
			{"low bits masked over a varying target", 0x00, 0x3F, 0x41, true, 0x10, 0x10, true, false, true, 0x3F, false, 0x00,
				0x3F, 0x3F, 0x41, true},
			{"a 16-bit picture keeps bit 7 only", 0x02, 0x80, 0x80, false, 0x20, 0x30, false, false, true, -1, true, 0x00, 0x80,
				0x80, 0x80, true},
			{"24-bit frame writes no alpha", 0x01, 0x10, 0x20, false, 0x80, 0x90, true, false, true, -1, false, 0x10, 0x20, 0x10,
				0x20, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ResetConf();
			// Each case needs a target of its own state, as the call changes the varying flag on
			// the target itself.
			GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget);
			rt->m_alpha_min = c.old_min;
			rt->m_alpha_max = c.old_max;
			rt->m_alpha_range = c.old_range;
			rt->m_32bit_format = !c.not_32bit;
			Draw(GS_SPRITE, 2, c.overlap);
			// Only the left half is drawn, so the old alpha on the right survives and must stay
			// inside the new range. The cover flag below has to agree: a full cover is claimed
			// only with the full rectangle.
			if (!c.full_cover)
				Hw().m_draw_rect = GSVector4i(0, 0, 32, 64);
			Hw().m_primitive_cover = c.full_cover ? GSState::CoverFull : GSState::CoverGaps;
			SourceAlpha(c.src_min, c.src_max);
			Hw().m_draw_ctx.FRAME.PSM = c.frame_psm;
			Hw().m_conf.colormask.wa = c.write_alpha;
			if (c.fbmask_alpha >= 0)
			{
				Hw().m_conf.ps.fbmask = 1;
				// A set bit in the mask keeps the old bit of the target. Alpha is the fourth
				// component; the colour components stay 0 and are written freely.
				Hw().m_conf.cb_ps.FbMask = GSVector4i(0, 0, 0, c.fbmask_alpha);
			}
			GSRendererHW::DATEOptions date;
			// No case expects -1, so an output the call leaves untouched shows up as a failure.
			int bmin = -1, bmax = -1, nmin = -1, nmax = -1;
			Hw().CalculateAlphaRange(rt, nullptr, date, bmin, bmax, nmin, nmax);
			EXPECT_EQ(nmin, c.want_min);
			EXPECT_EQ(nmax, c.want_max);
			EXPECT_EQ(bmin, c.want_blend_min);
			EXPECT_EQ(bmax, c.want_blend_max);
			// For a colour target the new bounds come back through the parameters while the
			// varying flag is written straight to the target, which is why the two are checked in
			// different places.
			EXPECT_EQ(rt->m_alpha_range, c.want_range);
		}

		// A 24-bit target blends as if alpha were 1.0.
		ResetConf();
		GSTextureCache::Target* rt24 = MakeTarget(GSTextureCache::ColorTarget, 0x01);
		// The stored range and the source are both 0 here, so a blend range of 128, the GS value
		// for 1.0, can only come from the 24-bit format.
		rt24->m_alpha_min = 0;
		rt24->m_alpha_max = 0;
		Draw(GS_SPRITE, 2, false);
		SourceAlpha(0, 0);
		Hw().m_draw_ctx.FRAME.PSM = 0x01;
		GSRendererHW::DATEOptions date;
		int bmin, bmax, nmin, nmax;
		Hw().CalculateAlphaRange(rt24, nullptr, date, bmin, bmax, nmin, nmax);
		EXPECT_EQ(bmin, 128);
		EXPECT_EQ(bmax, 128);

		// FBA sets bit 7 of all that is written.
		ResetConf();
		GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget);
		rt->m_alpha_min = rt->m_alpha_max = 0;
		Draw(GS_SPRITE, 2, false);
		// With full cover the old alpha of 0 drops out and only the written values remain: 0x10 |
		// 0x80 = 0x90 and 0x20 | 0x80 = 0xA0.
		Hw().m_primitive_cover = GSState::CoverFull;
		SourceAlpha(0x10, 0x20);
		ctx.FBA.FBA = 1;
		Hw().CalculateAlphaRange(rt, nullptr, date, bmin, bmax, nmin, nmax);
		EXPECT_EQ(nmin, 0x90);
		EXPECT_EQ(nmax, 0xA0);

		// A texture shuffle writing alpha takes it from TEXA.
		struct Shuffle
		{
			bool covers;
			int want_min, want_max;
		};
		// Both TEXA values have bit 7 set, which puts the written alpha at 0x80 or more, with 0xFF
		// as the upper bound for the bits below. When only 32 of the 64 rows are covered, the old
		// minimum of 0x10 survives in the rest and lowers the range to 0x10.
		for (const Shuffle& s : {Shuffle{true, 0x80, 0xFF}, Shuffle{false, 0x10, 0xFF}})
		{
			SCOPED_TRACE(s.covers ? "shuffle over the whole target" : "shuffle over part of it");
			ResetConf();
			GSTextureCache::Target* t = MakeTarget(GSTextureCache::ColorTarget);
			t->m_alpha_min = 0x10;
			t->m_alpha_max = 0x20;
			Batch b;
			b.Add(0, 0).Add(64 * 16, static_cast<u16>((s.covers ? 64 : 32) * 16));
			Load(b, GS_SPRITE);
			Hw().m_texture_shuffle = {2, 0x1FF, false};
			Hw().m_draw_ctx.TEXA.TA0 = 0x80;
			Hw().m_draw_ctx.TEXA.TA1 = 0x80;
			Hw().CalculateAlphaRange(t, nullptr, date, bmin, bmax, nmin, nmax);
			EXPECT_EQ(nmin, s.want_min);
			EXPECT_EQ(nmax, s.want_max);
			EXPECT_TRUE(t->m_alpha_range);
		}

		// Depth's top byte widens by the draw's depth range; 16-bit depth keeps bit 7.
		ResetConf();
		// A 32-bit depth value keeps its top byte where a colour target keeps alpha, so a depth
		// target carries an alpha range too. Here the new bounds are written into the target
		// directly.
		GSTextureCache::Target* ds = MakeTarget(GSTextureCache::DepthTarget, 0x30);
		ds->m_alpha_min = ds->m_alpha_max = 0x10;
		Batch z;
		// The top bytes of the three depths are 0x05, 0x20 and 0x12. Joined with the old 0x10 they
		// give 0x05 to 0x20; the 0xFF in the second byte of the largest depth must not leak in.
		z.Add(0, 0, 0x05000000).Add(64 * 16, 64 * 16, 0x20FF0000).Add(0, 64 * 16, 0x12000000);
		Load(z, GS_TRIANGLELIST);
		Hw().m_draw_ctx.ZBUF.PSM = 0x30;
		Hw().CalculateAlphaRange(nullptr, ds, date, bmin, bmax, nmin, nmax);
		EXPECT_EQ(ds->m_alpha_min, 0x05);
		EXPECT_EQ(ds->m_alpha_max, 0x20);
		Batch z16;
		// For 16-bit depth the bit that counts is bit 15. It is clear in 0x0100 and 0x4000 and set
		// in 0x8100, so the range runs from 0 to 0x80 and the other high bits of the depth do not
		// show.
		z16.Add(0, 0, 0x0100).Add(64 * 16, 64 * 16, 0x8100).Add(0, 64 * 16, 0x4000);
		Load(z16, GS_TRIANGLELIST);
		ds->m_alpha_min = ds->m_alpha_max = 0;
		Hw().m_draw_ctx.ZBUF.PSM = 0x32;
		Hw().CalculateAlphaRange(nullptr, ds, date, bmin, bmax, nmin, nmax);
		EXPECT_EQ(ds->m_alpha_min, 0x00);
		EXPECT_EQ(ds->m_alpha_max, 0x80);
	}

	// When the range could not settle the destination alpha test, a method is picked from what the
	// device offers and from whether the draw can change the alpha it tests. Having none of the
	// three method flags set is a valid answer: the configuration step then falls back to the
	// stencil if the device has one.
	TEST_F(AlphaTest, DestinationAlphaMethodPerDevice)
	{
		GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget);
		struct Case
		{
			const char* name;
			GSDeviceFeatures features;
			u32 prim_type;
			int count;
			bool overlap;
			bool write_alpha;
			u32 datm;
			int src_min, src_max;
			bool ate_fb_only; // ATE GREATER with AFAIL FB_ONLY
			u32 fbmsk;
			bool barrier, primid, one;
			// One barrier before the draw is enough when the draw leaves alpha alone, since what
			// the test reads cannot change halfway. Once alpha is written, the methods that read
			// the target ask for the full barrier between primitives.
			bool one_barrier, full_barrier;
		};
		// The last case matches "low alpha written once" in its source range of 0 to 100, yet must
		// not choose the write-once method. Its frame mask 0x80000000 protects bit 7 of alpha, so
		// the first write does not make later pixels fail.
		const Case cases[] = {
			{"framebuffer fetch", FetchAA1Profile(), GS_SPRITE, 2, true, true, 1, 0, 255, false, 0, true, false, false, false,
				true},
			{"barriers, primitives apart", MetalProfile(), GS_SPRITE, 2, false, true, 1, 0, 255, false, 0, true, false, false,
				false, true},
			{"barriers, alpha not written", MetalProfile(), GS_SPRITE, 2, true, false, 1, 0, 255, false, 0, true, false, false,
				true, false},
			{"barriers, a test that changes alpha", MetalProfile(), GS_SPRITE, 2, true, true, 1, 0, 255, true, 0, true, false,
				false, false, true},
			{"barriers, few overlapping sprites", MetalProfile(), GS_SPRITE, 2, true, true, 1, 0, 255, false, 0, true, false,
				false, false, true},
			// Written alpha all below 128 fails DATM 1 after the first write: the stencil once.
			{"barriers, low alpha written once", MetalProfile(), GS_SPRITE, 2, true, true, 1, 0, 100, false, 0, true, false, true,
				false, true},
			{"barriers, many triangles", MetalProfile(), GS_TRIANGLELIST, 12, true, true, 1, 0, 255, false, 0, false, false,
				false, false, false},
			{"barriers and primitive IDs, many triangles", WithPrimitiveID(MetalProfile()), GS_TRIANGLELIST, 12, true, true, 1, 0,
				255, false, 0, false, true, false, false, false},
			{"primitive IDs only", WithPrimitiveID(MinimalProfile()), GS_SPRITE, 2, true, true, 1, 0, 255, false, 0, false, true,
				false, false, false},
			{"nothing to help", MinimalProfile(), GS_SPRITE, 2, true, true, 1, 0, 255, false, 0, false, false, false, false,
				false},
			{"alpha bit 7 masked", MetalProfile(), GS_TRIANGLELIST, 12, true, true, 1, 0, 100, false, 0x80000000, false, false,
				false, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetFeatures(c.features);
			ResetConf();
			Draw(c.prim_type, c.count, c.overlap);
			SourceAlpha(c.src_min, c.src_max);
			Hw().m_conf.colormask.wa = c.write_alpha;
			Hw().m_draw_ctx.TEST.DATE = 1;
			Hw().m_draw_ctx.TEST.DATM = c.datm;
			Hw().m_draw_ctx.FRAME.FBMSK = c.fbmsk;
			// AREF is still 0 after the reset, so GREATER fails alpha 0 and passes 1 to 255. With
			// a source of 0 to 255 the outcome differs from pixel to pixel.
			if (c.ate_fb_only)
			{
				Hw().m_draw_ctx.TEST.ATE = 1;
				Hw().m_draw_ctx.TEST.ATST = ATST_GREATER;
				Hw().m_draw_ctx.TEST.AFAIL = AFAIL_FB_ONLY;
			}
			GSRendererHW::DATEOptions date;
			date.DATE = true;
			// These go in as the full range and are narrowed by the call to the side of 128 that
			// DATM lets through.
			int bmin = 0, bmax = 255;
			Hw().EmulateDATESelectMethod(date, rt, bmin, bmax);
			EXPECT_EQ(date.DATE_BARRIER, c.barrier);
			EXPECT_EQ(date.DATE_PRIMID, c.primid);
			EXPECT_EQ(date.DATE_one, c.one);
			EXPECT_EQ(Hw().m_conf.require_one_barrier, c.one_barrier);
			EXPECT_EQ(Hw().m_conf.require_full_barrier, c.full_barrier);
			// Only pixels with alpha on the passing side get blended.
			EXPECT_EQ(bmin, c.datm ? 128 : 0);
			EXPECT_EQ(bmax, c.datm ? 255 : 127);
		}
	}

	// Doubled alpha stores the GS range 0 to 128 across the full 0 to 255 of a texture channel, so
	// values above 128 have no place in it. The call reports whether the draw could use the
	// doubled form and whether the target is left in it; the two can differ.
	TEST_F(AlphaTest, AlphaScalingKeptOrDropped)
	{
		struct Case
		{
			const char* name;
			int new_max;
			u32 frame_psm;
			bool write_alpha;
			bool channel_shuffle, src_is_rt;
			u32 channel;
			bool this_draw;       // the target was made by this draw
			u32 ad_blend_old_min; // ALPHA.C = Ad with the target's range from this minimum to 200
			// "Alpha above 128 not written" is the case where they part: 200 would not fit, but as
			// alpha is masked the existing doubled contents stay valid and the target remains
			// scaled. Reading its own alpha through a channel shuffle gives the reverse, possible
			// but not kept.
			bool can, scaled;
		};
		const Case cases[] = {
			{"alpha up to 128", 128, 0x00, true, false, false, 0, false, 0, true, true},
			{"alpha above 128 written", 200, 0x00, true, false, false, 0, false, 0, false, false},
			{"alpha above 128 not written", 200, 0x00, false, false, false, 0, false, 0, false, true},
			{"the target is this draw's", 200, 0x00, true, false, false, 0, true, 0, false, false},
			{"no alpha in the frame", 100, 0x01, true, false, false, 0, false, 0, false, false},
			{"blending with a destination alpha above 128", 100, 0x00, true, false, false, 0, false, 0x10, false, false},
			{"channel shuffle of another source", 100, 0x00, true, true, false, 0, false, 0, true, true},
			{"channel shuffle of another source past 128", 200, 0x00, false, true, false, 0, false, 0, false, false},
			{"channel shuffle reading its own alpha", 100, 0x00, true, true, true, 4, false, 0, true, false},
			{"channel shuffle reading its own red", 100, 0x00, true, true, true, 1, false, 0, true, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ResetConf();
			GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget);
			rt->m_alpha_scaled = true;
			// A value of 0 in the table also means that the case does not blend with destination
			// alpha at all. Otherwise the target runs from 0x10 to 200, beyond what doubled alpha
			// can hold, and ALPHA.C selects Ad.
			rt->m_alpha_min = c.ad_blend_old_min ? static_cast<int>(c.ad_blend_old_min) : 0;
			rt->m_alpha_max = c.ad_blend_old_min ? 200 : 0;
			// A draw number other than the current one marks the target as older than this draw.
			rt->m_last_draw_number = c.this_draw ? GSState::s_n : GSState::s_n + 5;
			GSTexture* before = rt->m_texture;
			Hw().m_conf.render_target = before;
			Hw().m_draw_ctx.FRAME.PSM = c.frame_psm;
			Hw().m_conf.colormask.wa = c.write_alpha;
			Hw().m_channel_shuffle = c.channel_shuffle;
			Hw().m_conf.ps.channel = c.channel;
			ctx.ALPHA.C = c.ad_blend_old_min ? 1 : 0;
			bool can = false, scaled = false;
			Hw().DetermineAlphaScaling(rt, nullptr, c.src_is_rt, c.new_max, can, scaled);
			EXPECT_EQ(can, c.can);
			EXPECT_EQ(scaled, c.scaled);
			EXPECT_EQ(rt->m_alpha_scaled, c.scaled);
			// The record always names the texture that holds the target now.
			EXPECT_EQ(Hw().m_conf.render_target, rt->m_texture);
			if (c.this_draw)
			{
				// A target made by this draw only has its flag changed and keeps its texture. The
				// block after the loop shows the other path, where an older target gets a new one.
				EXPECT_EQ(rt->m_texture, before);
			}
		}

		// Undoing the doubling gives the target a new texture: the record and a source sampling the
		// target follow it.
		{
			ResetConf();
			GSTextureCache::Target* t = MakeTarget(GSTextureCache::ColorTarget);
			t->m_alpha_scaled = true;
			t->m_alpha_min = 0;
			t->m_alpha_max = 100;
			t->m_last_draw_number = GSState::s_n + 5;
			GSTexture* before = t->m_texture;
			GSTextureCache::Source src(t->m_TEX0, GIFRegTEXA{});
			// The source shares the target's texture, as it does when a draw samples the target it
			// renders to. A pointer left on the old texture would make the draw read stale
			// contents.
			src.m_texture = before;
			src.m_shared_texture = true;
			Hw().m_conf.render_target = before;
			Hw().m_conf.colormask.wa = 1;
			// Both start true, so the expected false values have to come from the call. A maximum
			// of 200 with alpha written is what forces the doubling to be undone.
			bool can = true, scaled = true;
			Hw().DetermineAlphaScaling(t, &src, true, 200, can, scaled);
			EXPECT_FALSE(can);
			EXPECT_FALSE(scaled);
			EXPECT_NE(t->m_texture, before);
			EXPECT_EQ(Hw().m_conf.render_target, t->m_texture);
			EXPECT_EQ(src.m_texture, t->m_texture);
			// The source is destroyed at the end of this block while the target still holds the
			// texture. With the pointer cleared, its clean-up finds no texture to act on.
			src.m_texture = nullptr;
		}

		// A texture shuffle reading the blue-alpha half drops scaling.
		ResetConf();
		GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget);
		rt->m_alpha_scaled = true;
		rt->m_last_draw_number = GSState::s_n + 5;
		Hw().m_texture_shuffle = {2, 0x00A, false};
		Hw().m_conf.ps.process_ba = 1;
		// Alpha is not written and the new maximum of 100 would fit, so the shuffle itself is the
		// reason left for dropping the scaling.
		Hw().m_conf.colormask.wa = 0;
		bool can, scaled;
		Hw().DetermineAlphaScaling(rt, nullptr, false, 100, can, scaled);
		EXPECT_FALSE(scaled);
		EXPECT_FALSE(rt->m_alpha_scaled);
	}

	// The shader has only the comparisons less-or-equal, greater-or-equal, equal and not-equal, so
	// the GS tests are expressed by shifting the reference. NEVER maps to NONE just like ALWAYS:
	// the shader cannot tell them apart, and a caller has to deal with a never-passing test before
	// it relies on this result.
	TEST_F(AlphaTest, ShaderAlphaReferenceFromTheGSTest)
	{
		struct Case
		{
			u32 atst;
			bool invert;
			PS_ATST want;
			float aref;
		};
		// This is 2 to the power of -15, small enough to sit just under a whole number and still
		// be exact in a float near 128. Alpha 128.5 then counts as 128: it fails GREATER, since
		// 128.5 is below 129 - e, and passes the test with value 3, whose reference is the same.
		const float e = 0.000030517578f;
		const Case cases[] = {
			{ATST_NEVER, false, PS_ATST::NONE, 128.0f},
			{ATST_ALWAYS, false, PS_ATST::NONE, 128.0f},
			{ATST_LESS, false, PS_ATST::LEQUAL, 128.0f - e},
			{3, false, PS_ATST::LEQUAL, 129.0f - e},
			{4, false, PS_ATST::EQUAL, 128.0f},
			{ATST_GEQUAL, false, PS_ATST::GEQUAL, 128.0f - e},
			{ATST_GREATER, false, PS_ATST::GEQUAL, 128.99997f},
			{7, false, PS_ATST::NOTEQUAL, 128.0f},
			// Inverted: the failing pixels. LESS fails where GEQUAL passes.
			{ATST_LESS, true, PS_ATST::GEQUAL, 128.0f - e},
			{ATST_GREATER, true, PS_ATST::LEQUAL, 129.0f - e},
			{4, true, PS_ATST::NOTEQUAL, 128.0f},
			{ATST_NEVER, true, PS_ATST::NONE, 128.0f},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "atst " << c.atst << " invert " << c.invert);
			PS_ATST got = PS_ATST::NOTEQUAL;
			// No case wants a reference of -1, so this catches a call that returns without setting
			// its outputs, even where NOTEQUAL is the expected comparison.
			float aref = -1.0f;
			GSRendererHW::GetAlphaTestConfigPS(c.atst, 0x80, c.invert, got, aref);
			EXPECT_EQ(got, c.want);
			EXPECT_FLOAT_EQ(aref, c.aref);
		}
	}

	// EmulateAlphaTest tries to get rid of the test first and otherwise picks a mode. It may
	// rewrite the cached TEST, since a test whose passing and failing pixels write the same things
	// can become ALWAYS.
	TEST_F(AlphaTest, AlphaTestModes)
	{
		GSDeviceFeatures fetch_primid = WithPrimitiveID(MetalProfile());
		struct Case
		{
			const char* name;
			GSDeviceFeatures features;
			bool accurate;
			u32 atst, afail;
			u32 frame_psm;
			u8 colormask;
			bool depth; // ZTE with ZTST GEQUAL and depth written
			bool overlap;
			// In the table, 0 is no test left, 1 discards failing pixels, and 2 lets the shader
			// sort out what they keep. Mode 3 draws the frame and then depth, 4 blends alpha
			// through a second output, 5 draws passing and failing pixels separately, and 6 is a
			// test that never passes.
			u32 want_mode;
			u32 want_atst, want_afail; // the cached TEST afterwards
			// These use the shader's own numbering and not the GS one. GREATER, which is 6 in
			// TEST, appears as 2, the greater-or-equal comparison with a raised reference.
			u32 ps_atst, ps_afail;
			bool one, full;
		};
		// Accuracy and barriers decide between modes 2 and 5. FB_ONLY with overlapping depth goes
		// to the shader with a full barrier when accurate; without barriers the same request falls
		// back to two passes. RGB_ONLY on a 16-bit frame is first turned into FB_ONLY, which is
		// why the cached AFAIL changes too, and then needs no test as no depth is written.
		const Case cases[] = {
			{"discard", MetalProfile(), false, ATST_GREATER, AFAIL_KEEP, 0, 0xF, false, false, 1, ATST_GREATER, AFAIL_KEEP, 2, 0,
				false, false},
			// On a 16-bit frame RGB_ONLY keeps alpha as well: without depth every pixel writes the same.
			{"RGB_ONLY on a 16-bit frame", MetalProfile(), false, ATST_GREATER, AFAIL_RGB_ONLY, 0x02, 0xF, false, false, 0,
				ATST_ALWAYS, AFAIL_FB_ONLY, 0, 0, false, false},
			{"FB_ONLY without depth", MetalProfile(), false, ATST_GREATER, AFAIL_FB_ONLY, 0, 0xF, false, false, 0, ATST_ALWAYS,
				AFAIL_FB_ONLY, 0, 0, false, false},
			{"nothing written", MetalProfile(), false, ATST_GREATER, AFAIL_KEEP, 0, 0x0, false, false, 6, ATST_NEVER, AFAIL_KEEP,
				0, 0, false, false},
			{"ZB_ONLY without colour", MetalProfile(), false, ATST_GREATER, AFAIL_ZB_ONLY, 0, 0x0, true, false, 0, ATST_ALWAYS,
				AFAIL_ZB_ONLY, 0, 0, false, false},
			{"FB_ONLY with depth in one pass", MetalProfile(), false, ATST_GREATER, AFAIL_FB_ONLY, 0, 0xF, true, false, 3,
				ATST_GREATER, AFAIL_FB_ONLY, 0, 0, false, false},
			{"FB_ONLY with depth, overlapping, accurate", MetalProfile(), true, ATST_GREATER, AFAIL_FB_ONLY, 0, 0xF, true, true,
				2, ATST_GREATER, AFAIL_FB_ONLY, 2, 1, false, true},
			{"FB_ONLY with depth, overlapping, no barriers", MinimalProfile(), true, ATST_GREATER, AFAIL_FB_ONLY, 0, 0xF, true,
				true, 5, ATST_GREATER, AFAIL_FB_ONLY, 2, 0, false, false},
			{"RGB_ONLY in one pass", MetalProfile(), false, ATST_GREATER, AFAIL_RGB_ONLY, 0, 0xF, false, false, 4, ATST_GREATER,
				AFAIL_RGB_ONLY, 2, 4, false, false},
			{"RGB_ONLY in one pass, no barriers", MinimalProfile(), true, ATST_GREATER, AFAIL_RGB_ONLY, 0, 0xF, false, false, 4,
				ATST_GREATER, AFAIL_RGB_ONLY, 2, 4, false, false},
			{"RGB_ONLY with framebuffer fetch", FetchAA1Profile(), false, ATST_GREATER, AFAIL_RGB_ONLY, 0, 0xF, false, false, 2,
				ATST_GREATER, AFAIL_RGB_ONLY, 2, 3, true, false},
			{"RGB_ONLY with depth, accurate", MetalProfile(), true, ATST_GREATER, AFAIL_RGB_ONLY, 0, 0xF, true, true, 2,
				ATST_GREATER, AFAIL_RGB_ONLY, 2, 5, false, true},
			{"ZB_ONLY with colour, overlapping", MetalProfile(), false, ATST_GREATER, AFAIL_ZB_ONLY, 0, 0xF, true, true, 5,
				ATST_GREATER, AFAIL_ZB_ONLY, 2, 0, false, false},
			{"ZB_ONLY with colour, accurate", fetch_primid, true, ATST_GREATER, AFAIL_ZB_ONLY, 0, 0xF, true, true, 2,
				ATST_GREATER, AFAIL_ZB_ONLY, 2, 2, false, true},
			// Failing every pixel with FB_ONLY writes no depth: every pixel writes the frame alike.
			{"never passing, frame only", MetalProfile(), false, ATST_NEVER, AFAIL_FB_ONLY, 0, 0xF, true, false, 0, ATST_ALWAYS,
				AFAIL_FB_ONLY, 0, 0, false, false},
			{"never passing, keep", MetalProfile(), false, ATST_NEVER, AFAIL_KEEP, 0, 0xF, true, false, 6, ATST_NEVER, AFAIL_KEEP,
				0, 0, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetFeatures(c.features);
			ResetConf();
			GSConfig.HWAccurateAlphaTest = c.accurate;
			Batch b;
			// The three corners have different depths, so depth varies over the triangle.
			b.Add(0, 0, 10).Add(64 * 16, 0, 20).Add(0, 64 * 16, 30);
			Load(b, GS_TRIANGLELIST);
			Hw().m_prim_overlap = c.overlap ? GSState::PRIM_OVERLAP_YES : GSState::PRIM_OVERLAP_NO;
			// This is a reference to the cached register, so the checks after the call see what
			// the call wrote into it.
			GIFRegTEST& T = Hw().m_draw_ctx.TEST;
			T.ATE = 1;
			T.ATST = c.atst;
			T.AREF = 0x80;
			T.AFAIL = c.afail;
			T.ZTE = c.depth;
			T.ZTST = c.depth ? ZTST_GEQUAL : ZTST_ALWAYS;
			Hw().m_draw_ctx.FRAME.PSM = c.frame_psm;
			Hw().m_conf.colormask.key = c.colormask;
			// The random test lets EmulateZbuffer fill these fields before the alpha test runs.
			// Here they are set by hand and have to agree with ZTE and ZTST above, as the alpha
			// step works from both.
			Hw().m_conf.depth.zwe = c.depth;
			Hw().m_conf.depth.ztst = T.ZTST;
			GSRendererHW::DATEOptions date;
			Hw().EmulateAlphaTest(date);
			const GSHWDrawConfig& conf = Hw().m_conf;
			EXPECT_EQ(conf.alpha_test_mode, c.want_mode);
			EXPECT_EQ(T.ATST, c.want_atst);
			EXPECT_EQ(T.AFAIL, c.want_afail);
			EXPECT_EQ(T.ATE, c.want_mode == 0 ? 0u : 1u);
			EXPECT_EQ(conf.ps.atst, c.ps_atst);
			EXPECT_EQ(conf.ps.afail, c.ps_afail);
			EXPECT_EQ(conf.require_one_barrier, c.one);
			EXPECT_EQ(conf.require_full_barrier, c.full);
			if (c.want_mode == 0)
			{
				// Without a test left, the record writes depth only where a pixel could pass to write it,
				// and the later steps asking whether depth is written hear the same.
				EXPECT_EQ(conf.depth.zwe != 0, c.depth && c.atst != ATST_NEVER);
				EXPECT_EQ(Hw().IsDepthWritten(), conf.depth.zwe != 0);
			}
			if (c.ps_atst == 2)
			{
				// The reference shares a constant with the fog colour and occupies its fourth
				// component. For GREATER with AREF 0x80 it is just under 129.
				EXPECT_FLOAT_EQ(conf.cb_ps.FogColor_AREF.w, 128.99997f);
			}
			if (c.want_mode == 2 && c.depth && (c.ps_afail == 1 || c.ps_afail == 5))
			{
				// The shader keeps depth for the pixels it writes, so it tests depth itself.
				EXPECT_EQ(conf.ps.ztst, ZTST_GEQUAL);
				EXPECT_EQ(conf.depth.ztst, ZTST_ALWAYS);
			}
		}

		// Without ATE there is no test to do.
		ResetConf();
		GSRendererHW::DATEOptions date;
		Hw().EmulateAlphaTest(date);
		EXPECT_EQ(Hw().m_conf.alpha_test_mode, 0u);

		// Dual-source RGB_ONLY on a device with primitive IDs tracks the destination test by ID.
		SetFeatures(WithPrimitiveID(MinimalProfile()));
		ResetConf();
		GSConfig.HWAccurateAlphaTest = false;
		Batch b;
		b.Add(0, 0).Add(64 * 16, 64 * 16);
		Load(b, GS_SPRITE);
		Hw().m_prim_overlap = GSState::PRIM_OVERLAP_NO;
		Hw().m_draw_ctx.TEST.ATE = 1;
		Hw().m_draw_ctx.TEST.ATST = ATST_GREATER;
		Hw().m_draw_ctx.TEST.AFAIL = AFAIL_RGB_ONLY;
		date = {};
		// The stencil-once method is chosen going in, so the call has to both clear that flag and
		// set the one for primitive IDs.
		date.DATE = true;
		date.DATE_one = true;
		Hw().EmulateAlphaTest(date);
		EXPECT_EQ(Hw().m_conf.alpha_test_mode, 4u);
		EXPECT_TRUE(date.DATE_PRIMID);
		EXPECT_FALSE(date.DATE_one);
	}

	// Turns the chosen flags into the mode the device runs. More than one flag may be set; the
	// first cases show the order: stencil once wins over primitive IDs, and these win over a
	// barrier. A scan mask rules out primitive IDs and moves the draw to the barrier.
	TEST_F(AlphaTest, DestinationAlphaConfigAndItsDepthStencilFallbacks)
	{
		GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget);
		struct Case
		{
			const char* name;
			GSDeviceFeatures features;
			bool barrier, primid, one;
			bool rta;
			u32 datm;
			bool fail_ds, barrier_required, scanmsk;
			DA want;
			// For the barrier mode the value is 5 with DATM 0 and 6 with DATM 1. The datm field of
			// the record is coded separately: DATM plus 2 when the target's alpha is doubled, so
			// DATM 1 on such a target gives 3.
			u32 ps_date;
			bool depth_date, date_one;
			const char* warning;
		};
		const char* no_warning = nullptr;
		const Case cases[] = {
			{"stencil once before everything", MetalProfile(), true, true, true, false, 0, false, false, false, DA::StencilOne, 5,
				true, true, no_warning},
			{"stencil once, no barriers", WithPrimitiveID(MinimalProfile()), false, false, true, false, 1, false, false, false,
				DA::StencilOne, 0, true, true, no_warning},
			{"primitive IDs", MetalProfile(), true, true, false, true, 1, false, false, false, DA::PrimIDTracking, 2, false,
				false, no_warning},
			{"primitive IDs under a scan mask", MetalProfile(), true, true, false, false, 1, false, false, true, DA::Full, 6,
				false, false, no_warning},
			{"barrier", MetalProfile(), true, false, false, false, 0, false, false, false, DA::Full, 5, false, false, no_warning},
			{"stencil", MetalProfile(), false, false, false, false, 1, false, false, false, DA::Stencil, 0, true, false,
				no_warning},
			{"no stencil either", MinimalProfile(), false, false, false, false, 1, false, false, false, DA::Off, 0, false, false,
				no_warning},
			{"stencil without a depth buffer, barrier needed", MetalProfile(), false, false, false, false, 1, true, true, false,
				DA::Full, 6, false, false, "HW: Depth buffer creation failed for Stencil Date. Fallback to Full."},
			{"stencil without a depth buffer, no primitive IDs", MetalProfile(), false, false, false, false, 1, true, false,
				false, DA::Off, 0, false, false, "HW: Depth buffer creation failed for Stencil Date."},
			{"stencil without a depth buffer, primitive IDs", WithPrimitiveID(MetalProfile()), false, false, false, false, 1,
				true, false, false, DA::PrimIDTracking, 2, false, false,
				"HW: Depth buffer creation failed for Stencil Date. Fallback to PrimIDTracking."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetFeatures(c.features);
			ResetConf();
			Hw().m_draw_ctx.TEST.DATE = 1;
			Hw().m_draw_ctx.TEST.DATM = c.datm;
			// The scan mask lives in the active environment, outside what ResetConf clears, so it
			// is written in both directions for each case.
			Hw().m_active_env->SCANMSK.MSK = c.scanmsk ? 2 : 0;
			Hw().m_conf.render_target = rt->m_texture;
			Hw().m_conf.require_one_barrier = c.barrier_required;
			GSRendererHW::DATEOptions date;
			date.DATE = true;
			date.DATE_BARRIER = c.barrier;
			date.DATE_PRIMID = c.primid;
			date.DATE_one = c.one;
			// Receives the depth buffer made for a stencil method. The record holds only a raw
			// pointer to it, so this owner must live as long as the record is used. Its deleter
			// recycles the texture, and a pooled one could stand in for the creation that a
			// failing case wants to see refused, hence the purge.
			std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter> temp_ds;
			// The stencil methods need a depth buffer; the draw has none unless the case gives one.
			g_gs_device->PurgePool();
			// The device retries once after purging its pool: both attempts fail.
			Device().fail_create_surface = c.fail_ds ? 2 : 0;
			const std::string log = CaptureLog([&]() { Hw().EmulateDATEGetConfig(date, c.rta, temp_ds); });
			// Failures that were not used up would otherwise hit the next texture the device
			// creates.
			Device().fail_create_surface = 0;
			const GSHWDrawConfig& conf = Hw().m_conf;
			EXPECT_EQ(conf.destination_alpha, c.want);
			EXPECT_EQ(conf.ps.date, c.ps_date);
			EXPECT_EQ(conf.depth.date, c.depth_date);
			EXPECT_EQ(conf.depth.date_one, c.date_one);
			EXPECT_EQ(static_cast<u32>(conf.datm), c.datm + (c.rta ? 2u : 0u));
			if (c.want == DA::Stencil || c.want == DA::StencilOne)
			{
				// ASSERT ends the test here on null, as the lines below dereference the pointer.
				ASSERT_NE(temp_ds, nullptr);
				EXPECT_EQ(conf.depth_stencil, temp_ds.get());
				EXPECT_TRUE(temp_ds->IsDepthStencil());
				EXPECT_TRUE(temp_ds->GetSize() == rt->m_texture->GetSize());
			}
			else
			{
				EXPECT_EQ(temp_ds, nullptr);
			}
			if (c.warning)
			{
				EXPECT_NE(log.find(c.warning), std::string::npos) << log;
			}
			else
			{
				EXPECT_EQ(log.find("Depth buffer creation failed"), std::string::npos) << log;
			}
			// Off comes about in two ways. When the depth buffer could not be made, DATE is
			// cleared as well; on a device without a stencil the mode is off but the flag stays
			// set.
			EXPECT_EQ(date.DATE, c.want != DA::Off || c.features.has_stencil == 0);
		}

		// A draw that already has a depth buffer stencils in it.
		SetFeatures(MetalProfile());
		ResetConf();
		GSTextureCache::Target* ds = MakeTarget(GSTextureCache::DepthTarget, 0x30);
		Hw().m_draw_ctx.TEST.DATE = 1;
		Hw().m_conf.render_target = rt->m_texture;
		// With a depth buffer already in the record, no temporary one is made and the pointer has
		// to come out unchanged.
		Hw().m_conf.depth_stencil = ds->m_texture;
		GSRendererHW::DATEOptions date;
		date.DATE = true;
		std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter> temp_ds;
		Hw().EmulateDATEGetConfig(date, false, temp_ds);
		EXPECT_EQ(Hw().m_conf.destination_alpha, DA::Stencil);
		EXPECT_EQ(temp_ds, nullptr);
		EXPECT_EQ(Hw().m_conf.depth_stencil, ds->m_texture);

		// Without a destination alpha test the mode is off; a barrier-needing draw that writes no
		// alpha tests in the shader.
		ResetConf();
		date = {};
		Hw().EmulateDATEGetConfig(date, false, temp_ds);
		EXPECT_EQ(Hw().m_conf.destination_alpha, DA::Off);
		ResetConf();
		date = {};
		date.DATE = true;
		// No method flag is set, so the choice of Full comes from the barrier the draw needs
		// anyway. The shader value is 5 because the reset left DATM at 0.
		Hw().m_conf.colormask.wa = 0;
		Hw().m_conf.require_full_barrier = true;
		Hw().m_conf.render_target = rt->m_texture;
		Hw().EmulateDATEGetConfig(date, false, temp_ds);
		EXPECT_EQ(Hw().m_conf.destination_alpha, DA::Full);
		EXPECT_EQ(Hw().m_conf.ps.date, 5u);
	}

	// EmulateAlphaTestSecondPass takes the mode chosen earlier and splits the writes. The main
	// record keeps one share, and a copy of its state with other masks and another test gets the
	// rest, or is left disabled when nothing remains to write.
	TEST_F(AlphaTest, SecondPassWritesWhatTheMainPassCannot)
	{
		struct Case
		{
			const char* name;
			u32 mode;
			u32 atst, afail;
			u8 colormask;
			bool zwe;
			bool blend;
			// afterwards
			u8 main_cm;
			bool main_zwe;
			bool enable;
			u8 second_cm;
			bool second_zwe;
			u32 second_atst;
			u32 want_mode;
		};
		// In mode 3 the second pass repeats the test for passing pixels, 2, to add their depth. In
		// mode 5 it takes the inverse, 1, so no pixel is drawn by both. RGB_ONLY shows the split:
		// the main pass writes 0xF and depth, the second 0x7 without depth. With nothing at all to
		// write, mode 6 becomes 7.
		const Case cases[] = {
			// FB_ONLY in two passes: colour from every pixel, then depth where the test passes.
			{"frame then depth", 3, ATST_GREATER, AFAIL_FB_ONLY, 0xF, true, false, 0xF, false, true, 0x0, true, 2, 3},
			{"frame only, no depth to write", 3, ATST_GREATER, AFAIL_FB_ONLY, 0xF, false, false, 0xF, false, false, 0x0, false, 0,
				3},
			{"RGB with dual-source alpha", 4, ATST_GREATER, AFAIL_RGB_ONLY, 0xF, true, false, 0xF, false, true, 0x0, true, 2, 4},
			// A depth-only fail: the main pass keeps its colour and depth; failing pixels write depth.
			{"ZB_ONLY", 5, ATST_GREATER, AFAIL_ZB_ONLY, 0xF, true, false, 0xF, true, true, 0x0, true, 1, 5},
			{"RGB_ONLY", 5, ATST_GREATER, AFAIL_RGB_ONLY, 0xF, true, false, 0xF, true, true, 0x7, false, 1, 5},
			{"FB_ONLY", 5, ATST_GREATER, AFAIL_FB_ONLY, 0xF, true, false, 0xF, true, true, 0xF, false, 1, 5},
			// Nothing passes: the failing pixels' writes are all that is drawn, in the main pass.
			{"never passing, frame only", 6, ATST_NEVER, AFAIL_FB_ONLY, 0xF, true, false, 0xF, false, false, 0xF, false, 0, 6},
			{"never passing, keep", 6, ATST_NEVER, AFAIL_KEEP, 0xF, true, false, 0x0, false, false, 0x0, false, 0, 7},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ResetConf();
			GIFRegTEST& T = Hw().m_draw_ctx.TEST;
			T.ATE = 1;
			T.ATST = c.atst;
			T.AFAIL = c.afail;
			T.AREF = 0x80;
			Hw().m_conf.alpha_test_mode = c.mode;
			Hw().m_conf.colormask.key = c.colormask;
			Hw().m_conf.depth.zwe = c.zwe;
			Hw().m_conf.depth.ztst = ZTST_GEQUAL;
			// Mode 4 is paired with shader value 4, as EmulateAlphaTest leaves it.
			Hw().m_conf.ps.afail = c.mode == 4 ? 4 : 0;
			Hw().EmulateAlphaTestSecondPass();
			const GSHWDrawConfig& conf = Hw().m_conf;
			const GSHWDrawConfig::AlphaSecondPass& sp = conf.alpha_second_pass;
			EXPECT_EQ(conf.alpha_test_mode, c.want_mode);
			EXPECT_EQ(conf.colormask.wrgba(), c.main_cm);
			EXPECT_EQ(conf.depth.zwe, c.main_zwe);
			EXPECT_EQ(sp.enable, c.enable);
			// The fields of a disabled second pass are not checked, so the table's zeros for them
			// carry no meaning.
			if (sp.enable)
			{
				EXPECT_EQ(sp.colormask.wrgba(), c.second_cm);
				EXPECT_EQ(sp.depth.zwe, c.second_zwe);
				EXPECT_EQ(sp.ps.atst, c.second_atst);
				// What the second pass's failing pixels would write is the other pass's work.
				EXPECT_EQ(sp.ps.afail, AFAIL_KEEP);
				EXPECT_EQ(sp.ps.no_color, c.second_cm == 0 ? 1u : 0u);
			}
			if (c.mode == 4)
			{
				// Alpha is blended in by the test's outcome through the second output.
				EXPECT_EQ(conf.blend.enable, 1u);
				EXPECT_EQ(conf.blend.src_factor, 14u);
				EXPECT_EQ(conf.blend.dst_factor, 15u);
				EXPECT_EQ(conf.blend.src_factor_alpha, 10u);
				EXPECT_EQ(conf.blend.dst_factor_alpha, 11u);
			}
		}

		// The second pass inherits barriers only when it reads the targets, and loses the shader
		// depth of a pass without depth write.
		ResetConf();
		Hw().m_draw_ctx.TEST.ATE = 1;
		Hw().m_draw_ctx.TEST.ATST = ATST_GREATER;
		Hw().m_draw_ctx.TEST.AFAIL = AFAIL_FB_ONLY;
		Hw().m_conf.alpha_test_mode = 5;
		Hw().m_conf.colormask.key = 0xF;
		Hw().m_conf.depth.zwe = 1;
		Hw().m_conf.ps.aa1 = 3;
		// The frame mask makes the shader combine its output with the target's old bits, so the
		// second pass, which writes colour here, still needs the barrier.
		Hw().m_conf.ps.fbmask = 1;
		Hw().m_conf.require_full_barrier = true;
		Hw().EmulateAlphaTestSecondPass();
		EXPECT_TRUE(Hw().m_conf.alpha_second_pass.require_full_barrier);
		EXPECT_EQ(Hw().m_conf.alpha_second_pass.ps.aa1, 2u);
		EXPECT_EQ(Hw().m_conf.ps.aa1, 3u);
		ResetConf();
		Hw().m_draw_ctx.TEST.ATE = 1;
		Hw().m_draw_ctx.TEST.ATST = ATST_GREATER;
		// Failing pixels write only depth now and the reset cleared the frame mask. The second
		// pass has no reason to read the colour target and must not inherit the barrier.
		Hw().m_draw_ctx.TEST.AFAIL = AFAIL_ZB_ONLY;
		Hw().m_conf.alpha_test_mode = 5;
		Hw().m_conf.colormask.key = 0xF;
		Hw().m_conf.depth.zwe = 1;
		Hw().m_conf.require_full_barrier = true;
		Hw().EmulateAlphaTestSecondPass();
		EXPECT_FALSE(Hw().m_conf.alpha_second_pass.require_full_barrier);
	}

	TEST_F(AlphaTest, SecondPassThroughOrderedDepthViews)
	{
		// With a read-write ordered depth view the shader writes depth and the depth unit writes none:
		// the passes split the view's writes as they split the depth unit's.
		constexpr u32 RW = 1, RO = 2;
		struct Case
		{
			const char* name;
			u32 mode;
			u32 atst, afail;
			u32 want_mode;
			u32 main_rov; // main pass view afterwards (the replacing pass for a never-passing test)
			bool enable;
			u32 second_rov;
			u8 main_cm;
		};
		// The depth unit's write flag stays 0 in all these cases; who writes depth shows only in
		// the view. For "frame then depth" the main pass gets a read-only view and the second the
		// writable one. For a frame-only fail it is the other way round.
		const Case cases[] = {
			{"frame then depth", 3, ATST_GREATER, AFAIL_FB_ONLY, 3, RO, true, RW, 0xF},
			{"depth-only fail", 5, ATST_GREATER, AFAIL_ZB_ONLY, 5, RW, true, RW, 0xF},
			{"frame-only fail", 5, ATST_GREATER, AFAIL_FB_ONLY, 5, RW, true, RO, 0xF},
			// Nothing passes and failing pixels write depth: the depth-only pass is what is drawn.
			{"never passing, depth only", 6, ATST_NEVER, AFAIL_ZB_ONLY, 6, RW, false, 0, 0x0},
			{"never passing, frame only", 6, ATST_NEVER, AFAIL_FB_ONLY, 6, RO, false, 0, 0xF},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ResetConf();
			GIFRegTEST& T = Hw().m_draw_ctx.TEST;
			T.ATE = 1;
			T.ATST = c.atst;
			T.AFAIL = c.afail;
			T.AREF = 0x80;
			T.ZTE = 1;
			T.ZTST = ZTST_GEQUAL;
			Hw().m_conf.alpha_test_mode = c.mode;
			Hw().m_conf.colormask.key = 0xF;
			// The shader tests depth itself through the view, so the depth unit is set to let all
			// pixels through while TEST keeps the real comparison.
			Hw().m_conf.depth.ztst = ZTST_ALWAYS;
			Hw().m_conf.ps.rov_depth = RW;
			Hw().EmulateAlphaTestSecondPass();
			const GSHWDrawConfig& conf = Hw().m_conf;
			EXPECT_EQ(conf.alpha_test_mode, c.want_mode);
			EXPECT_EQ(conf.ps.rov_depth, c.main_rov);
			EXPECT_EQ(conf.colormask.wrgba(), c.main_cm);
			EXPECT_EQ(conf.depth.zwe, 0u);
			EXPECT_EQ(conf.alpha_second_pass.enable, c.enable);
			if (c.enable)
			{
				EXPECT_EQ(conf.alpha_second_pass.ps.rov_depth, c.second_rov);
			}
		}

		// Through an ordered colour view the colour mask does not hold back a channel: the RGB-only
		// pass that replaces a never-passing main pass masks alpha in the shader.
		ResetConf();
		GIFRegTEST& T = Hw().m_draw_ctx.TEST;
		T.ATE = 1;
		T.ATST = ATST_NEVER;
		T.AFAIL = AFAIL_RGB_ONLY;
		Hw().m_conf.alpha_test_mode = 6;
		Hw().m_conf.colormask.key = 0xF;
		Hw().m_conf.ps.rov_color = 1;
		// A mask already present on red has to survive. The call adds 255 on alpha, which keeps
		// all its old bits, and leaves green at 0.
		Hw().m_conf.cb_ps.FbMask = GSVector4i(0x0F, 0, 0, 0);
		Hw().m_conf.ps.fbmask = 1;
		Hw().EmulateAlphaTestSecondPass();
		const GSHWDrawConfig& conf = Hw().m_conf;
		EXPECT_EQ(conf.alpha_test_mode, 6u);
		EXPECT_EQ(conf.colormask.wrgba(), 0x7);
		EXPECT_EQ(conf.ps.fbmask, 1u);
		EXPECT_EQ(conf.cb_ps.FbMask.x, 0x0F);
		EXPECT_EQ(conf.cb_ps.FbMask.y, 0);
		EXPECT_EQ(conf.cb_ps.FbMask.w, 255);
	}

	// Runs 4 profiles x 6 blending levels x 400 draws, 9600 in all, and checks that an enabled
	// second pass always writes something and that mode 7 is used exactly when neither pass does.
	TEST_F(AlphaTest, RandomDrawsNeverLeaveASecondPassWithoutWrites)
	{
		// The fixed seed gives the same sequence on each run, so a failing draw named in the trace
		// can be found again. Adding or removing a call to rng below shifts all the draws after
		// it.
		std::mt19937 rng(1234);
		GSTextureCache::Target* ds = MakeTarget(GSTextureCache::DepthTarget, 0x30);
		const u8 levels[] = {0, 1, 2, 3, 4, 5};
		int sevens = 0, second_passes = 0;
		for (const Profile& p : kProfiles)
		{
			SetFeatures(p.features);
			for (u8 level : levels)
			{
				GSConfig.accurate_blending_unit = level;
				for (int i = 0; i < 400; i++)
				{
					SCOPED_TRACE(testing::Message() << p.name << " level " << int(level) << " draw " << i);
					ResetConf();
					GSConfig.HWAccurateAlphaTest = rng() & 1;
					Batch b;
					b.Add(0, 0, rng() & 0xFF).Add(64 * 16, 0, rng() & 0xFF).Add(0, 64 * 16, rng() & 0xFF);
					Load(b, GS_TRIANGLELIST);
					Hw().m_prim_overlap = (rng() & 1) ? GSState::PRIM_OVERLAP_YES : GSState::PRIM_OVERLAP_NO;
					GIFRegTEST& T = Hw().m_draw_ctx.TEST;
					T.ATE = 1;
					T.ATST = rng() & 7;
					T.AREF = rng() & 0xFF;
					T.AFAIL = rng() & 3;
					T.ZTE = rng() & 1;
					T.ZTST = rng() & 3;
					Hw().m_draw_ctx.ZBUF.ZMSK = rng() & 1;
					Hw().m_draw_ctx.FRAME.PSM = (rng() & 1) ? 0x02 : 0x00;
					Hw().m_conf.colormask.key = rng() & 0xF;
					Hw().m_conf.ps.aa1 = (rng() & 3) == 0 ? 3 : 0;
					Hw().m_conf.require_one_barrier = rng() & 1;
					Hw().m_conf.require_full_barrier = (rng() & 3) == 0;
					// Keeps to 0, 1 and 2: source alpha, destination alpha and the fixed value.
					ctx.ALPHA.C = rng() % 3;
					const bool has_ds = rng() & 1;
					// The order of these steps matters. The depth state has to be in the record
					// before the alpha test picks a mode from it, and the second pass works from
					// that mode. Half of the draws have no depth target.
					Hw().EmulateZbuffer(has_ds ? ds : nullptr);
					GSRendererHW::DATEOptions date;
					date.DATE = rng() & 1;
					Hw().EmulateAlphaTest(date);
					Hw().EmulateAlphaTestSecondPass();
					const GSHWDrawConfig& conf = Hw().m_conf;
					const GSHWDrawConfig::AlphaSecondPass& sp = conf.alpha_second_pass;
					const bool main_writes = conf.colormask.wrgba() != 0 || conf.depth.zwe;
					const bool second_writes = sp.enable && (sp.colormask.wrgba() != 0 || sp.depth.zwe);
					if (sp.enable)
					{
						second_passes++;
						EXPECT_TRUE(second_writes);
					}
					// Modes 0 to 2 are finished in a single pass and are left out of this check.
					// From 3 upwards the writes are shared out between passes, and a draw left
					// with none must be marked as 7.
					if (conf.alpha_test_mode >= 3)
					{
						EXPECT_EQ(conf.alpha_test_mode == 7, !main_writes && !second_writes);
					}
					// Adds 1 for each draw that ends in mode 7, so the check after the loops can
					// show that this outcome did occur.
					sevens += conf.alpha_test_mode == 7;
				}
			}
		}
		// The sweep reaches both outcomes it checks.
		EXPECT_GT(sevens, 0);
		EXPECT_GT(second_passes, 0);
	}
} // namespace
