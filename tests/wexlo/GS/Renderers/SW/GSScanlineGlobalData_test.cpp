/*
 * Checks how GetScanlineGlobalData turns drawing registers and traced vertex bounds into the
 * selector and constants of one software draw, and which draws it refuses. A test changes
 * registers on a ConstRenderer, calls Run, and inspects the returned selector together with the
 * record kept in data. Registers and trace persist between runs within a test, so each step builds
 * on the ones before it and some values are put back by hand. Where texel contents matter,
 * UpdateSource must follow the run, as that is what loads them.
 */
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"

#include "wexlo/GS/GS.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace
{
	// Takes draws and does nothing with them while reporting itself as synced, so the renderer can
	// be built and destroyed without any pixels being drawn.
	struct IdleRasterizer final : IRasterizer
	{
		void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>&) override {}
		void Sync() override {}
		bool IsSynced() const override { return true; }
		int GetPixels(bool) override { return 0; }
		void PrintStats() override {}
	};

	class ConstRenderer final : public GSRendererSW
	{
	public:
		ConstRenderer()
			: GSRendererSW(std::make_unique<IdleRasterizer>())
		{
			m_active_prim = &m_live_env.PRIM;
			m_active_env = &m_live_env;
			m_active_context = &m_live_env.CTXT[0];
			GSDrawingContext& c = Ctx();
			// FBW counts units of 64 pixels, so 10 gives the 640-pixel width of the clip rectangle
			// in Run. Depth starts as a 24-bit format with writing masked off.
			c.FRAME.FBW = 10;
			c.ZBUF.ZBP = 64;
			c.ZBUF.PSM = 0x31;
			c.ZBUF.ZMSK = 1;
			Targets();
			m_vertex_trace.m_primclass = GS_TRIANGLE_CLASS;
			m_vertex_trace.m_min.c = GSVector4i(0);
			m_vertex_trace.m_max.c = GSVector4i(255);
			m_vertex_trace.m_min.t = GSVector4(0.0f);
			m_vertex_trace.m_max.t = GSVector4(8.0f, 8.0f, 1.0f, 1.0f);
			m_vertex_trace.m_eq = 0;
			m_vertex_trace.m_alpha.valid = false;
		}
		// The offsets are derived from the base, width and format fields, so this must run again
		// after a test changes one of those; otherwise the draw would still use the old layout.
		// FBP and ZBP count pages of 32 blocks, so a ZBP of 64 starts at block 2048.
		void Targets()
		{
			GSDrawingContext& c = Ctx();
			c.fb_offset = GSLocalMemory::GetOffset(
				static_cast<u32>(c.FRAME.FBP) * 32, static_cast<u32>(c.FRAME.FBW), static_cast<u32>(c.FRAME.PSM));
			c.zb_offset = GSLocalMemory::GetOffset(
				static_cast<u32>(c.ZBUF.ZBP) * 32, static_cast<u32>(c.FRAME.FBW), static_cast<u32>(c.ZBUF.PSM));
			c.fzb_offset = m_local_memory.GetPixelOffset4(c.FRAME, c.ZBUF);
		}
		GSDrawingContext& Ctx() { return m_live_env.CTXT[0]; }
		GSDrawingEnvironment& Env() { return m_live_env; }
		GSVertexTrace& Trace() { return m_vertex_trace; }
		GSVertexBuffer& Vertices() { return *m_active_vertices; }
		void SetMipmap(bool on) { m_mipmap = on; }

		GSScanlineSelector Run(bool* ok = nullptr)
		{
			// Every run gets a fresh record. The previous one is released unless another shared
			// pointer holds it, so a reference into its constants must not be used after the next
			// run.
			data = drawHeap.make_shared<SharedData>();
			data->clipRect = GSVector4i(0, 0, 640, 480);
			data->bounds = GSVector4i(0, 0, 64, 64);
			const bool r = GetScanlineGlobalData(*data);
			if (ok)
				*ok = r;
			return data->constants.selector;
		}
		GSRingHeap::SharedPtr<SharedData> data;
	};

	struct GlobalDataTest : public ::testing::Test
	{
		// SetUp passes ownership to g_gs_renderer and TearDown destroys the renderer through it,
		// so r only borrows and must not be deleted by a test.
		ConstRenderer* r = new ConstRenderer();
		void SetUp() override { g_gs_renderer.reset(r); }
		void TearDown() override { g_gs_renderer.reset(); }
	};
} // namespace

TEST_F(GlobalDataTest, AlphaTestRewritesAndFrameReads)
{
	GSDrawingContext& c = r->Ctx();
	c.TEST.ATE = 1;
	c.TEST.AREF = 0x40;
	c.TEST.ATST = 6; // GREATER
	GSScanlineSelector s = r->Run();
	// For whole numbers, "greater than 0x40" equals "at least 0x41", so GREATER (6) becomes GEQUAL
	// (5) with the reference raised by one. Likewise LESS (2) becomes LEQUAL (3) with 0x3F.
	EXPECT_EQ(5u, s.atst);
	EXPECT_EQ(0x41, r->data->constants.alphaRef.x);
	c.TEST.ATST = 2; // LESS
	s = r->Run();
	EXPECT_EQ(3u, s.atst);
	EXPECT_EQ(0x3F, r->data->constants.alphaRef.x);
	EXPECT_TRUE(s.ftest);

	// With depth written, so that the failing action still matters.
	c.ZBUF.ZMSK = 0;
	c.TEST.ZTE = 1;
	c.TEST.ZTST = 1;
	c.TEST.AFAIL = 3; // RGB_ONLY
	c.FRAME.PSM = 0x02;
	r->Targets();
	s = r->Run();
	// On a 16-bit frame RGB_ONLY is treated as FB_ONLY (1). The 32-bit frame below keeps mode 3
	// and must read the frame, because pixels that fail keep their stored alpha.
	EXPECT_EQ(1u, s.afail);
	c.FRAME.PSM = 0x00;
	r->Targets();
	s = r->Run();
	EXPECT_EQ(3u, s.afail);
	EXPECT_TRUE(s.rfb);
	c.TEST.ATE = 0;
	c.TEST.AFAIL = 0;

	// A partly set mask needs the old pixel to merge with, hence rfb. A clear mask overwrites
	// everything and a full one writes no colour, so neither reads the frame. With colour fully
	// masked and depth off there is nothing to write, and the draw is refused.
	const struct
	{
		u32 fbmsk;
		bool zw;
		bool ok, rfb;
	} masks[] = {{0xFF000000u, false, true, true}, {0, false, true, false}, {0xFFFFFFFFu, true, true, false},
		{0xFFFFFFFFu, false, false, false}};
	for (const auto& m : masks)
	{
		c.FRAME.FBMSK = m.fbmsk;
		c.ZBUF.ZMSK = !m.zw;
		c.TEST.ZTE = m.zw;
		bool ok;
		s = r->Run(&ok);
		EXPECT_EQ(m.ok, ok) << std::hex << m.fbmsk;
		// The selector is looked at only for an accepted draw.
		if (ok)
		{
			EXPECT_EQ(m.rfb, static_cast<bool>(s.rfb)) << std::hex << m.fbmsk;
		}
	}
	c.FRAME.FBMSK = 0;
	c.ZBUF.ZMSK = 1;
	c.TEST.ZTE = 0;
}

TEST_F(GlobalDataTest, RefusedDrawsMasksAndDither)
{
	GSDrawingContext& c = r->Ctx();
	bool ok;
	// A 24-bit frame with the destination alpha test: refused.
	c.FRAME.PSM = 0x01;
	// The destination alpha test needs alpha stored in the frame, which a 24-bit format does not
	// have.
	c.TEST.DATE = 1;
	r->Targets();
	r->Run(&ok);
	EXPECT_FALSE(ok);
	c.TEST.DATE = 0;
	// 24-bit frame: the top byte is kept.
	GSScanlineSelector s = r->Run(&ok);
	EXPECT_TRUE(ok);
	EXPECT_EQ(1u, s.fpsm);
	// Set bits in frameMask are bits of the frame that must survive the write.
	EXPECT_EQ(0xFF000000u, r->data->constants.frameMask.U32[0]);
	// 16-bit frame: the mask in the frame's own packing.
	c.FRAME.PSM = 0x02;
	c.FRAME.FBMSK = 0x000000F8u; // red fully masked
	r->Targets();
	s = r->Run(&ok);
	EXPECT_EQ(2u, s.fpsm);
	// The mask 0xF8 covers the top five bits of red, and 0xF8 >> 3 = 0x1F puts them in the lowest
	// field of a 16-bit pixel. The upper half is all ones, since the pixel uses only the lower 16
	// bits.
	EXPECT_EQ(0xFFFF001Fu, r->data->constants.frameMask.U32[0]);
	c.FRAME.FBMSK = 0;
	c.FRAME.PSM = 0x00;
	// ZTST NEVER with depth testing and nothing else writable: refused.
	c.TEST.ZTE = 1;
	// NEVER lets no pixel through, so although colour and depth are both unmasked, neither could
	// change.
	c.TEST.ZTST = 0;
	c.ZBUF.ZMSK = 0;
	r->Targets();
	r->Run(&ok);
	EXPECT_FALSE(ok);
	// GEQUAL on a 24-bit depth buffer: tested, written, mask keeps the top byte.
	c.TEST.ZTST = 2;
	s = r->Run(&ok);
	EXPECT_TRUE(ok);
	EXPECT_TRUE(s.ztest && s.zw);
	EXPECT_EQ(1u, s.zpsm);
	EXPECT_EQ(0xFF000000u, r->data->constants.depthMask.U32[0]);
	c.TEST.ZTE = 0;
	c.ZBUF.ZMSK = 1;

	// Dither rows from DIMX: row 0 = {-4, 3, 0, 1}.
	GSDrawingEnvironment& e = r->Env();
	e.DTHE.DTHE = 1;
	e.DIMX.DM00 = -4;
	e.DIMX.DM01 = 3;
	e.DIMX.DM02 = 0;
	e.DIMX.DM03 = 1;
	s = r->Run();
	ASSERT_TRUE(s.dthe);
	const GSVector4i* d = r->data->constants.ditherTable;
	ASSERT_NE(nullptr, d);
	// One matrix row fills two vectors: in the first every entry appears twice, in the second
	// every entry is followed by a zero.
	const s16 row0[8] = {-4, -4, 3, 3, 0, 0, 1, 1};
	const s16 row0b[8] = {-4, 0, 3, 0, 0, 0, 1, 0};
	for (int i = 0; i < 8; i++)
	{
		EXPECT_EQ(row0[i], d[0].I16[i]);
		EXPECT_EQ(row0b[i], d[1].I16[i]);
	}
	// Each draw gets its own copy; a changed DIMX is expanded again.
	auto first = r->data;
	e.DIMX.DM00 = 2;
	r->Run();
	EXPECT_NE(first->constants.ditherTable, r->data->constants.ditherTable);
	EXPECT_EQ(-4, first->constants.ditherTable[0].I16[0]);
	EXPECT_EQ(2, r->data->constants.ditherTable[0].I16[0]);
	EXPECT_EQ(3, r->data->constants.ditherTable[0].I16[2]);
	e.DTHE.DTHE = 0;
}

TEST_F(GlobalDataTest, TexturesWrapsAndSprites)
{
	GSDrawingContext& c = r->Ctx();
	GSDrawingEnvironment& e = r->Env();
	e.PRIM.TME = 1;
	c.TEX0.TBP0 = 0x1000;
	c.TEX0.TBW = 1;
	c.TEX0.PSM = 0x00;
	c.TEX0.TW = 3;
	c.TEX0.TH = 3;
	c.TEX0.TCC = 1;
	c.TEX0.TFX = 0;
	// All vertex colours 1.0: MODULATE becomes DECAL.
	r->Trace().m_eq = 0xFFFF;
	// A colour of 128 stands for 1.0 in the modulate step: texel * 128 >> 7 gives the texel back,
	// so the multiplication can be dropped. The equality bits are needed too, as they say that all
	// vertices share that colour.
	r->Trace().m_min.c = r->Trace().m_max.c = GSVector4i(128);
	GSScanlineSelector s = r->Run();
	EXPECT_EQ(1u, s.tfx);
	ASSERT_NE(nullptr, r->data->textureSources[0].texture);
	EXPECT_EQ(nullptr, r->data->textureSources[1].texture);
	EXPECT_EQ(0u, s.tw); // an 8-texel row

	// For the clamping modes lo and hi are the smallest and largest texel; for the repeating modes
	// they are an AND mask and an OR value. With the last row, u = 10 gives (10 & 6) | 1 = 3. In
	// the third row the upper bound of 100 is cut to 7, the last texel of an 8-texel texture.
	const struct
	{
		u32 mode, mn, mx;
		u16 lo, hi;
		bool repeat;
	} wraps[] = {
		{0, 0, 0, 7, 0, true},
		{1, 0, 0, 0, 7, false},
		{2, 2, 100, 2, 7, false},
		{3, 6, 1, 6, 1, true},
	};
	for (const auto& w : wraps)
	{
		c.CLAMP.WMS = w.mode;
		c.CLAMP.MINU = w.mn;
		c.CLAMP.MAXU = w.mx;
		s = r->Run();
		const GSScanlineConstants& g = r->data->constants;
		EXPECT_EQ(w.lo, g.wrapMin.U16[0]) << w.mode;
		EXPECT_EQ(w.hi, g.wrapMax.U16[0]) << w.mode;
		// wrapBounds repeats the limits as plain numbers, with the u minimum at index 0 and the u
		// maximum at index 2, so both forms have to agree.
		EXPECT_EQ(w.lo, g.wrapBounds[0]) << w.mode;
		EXPECT_EQ(w.hi, g.wrapBounds[2]) << w.mode;
		EXPECT_EQ(w.repeat ? 0xFFFFFFFFu : 0u, g.wrapRepeat.U32[0]) << w.mode;
	}
	c.CLAMP.WMS = 0;
	e.PRIM.TME = 0;

	// Sprites inside the scissor on 4-pixel columns get notest; one vertex off by a pixel clears it.
	r->Trace().m_primclass = GS_SPRITE_CLASS;
	// Positions carry four fraction bits, so the offset is 2048 pixels and the sprite spans pixels
	// 0 to 16. Both edges are multiples of 4; moving the right one to 17 breaks that.
	c.XYOFFSET.OFX = 0x8000;
	GSVertexBuffer& vb = r->Vertices();
	std::memset(static_cast<void*>(vb.buff), 0, 2 * sizeof(GSVertex));
	vb.buff[0].XYZ.X = 0x8000;
	vb.buff[1].XYZ.X = 0x8000 + 16 * 16;
	vb.tail = 2;
	EXPECT_TRUE(r->Run().notest);
	vb.buff[1].XYZ.X = 0x8000 + 17 * 16;
	EXPECT_FALSE(r->Run().notest);
	vb.tail = 0;
}

TEST_F(GlobalDataTest, OversizedMipmappedTexturesStayInsideTheirBuffers)
{
	GSDrawingContext& c = r->Ctx();
	GSDrawingEnvironment& e = r->Env();
	e.PRIM.TME = 1;
	c.TEX0.TBP0 = 0;
	c.TEX0.TBW = 1;
	c.TEX0.PSM = 0x00;
	// A size exponent of 11 is above the limit of 10, and the cached key is expected to hold 0,
	// that is, a single texel, for both axes.
	c.TEX0.TW = 11;
	c.TEX0.TH = 11;
	c.TEX1.MXL = 1;
	c.TEX1.MMIN = 3; // NEAREST_MIPMAP_LINEAR
	c.TEX1.LCM = 1;
	c.MIPTBP1.TBP1 = 0x100;
	c.MIPTBP1.TBW1 = 1;
	r->SetMipmap(true);
	r->Trace().m_lod = GSVector2(0.0f, 1.0f);
	bool ok;
	const GSScanlineSelector s = r->Run(&ok);
	ASSERT_TRUE(ok);
	EXPECT_NE(0u, s.mmin);
	const auto& src = r->data->textureSources;
	ASSERT_NE(nullptr, src[0].texture);
	EXPECT_EQ(0u, src[0].texture->keyTEX0.TW);
	EXPECT_EQ(0u, src[0].texture->keyTEX0.TH);
	ASSERT_NE(nullptr, src[1].texture);
	// MXL = 1 allows levels 0 and 1, so the third slot must stay empty.
	EXPECT_EQ(nullptr, src[2].texture);
	// Loading the sources stays inside the texel buffers and the loaded-block bitmaps.
	r->data->UpdateSource();
	EXPECT_NE(nullptr, r->data->constants.textureLevels[0]);
	EXPECT_NE(nullptr, r->data->constants.textureLevels[1]);
	// tfx 4 marks an untextured draw, so this makes sure that texturing was not dropped.
	EXPECT_EQ(0u, s.tfx == 4 ? 1u : 0u);
}

TEST_F(GlobalDataTest, MipLevelsOfAnOversizedTextureFitTheRowsOfLevelZero)
{
	// TW 11 makes level 0 one texel wide; level 1 (TW 10 before the limit) shares its row width.
	GSDrawingContext& c = r->Ctx();
	GSDrawingEnvironment& e = r->Env();
	e.PRIM.TME = 1;
	c.TEX0.TBP0 = 0;
	c.TEX0.TBW = 16;
	c.TEX0.PSM = 0x00;
	c.TEX0.TW = 11;
	c.TEX0.TH = 1;
	c.TEX1.MXL = 1;
	c.TEX1.MMIN = 3;
	c.TEX1.LCM = 1;
	c.MIPTBP1.TBP1 = 0x800;
	c.MIPTBP1.TBW1 = 16;
	c.CLAMP.WMS = 1;
	c.CLAMP.WMT = 1;
	r->SetMipmap(true);
	r->Trace().m_lod = GSVector2(0.0f, 1.0f);
	// The traced bounds reach far past the size of either level, so they do not narrow what is
	// needed of level 1.
	r->Trace().m_max.t = GSVector4(4096.0f, 4096.0f, 1.0f, 1.0f);
	bool ok;
	r->Run(&ok);
	ASSERT_TRUE(ok);
	const auto& src = r->data->textureSources;
	ASSERT_NE(nullptr, src[1].texture);
	r->data->UpdateSource();
	const GSTextureCacheSW::Texture& t = *src[1].texture;
	const int w = 1 << t.keyTEX0.TW;
	// A 32-bit texel takes four bytes, and the cached rows are as wide as rowWidthLog says, not as
	// wide as the level itself.
	const size_t pitch = static_cast<size_t>(4) << t.rowWidthLog;
	std::vector<u8> expect(std::max<size_t>(pitch, static_cast<size_t>(w) * 4) * 8);
	// Reads the level straight from local memory as the reference copy. A 32-bit block is 8 by 8
	// pixels, so the rectangle is at least 8 wide and exactly 8 high. Only the first row, w texels
	// long, is compared.
	GSLocalMemory::m_psm[0].readTexture(const_cast<GSLocalMemory&>(r->GetLocalMemory()), t.layout,
		GSVector4i(0, 0, std::max(w, 8), 8), expect.data(), static_cast<int>(pitch), {});
	ASSERT_EQ(0, std::memcmp(expect.data(), t.texels, static_cast<size_t>(w) * 4)) << "level 1 is " << w << " texels wide";
}

TEST_F(GlobalDataTest, MipmappedRegionRepeatKeepsItsFixValueInsideTheTexture)
{
	GSDrawingContext& c = r->Ctx();
	r->Env().PRIM.TME = 1;
	c.TEX0.TBW = 1;
	c.TEX0.TW = 3;
	c.TEX0.TH = 3;
	c.TEX1.MXL = 1;
	c.TEX1.MMIN = 2; // NEAREST_MIPMAP_NEAREST
	c.TEX1.LCM = 1;
	c.CLAMP.WMS = 3;
	c.CLAMP.MINU = 7;
	// In region repeat the MAXU bits are ORed into u, so 1023 would move every texel far outside
	// an 8-texel row. Only 1023 & 7 = 7 may reach the constants, in the vector as well as in the
	// plain copy.
	c.CLAMP.MAXU = 1023;
	r->SetMipmap(true);
	r->Trace().m_lod = GSVector2(0.0f, 1.0f);
	bool ok;
	r->Run(&ok);
	ASSERT_TRUE(ok);
	EXPECT_EQ(7, r->data->constants.wrapMax.U16[0]);
	EXPECT_EQ(7, r->data->constants.wrapBounds[2]);
	r->data->UpdateSource();
}

TEST_F(GlobalDataTest, FogShadingBlendAndDepthFields)
{
	GSDrawingContext& c = r->Ctx();
	GSDrawingEnvironment& e = r->Env();
	e.PRIM.FGE = 1;
	e.FOGCOL.FCR = 10;
	e.FOGCOL.FCG = 20;
	e.FOGCOL.FCB = 30;
	e.PRIM.IIP = 1;
	GSScanlineSelector s = r->Run();
	EXPECT_TRUE(s.fge);
	// Red sits in the low and blue in the high 16 bits of a lane, while green has a lane of its
	// own in fogGA. Looking at lane 3 also shows that the value is repeated across the vector.
	EXPECT_EQ(static_cast<u32>(10 | (30 << 16)), r->data->constants.fogRB.U32[3]);
	EXPECT_EQ(20u, r->data->constants.fogGA.U32[0]);
	EXPECT_TRUE(s.iip); // colours differ
	r->Trace().m_eq = 0xFFFF;
	EXPECT_FALSE(r->Run().iip); // all equal: one colour
	r->Trace().m_eq = 0;
	e.PRIM.FGE = 0;

	e.PRIM.ABE = 1;
	// These choices give (source - destination) * FIX / 128 + destination. A FIX of 0x40 is 64 /
	// 128, an even mix, and the use of the destination is why rfb must be set.
	c.ALPHA.A = 0;
	c.ALPHA.B = 1;
	c.ALPHA.C = 2;
	c.ALPHA.D = 1;
	c.ALPHA.FIX = 0x40;
	s = r->Run();
	EXPECT_TRUE(s.abe);
	EXPECT_EQ(0u, s.blenda);
	EXPECT_EQ(1u, s.blendb);
	EXPECT_EQ(2u, s.blendc);
	EXPECT_EQ(1u, s.blendd);
	EXPECT_TRUE(s.rfb);
	EXPECT_EQ(0x40 << 7, r->data->constants.blendFix.U16[5]);
	e.PRIM.ABE = 0;

	// Depth beyond the 24-bit format's range clamps; 2^31 and above saturate instead of overflowing.
	c.ZBUF.ZMSK = 0;
	c.TEST.ZTE = 1;
	c.TEST.ZTST = 1;
	// This is 2^25, above the 24-bit maximum of 16777215 but still within a signed 32-bit integer.
	// The next value, 5e9, exceeds even 2^32.
	r->Trace().m_max.p = GSVector4(0.0f, 0.0f, 33554432.0f, 0.0f);
	s = r->Run();
	EXPECT_TRUE(s.zw);
	EXPECT_TRUE(s.zclamp);
	EXPECT_FALSE(s.zoverflow);
	r->Trace().m_max.p = GSVector4(0.0f, 0.0f, 5e9f, 0.0f);
	s = r->Run();
	EXPECT_TRUE(s.zclamp);
	EXPECT_FALSE(s.zoverflow);
	r->Trace().m_max.p = GSVector4(0.0f, 0.0f, 1000.0f, 0.0f);
	// Bit 18 is the equality bit for depth: the position lanes occupy bits 16 to 19, after the 16
	// colour bits.
	r->Trace().m_eq = 1u << 18;
	s = r->Run();
	EXPECT_FALSE(s.zclamp);
	EXPECT_TRUE(s.zequal);
}

TEST_F(GlobalDataTest, LevelsOfDetailAndTheHalfTexelShift)
{
	GSDrawingContext& c = r->Ctx();
	r->Env().PRIM.TME = 1;
	c.TEX0.TBW = 4;
	c.TEX0.TW = 8;
	c.TEX0.TH = 8;
	c.TEX1.MXL = 2;
	c.MIPTBP1.TBP1 = 0x400;
	c.MIPTBP1.TBW1 = 2;
	c.MIPTBP1.TBP2 = 0x500;
	c.MIPTBP1.TBW2 = 1;
	r->SetMipmap(true);
	r->Trace().m_lod = GSVector2(0.5f, 1.5f);

	// Per pixel: MMIN 3 (nearest, mipmap linear), K = 1.0, L = 1.
	c.TEX1.MMIN = 3;
	c.TEX1.LCM = 0;
	c.TEX1.K = 16;
	c.TEX1.L = 1;
	GSScanlineSelector s = r->Run();
	EXPECT_EQ(2u, s.mmin);
	EXPECT_FALSE(s.lcm);
	const GSScanlineConstants& g = r->data->constants;
	// Levels of detail are fixed point with 16 fraction bits, so level 2 is 2 * 65536. K has four
	// fraction bits, and 16 / 16 = 1.0 becomes 65536. L = 1 doubles the logarithm, which gives the
	// factor -2 * 65536.
	EXPECT_EQ(131072.0f, g.maxLod.x); // level 2 exactly: past it, level 2 alone
	EXPECT_EQ(65536.0f, g.lodK.x);
	EXPECT_EQ(-131072.0f, g.lodL.x);
	EXPECT_NE(nullptr, r->data->textureSources[2].texture);
	EXPECT_EQ(nullptr, r->data->textureSources[3].texture);
	EXPECT_EQ(0.0f, r->Trace().m_min.t.x); // the halved range is restored
	EXPECT_EQ(8.0f, r->Trace().m_max.t.x);

	// Constant: MMIN 2 (nearest, mipmap nearest), K = 1.5 rounds to level 2.
	c.TEX1.MMIN = 2;
	c.TEX1.LCM = 1;
	c.TEX1.K = 24;
	s = r->Run();
	EXPECT_EQ(1u, s.mmin);
	EXPECT_TRUE(s.lcm);
	// K = 24 is 24 / 16 = 1.5, and choosing the nearest level gives 2. With no blending between
	// levels the fraction stays 0.
	EXPECT_EQ(2, r->data->constants.lodLevel.x);
	EXPECT_EQ(0, r->data->constants.lodFraction.U16[0]);

	// No mipmapping, bilinear sprites: the converted vertices move half a texel instead of each pixel.
	r->SetMipmap(false);
	r->Trace().m_primclass = GS_SPRITE_CLASS;
	r->Trace().m_filter.opt_linear = 1;
	GSVertexSW v[2];
	std::memset(static_cast<void*>(v), 0, sizeof(v));
	v[0].texCoord = GSVector4(65536.0f, 131072.0f, 1.0f, 0.0f);
	v[1].texCoord = GSVector4(0.0f, 0.0f, 1.0f, 0.0f);
	// The record is filled by hand because Run supplies no vertices, and the half-texel shift is
	// applied to the vertex array itself.
	r->data = r->drawHeap.make_shared<GSRendererSW::SharedData>();
	r->data->vertexArray = v;
	r->data->vertexCount = 2;
	r->data->clipRect = GSVector4i(0, 0, 640, 480);
	r->data->bounds = GSVector4i(0, 0, 64, 64);
	ASSERT_TRUE(r->GetScanlineGlobalData(*r->data));
	s = r->data->constants.selector;
	EXPECT_TRUE(s.fst);
	EXPECT_TRUE(s.ltf);
	// One texel is 65536 here, so half a texel is 32768: 65536 - 32768 = 32768, and the vertex at
	// 0 goes to -32768. The z lane must stay at 1.
	EXPECT_EQ(32768.0f, v[0].texCoord.x);
	EXPECT_EQ(98304.0f, v[0].texCoord.y);
	EXPECT_EQ(-32768.0f, v[1].texCoord.x);
	EXPECT_EQ(1.0f, v[1].texCoord.z);
}

TEST_F(GlobalDataTest, TextureSourcesAreDumpedWhenAsked)
{
	const char* tmp = std::getenv("TMPDIR");
	// The process id keeps runs that share a temporary directory from counting each other's files.
	const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/sw-dumps-" + std::to_string(getpid());
	std::filesystem::create_directories(dir);
	const WexloConfig::GSOptions saved = GSConfig;
	GSConfig.DumpGSData = 1;
	GSConfig.SaveTexture = 1;
	GSConfig.SWDumpDirectory = dir;
	GSConfig.HWDumpDirectory = dir;
	const u64 saved_n = GSState::s_n;
	GSState::s_n = 7;

	GSDrawingContext& c = r->Ctx();
	r->Env().PRIM.TME = 1;
	c.TEX0.TBP0 = 0x1000;
	c.TEX0.TBW = 1;
	c.TEX0.PSM = 0x13; // 8-bit indices: a palette copy too
	c.TEX0.TW = 4;
	c.TEX0.TH = 4;
	c.TEX0.CBP = 0x2000;
	bool ok;
	r->Run(&ok);
	ASSERT_TRUE(ok);
	// The frame number is part of the file name, so it has to be set before UpdateSource writes
	// the dumps.
	r->data->frameNumber = 3;
	r->data->UpdateSource();

	int itex = 0, itexp = 0;
	for (const auto& f : std::filesystem::directory_iterator(dir))
	{
		const std::string name = f.path().filename().string();
		// rfind with position 0 only matches at the start of the name. The expected prefix
		// combines s_n (7), the frame number (3) and the block address in hexadecimal: TBP0 for
		// the texture and CBP for the palette.
		itex += name.rfind("00007_f00003_itex0_01000_", 0) == 0;
		itexp += name.rfind("00007_f00003_itexp_02000_", 0) == 0;
	}
	EXPECT_EQ(1, itex);
	EXPECT_EQ(1, itexp);
	std::filesystem::remove_all(dir);
	GSState::s_n = saved_n;
	GSConfig = saved;
}
