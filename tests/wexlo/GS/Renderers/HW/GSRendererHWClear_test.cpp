// Clears without drawing: GS local memory written as the GS would (compared byte for byte with a
// writer of the test's own through the local memory's pixel writers), target textures cleared in
// place, and the predicates saying a draw ignores what the frame held.
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"
#include "tests/wexlo/GS/Renderers/HW/GSTextureCacheAccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
	// Packs 8-bit channels into 5:5:5:1 by keeping the top five bits of red, green and blue and
	// the top bit of alpha, with red lowest. 0x80F0A050 gives red 0x0A, green 0x14, blue 0x1E and
	// alpha 1, so 0xFA8A. The same packing turns a 32-bit write mask into a 16-bit one: 0x80000000
	// becomes 0x8000, which protects just the alpha bit.
	u32 To16(u32 c)
	{
		return ((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10) | (((c >> 31) & 1) << 15);
	}

	// The rule, pixel by pixel through the memory's own readers and writers.
	void ReferenceClear(GSLocalMemory& mem, u32 bp, u32 bw, u32 psm, const GSVector4i& r, u32 colour, u32 mask)
	{
		const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[psm];
		// The mask belongs to the colour frame, so a depth format is written whole whatever mask
		// is passed in. The 32-bit depth row passes 0xFFFF0000 to prove that.
		if (e.isDepth)
			mask = 0;
		for (int y = r.y; y < r.w; y++)
		{
			for (int x = r.x; x < r.z; x++)
			{
				// The old pixel is read before the write because masked bits have to come back
				// unchanged in the value written below.
				const u32 old = (mem.*e.readPixel)(x, y, bp, bw);
				u32 v;
				if (e.bitsPerPixel == 16)
				{
					const u32 m16 = e.isDepth ? 0 : To16(mask);
					// A 16-bit depth value is taken as it stands, while a colour is packed first.
					// Packing a depth of 0xBEEF would turn it into 0x02FD and lose the value the
					// clear has to store.
					v = ((e.isDepth ? colour : To16(colour)) & ~m16 & 0xFFFF) | (old & m16);
				}
				else if (e.transferBitsPerPixel == 24 || (psm == 0 && mask == 0xFF000000u))
				{
					v = (colour & ~mask & 0x00FFFFFFu) | (old & mask & 0x00FFFFFFu);
					// The 32-bit writer replaces the whole word, so the old top byte has to be
					// merged back. Clearing 0x11223344 to 0xAABBCCDD under mask 0xFF000000 leaves
					// 0x11BBCCDD.
					if (psm == 0)
						v |= old & 0xFF000000u;
				}
				else
				{
					v = (colour & ~mask) | (old & mask);
				}
				(mem.*e.writePixel)(x, y, v, bp, bw);
			}
		}
	}

	// Both memories start each case with the same random bytes. One is cleared by the renderer and
	// the other by ReferenceClear, then all of memory is compared, so a write outside the
	// rectangle fails the test just as a wrong pixel inside it does.
	TEST(ClearLocalMemory, MatchesThePerPixelRuleForEveryClass)
	{
		auto a = std::make_unique<GSLocalMemory>();
		auto b = std::make_unique<GSLocalMemory>();
		struct Case
		{
			const char* name;
			u32 bp, bw, psm;
			GSVector4i r;
			u32 colour, mask;
		};
		// Base addresses count 256-byte blocks, 32 to a page. 0x3FE0 is the last page of the 4 MB,
		// and a 128 x 64 rectangle of 32-bit pixels needs four pages, so three of them wrap round
		// to address 0. 0x1410 and 0x1608 lie 16 and 8 blocks into a page, so a fill that assumed
		// page-aligned bases would hit the wrong blocks.
		const Case cases[] = {
			{"640 x 448 32-bit from the origin", 0, 10, 0x00, GSVector4i(0, 0, 640, 448), 0x80402010, 0},
			{"32-bit page rows narrower than the buffer", 0x100, 4, 0x00, GSVector4i(0, 0, 64, 96), 0x55667788, 0},
			{"an odd 32-bit rectangle with a mask", 0x200, 2, 0x00, GSVector4i(3, 5, 70, 40), 0x11223344, 0x00FF00FF},
			{"32-bit with the alpha byte masked", 0x400, 2, 0x00, GSVector4i(0, 0, 128, 70), 0xAABBCCDD, 0xFF000000},
			{"24-bit page rows and a partial row", 0x600, 2, 0x01, GSVector4i(0, 0, 128, 40), 0xFF123456, 0x000000F0},
			{"16-bit with the alpha bit masked", 0x800, 1, 0x02, GSVector4i(0, 0, 64, 100), 0x80F0A050, 0x80000000},
			{"16-bit S, odd rectangle", 0xA00, 2, 0x0A, GSVector4i(7, 9, 100, 33), 0x00FFFFFF, 0},
			{"32-bit depth ignores the frame mask", 0xC00, 2, 0x30, GSVector4i(0, 0, 128, 64), 0x12345678, 0xFFFF0000},
			{"24-bit depth", 0xE00, 2, 0x31, GSVector4i(1, 1, 65, 33), 0x00ABCDEF, 0},
			{"16-bit depth keeps its value", 0x1000, 1, 0x32, GSVector4i(0, 0, 64, 64), 0x0000BEEF, 0},
			{"8-bit formats are not written", 0x1200, 2, 0x13, GSVector4i(0, 0, 128, 64), 0x12345678, 0},
			{"wrapping past the end of memory", 0x3FE0, 2, 0x00, GSVector4i(0, 0, 128, 64), 0x01020304, 0},
			{"a base inside a page is never filled as whole pages", 0x1410, 1, 0x00, GSVector4i(0, 0, 64, 64), 0x0A0B0C0D, 0},
			{"16-bit base inside a page", 0x1608, 1, 0x02, GSVector4i(0, 0, 64, 64), 0x80F8F8F8, 0},
		};
		// The fixed seed makes a failure repeatable, and since the generator runs on across cases,
		// each case still gets different memory contents.
		std::mt19937 rng(7);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
				a->vm32()[i] = rng();
			std::memcpy(b->vm8(), a->vm8(), GSLocalMemory::m_vmsize);
			const GSOffset off = GSLocalMemory::GetOffset(c.bp, c.bw, c.psm);
			GSRendererHW::ClearLocalMemoryRect(*a, off, c.r, c.colour, c.mask);
			// The 8-bit case skips the reference, which leaves the second memory at its random
			// contents. The comparison then demands that the renderer wrote nothing at all.
			if (GSLocalMemory::m_psm[c.psm].bitsPerPixel >= 16)
				ReferenceClear(*b, c.bp, c.bw, c.psm, c.r, c.colour, c.mask);
			EXPECT_EQ(std::memcmp(a->vm8(), b->vm8(), GSLocalMemory::m_vmsize), 0);
		}
	}

	class ClearTest : public HWVertexFixture
	{
	protected:
		void SetUp() override
		{
			HWVertexFixture::SetUp();
			SetFeatures(MetalProfile());
			// SetUp runs before each test, so each one begins with an empty cache of its own.
			// Tests that count targets, or expect none to be left, depend on that.
			g_texture_cache = std::make_unique<OpenTextureCache>();
		}
		OpenTextureCache& Cache() { return OpenedTextureCache(); }
		// Loads a one-sprite batch from (0, 0) to (w, h) with one colour and one depth throughout.
		// Positions are in sixteenths of a pixel in 16 bits, so 640 becomes 10240 and a side of
		// 4096 or more would wrap. Callers set the frame, depth and test registers afterwards, in
		// the draw's own copy.
		void ClearSprite(u32 rgba, u32 z, int w, int h)
		{
			Batch b;
			b.Add(0, 0, z).Add(static_cast<u16>(w * 16), static_cast<u16>(h * 16), z);
			std::memcpy(&b.v[0].RGBAQ, &rgba, 4);
			std::memcpy(&b.v[1].RGBAQ, &rgba, 4);
			Load(b, GS_SPRITE);
			// The rectangle is set by hand because the tests call the predicates and clear methods
			// directly, without running a whole draw that would work it out.
			Hw().m_draw_rect = GSVector4i(0, 0, w, h);
		}
	};

	TEST_F(ClearTest, DestinationDiscardPredicates)
	{
		struct Case
		{
			const char* name;
			bool abe;
			u32 a, b, c, d, fix;
			u32 fbmsk;
			bool ate;
			u32 atst, afail;
			bool rgb, alpha;
		};
		// The blend is (A - B) * C + D, where 0, 1 and 2 select source, destination and zero for
		// A, B and D, and source alpha, destination alpha and FIX for C. So 0, 1, 0, 1 needs the
		// old colour, while 0, 2, 1, 2 is source times destination alpha and needs just the old
		// alpha. ATST 0 fails each pixel: AFAIL 3 then writes RGB and keeps the old alpha, and
		// AFAIL 1 still writes the whole frame pixel.
		const Case cases[] = {
			{"plain", false, 0, 0, 0, 0, 0, 0, false, 0, 0, true, true},
			{"blend reading Cd", true, 0, 1, 0, 1, 0, 0, false, 0, 0, false, true},
			{"blend to zero", true, 2, 2, 0, 2, 0, 0, false, 0, 0, true, true},
			{"blend using Ad", true, 0, 2, 1, 2, 0, 0, false, 0, 0, true, false},
			{"colour partly masked", false, 0, 0, 0, 0, 0, 0x000000FF, false, 0, 0, false, true},
			{"alpha masked", false, 0, 0, 0, 0, 0, 0xFF000000, false, 0, 0, true, false},
			{"alpha test keeping only RGB", false, 0, 0, 0, 0, 0, 0, true, 0, 3, true, false},
			{"alpha test keeping the frame", false, 0, 0, 0, 0, 0, 0, true, 0, 1, true, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ClearSprite(0x40000000, 0, 64, 32);
			prim.ABE = c.abe;
			ctx.ALPHA.A = c.a;
			ctx.ALPHA.B = c.b;
			ctx.ALPHA.C = c.c;
			ctx.ALPHA.D = c.d;
			ctx.ALPHA.FIX = c.fix;
			Hw().m_draw_ctx.FRAME = {};
			Hw().m_draw_ctx.FRAME.FBMSK = c.fbmsk;
			Hw().m_draw_ctx.TEST = {};
			Hw().m_draw_ctx.TEST.ATE = c.ate;
			Hw().m_draw_ctx.TEST.ATST = c.atst;
			Hw().m_draw_ctx.TEST.AFAIL = c.afail;
			EXPECT_EQ(Hw().IsDiscardingDstRGB(), c.rgb);
			EXPECT_EQ(Hw().IsDiscardingDstAlpha(), c.alpha);
		}
	}

	TEST_F(ClearTest, TargetClearsStoreAlphaDoubledUpTo128)
	{
		GIFRegTEX0 layout = {};
		layout.TBW = 1;
		struct Case
		{
			u32 rgba;
			u32 want;
			bool scaled;
			int alpha;
		};
		// Doubling takes alpha 0x40 to 0x80, and 0x80 would reach 0x100, so it is held at 0xFF.
		// 0x90 is above 0x80 and cannot be doubled in eight bits, so it is stored as it is and the
		// target is marked unscaled.
		for (const Case& c : {Case{0x40112233, 0x80112233, true, 0x40}, Case{0x80112233, 0xFF112233, true, 0x80},
				 Case{0x90112233, 0x90112233, false, 0x90}})
		{
			SCOPED_TRACE(testing::Message() << std::hex << c.rgba);
			GSTextureCache::Target* rt = GSTextureCache::Target::Create(layout, 64, 32, 1.0f, GSTextureCache::ColorTarget, false);
			ASSERT_NE(rt, nullptr);
			rt->m_valid_rect = GSVector4i(0, 0, 64, 32);
			// Set beforehand so that the check after the clear shows the flag being reset, not
			// merely never set.
			rt->m_alpha_range = true;
			ClearSprite(c.rgba, 0, 64, 32);
			Hw().m_draw_ctx.FRAME = {};
			EXPECT_TRUE(Hw().TryTargetClear(rt, nullptr, false, false));
			EXPECT_EQ(rt->m_texture->GetState(), GSTexture::StateCleared);
			EXPECT_EQ(rt->m_texture->GetClearColor(), c.want);
			EXPECT_EQ(rt->m_alpha_scaled, c.scaled);
			// The tracked alpha range is in GS units, before doubling, and a uniform clear makes
			// its two ends equal: 0x40 is recorded although the texture holds 0x80.
			EXPECT_EQ(rt->m_alpha_max, c.alpha);
			EXPECT_EQ(rt->m_alpha_min, c.alpha);
			EXPECT_FALSE(rt->m_alpha_range);
		}

		// A draw that misses part of the valid area clears nothing.
		GSTextureCache::Target* rt = GSTextureCache::Target::Create(layout, 64, 64, 1.0f, GSTextureCache::ColorTarget, false);
		ASSERT_NE(rt, nullptr);
		rt->m_valid_rect = GSVector4i(0, 0, 64, 64);
		ClearSprite(0x40112233, 0, 64, 32);
		EXPECT_FALSE(Hw().TryTargetClear(rt, nullptr, false, false));
		EXPECT_NE(rt->m_texture->GetState(), GSTexture::StateCleared);

		// Depth: cleared to Z scaled into [0, 1), limited to the format's maximum.
		GSTextureCache::Target* ds = GSTextureCache::Target::Create(layout, 64, 32, 1.0f, GSTextureCache::DepthTarget, false);
		ASSERT_NE(ds, nullptr);
		ds->m_valid_rect = GSVector4i(0, 0, 64, 32);
		ClearSprite(0, 0x123456, 64, 32);
		Hw().m_draw_ctx.ZBUF = {};
		// Format 0x32 is 16-bit depth, so Z 0x123456 is limited to 0xFFFF. Scaled by 2 to the
		// power -32, that gives a clear depth of about 0.0000153.
		Hw().m_draw_ctx.ZBUF.PSM = 0x32;
		EXPECT_TRUE(Hw().TryTargetClear(nullptr, ds, false, false));
		EXPECT_EQ(ds->m_texture->GetState(), GSTexture::StateCleared);
		EXPECT_FLOAT_EQ(ds->m_texture->GetClearDepth(), static_cast<float>(0xFFFF * 0x1p-32));
	}

	TEST_F(ClearTest, MemoryClearsNeedFullCoverAndLeaveARecord)
	{
		GIFRegTEX0 layout = {};
		layout.TBP0 = 0;
		layout.TBW = 1;
		GSTextureCache::Target* rt = GSTextureCache::Target::Create(layout, 64, 32, 1.0f, GSTextureCache::ColorTarget, false);
		ASSERT_NE(rt, nullptr);
		rt->m_valid_rect = GSVector4i(0, 0, 64, 32);
		rt->UpdateValidity(rt->m_valid_rect);
		ASSERT_EQ(Cache().Targets(GSTextureCache::ColorTarget).size(), 1u);

		// The pattern covers two pages of 8192 bytes while the clear covers one, so the second
		// page shows whether the clear ran too far.
		std::memset(Hw().GetLocalMemory().vm8(), 0xEE, 16384);
		ClearSprite(0x80112233, 0, 64, 32);
		Hw().m_draw_ctx.FRAME = {};
		Hw().m_draw_ctx.FRAME.FBW = 1;
		Hw().m_draw_ctx.ZBUF.ZMSK = 1;

		// With gaps nothing is written.
		Hw().m_primitive_cover = GSState::CoverGaps;
		// This call and the next one pass the same arguments. Just the primitive cover differs, so
		// the cover alone decides between refusing and writing.
		EXPECT_FALSE(Hw().TryGSMemClear(false, false, true, 31, true, false, false, 0));
		EXPECT_EQ(Hw().GetLocalMemory().vm32()[0], 0xEEEEEEEEu);

		Hw().m_primitive_cover = GSState::CoverFull;
		const size_t before = Hw().GetUploadQueue().size();
		EXPECT_TRUE(Hw().TryGSMemClear(false, false, true, 31, true, false, false, 0));
		const u32* px = Hw().GetLocalMemory().vm32();
		// 64 x 32 pixels of 32 bits fill exactly one page, 2048 words. With the whole page set to
		// one value, the order of pixels inside it does not matter and memory can be checked word
		// by word. Word 2048 is the first of the next page.
		for (u32 i = 0; i < 2048; i++)
			ASSERT_EQ(px[i], 0x80112233u) << i;
		EXPECT_EQ(px[2048], 0xEEEEEEEEu);
		ASSERT_EQ(Hw().GetUploadQueue().size(), before + 1);
		const GSState::GSUploadQueue& rec = Hw().GetUploadQueue().back();
		EXPECT_EQ(rec.kind, 3);
		// The record carries the current draw number, which ties the memory write to the draw that
		// made it.
		EXPECT_EQ(rec.draw, GSState::s_n);
		EXPECT_TRUE(rec.rect.eq(GSVector4i(0, 0, 64, 32)));
		// The target over the cleared page is gone.
		EXPECT_TRUE(Cache().Targets(GSTextureCache::ColorTarget).empty());
	}

	TEST_F(ClearTest, StripedColourAndDepthClearBecomesOneColourSprite)
	{
		struct Case
		{
			const char* name;
			int gap; // pixels between one strip's start and the next
			u32 z;
			bool detected;
		};
		// Strips are 32 pixels wide. With a step of 64 they start at 0, 64 and 128, leaving gaps
		// of exactly one strip, and the draw is 160 wide. The merged sprite is 160 + 32 = 192
		// wide, as the last depth strip fills the columns after the last colour strip. A step of
		// 72 leaves gaps of 40, which strips of 32 cannot fill.
		for (const Case& c : {Case{"strips of 32 interleaved", 64, 0x11223344, true},
				 Case{"a step past the strip", 72, 0x11223344, false}, Case{"depth unlike the colour", 64, 0x1, false}})
		{
			SCOPED_TRACE(c.name);
			Batch b;
			for (int k = 0; k < 3; k++)
			{
				// The bytes 0x44, 0x33, 0x22, 0x11 with red lowest make 0x11223344, the same word
				// as the matching depth. Colour and depth must agree bit for bit before one sprite
				// can stand for both.
				b.Add(static_cast<u16>(k * c.gap * 16), 0, c.z).Rgba(0x44, 0x33, 0x22, 0x11);
				b.Add(static_cast<u16>((k * c.gap + 32) * 16), 32 * 16, c.z).Rgba(0x44, 0x33, 0x22, 0x11);
			}
			Load(b, GS_SPRITE);
			Hw().m_draw_rect = GSVector4i(0, 0, 2 * c.gap + 32, 32);
			Hw().m_draw_ctx.FRAME = {};
			Hw().m_draw_ctx.FRAME.FBP = 0x10;
			Hw().m_draw_ctx.FRAME.FBW = 4;
			Hw().m_draw_ctx.ZBUF = {};
			// Frame and depth start at the same page, so both halves of the clear land in the same
			// memory.
			Hw().m_draw_ctx.ZBUF.ZBP = 0x10;
			Hw().m_draw_ctx.ZBUF.PSM = 0x30;
			// The flags start opposite to the detected result, so a detection has to change both
			// of them.
			bool no_rt = true, no_ds = false;
			EXPECT_EQ(Hw().DetectStripedDoubleClear(no_rt, no_ds), c.detected);
			if (!c.detected)
			{
				// A refused batch must still hold its three sprites of two vertices each, since it
				// goes on to be drawn as it came.
				EXPECT_EQ(Hw().m_active_vertices->tail, 6u);
				continue;
			}
			EXPECT_FALSE(no_rt);
			EXPECT_TRUE(no_ds);
			EXPECT_EQ(Hw().m_draw_ctx.ZBUF.ZMSK, 1u);
			// One strip more to the right: the depth strips were colour all along.
			EXPECT_TRUE(Hw().m_draw_rect.eq(GSVector4i(0, 0, 192, 32)));
			EXPECT_EQ(Hw().m_active_vertices->tail, 2u);
			EXPECT_EQ(Hw().m_active_vertices->buff[1].XYZ.X, 192 * 16);
		}
	}

	TEST_F(ClearTest, RedundantClearKeepsTheWriteThatMatters)
	{
		struct Case
		{
			const char* name;
			u32 fpsm, fbmsk, zpsm, zbp;
			u32 rgba, z;
			GSVector4i rect;
			bool detected, no_rt, no_ds;
		};
		// Frame and depth share page 0x10 except in the last row, and the side that writes more
		// bits is kept. Masking the alpha byte leaves 24 colour bits against 32 of depth, so
		// colour goes; at 32 against 32 colour stays. The all-zero row is accepted with its right
		// edge at 60, where the non-zero row with the same edge is refused.
		const Case cases[] = {
			{"zero colour and depth of other widths", 0x02, 0, 0x31, 0x10, 0, 0, GSVector4i(0, 0, 60, 32), true, false, true},
			{"24 colour bits over 32-bit depth", 0x00, 0xFF000000, 0x30, 0x10, 0x112233, 5, GSVector4i(0, 0, 64, 32), true, true,
				false},
			{"32 colour bits over 32-bit depth", 0x00, 0, 0x30, 0x10, 0x112233, 5, GSVector4i(0, 0, 64, 32), true, false, true},
			{"edges off the 64-pixel grid", 0x00, 0, 0x30, 0x10, 0x112233, 5, GSVector4i(0, 0, 60, 32), false, false, false},
			{"buffers apart", 0x00, 0, 0x30, 0x11, 0x112233, 5, GSVector4i(0, 0, 64, 32), false, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			ClearSprite(c.rgba, c.z, c.rect.z, c.rect.w);
			Hw().m_draw_ctx.FRAME = {};
			Hw().m_draw_ctx.FRAME.FBP = 0x10;
			Hw().m_draw_ctx.FRAME.FBW = 1;
			Hw().m_draw_ctx.FRAME.PSM = c.fpsm;
			Hw().m_draw_ctx.FRAME.FBMSK = c.fbmsk;
			Hw().m_draw_ctx.ZBUF = {};
			Hw().m_draw_ctx.ZBUF.ZBP = c.zbp;
			Hw().m_draw_ctx.ZBUF.PSM = c.zpsm;
			bool no_rt = false, no_ds = false;
			EXPECT_EQ(Hw().DetectRedundantBufferClear(no_rt, no_ds, 0xFFFFFFFFu), c.detected);
			EXPECT_EQ(no_rt, c.no_rt);
			EXPECT_EQ(no_ds, c.no_ds);
			// The dropped side is also masked in the draw's registers, ZMSK for depth and an
			// all-ones FBMSK for colour, so the registers agree with the flags.
			EXPECT_EQ(Hw().m_draw_ctx.ZBUF.ZMSK, c.no_ds ? 1u : 0u);
			if (c.no_rt)
			{
				EXPECT_EQ(Hw().m_draw_ctx.FRAME.FBMSK, 0xFFFFFFFFu);
			}
		}
	}

	TEST_F(ClearTest, CleanupPutsBackTheContextsAddressingAndScissor)
	{
		// Scissor limits are inclusive, so 99 and 49 must come back as a rectangle ending at 100
		// and 50. The 1 x 1 scissor set below stands for one a draw had narrowed.
		ctx.SCISSOR.SCAX1 = 99;
		ctx.SCISSOR.SCAY1 = 49;
		ctx.FRAME = {};
		ctx.FRAME.FBP = 5;
		ctx.FRAME.FBW = 2;
		ctx.ZBUF = {};
		ctx.ZBUF.ZBP = 7;
		ctx.pixel_scissor = GSVector4i(0, 0, 1, 1);
		Hw().m_draw_ctx.FRAME = ctx.FRAME;
		Hw().m_draw_ctx.ZBUF = ctx.ZBUF;
		// The draw moved the frame (and its addressing) to page 9.
		Hw().SetNewFRAME(9 * 32, 2, 0);
		ASSERT_EQ(ctx.fb_offset.bp, 9u * 32);
		Hw().m_draw_ctx.ZBUF.ZBP = 7;
		// A marker that does not match ZBP 7, which would be block 224. If cleanup rebuilt the
		// depth addressing without need, the marker would be lost.
		ctx.zb_offset.bp = 0x1234;
		Hw().CleanupDraw(false);
		EXPECT_EQ(ctx.fb_offset.bp, 5u * 32);
		// The depth buffer was not moved: its addressing is left as it is.
		EXPECT_EQ(ctx.zb_offset.bp, 0x1234u);
		EXPECT_TRUE(ctx.pixel_scissor.eq(GSVector4i(0, 0, 100, 50)));
	}
	TEST_F(ClearTest, DoubleHalfClearBecomesOneSpriteOverBothHalves)
	{
		struct Case
		{
			const char* name;
			u32 fpsm, zpsm;
			u32 zbp;
			int w, h;
			u32 rgba, z;
			bool upper_target; // a recent picture of the upper buffer's own at ZBP
			bool detected;
			GSVector4i rect;
			bool no_rt, no_ds;
			u32 fbp, zbp_after;
		};
		// A 32-bit page is 64 x 32 pixels, so 640 x 224 takes 10 x 7 = 70 pages: ZBP 70 follows
		// the colour half directly and 71 leaves a page between them. Halves of 640 x 320 take 100
		// pages, so ZBP 100 is adjacent too and the height alone refuses that row.
		const Case cases[] = {
			// 640 x 224 over pages 0-69 and the depth half at page 70: 448 rows through the frame.
			{"halves one above the other", 0x00, 0x30, 70, 640, 224, 0x11223344, 0x11223344, false, true,
				GSVector4i(0, 0, 640, 448), false, true, 0, 70},
			// Five pages across, the depth half five pages to the right.
			{"halves side by side", 0x00, 0x30, 5, 320, 448, 0x11223344, 0x11223344, false, true, GSVector4i(0, 0, 640, 448),
				false, true, 0, 5},
			// A 24-bit frame transfers fewer bits than the depth: depth covers both halves instead.
			{"24-bit frame over 32-bit depth", 0x01, 0x30, 70, 640, 224, 0x00223344, 0x00223344, false, true,
				GSVector4i(0, 0, 640, 448), true, false, 0, 0},
			{"colour unlike the depth", 0x00, 0x30, 70, 640, 224, 0x11223344, 0x11223345, false, false,
				GSVector4i(0, 0, 640, 224), false, false, 0, 70},
			// Halves taller than 300 rows are not taken for one buffer's halves.
			{"halves too tall", 0x00, 0x30, 100, 640, 320, 0x11223344, 0x11223344, false, false, GSVector4i(0, 0, 640, 320),
				false, false, 0, 100},
			{"depth beyond the draw's pages", 0x00, 0x30, 71, 640, 224, 0x11223344, 0x11223344, false, false,
				GSVector4i(0, 0, 640, 224), false, false, 0, 71},
			{"16-bit frame over 32-bit depth cannot stretch", 0x02, 0x30, 40, 640, 224, 0x80563412, 0x80503010, false, false,
				GSVector4i(0, 0, 640, 224), false, false, 0, 40},
			{"the upper half holds its own picture", 0x00, 0x30, 70, 640, 224, 0x11223344, 0x11223344, true, false,
				GSVector4i(0, 0, 640, 224), false, false, 0, 70},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			for (GSTextureCache::Target* t : Cache().Targets(GSTextureCache::DepthTarget))
				Cache().InvalidateVideoMemType(GSTextureCache::DepthTarget, t->m_TEX0.TBP0, 0x30, 0, false);
			// The row using this target matches the first row in pages, size, colour and depth, so
			// the picture already held at the upper half is the one reason for its refusal.
			if (c.upper_target)
			{
				GIFRegTEX0 t = {};
				t.TBP0 = c.zbp * 32;
				t.TBW = 10;
				t.PSM = c.zpsm;
				GSTextureCache::Target* up =
					GSTextureCache::Target::Create(t, 640, 224, 1.0f, GSTextureCache::DepthTarget, false);
				ASSERT_NE(up, nullptr);
				up->UpdateValidity(GSVector4i(0, 0, 640, 224));
				up->m_rgb_valid = true;
				up->m_alpha_low_valid = true;
			}
			ClearSprite(c.rgba, c.z, c.w, c.h);
			Hw().m_draw_ctx.FRAME = {};
			Hw().m_draw_ctx.FRAME.FBW = 10;
			Hw().m_draw_ctx.FRAME.PSM = c.fpsm;
			Hw().m_draw_ctx.ZBUF = {};
			Hw().m_draw_ctx.ZBUF.ZBP = c.zbp;
			Hw().m_draw_ctx.ZBUF.PSM = c.zpsm;
			Hw().m_draw_ctx.TEST = {};
			Hw().m_draw_ctx.TEST.ZTE = 1;
			// Depth test 1 passes each pixel, so the sprite writes its full rectangle of depth
			// whatever the buffer held before.
			Hw().m_draw_ctx.TEST.ZTST = 1;
			bool no_rt = false, no_ds = false;
			EXPECT_EQ(Hw().DetectDoubleHalfClear(no_rt, no_ds), c.detected);
			EXPECT_TRUE(Hw().m_draw_rect.eq(c.rect))
				<< Hw().m_draw_rect.x << "," << Hw().m_draw_rect.y << "," << Hw().m_draw_rect.z << "," << Hw().m_draw_rect.w;
			EXPECT_EQ(no_rt, c.no_rt);
			EXPECT_EQ(no_ds, c.no_ds);
			EXPECT_EQ(Hw().m_draw_ctx.FRAME.FBP, c.fbp);
			// When depth takes over both halves its base moves down to the frame's page: the
			// 24-bit row goes from ZBP 70 to 0. When colour takes over, ZBP stays and depth is
			// masked instead.
			EXPECT_EQ(Hw().m_draw_ctx.ZBUF.ZBP, c.zbp_after);
			EXPECT_EQ(Hw().m_draw_ctx.ZBUF.ZMSK, c.no_ds ? 1u : 0u);
			EXPECT_EQ(Hw().m_draw_ctx.FRAME.FBMSK, c.no_rt ? 0xFFFFFFFFu : 0u);
			if (c.detected)
			{
				EXPECT_EQ(Hw().m_active_vertices->tail, 2u);
				EXPECT_EQ(Hw().m_active_vertices->buff[1].XYZ.Y, static_cast<u32>(c.rect.w * 16));
				EXPECT_EQ(Hw().m_active_vertices->buff[1].XYZ.X, static_cast<u32>(c.rect.z * 16));
			}
		}
		// On a 16-bit frame the colour compared with the depth is the one the frame stores.
		ClearSprite(0x80563412, 0, 64, 64);
		Hw().m_draw_ctx.FRAME = {};
		Hw().m_draw_ctx.FRAME.PSM = 0x02;
		// Five bits per channel drop the low three, so 0x56, 0x34 and 0x12 become 0x50, 0x30 and
		// 0x10, and alpha 0x80 survives as one bit. The 16-bit row above uses this very value as
		// its depth, so its refusal is not caused by a colour mismatch.
		EXPECT_EQ(Hw().GetConstantDirectWriteMemClearColor(), 0x80503010u);
	}

	TEST_F(ClearTest, DoubleHalfClearOfUnlikeFormatsToZeroDropsBothHalvesTargets)
	{
		GIFRegTEX0 t = {};
		t.TBW = 10;
		t.PSM = 0x02;
		// A 16-bit colour target over both halves and a depth target at the upper one.
		GSTextureCache::Target* low = GSTextureCache::Target::Create(t, 640, 448, 1.0f, GSTextureCache::ColorTarget, false);
		ASSERT_NE(low, nullptr);
		low->UpdateValidity(GSVector4i(0, 0, 640, 448));
		// A 16-bit page is 64 x 64 pixels, so 224 rows reach into a fourth row of ten pages and
		// the upper buffer starts at page 40, block 1280.
		t.TBP0 = 40 * 32;
		t.PSM = 0x30;
		GSTextureCache::Target* up = GSTextureCache::Target::Create(t, 640, 224, 1.0f, GSTextureCache::DepthTarget, false);
		ASSERT_NE(up, nullptr);
		up->UpdateValidity(GSVector4i(0, 0, 640, 224));

		ClearSprite(0, 0, 640, 224);
		Hw().m_draw_ctx.FRAME = {};
		Hw().m_draw_ctx.FRAME.FBW = 10;
		Hw().m_draw_ctx.FRAME.PSM = 0x02;
		Hw().m_draw_ctx.ZBUF = {};
		Hw().m_draw_ctx.ZBUF.ZBP = 40;
		Hw().m_draw_ctx.ZBUF.PSM = 0x30;
		Hw().m_draw_ctx.TEST = {};
		Hw().m_draw_ctx.TEST.ZTST = 1;
		bool no_rt = false, no_ds = false;
		// The answer is false because the draw itself is not rewritten, as the unchanged rectangle
		// shows, but the call still has an effect: targets over both halves are removed from the
		// cache.
		EXPECT_FALSE(Hw().DetectDoubleHalfClear(no_rt, no_ds));
		EXPECT_TRUE(Cache().Targets(GSTextureCache::ColorTarget).empty());
		EXPECT_TRUE(Cache().Targets(GSTextureCache::DepthTarget).empty());
		EXPECT_TRUE(Hw().m_draw_rect.eq(GSVector4i(0, 0, 640, 224)));
	}
} // namespace

namespace
{
	// Which way the halves join comes from a recent target over both of them, else from the other
	// context; the draws queued after it and a masked alpha byte can rule the rewrite out.
	TEST_F(ClearTest, DoubleHalfClearFollowsTheReferenceTargetAndTheNextDraw)
	{
		struct Case
		{
			const char* name;
			u32 fbp, zbp;
			int h;
			u32 rgba, fbmsk;
			u32 ref_tbw; // a 32-bit colour target at page 0 (0: none)
			int ref_w, ref_h, ref_age, ref_alpha_max;
			u32 other_fbw, other_zbp, other_scay1; // the other context's FRAME at page 0
			bool next_textured;
			GSState::GSFlushReason flush;
			bool detected;
			GSVector4i rect;
			u32 fbw_after, fbp_after;
		};
		const GSState::GSFlushReason none = GSState::FLUSH_UNKNOWN;
		// With a frame ten pages wide, a depth base ten pages on can mean one page row down or 640
		// pixels to the right. A recent target 1280 wide settles it as side by side, giving FBW
		// 20. Without one, the upper half starts 32 rows down, so the result is 32 + 224 = 256
		// rows. The two rows sharing both buffers differ just in whether the next draw is
		// textured.
		const Case cases[] = {
			{"a target as tall as both halves: taller", 0, 70, 224, 0x11223344, 0, 10, 640, 448, 0, 0, 0, 0, 0, false, none, true,
				GSVector4i(0, 0, 640, 448), 10, 0},
			{"a target twice as wide: side by side", 0, 10, 224, 0x11223344, 0, 20, 1280, 224, 0, 0, 0, 0, 0, false, none, true,
				GSVector4i(0, 0, 1280, 224), 20, 0},
			{"an old target is not consulted", 0, 10, 224, 0x11223344, 0, 20, 1280, 224, 2, 0, 0, 0, 0, false, none, true,
				GSVector4i(0, 0, 640, 256), 10, 0},
			{"no target: one page row per FBW pages apart", 0, 10, 224, 0x11223344, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, none, true,
				GSVector4i(0, 0, 640, 256), 10, 0},
			{"half as tall as 300 rows cannot grow", 0, 10, 320, 0x11223344, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, none, false,
				GSVector4i(0, 0, 640, 320), 10, 0},
			{"the frame as the upper half moves down", 70, 0, 224, 0x11223344, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, none, true,
				GSVector4i(0, 0, 640, 448), 10, 0},
			{"the frame as the upper half on a palette reload", 70, 0, 224, 0x11223344, 0, 0, 0, 0, 0, 0, 0, 0, 0, false,
				GSState::FLUSH_CLUT_CHANGE, false, GSVector4i(0, 0, 640, 224), 10, 70},
			{"the other context draws this frame past its scissor", 0, 70, 224, 0x11223344, 0, 0, 0, 0, 0, 0, 10, 0, 100, false,
				none, false, GSVector4i(0, 0, 640, 224), 10, 0},
			{"the other context shares both buffers, textured next", 0, 70, 224, 0x11223344, 0, 0, 0, 0, 0, 0, 0, 70, 0, true,
				none, false, GSVector4i(0, 0, 640, 224), 10, 0},
			{"the other context shares both buffers, plain next", 0, 70, 224, 0x11223344, 0, 0, 0, 0, 0, 0, 0, 70, 0, false, none,
				true, GSVector4i(0, 0, 640, 448), 10, 0},
			{"alpha byte masked over zero alpha", 0, 70, 224, 0x00223344, 0xFF000000u, 0, 0, 0, 0, 0, 0, 0, 0, false, none, true,
				GSVector4i(0, 0, 640, 448), 10, 0},
			{"alpha byte masked over a non-zero clear alpha", 0, 70, 224, 0x10223344, 0xFF000000u, 0, 0, 0, 0, 0, 0, 0, 0, false,
				none, false, GSVector4i(0, 0, 640, 224), 10, 0},
			{"alpha byte masked over a target's alpha", 0, 70, 224, 0x00223344, 0xFF000000u, 10, 640, 448, 0, 5, 0, 0, 0, false,
				none, false, GSVector4i(0, 0, 640, 224), 10, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			for (const int type : {GSTextureCache::ColorTarget, GSTextureCache::DepthTarget})
				for (GSTextureCache::Target* t : Cache().Targets(type))
					Cache().InvalidateVideoMemType(type, t->m_TEX0.TBP0, t->m_TEX0.PSM, 0, false);
			if (c.ref_tbw != 0)
			{
				GIFRegTEX0 t = {};
				t.TBW = c.ref_tbw;
				GSTextureCache::Target* ref =
					GSTextureCache::Target::Create(t, c.ref_w, c.ref_h, 1.0f, GSTextureCache::ColorTarget, false);
				ASSERT_NE(ref, nullptr);
				ref->UpdateValidity(GSVector4i(0, 0, c.ref_w, c.ref_h));
				ref->m_rgb_valid = true;
				ref->m_alpha_high_valid = true;
				// Age 0 counts as recent. The row with age 2 has the same wide target but gets the
				// result expected with no target at all.
				ref->m_age = c.ref_age;
				ref->m_alpha_max = c.ref_alpha_max;
			}
			// The colour doubles as the depth, so the two match in each row and the result depends
			// on the layout, the mask, the flush reason and the other context.
			ClearSprite(c.rgba, c.rgba, 640, c.h);
			Hw().m_draw_ctx.FRAME = {};
			Hw().m_draw_ctx.FRAME.FBP = c.fbp;
			Hw().m_draw_ctx.FRAME.FBW = 10;
			Hw().m_draw_ctx.FRAME.FBMSK = c.fbmsk;
			Hw().m_draw_ctx.ZBUF = {};
			Hw().m_draw_ctx.ZBUF.ZBP = c.zbp;
			Hw().m_draw_ctx.ZBUF.PSM = 0x30;
			Hw().m_draw_ctx.TEST = {};
			Hw().m_draw_ctx.TEST.ZTST = 1;
			// The batch belongs to context 0, which makes CTXT[1] the other context. The live
			// registers hold the state for what is drawn next, so TME there says whether that draw
			// is textured.
			Hw().m_batch_context = 0;
			Hw().m_flush_reason = c.flush;
			Hw().m_live_env.PRIM = {};
			Hw().m_live_env.PRIM.TME = c.next_textured;
			GSDrawingContext& other = Hw().m_live_env.CTXT[1];
			other.FRAME = {};
			other.FRAME.FBW = c.other_fbw;
			other.ZBUF = {};
			other.ZBUF.ZBP = c.other_zbp;
			other.SCISSOR = {};
			other.SCISSOR.SCAY1 = c.other_scay1;
			bool no_rt = false, no_ds = false;
			EXPECT_EQ(Hw().DetectDoubleHalfClear(no_rt, no_ds), c.detected);
			EXPECT_TRUE(Hw().m_draw_rect.eq(c.rect))
				<< Hw().m_draw_rect.x << "," << Hw().m_draw_rect.y << "," << Hw().m_draw_rect.z << "," << Hw().m_draw_rect.w;
			EXPECT_EQ(Hw().m_draw_ctx.FRAME.FBW, c.fbw_after);
			EXPECT_EQ(Hw().m_draw_ctx.FRAME.FBP, c.fbp_after);
			// Detected rows here all keep colour, even where the frame began as the upper half;
			// FBP then drops from 70 to 0 and depth is masked.
			EXPECT_EQ(Hw().m_draw_ctx.ZBUF.ZMSK, c.detected ? 1u : 0u);
			EXPECT_EQ(no_ds, c.detected);
		}
	}
} // namespace
