// The per-draw steps that turn depth, dithering, AA1, frame masks and texture shuffles into fields of
// the draw record, and the final choice of barriers, under the device profiles of the vertex tests.
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
	// Values of the GS depth-test field TEST.ZTST. The two left out are 0 (NEVER), which the last
	// test passes as a literal, and 3 (GREATER).
	constexpr u32 ZTST_ALWAYS = 1, ZTST_GEQUAL = 2;

	// Each test puts registers, vertices and device features in place by hand, calls one step of
	// the renderer directly and reads the result from m_conf. Nothing is drawn, so state an
	// earlier step would have produced, such as the overlap flag or the depth state, has to be
	// assigned before the call.
	class EmulateTest : public HWVertexFixture
	{
	protected:
		// The base fixture goes first because Hw() and SetFeatures come from it. Zeroing m_conf
		// makes a field that a step leaves alone read as 0, which many of the expectations depend
		// on.
		void SetUp() override
		{
			HWVertexFixture::SetUp();
			SetFeatures(MetalProfile());
			std::memset(static_cast<void*>(&Hw().m_conf), 0, sizeof(GSHWDrawConfig));
		}
		// The target is 64 x 64 at scale 1, and TBW counts units of 64 pixels, so 1 matches that
		// width. A failure is reported with EXPECT_NE because gtest's ASSERT macros cannot be used
		// in a function that returns a value.
		GSTextureCache::Target* MakeTarget(int type, u32 psm = 0)
		{
			GIFRegTEX0 t = {};
			t.TBW = 1;
			t.PSM = psm;
			GSTextureCache::Target* rt = GSTextureCache::Target::Create(t, 64, 64, 1.0f, type, false);
			EXPECT_NE(rt, nullptr);
			return rt;
		}
		// The configuration outlives a loop iteration, so table-driven tests call this at the top
		// of each row; otherwise a barrier or mask set by one row could satisfy or spoil the next.
		void ResetConf() { std::memset(static_cast<void*>(&Hw().m_conf), 0, sizeof(GSHWDrawConfig)); }
	};

	TEST_F(EmulateTest, DepthTestWriteFloorAndClampByFormat)
	{
		GSTextureCache::Target* ds = MakeTarget(GSTextureCache::DepthTarget, 0x32);
		struct Case
		{
			const char* name;
			u32 prim_type;
			// Depth of the first vertex, then the depth shared by the remaining ones. The larger
			// of the two decides whether the draw passes the format's maximum.
			u32 z0, z1;
			u32 zpsm;
			bool zmsk, aa1, has_ds;
			u32 want_ztst;
			bool want_zwe;
			// Limit applied in the vertex shader; 0xFFFFFFFF means no limit there. A sprite has
			// one depth over its whole area, so limiting its vertices is enough, while a
			// triangle's depth is interpolated and is limited per pixel through zclamp instead.
			u32 want_max_depth;
			bool want_zclamp;
			bool want_zfloor;
		};
		// 0x10000 is one past the 16-bit maximum 0xFFFF, so the unmasked triangle row needs the
		// clamp; 0xFFFFFF is exactly the 24-bit maximum, so that row does not. The masked and AA1
		// rows also exceed 16 bits but write no depth, and expect neither clamp nor floor. Without
		// a depth target the floor flag is still expected, though the test becomes ALWAYS and
		// writes go off.
		const Case cases[] = {
			{"16-bit depth, sprites past the maximum", GS_SPRITE, 0x10000, 0x10000, 0x32, false, false, true, ZTST_GEQUAL, true,
				0xFFFF, false, false},
			{"16-bit depth, triangles past the maximum", GS_TRIANGLELIST, 0x100, 0x10000, 0x32, false, false, true, ZTST_GEQUAL,
				true, 0xFFFFFFFF, true, true},
			{"24-bit depth within range", GS_TRIANGLELIST, 0x100, 0xFFFFFF, 0x31, false, false, true, ZTST_GEQUAL, true,
				0xFFFFFFFF, false, true},
			{"depth masked", GS_TRIANGLELIST, 0x100, 0x10000, 0x32, true, false, true, ZTST_GEQUAL, false, 0xFFFFFFFF, false,
				false},
			{"AA1 lines", GS_LINELIST, 0x100, 0x10000, 0x32, false, true, true, ZTST_GEQUAL, false, 0xFFFFFFFF, false, false},
			{"no depth target", GS_TRIANGLELIST, 0x100, 0x10000, 0x32, false, false, false, ZTST_ALWAYS, false, 0xFFFFFFFF, false,
				true},
		};
		for (const GSDeviceFeatures& f : {MetalProfile(), FetchAA1Profile(), MinimalProfile()})
		{
			SetFeatures(f);
			for (const Case& c : cases)
			{
				SCOPED_TRACE(c.name);
				ResetConf();
				prim.AA1 = c.aa1;
				Batch b;
				b.Add(0, 0, c.z0).Add(160, 0, c.z1).Add(0, 160, c.z1);
				// Sprites and lines take two vertices, so the third and its index are dropped. The
				// comma keeps both removals under the one condition; vertices and indices must
				// shrink together.
				if (c.prim_type != GS_TRIANGLELIST)
					b.v.pop_back(), b.idx.pop_back();
				Load(b, c.prim_type);
				Hw().m_draw_ctx.TEST = {};
				Hw().m_draw_ctx.TEST.ZTE = 1;
				// GEQUAL is requested in every row, so the ALWAYS expected without a depth target
				// can only come from EmulateZbuffer itself.
				Hw().m_draw_ctx.TEST.ZTST = ZTST_GEQUAL;
				Hw().m_draw_ctx.ZBUF = {};
				Hw().m_draw_ctx.ZBUF.PSM = c.zpsm;
				Hw().m_draw_ctx.ZBUF.ZMSK = c.zmsk;
				Hw().EmulateZbuffer(c.has_ds ? ds : nullptr);
				const GSHWDrawConfig& conf = Hw().m_conf;
				EXPECT_EQ(conf.depth.ztst, c.want_ztst);
				EXPECT_EQ(conf.depth.zwe, c.want_zwe);
				EXPECT_EQ(conf.cb_vs.max_depth, c.want_max_depth);
				EXPECT_EQ(conf.ps.zclamp, c.want_zclamp);
				EXPECT_EQ(conf.ps.zfloor, c.want_zfloor);
				// The shader's limit is the integer maximum scaled by 2^-32: 65535 / 4294967296,
				// about 0.0000153. A float holds that product exactly, so comparing for equality
				// is sound.
				EXPECT_EQ(conf.cb_ps.TA_MaxDepth_Af.z, c.want_zclamp ? static_cast<float>(0xFFFF * 0x1p-32) : 0.0f);
				// For AA1 lines the step also sets ZMSK in the draw's own copy of the register, so
				// code that later consults the register agrees with the cleared conf.depth.zwe.
				if (c.aa1 && c.has_ds)
				{
					EXPECT_EQ(Hw().m_draw_ctx.ZBUF.ZMSK, 1u);
				}
			}
		}
	}

	TEST_F(EmulateTest, DitherModesAndTheSignedMatrix)
	{
		// DM00 = 4 (-4), DM01 = 3, DM10 = 7 (-1), DM33 = 1.
		const u64 dimx = 4ull | (3ull << 4) | (7ull << 16) | (1ull << 60);
		// Entries lie four bits apart, row by row: DM10 is the fifth and starts at bit 16, DM33 is
		// the sixteenth and starts at bit 60. Each value is three bits in two's complement, so 7
		// reads as 7 - 8 = -1.
		std::memcpy(&Hw().m_active_env->DIMX, &dimx, sizeof(dimx));
		struct Case
		{
			const char* name;
			u8 mode;
			u32 requested;
			u32 second_pass;
			u32 want_ps;
			u32 want_pass;
			// Whether the step is expected to load the matrix into the constants. This does not
			// follow from the shader mode: a request with dithering off still loads it, while
			// forced 32-bit without a request sets mode 3 and leaves it alone.
			bool matrix;
		};
		// A requested dither takes the configured mode as its shader value, so mode 2 turns
		// ps.dither from 1 into 2. Without a request only mode 3 reaches the shader. A second-pass
		// flag of 1 stays 1 in either mode, but with no second pass mode 3 writes 3 into that
		// field.
		const Case cases[] = {
			{"requested, standard", 1, 1, 0, 1, 0, true},
			{"requested, scaled", 2, 1, 0, 2, 0, true},
			{"requested, off", 0, 1, 0, 0, 0, true},
			{"not requested, forced 32-bit", 3, 0, 0, 3, 3, false},
			{"not requested", 2, 0, 0, 0, 0, false},
			{"second pass, forced 32-bit", 3, 0, 1, 3, 1, true},
			{"second pass", 2, 0, 1, 0, 1, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ResetConf();
			GSConfig.dithering_ps2 = c.mode;
			Hw().m_conf.ps.dither = c.requested;
			Hw().m_conf.blend_multi_pass.dither = c.second_pass;
			Hw().EmulateDither();
			const GSHWDrawConfig& conf = Hw().m_conf;
			EXPECT_EQ(conf.ps.dither, c.want_ps);
			EXPECT_EQ(conf.blend_multi_pass.dither, c.want_pass);
			if (c.matrix)
			{
				EXPECT_EQ(conf.cb_ps.DitherMatrix[0].x, -4.0f);
				EXPECT_EQ(conf.cb_ps.DitherMatrix[0].y, 3.0f);
				EXPECT_EQ(conf.cb_ps.DitherMatrix[1].x, -1.0f);
				EXPECT_EQ(conf.cb_ps.DitherMatrix[3].w, 1.0f);
				EXPECT_EQ(conf.cb_ps.DitherMatrix[2].z, 0.0f);
			}
			else
			{
				// DM00 would give -4 here, so 0 shows the matrix was never written after the
				// reset.
				EXPECT_EQ(conf.cb_ps.DitherMatrix[0].x, 0.0f);
			}
		}
	}

	TEST_F(EmulateTest, AA1MovesDepthIntoTheShaderWhereCoverageIsSupported)
	{
		struct Case
		{
			const char* profile;
			GSDeviceFeatures features;
			u32 prim_type;
			bool zmsk;
			// Expected ps.aa1: 1 for lines, 2 for triangles whose depth is masked, 3 for triangles
			// that write depth, and 0 where the device profile does not support coverage. Only 3
			// asks for a full barrier in these rows.
			u32 want_aa1;
			bool one, full;
		};
		const Case cases[] = {
			{"fetch+aa1", FetchAA1Profile(), GS_TRIANGLELIST, false, 3, false, true},
			{"fetch+aa1", FetchAA1Profile(), GS_TRIANGLELIST, true, 2, false, false},
			{"fetch+aa1", FetchAA1Profile(), GS_LINELIST, false, 1, false, false},
			{"metal", MetalProfile(), GS_TRIANGLELIST, false, 0, false, false},
			{"minimal", MinimalProfile(), GS_TRIANGLELIST, false, 0, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.profile << " type " << c.prim_type << " zmsk " << c.zmsk);
			SetFeatures(c.features);
			ResetConf();
			prim.AA1 = 1;
			prim.ABE = 1;
			ctx.FRAME = {};
			Batch b;
			b.Add(0, 0, 5).Add(160, 0, 5).Add(0, 160, 5);
			if (c.prim_type == GS_LINELIST)
				b.v.pop_back(), b.idx.pop_back();
			Load(b, c.prim_type);
			Hw().m_prim_overlap = GSState::PRIM_OVERLAP_YES;
			Hw().m_draw_ctx.TEST = {};
			Hw().m_draw_ctx.TEST.ZTE = 1;
			Hw().m_draw_ctx.TEST.ZTST = ZTST_GEQUAL;
			Hw().m_draw_ctx.ZBUF = {};
			Hw().m_draw_ctx.ZBUF.ZMSK = c.zmsk;
			// These two fields stand as the depth step would leave them, with a live GEQUAL test
			// and writes on, so that the checks below can see EmulateAA1 move or cancel them.
			Hw().m_conf.depth.ztst = ZTST_GEQUAL;
			Hw().m_conf.depth.zwe = 1;
			Hw().EmulateAA1();
			const GSHWDrawConfig& conf = Hw().m_conf;
			EXPECT_EQ(conf.ps.aa1, c.want_aa1);
			EXPECT_EQ(conf.require_one_barrier, c.one);
			EXPECT_EQ(conf.require_full_barrier, c.full);
			// Blending is switched on together with AA1. The rows with no AA1 expect 0 even though
			// prim.ABE is set, so this step does not pass the guest's blend bit through on its
			// own.
			EXPECT_EQ(conf.ps.abe, c.want_aa1 != 0 ? 1u : 0u);
			// In mode 3 the shader takes over the GEQUAL comparison and the fixed-function test is
			// opened to ALWAYS, so the decision about a pixel is made in the shader alone.
			if (c.want_aa1 == 3)
			{
				EXPECT_EQ(conf.ps.ztst, ZTST_GEQUAL);
				EXPECT_EQ(conf.depth.ztst, ZTST_ALWAYS);
			}
			if (c.want_aa1 == 1)
			{
				EXPECT_EQ(conf.depth.zwe, 0);
				EXPECT_EQ(Hw().m_draw_ctx.ZBUF.ZMSK, 1u);
			}
		}
	}

	TEST_F(EmulateTest, FrameMasksBecomeChannelWritesOrTheShaderMask)
	{
		struct Case
		{
			const char* name;
			GSDeviceFeatures features;
			// A set bit in FBMSK protects that bit of the frame. A mask covering a whole channel
			// can become a channel write enable; one covering part of a channel, such as 0x0F of
			// red, needs the shader to merge in the old value.
			u32 psm, fbmsk;
			u8 accuracy;
			bool abe;
			// One bit per channel with red lowest: masking blue clears bit 2, 0xF - 0x4 = 0xB, and
			// a frame without alpha leaves 0x7. Partly masked channels stay enabled, since some of
			// their bits are still written.
			u8 colormask;
			bool fbmask, one, full;
		};
		// The same partial red mask costs differently by row: one barrier unblended, a full
		// barrier when blended with texture barriers, one again when the device has none, and
		// nothing at minimum accuracy, where it is ignored. In the 16-bit row 0x07 covers just the
		// three low bits that a five-bit channel drops, so there is nothing left to mask.
		const Case cases[] = {
			{"blue masked", MetalProfile(), 0, 0x00FF0000, 1, false, 0xB, false, false, false},
			{"partial red mask", MetalProfile(), 0, 0x0000000F, 1, false, 0xF, true, true, false},
			{"partial red mask at minimum", MetalProfile(), 0, 0x0000000F, 0, false, 0xF, false, false, false},
			{"partial red mask, blended", MetalProfile(), 0, 0x0000000F, 1, true, 0xF, true, false, true},
			{"partial red mask, blended, no barriers", MinimalProfile(), 0, 0x0000000F, 1, true, 0xF, true, true, false},
			{"partial alpha mask, blended", FetchAA1Profile(), 0, 0x0F000000, 1, true, 0xF, true, true, false},
			{"24-bit frame never writes alpha", MetalProfile(), 1, 0, 1, false, 0x7, false, false, false},
			{"16-bit frame with the dropped bits masked", MetalProfile(), 2, 0x00070707, 1, false, 0xF, false, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetFeatures(c.features);
			ResetConf();
			GSConfig.accurate_blending_unit = c.accuracy;
			prim.ABE = c.abe;
			Batch b;
			b.Add(0, 0).Add(160, 160);
			Load(b, GS_SPRITE);
			Hw().m_draw_ctx.FRAME = {};
			Hw().m_draw_ctx.FRAME.PSM = c.psm;
			Hw().m_draw_ctx.FRAME.FBMSK = c.fbmsk;
			Hw().EmulateTextureShuffleAndFbmask(nullptr, nullptr);
			const GSHWDrawConfig& conf = Hw().m_conf;
			EXPECT_EQ(conf.colormask.wrgba(), c.colormask);
			EXPECT_EQ(conf.ps.fbmask, c.fbmask);
			EXPECT_EQ(conf.require_one_barrier, c.one);
			EXPECT_EQ(conf.require_full_barrier, c.full);
			EXPECT_EQ(conf.ps.dst_fmt, GSLocalMemory::m_psm[c.psm].colorClass & 3u);
			// The masks tested are 0x0F in red or 0x0F in alpha (0x0F000000 >> 24). Joining both
			// components lets one check serve either row, because the channel not masked
			// contributes 0.
			if (c.fbmask)
			{
				EXPECT_EQ(conf.cb_ps.FbMask.x | conf.cb_ps.FbMask.w, 0x0F);
			}
		}
	}

	TEST_F(EmulateTest, ShuffleWritesTheRoutedChannelsAndItsPartialMask)
	{
		GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget);
		// The target is new and nothing was drawn into it, so its valid area is stated by hand.
		rt->m_valid_rect = GSVector4i(0, 0, 64, 64);
		ctx.pixel_scissor = GSVector4i(0, 0, 64, 64);
		struct Case
		{
			const char* name;
			u8 accuracy;
			u32 fbmsk;
			bool fbmask, one;
			u8 colormask;
		};
		// Red from blue and green from alpha (0x00A); FBMSK 0x78 is a red mask of 0x0F in 16-bit form.
		const Case cases[] = {
			{"red mask 0x0F at basic", 1, 0x78, true, true, 0x3},
			{"red mask 0x0F at minimum", 0, 0x78, false, false, 0x3},
			{"no mask", 1, 0, false, false, 0x3},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ResetConf();
			GSConfig.accurate_blending_unit = c.accuracy;
			prim.TME = 1;
			prim.FST = 1;
			Batch b;
			// Positions and texel coordinates are in sixteenths. The strip covers columns 0 to 8
			// and reads columns 8 to 16: in the 16-bit view of a 32-bit page, the second eight
			// columns hold the high halves, blue and alpha, of the pixels whose low halves are in
			// the first eight.
			b.Add(0, 0).Uv(8 * 16, 0).Add(8 * 16, 32 * 16).Uv(16 * 16, 32 * 16);
			Load(b, GS_SPRITE);
			Hw().m_draw_ctx = {};
			Hw().m_draw_ctx.FRAME.PSM = 2;
			Hw().m_draw_ctx.FRAME.FBW = 1;
			Hw().m_draw_ctx.FRAME.FBMSK = c.fbmsk;
			Hw().m_draw_ctx.TEX0.PSM = 2;
			Hw().m_draw_ctx.TEX0.TBP0 = 0x1000;
			// Region repeat across and region clamp down are set on purpose: their bounds describe
			// the 16-bit view, and the step is expected to turn them into plain repeat (0) and
			// plain clamp (1).
			Hw().m_draw_ctx.CLAMP.WMS = 3;
			Hw().m_draw_ctx.CLAMP.WMT = 2;
			Hw().m_texture_shuffle = {2, 0x00A, false};
			Hw().m_split_texture_shuffle_pages = 3;
			Hw().EmulateTextureShuffleAndFbmask(rt, nullptr);
			const GSHWDrawConfig& conf = Hw().m_conf;
			EXPECT_EQ(conf.colormask.wrgba(), c.colormask);
			EXPECT_EQ(conf.ps.fbmask, c.fbmask);
			EXPECT_EQ(conf.require_one_barrier, c.one);
			// FBMSK 0x78 loses its three low bits, 0x78 >> 3 = 0x0F, and becomes the red mask.
			// Green is fully written (0), and blue, which this shuffle does not write, is fully
			// protected (255).
			if (c.fbmask)
			{
				EXPECT_EQ(conf.cb_ps.FbMask.x, 0x0F);
				EXPECT_EQ(conf.cb_ps.FbMask.y, 0);
				EXPECT_EQ(conf.cb_ps.FbMask.z, 255);
			}
			EXPECT_EQ(conf.ps.shuffle, 1u);
			// The written pair, red and green, carries 2 and the pair read from, blue and alpha,
			// carries 1; shuffle_across marks that data crosses between the pairs. The destination
			// format below is 0 because the draw now works on whole 32-bit pixels although FRAME
			// names a 16-bit format.
			EXPECT_EQ(conf.ps.process_rg, 2u);
			EXPECT_EQ(conf.ps.process_ba, 1u);
			EXPECT_EQ(conf.ps.shuffle_across, 1u);
			EXPECT_EQ(conf.ps.shuffle_same, 0u);
			EXPECT_EQ(conf.ps.dst_fmt, 0u);
			EXPECT_EQ(Hw().m_draw_ctx.CLAMP.WMS, 0u);
			EXPECT_EQ(Hw().m_draw_ctx.CLAMP.WMT, 1u);
			EXPECT_EQ(Hw().m_split_texture_shuffle_pages, 0u);
			// One 32-bit draw over the strip, which does not cover the target.
			EXPECT_EQ(Hw().m_active_vertices->tail, 2u);
			EXPECT_EQ(Hw().m_primitive_cover, GSState::CoverGaps);
		}
	}

	TEST_F(EmulateTest, BarriersFollowTheDeviceAndOverlap)
	{
		GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget);
		GSDeviceFeatures feedback = FetchAA1Profile();
		feedback.depth_feedback = 1;
		struct Case
		{
			const char* name;
			GSDeviceFeatures features;
			u32 aa1;
			bool shuffle;
			bool one, full, list;
		};
		// Framebuffer fetch drops both requests, but depth handled in the shader (aa1 of 3) keeps
		// them. Without barrier support a single one remains and no list is built. A shuffle also
		// falls back to one barrier, even though its primitives are flagged as overlapping.
		const Case cases[] = {
			{"framebuffer fetch", FetchAA1Profile(), 0, false, false, false, false},
			{"framebuffer fetch, shader depth", feedback, 3, false, true, true, true},
			{"no barriers", MinimalProfile(), 0, false, true, false, false},
			{"texture barriers, overlapping", MetalProfile(), 0, false, true, true, true},
			{"texture barriers, a shuffle", MetalProfile(), 0, true, true, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetFeatures(c.features);
			ResetConf();
			// Two overlapping sprites.
			Batch b;
			// In pixels the sprites run from 0 to 10 and from 5 to 15 both ways, so they share a 5
			// x 5 square.
			b.Add(0, 0).Add(160, 160).Add(80, 80).Add(240, 240);
			Load(b, GS_SPRITE);
			// Emptied so that the size checked below counts this row's runs and not those of the
			// row before.
			Hw().m_drawlist.clear();
			Hw().m_prim_overlap = GSState::PRIM_OVERLAP_YES;
			Hw().m_texture_shuffle = {c.shuffle ? 2u : 0u, 0, false};
			Hw().m_conf.ps.aa1 = c.aa1;
			// Both barriers are requested up front; the step under test narrows the request to
			// what the device and the draw need.
			Hw().m_conf.require_one_barrier = true;
			Hw().m_conf.require_full_barrier = true;
			Hw().DetermineBarriers(rt, nullptr);
			const GSHWDrawConfig& conf = Hw().m_conf;
			EXPECT_EQ(conf.require_one_barrier, c.one);
			EXPECT_EQ(conf.require_full_barrier, c.full);
			EXPECT_EQ(conf.draw_list != nullptr, c.list);
			if (c.list)
			{
				// The two sprites overlap: two runs of one sprite each.
				EXPECT_EQ(conf.draw_list->size(), 2u);
			}
		}
	}

	TEST_F(EmulateTest, ChannelShuffleFlagIsKeptOnceSet)
	{
		prim.TME = 1;
		Batch strip;
		// Two sprites side by side, each 8 x 2 pixels, sampling an 8-bit indexed format (0x13):
		// the pattern of small strips by which a guest reads one byte of each pixel.
		strip.Add(0, 0).Add(8 * 16, 2 * 16).Add(8 * 16, 0).Add(16 * 16, 2 * 16);
		Load(strip, GS_SPRITE);
		Hw().m_draw_ctx.TEX0.PSM = 0x13;
		Hw().m_channel_shuffle = false;
		EXPECT_TRUE(Hw().TestChannelShuffle(nullptr));
		EXPECT_TRUE(Hw().m_channel_shuffle);

		Batch plain;
		plain.Add(0, 0).Add(160, 160);
		Load(plain, GS_SPRITE);
		// A run already recognised continues whatever this draw looks like.
		EXPECT_TRUE(Hw().TestChannelShuffle(nullptr));
		Hw().m_channel_shuffle = false;
		// With the flag cleared the same plain sprite is refused, so the acceptance just before
		// came from the flag and not from the draw.
		EXPECT_FALSE(Hw().TestChannelShuffle(nullptr));
		EXPECT_FALSE(Hw().m_channel_shuffle);
	}

	TEST_F(EmulateTest, TextureIsFrameBufferRules)
	{
		struct Case
		{
			const char* name;
			GSDeviceFeatures features;
			u32 prim_type;
			bool overlap;
			int texel_shift; // texels read relative to the pixels drawn
			u8 accuracy;
			bool channel_shuffle;
			u32 texture_shuffle;
			// Region clamp bounds only matter when they cut into the 64 columns read: with MINU
			// 10, columns 0 to 9 would all read texel 10 and no longer their own pixel, while 0 to
			// 63 changes nothing.
			u32 wms, minu, maxu;
			u32 fbmsk;
			u32 tpsm;
			bool opt_linear;
			bool want;
		};
		const Case cases[] = {
			{"1:1 sprite", MetalProfile(), GS_SPRITE, false, 0, 1, false, 0, 0, 0, 0, 0, 0, false, true},
			{"at minimum accuracy", MetalProfile(), GS_SPRITE, false, 0, 0, false, 0, 0, 0, 0, 0, 0, false, false},
			{"shifted sprite", MetalProfile(), GS_SPRITE, false, 8, 1, false, 0, 0, 0, 0, 0, 0, false, false},
			{"channel shuffle", MetalProfile(), GS_SPRITE, false, 8, 1, true, 0, 0, 0, 0, 0, 0, false, true},
			{"texture shuffle within 16 columns", MetalProfile(), GS_SPRITE, false, 8, 1, false, 2, 0, 0, 0, 0, 0, false, true},
			{"texture shuffle 32 columns away", MetalProfile(), GS_SPRITE, false, 32, 1, false, 2, 0, 0, 0, 0, 0, false, false},
			{"region clamp inside the area", MetalProfile(), GS_SPRITE, false, 0, 1, false, 0, 2, 10, 63, 0, 0, false, false},
			{"region clamp around the area", MetalProfile(), GS_SPRITE, false, 0, 1, false, 0, 2, 0, 63, 0, 0, false, true},
			{"optimised linear", MetalProfile(), GS_SPRITE, false, 0, 1, false, 0, 0, 0, 0, 0, 0, true, false},
			{"palette texture, shifted", MetalProfile(), GS_SPRITE, false, 8, 1, false, 0, 0, 0, 0, 0, 0x13, false, true},
			{"overlapping triangles, colour masked", MetalProfile(), GS_TRIANGLELIST, true, 0, 1, false, 0, 0, 0, 0, 0xFFFFFF, 0,
				false, true},
			{"overlapping triangles", MetalProfile(), GS_TRIANGLELIST, true, 0, 1, false, 0, 0, 0, 0, 0, 0, false, false},
			{"overlapping without barriers", MinimalProfile(), GS_TRIANGLELIST, true, 0, 1, false, 0, 0, 0, 0, 0xFFFFFF, 0, false,
				false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetFeatures(c.features);
			GSConfig.accurate_blending_unit = c.accuracy;
			prim.TME = 1;
			prim.FST = 1;
			const int s = c.texel_shift;
			Batch b;
			b.Add(0, 0).Uv(s * 16, 0).Add(64 * 16, 0).Uv((64 + s) * 16, 0).Add(0, 64 * 16).Uv(s * 16, 64 * 16);
			// The triangle's first and third corners become the sprite's two. Erasing the second
			// vertex leaves (0, 64) in slot 1, whose X and U are then moved to the right edge,
			// giving (64, 64) with the same texel shift.
			if (c.prim_type == GS_SPRITE)
			{
				b.v.erase(b.v.begin() + 1);
				b.idx.pop_back();
				b.v[1].XYZ.X = 64 * 16;
				b.v[1].UV.U = static_cast<u16>((64 + s) * 16);
			}
			Load(b, c.prim_type);
			Hw().m_vertex_trace.m_filter.opt_linear = c.opt_linear;
			Hw().m_draw_rect = GSVector4i(0, 0, 64, 64);
			Hw().m_prim_overlap = c.overlap ? GSState::PRIM_OVERLAP_YES : GSState::PRIM_OVERLAP_NO;
			Hw().m_channel_shuffle = c.channel_shuffle;
			Hw().m_texture_shuffle = {c.texture_shuffle, 0, false};
			Hw().m_draw_ctx = {};
			Hw().m_draw_ctx.TEX0.PSM = c.tpsm;
			Hw().m_draw_ctx.FRAME.FBMSK = c.fbmsk;
			Hw().m_draw_ctx.CLAMP.WMS = c.wms;
			Hw().m_draw_ctx.CLAMP.MINU = c.minu;
			Hw().m_draw_ctx.CLAMP.MAXU = c.maxu;
			const GSState::TextureRange tmm{GSVector4i(s, 0, 64 + s, 64), 0};
			EXPECT_EQ(Hw().CanUseTexIsFB(nullptr, nullptr, tmm), c.want);
		}
	}
	TEST_F(EmulateTest, TextureHazardsOnTheDrawsOwnTargets)
	{
		GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget);
		GSTextureCache::Target* ds = MakeTarget(GSTextureCache::DepthTarget, 0x30);
		// Sampling a bound depth buffer is taken away but texture barriers stay, so a depth read
		// has to go through the barrier path.
		GSDeviceFeatures barriers_only = MetalProfile();
		barriers_only.sample_bound_depth = 0;
		enum Sample
		{
			Colour,
			Depth,
			Other,
		};
		struct Case
		{
			const char* name;
			GSDeviceFeatures features;
			Sample sample;
			bool one_barrier_only, overlap;
			bool zmsk;
			u32 atst, afail; // with ATE; ATST 1 (ALWAYS) leaves the alpha test out of it
			// Expected result of the call. In the rows where it is false, the hazard stays NONE
			// and no barrier is requested.
			bool want;
			GSHWDrawConfig::TextureHazard hazard;
			bool one, full;
		};
		using H = GSHWDrawConfig::TextureHazard;
		const Case cases[] = {
			{"colour, one barrier asked", MetalProfile(), Colour, true, true, false, 1, 0, true, H::RT, true, false},
			{"colour, overlapping", MetalProfile(), Colour, false, true, false, 1, 0, true, H::RT, false, true},
			{"colour, overlapping, fetch", FetchAA1Profile(), Colour, false, true, false, 1, 0, true, H::RT, false, true},
			{"colour, disjoint primitives", MetalProfile(), Colour, false, false, false, 1, 0, true, H::RT, true, false},
			{"colour, no barrier support", MinimalProfile(), Colour, false, true, false, 1, 0, true, H::RT, true, false},
			{"colour texture that is not the target", MetalProfile(), Other, false, true, false, 1, 0, true, H::NONE, false,
				false},
			{"depth read while bound, not written", MetalProfile(), Depth, false, true, true, 1, 0, true, H::NONE, false, false},
			{"depth read while bound, fetch", FetchAA1Profile(), Depth, false, true, true, 1, 0, true, H::NONE, false, false},
			{"depth written", MetalProfile(), Depth, false, true, false, 1, 0, false, H::NONE, false, false},
			{"depth written, fetch", FetchAA1Profile(), Depth, false, true, false, 1, 0, false, H::NONE, false, false},
			{"depth, nothing to help", MinimalProfile(), Depth, false, true, true, 1, 0, false, H::NONE, false, false},
			{"depth through barriers, overlapping", barriers_only, Depth, false, true, true, 1, 0, true, H::DEPTH, false, true},
			{"depth through barriers, one asked", barriers_only, Depth, true, true, true, 1, 0, true, H::DEPTH, true, false},
			// Every pixel fails the alpha test and keeps the frame only: depth is not written.
			{"alpha test failing all, frame only", MetalProfile(), Depth, false, true, false, 0, 1, true, H::NONE, false, false},
			// Failing pixels still write depth.
			{"alpha test failing all, depth only", MetalProfile(), Depth, false, true, false, 0, 2, false, H::NONE, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetFeatures(c.features);
			ResetConf();
			Hw().m_channel_shuffle = false;
			Hw().m_prim_overlap = c.overlap ? GSState::PRIM_OVERLAP_YES : GSState::PRIM_OVERLAP_NO;
			Hw().m_draw_ctx = {};
			Hw().m_draw_ctx.TEST.ZTE = 1;
			Hw().m_draw_ctx.TEST.ZTST = ZTST_GEQUAL;
			Hw().m_draw_ctx.TEST.ATE = 1;
			Hw().m_draw_ctx.TEST.ATST = c.atst;
			Hw().m_draw_ctx.TEST.AFAIL = c.afail;
			Hw().m_draw_ctx.ZBUF.ZMSK = c.zmsk;
			GSHWDrawConfig& conf = Hw().m_conf;
			conf.render_target = rt->m_texture;
			conf.depth_stencil = ds->m_texture;
			// Other is given a null texture, which matches neither bound target, so no hazard may
			// be found even when the call is told to look for the colour one.
			conf.texture = c.sample == Colour ? rt->m_texture : c.sample == Depth ? ds->m_texture : nullptr;
			// Checks the premise of the depth rows before the hazard itself. AFAIL 1 appears in
			// this table only with ATST 0, so testing afail alone is enough to pick out the row
			// where every pixel fails and keeps depth.
			EXPECT_EQ(Hw().IsDepthWritten(), !c.zmsk && c.afail != 1);
			EXPECT_EQ(Hw().HandleTextureHazards(c.sample != Depth, c.sample == Depth, c.one_barrier_only), c.want);
			EXPECT_EQ(conf.tex_hazard, c.hazard);
			EXPECT_EQ(conf.require_one_barrier, c.one);
			EXPECT_EQ(conf.require_full_barrier, c.full);
		}

		// A channel shuffle reads its target between primitives that touch separate pixels.
		SetFeatures(MetalProfile());
		ResetConf();
		Hw().m_channel_shuffle = true;
		// Overlap is set deliberately: an ordinary draw with it would ask for a full barrier, so
		// getting one barrier shows the channel shuffle takes precedence.
		Hw().m_prim_overlap = GSState::PRIM_OVERLAP_YES;
		Hw().m_conf.render_target = Hw().m_conf.texture = rt->m_texture;
		EXPECT_TRUE(Hw().HandleTextureHazards(true, false, false));
		EXPECT_TRUE(Hw().m_conf.require_one_barrier);
		EXPECT_FALSE(Hw().m_conf.require_full_barrier);
	}

	TEST_F(EmulateTest, DepthIsWrittenOnlyWhenTestedUnmaskedAndNotFailedEverywhere)
	{
		struct Case
		{
			const char* name;
			bool zte, zmsk;
			u32 ztst;
			bool ate;
			// ATST 0 fails every pixel and 4 compares for equality, so some may pass. AFAIL then
			// says what a failing pixel still writes: 0 nothing, 1 the frame, 2 depth, 3 colour
			// without alpha. Depth therefore survives a test that fails everywhere only with 2.
			u32 atst, afail;
			bool written;
		};
		const Case cases[] = {
			{"tested and unmasked", true, false, ZTST_GEQUAL, false, 0, 0, true},
			{"depth test off", false, false, ZTST_GEQUAL, false, 0, 0, false},
			{"depth masked", true, true, ZTST_GEQUAL, false, 0, 0, false},
			{"depth test NEVER", true, false, 0, false, 0, 0, false},
			// ATST NEVER only counts while the alpha test is on.
			{"alpha test off with ATST NEVER", true, false, ZTST_GEQUAL, false, 0, 1, true},
			{"alpha test failing all, keep", true, false, ZTST_ALWAYS, true, 0, 0, false},
			{"alpha test failing all, RGB only", true, false, ZTST_ALWAYS, true, 0, 3, false},
			{"alpha test failing all, depth only", true, false, ZTST_ALWAYS, true, 0, 2, true},
			{"alpha test passing some", true, false, ZTST_ALWAYS, true, 4, 1, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Hw().m_draw_ctx = {};
			Hw().m_draw_ctx.TEST.ZTE = c.zte;
			Hw().m_draw_ctx.TEST.ZTST = c.ztst;
			Hw().m_draw_ctx.TEST.ATE = c.ate;
			Hw().m_draw_ctx.TEST.ATST = c.atst;
			Hw().m_draw_ctx.TEST.AFAIL = c.afail;
			Hw().m_draw_ctx.ZBUF.ZMSK = c.zmsk;
			EXPECT_EQ(Hw().IsDepthWritten(), c.written);
		}
	}
} // namespace
