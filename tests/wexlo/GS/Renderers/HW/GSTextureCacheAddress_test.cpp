// The texture cache's address logic: overlap and containment, valid bits, the position of a buffer
// inside a target, folding inner targets, undoing doubled alpha, dirty rectangles and the translation
// of writes between layouts. Expectations come from a per-pixel model of GS block addresses
// (LocalMemoryOracle.h), not from the code under test.
#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/LocalMemoryOracle.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/wexlo/GS/Renderers/HW/GSTextureCacheAccess.h"

#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace
{
	constexpr u32 PSMCT32 = 0x00, PSMCT24 = 0x01, PSMCT16 = 0x02, PSMCT16S = 0x0a, PSMT8 = 0x13, PSMT4 = 0x14, PSMT8H = 0x1b,
				  PSMT4HL = 0x24, PSMT4HH = 0x2c, PSMZ32 = 0x30, PSMZ24 = 0x31, PSMZ16 = 0x32, PSMZ16S = 0x3a;
	using Target = GSTextureCache::Target;
	using Source = GSTextureCache::Source;

	std::string Str(const GSVector4i& r)
	{
		return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.z) + ", " + std::to_string(r.w) +
			")";
	}

	// The block holding pixel (x, y), from the per-pixel model.
	u32 ModelBlock(u32 psm, u32 bp, u32 bw, int x, int y)
	{
		const oracle::Format* f = oracle::findFormat(static_cast<int>(psm));
		const oracle::Geometry g = oracle::geometry(f->layout);
		return oracle::address(f->layout, f->z, x, y, bp, bw) / static_cast<u32>(g.blockW * g.blockH);
	}

	oracle::Geometry Geo(u32 psm)
	{
		return oracle::geometry(oracle::findFormat(static_cast<int>(psm))->layout);
	}

	// Every block a rectangle of a buffer covers.
	std::set<u32> ModelBlocks(u32 psm, u32 bp, u32 bw, const GSVector4i& r)
	{
		const oracle::Geometry g = Geo(psm);
		std::set<u32> blocks;
		for (int y = r.y; y < r.w; y += g.blockH)
			for (int x = r.x; x < r.z; x += g.blockW)
				blocks.insert(ModelBlock(psm, bp, bw, x, y));
		return blocks;
	}

	using OpenCache = OpenTextureCache;

	class GSTextureCacheAddressTest : public testing::Test
	{
	protected:
		GSLocalMemory memory; // fills the format table
		GSDeviceCPU* device = nullptr;

		void SetUp() override
		{
			auto d = std::make_unique<GSDeviceCPU>();
			device = d.get();
			g_gs_device = std::move(d);
			g_texture_cache = std::make_unique<OpenCache>();
			GSConfig.UserHacks_TextureInsideRt = 0;
		}
		void TearDown() override
		{
			if (g_texture_cache)
			{
				EXPECT_EQ(Cache().GetTargetMemoryUsage(), Cache().CountedTargetBytes());
			}
			g_texture_cache.reset();
			g_gs_device.reset();
			GSConfig.UserHacks_TextureInsideRt = 0;
		}
		OpenCache& Cache() { return OpenedTextureCache(); }

		static GIFRegTEX0 Layout(u32 tbp, u32 tbw, u32 psm)
		{
			GIFRegTEX0 t = {};
			t.TBP0 = tbp;
			t.TBW = tbw;
			t.PSM = psm;
			return t;
		}
		// A target over size pixels, valid over all of them, with its last block set as validity
		// bookkeeping does.
		Target* MakeTarget(u32 tbp, u32 tbw, u32 psm, GSVector2i size, int type = GSTextureCache::ColorTarget, float scale = 1.0f)
		{
			Target* t = Target::Create(Layout(tbp, tbw, psm), size.x, size.y, scale, type, true);
			EXPECT_NE(t, nullptr);
			t->m_valid_rect = GSVector4i(0, 0, size.x, size.y);
			t->m_last_block = GSLocalMemory::GetEndBlockAddress(tbp, tbw, psm, t->m_valid_rect);
			return t;
		}
	};

	// ---- overlap, containment and valid bits ----

	TEST_F(GSTextureCacheAddressTest, ASurfaceWrappingPastTheEndOfMemoryOverlapsAndContainsItsStart)
	{
		// Pages 510 and 511 and, past the end, pages 0 and 1: 64 x 128 pixels of PSMCT32 at width 1.
		Target* t = MakeTarget(510 * 32, 1, PSMCT32, GSVector2i(64, 128));
		ASSERT_EQ(t->m_last_block, 2u * 32 - 1); // the end block lies below TBP0
		EXPECT_EQ(t->UnwrappedLastBlock(), 0x4000u + 63);

		// A rectangle of its own layout running into the start of memory is inside it.
		EXPECT_TRUE(t->Inside(510 * 32, 1, PSMCT32, GSVector4i(0, 64, 64, 128)));
		EXPECT_TRUE(t->Overlaps(510 * 32, 1, PSMCT32, GSVector4i(0, 64, 64, 128)));
		// The first pages of memory, written at base 0, touch the wrapped range.
		EXPECT_TRUE(t->Overlaps(0, 1, PSMCT32, GSVector4i(0, 0, 64, 32)));
		EXPECT_TRUE(t->Overlaps(32, 1, PSMCT32, GSVector4i(0, 0, 8, 8)));
		EXPECT_TRUE(t->Overlaps(63, 1, PSMCT32, GSVector4i(0, 0, 8, 8)));
		// Page 2 and the middle of memory do not.
		EXPECT_FALSE(t->Overlaps(64, 1, PSMCT32, GSVector4i(0, 0, 64, 32)));
		EXPECT_FALSE(t->Overlaps(0x2000, 1, PSMCT32, GSVector4i(0, 0, 64, 32)));
		// Reaching past its end is not inside.
		EXPECT_FALSE(t->Inside(510 * 32, 1, PSMCT32, GSVector4i(0, 64, 64, 160)));

		// One that ends exactly on block 0 again (last block 0 after the wrap) still covers it.
		Target* u = MakeTarget(511 * 32, 1, PSMCT32, GSVector2i(8, 40));
		ASSERT_EQ(u->m_last_block, 0u);
		EXPECT_TRUE(u->Overlaps(0, 1, PSMCT32, GSVector4i(0, 0, 8, 8)));
		EXPECT_FALSE(u->Overlaps(1, 1, PSMCT32, GSVector4i(0, 0, 8, 8)));
	}

	TEST_F(GSTextureCacheAddressTest, OverlapsAgreesWithTheBlocksOfTheModel)
	{
		std::mt19937 rng(97);
		const u32 formats[] = {PSMCT32, PSMCT16, PSMCT16S, PSMT8, PSMT4, PSMZ32, PSMZ16};
		for (int n = 0; n < 400; n++)
		{
			const u32 tpsm = formats[rng() % 7], spsm = formats[rng() % 7];
			const oracle::Geometry tg = Geo(tpsm), sg = Geo(spsm);
			const u32 tbw = 2 * (1 + rng() % 4);
			const u32 tbp = (rng() % 256) * 32;
			const GSVector2i size(static_cast<int>(tbw) * 64, tg.pageH * static_cast<int>(1 + rng() % 3));
			Target* t = MakeTarget(tbp, tbw, tpsm, size);
			const std::set<u32> target_blocks = ModelBlocks(tpsm, tbp, tbw, t->m_valid_rect);
			const u32 sbw = 2 * (2 + rng() % 3);
			const u32 sbp = (tbp + static_cast<u32>(static_cast<int>(rng() % 20) - 10) * 32) % 0x4000;
			// Overlap is a test of the range between the first and the last block, which for whole
			// pages is the range of every block the write covers.
			const int x0 = static_cast<int>(rng() % 2) * sg.pageW, y0 = static_cast<int>(rng() % 2) * sg.pageH;
			const GSVector4i r(
				x0, y0, x0 + sg.pageW * static_cast<int>(1 + rng() % 2), y0 + sg.pageH * static_cast<int>(1 + rng() % 2));
			const std::set<u32> blocks = ModelBlocks(spsm, sbp, sbw, r);
			bool touches = false, inside = true;
			for (u32 b : blocks)
			{
				touches |= target_blocks.count(b) != 0;
				inside &= target_blocks.count(b) != 0;
			}
			SCOPED_TRACE(testing::Message() << "target " << tbp << "/" << tbw << "/" << tpsm << " write " << sbp << "/" << sbw
											<< "/" << spsm << " " << Str(r));
			// Overlap is a test of block ranges: it may answer yes for a write that only spans the
			// target's range, never no for one that reaches into it. The target's rows are whole, so
			// its blocks are one range and containment is exact.
			if (touches)
			{
				EXPECT_TRUE(t->Overlaps(sbp, sbw, spsm, r));
			}
			EXPECT_EQ(t->Inside(sbp, sbw, spsm, r), inside);
			Cache().RemoveAll(true, true, true);
		}
	}

	struct ValidBitsCase
	{
		const char* what;
		u32 psm;
		bool rgb, a_lo, a_hi, req_color, req_alpha, want;
	};

	TEST_F(GSTextureCacheAddressTest, ValidBitsForEachTextureFormat)
	{
		const ValidBitsCase cases[] = {
			{"8H with only the low alpha nibble", PSMT8H, false, true, false, true, true, true},
			{"8H with only the high nibble", PSMT8H, false, false, true, false, false, true},
			{"8H without alpha", PSMT8H, true, false, false, false, false, false},
			{"4 needs both nibbles and RGB", PSMT4, true, true, false, false, false, false},
			{"4 with all", PSMT4, true, true, true, false, false, true},
			{"4HL low nibble", PSMT4HL, false, true, false, false, false, true},
			{"4HH without high nibble", PSMT4HH, true, true, false, false, false, false},
			{"32 with low alpha and colour", PSMCT32, true, true, false, true, true, true},
			{"32 with low alpha, no colour", PSMCT32, false, true, false, true, false, false},
			{"32 alpha only, colour not needed", PSMCT32, false, false, true, false, true, true},
			{"32 colour needed but missing", PSMCT32, false, false, true, true, false, false},
			{"16 asked for alpha from a 24-bit format", PSMCT16, true, false, false, true, true, false},
		};
		for (const ValidBitsCase& k : cases)
		{
			SCOPED_TRACE(k.what);
			Target* t = MakeTarget(0, 1, PSMCT32, GSVector2i(64, 32));
			t->m_rgb_valid = k.rgb;
			t->m_alpha_low_valid = k.a_lo;
			t->m_alpha_high_valid = k.a_hi;
			EXPECT_EQ(t->HasValidBitsForFormat(k.psm, k.req_color, k.req_alpha, false), k.want);
			EXPECT_TRUE(t->m_dirty_rects.empty());
			Cache().RemoveAll(true, true, true);
		}
	}

	TEST_F(GSTextureCacheAddressTest, A24BitPictureAskedForAlphaBecomes32BitWithItsAlphaDirty)
	{
		Target* t = MakeTarget(0x100, 2, PSMCT24, GSVector2i(128, 64));
		t->m_rgb_valid = true;
		EXPECT_TRUE(t->HasValidBitsForFormat(PSMCT32, true, true, false));
		EXPECT_EQ(t->m_TEX0.PSM, PSMCT32);
		ASSERT_EQ(t->m_dirty_rects.size(), 1u);
		EXPECT_TRUE(t->m_dirty_rects[0].rect.eq(t->m_valid_rect));
		EXPECT_EQ(t->m_dirty_rects[0].channels, 0x8u);
		// Asked again, the alpha is already on its way: nothing is added.
		t->m_TEX0.PSM = PSMCT24;
		EXPECT_TRUE(t->HasValidBitsForFormat(PSMCT32, true, true, false));
		EXPECT_EQ(t->m_dirty_rects.size(), 1u);

		// A 16-bit target has no alpha to take this way.
		Target* h = MakeTarget(0x800, 2, PSMCT16, GSVector2i(128, 64));
		h->m_rgb_valid = true;
		EXPECT_FALSE(h->HasValidBitsForFormat(PSMCT32, true, true, false));
		EXPECT_EQ(h->m_TEX0.PSM, PSMCT16);
	}

	// ---- the position of a buffer inside a target ----

	GSTextureCache::SurfaceOffsetKey Key(u32 apsm, u32 abp, u32 abw, GSVector4i ar, u32 bpsm, u32 bbp, u32 bbw, GSVector4i br)
	{
		GSTextureCache::SurfaceOffsetKey k;
		k.elems[0] = {apsm, abp, abw, ar};
		k.elems[1] = {bpsm, bbp, bbw, br};
		return k;
	}

	TEST_F(GSTextureCacheAddressTest, SurfaceOffsetOfABufferStartingBeforeTheTargetOrOfOneBlock)
	{
		OpenCache& c = Cache();
		// A begins a page before B: the start is B's top-left; A ends in B's second page row.
		GSTextureCache::SurfaceOffset so = c.ComputeSurfaceOffset(
			Key(PSMCT32, 0x100 - 32, 1, GSVector4i(0, 0, 64, 96), PSMCT32, 0x100, 1, GSVector4i(0, 0, 64, 128)));
		EXPECT_TRUE(so.is_valid);
		EXPECT_EQ(Str(so.b2a_offset), Str(GSVector4i(0, 0, 64, 64)));

		// One block of A, in the middle of B's second page: a one-block rectangle.
		const u32 block = ModelBlock(PSMCT32, 0x100, 2, 72, 40);
		so = c.ComputeSurfaceOffset(Key(PSMCT32, block, 1, GSVector4i(0, 0, 8, 8), PSMCT32, 0x100, 2, GSVector4i(0, 0, 128, 64)));
		EXPECT_TRUE(so.is_valid);
		EXPECT_EQ(Str(so.b2a_offset), Str(GSVector4i(72, 40, 80, 48)));

		// Rectangles that are empty or start left of the origin, and block ranges apart, are invalid.
		EXPECT_FALSE(
			c.ComputeSurfaceOffset(Key(PSMCT32, 0x100, 1, GSVector4i(0, 0, 0, 8), PSMCT32, 0x100, 1, GSVector4i(0, 0, 64, 32)))
				.is_valid);
		EXPECT_FALSE(
			c.ComputeSurfaceOffset(Key(PSMCT32, 0x100, 1, GSVector4i(-8, 0, 8, 8), PSMCT32, 0x100, 1, GSVector4i(0, 0, 64, 32)))
				.is_valid);
		EXPECT_FALSE(
			c.ComputeSurfaceOffset(Key(PSMCT32, 0x200, 1, GSVector4i(0, 0, 8, 8), PSMCT32, 0x100, 1, GSVector4i(0, 0, 64, 32)))
				.is_valid);
	}

	TEST_F(GSTextureCacheAddressTest, SurfaceOffsetEqualsABlockSearchOfTheModel)
	{
		OpenCache& c = Cache();
		std::mt19937 rng(123);
		const u32 formats[] = {PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSMT8, PSMT4, PSMT8H, PSMZ32, PSMZ16, PSMZ16S};
		int checked = 0;
		for (int n = 0; n < 300; n++)
		{
			const u32 bpsm = formats[rng() % 10];
			const bool cross = n % 2 == 1;
			u32 apsm = cross ? formats[rng() % 10] : bpsm;
			// The search places a buffer by its base block, which a depth layout keeps at another
			// place of the page than a colour one: across the two families pages do not map whole.
			while ((apsm & 0x30) != (bpsm & 0x30))
				apsm = formats[rng() % 10];
			const oracle::Geometry bg = Geo(bpsm), ag = Geo(apsm);
			const int ppr = 1 + static_cast<int>(rng() % 4); // pages per row of both buffers
			const u32 bbw = static_cast<u32>(ppr * bg.pageW / 64);
			const u32 abw = static_cast<u32>(ppr * ag.pageW / 64);
			const u32 bbp = (rng() % 200) * 32;
			const int rows = 2 + static_cast<int>(rng() % 3);
			const GSVector4i brect(0, 0, ppr * bg.pageW, rows * bg.pageH);
			const int row = static_cast<int>(rng() % static_cast<u32>(rows)),
					  col = static_cast<int>(rng() % static_cast<u32>(ppr));
			const u32 abp = bbp + 32u * static_cast<u32>(row * ppr + col);
			// Same format: any block-aligned rectangle that stays in its page row span; across formats
			// whole pages, which map page for page.
			const int wpages = 1 + static_cast<int>(rng() % static_cast<u32>(ppr - col));
			const int hpages = 1 + static_cast<int>(rng() % static_cast<u32>(rows - row));
			GSVector4i arect(0, 0, wpages * ag.pageW, hpages * ag.pageH);
			if (!cross)
			{
				arect.z = ag.blockW * (1 + static_cast<int>(rng() % static_cast<u32>(wpages * ag.pageW / ag.blockW)));
				arect.w = ag.blockH * (1 + static_cast<int>(rng() % static_cast<u32>(hpages * ag.pageH / ag.blockH)));
				// A rectangle ending above its first page row's last line reaches back left: keep it
				// one row of blocks per page at least wide enough to stay a rectangle in B.
				if (arect.w > ag.pageH)
					arect.z = wpages * ag.pageW;
			}
			// The model: the bounding box of B's blocks that A's buffer covers from its base.
			const std::set<u32> a_blocks = ModelBlocks(apsm, abp, abw, arect);
			GSVector4i want(INT_MAX, INT_MAX, 0, 0);
			for (int y = 0; y < brect.w; y += bg.blockH)
				for (int x = 0; x < brect.z; x += bg.blockW)
					if (a_blocks.count(ModelBlock(bpsm, bbp, bbw, x, y)))
						want = want.runion(GSVector4i(x, y, x + bg.blockW, y + bg.blockH));
			SCOPED_TRACE(testing::Message() << "A " << abp << "/" << abw << "/" << apsm << " " << Str(arect) << " in B " << bbp
											<< "/" << bbw << "/" << bpsm << " " << Str(brect));
			const GSTextureCache::SurfaceOffset so = c.ComputeSurfaceOffset(Key(apsm, abp, abw, arect, bpsm, bbp, bbw, brect));
			EXPECT_TRUE(so.is_valid);
			EXPECT_EQ(Str(so.b2a_offset), Str(want));
			checked++;
		}
		EXPECT_EQ(checked, 300);
	}

	TEST_F(GSTextureCacheAddressTest, SurfaceOffsetsAreCachedAndTheFullCacheStartsAgain)
	{
		OpenCache& c = Cache();
		const auto key = [](u32 i)
		{
			return Key(PSMCT32, 0x100, 1, GSVector4i(0, 0, 8, 8 * static_cast<int>(1 + (i % 4))), PSMCT32, 0x100, 1,
				GSVector4i(0, 0, 64, 32 + 32 * static_cast<int>(i / 4)));
		};
		// A cached answer is returned as stored, whatever the map holds for it.
		GSTextureCache::SurfaceOffset first = c.ComputeSurfaceOffset(key(0));
		ASSERT_TRUE(first.is_valid);
		c.m_surface_offsets[key(0)].b2a_offset = GSVector4i(1, 2, 3, 4);
		EXPECT_EQ(Str(c.ComputeSurfaceOffset(key(0)).b2a_offset), "(1, 2, 3, 4)");
		c.m_surface_offsets.clear();

		// Filled up to the limit with entries of their own, the next one stored empties the cache.
		for (u32 i = 0; i < GSTextureCache::MAX_SURFACE_OFFSETS; i++)
			c.m_surface_offsets.emplace(Key(PSMCT16, i, 1, GSVector4i(0, 0, 8, 8), PSMCT16, i, 1, GSVector4i(0, 0, 8, 8)),
				GSTextureCache::SurfaceOffset{});
		ASSERT_EQ(c.GetSurfaceOffsetCacheSize(), GSTextureCache::MAX_SURFACE_OFFSETS);
		EXPECT_TRUE(c.ComputeSurfaceOffset(key(5)).is_valid);
		EXPECT_EQ(c.GetSurfaceOffsetCacheSize(), 1u);
		EXPECT_EQ(c.m_surface_offsets.count(key(5)), 1u);
	}

	TEST_F(GSTextureCacheAddressTest, SurfaceOffsetAgainstATargetRefusesPlacesStillDirty)
	{
		Target* t = MakeTarget(0x100, 2, PSMCT32, GSVector2i(128, 64));
		EXPECT_FALSE(Cache().ComputeSurfaceOffset(0x100, 1, PSMCT32, GSVector4i(0, 0, 8, 8), nullptr).is_valid);
		// A buffer at the target's second page: (64, 0) .. (128, 32).
		GSTextureCache::SurfaceOffset so = Cache().ComputeSurfaceOffset(0x120, 1, PSMCT32, GSVector4i(0, 0, 64, 32), t);
		ASSERT_TRUE(so.is_valid);
		EXPECT_EQ(Str(so.b2a_offset), "(64, 0, 128, 32)");
		// Dirty data elsewhere does not matter; dirty data under it does.
		GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 32, 64, 64), PSMCT32, 2, 0xF, true);
		EXPECT_TRUE(Cache().ComputeSurfaceOffset(0x120, 1, PSMCT32, GSVector4i(0, 0, 64, 32), t).is_valid);
		GSTextureCache::AddDirtyRectTarget(t, GSVector4i(64, 0, 72, 8), PSMCT32, 2, 0xF, true);
		so = Cache().ComputeSurfaceOffset(0x120, 1, PSMCT32, GSVector4i(0, 0, 64, 32), t);
		EXPECT_FALSE(so.is_valid);
		EXPECT_TRUE(so.b2a_offset.eq(GSVector4i::zero()));
	}

	// ---- targets inside targets ----

	TEST_F(GSTextureCacheAddressTest, FindTargetOverlapTakesTheNewestInnerTargetOfTheSameWidth)
	{
		Target* outer = MakeTarget(0x100, 2, PSMCT32, GSVector2i(128, 128));
		Target* other_width = MakeTarget(0x140, 1, PSMCT32, GSVector2i(64, 32));
		Target* inner_old = MakeTarget(0x140, 2, PSMCT32, GSVector2i(128, 32));
		Target* inner_new = MakeTarget(0x180, 2, PSMCT24, GSVector2i(128, 32));
		Target* past_end = MakeTarget(0x1C0, 2, PSMCT32, GSVector2i(128, 64));
		(void)other_width;
		(void)past_end;
		EXPECT_EQ(Cache().FindTargetOverlap(outer, GSTextureCache::ColorTarget, PSMCT32), inner_new);
		EXPECT_EQ(Cache().FindTargetOverlap(outer, GSTextureCache::ColorTarget, PSMT8), nullptr);
		inner_new->m_TEX0.PSM = PSMCT16;
		EXPECT_EQ(Cache().FindTargetOverlap(outer, GSTextureCache::ColorTarget, PSMCT32), inner_old);
		EXPECT_EQ(Cache().FindTargetOverlap(outer, GSTextureCache::DepthTarget, PSMCT32), nullptr);
	}

	TEST_F(GSTextureCacheAddressTest, AlignedInnerTargetsFoldIntoTheOuterOne)
	{
		OpenCache& c = Cache();
		Target* outer = MakeTarget(0x100, 2, PSMCT32, GSVector2i(128, 64), GSTextureCache::ColorTarget, 2.0f);
		outer->m_drawn_since_readback = GSVector4i(0, 0, 64, 32);
		// The second page of the first row, drawn after the outer target.
		Target* inner = MakeTarget(0x120, 1, PSMCT32, GSVector2i(64, 32), GSTextureCache::ColorTarget, 2.0f);
		inner->m_last_draw_number = outer->m_last_draw_number + 1;
		inner->m_rgb_valid = true;
		inner->m_alpha_high_valid = true;
		inner->m_drawn_since_readback = GSVector4i(0, 0, 64, 32);
		g_gs_device->ClearRenderTarget(inner->m_texture, 0x80102030);
		// A source sampling the inner target moves onto the outer one with the texture.
		Source* sampled = new Source(Layout(0x120, 1, PSMCT32), GIFRegTEXA{});
		sampled->m_texture = inner->m_texture;
		sampled->m_shared_texture = true;
		sampled->m_samples_target_texture = true;
		sampled->m_origin_target = inner;
		c.AddSource(sampled);
		GSTexture* const inner_texture = inner->m_texture;
		// A copy made from the inner target goes with it.
		Source* copy = new Source(Layout(0x120, 1, PSMCT32), GIFRegTEXA{});
		copy->m_texture = g_gs_device->CreateTexture(64, 32, 1, GSTexture::Format::RGBA8);
		copy->m_origin_target = inner;
		c.AddSource(copy);
		EXPECT_EQ(c.GetTargetMemoryUsage(), c.CountedTargetBytes());

		// Without the setting nothing happens.
		c.CombineAlignedInsideTargets(outer, sampled);
		EXPECT_EQ(c.Targets(GSTextureCache::ColorTarget).size(), 2u);

		GSConfig.UserHacks_TextureInsideRt = 1;
		c.CombineAlignedInsideTargets(outer, sampled);
		ASSERT_EQ(c.Targets(GSTextureCache::ColorTarget), std::vector<Target*>{outer});
		EXPECT_EQ(c.m_sources.m_all.size(), 1u);
		EXPECT_EQ(sampled->m_origin_target, outer);
		EXPECT_EQ(sampled->m_texture, inner_texture);
		EXPECT_FALSE(sampled->m_shared_texture);
		EXPECT_FALSE(sampled->m_samples_target_texture);
		EXPECT_EQ(c.GetTargetMemoryUsage(), c.CountedTargetBytes());
		EXPECT_EQ(c.GetTargetMemoryUsage(), 256u * 128u * 4u + 128u * 64u * 4u);

		// The inner picture landed in the outer target's second page, at scale 2.
		const GSTextureCPU* tex = static_cast<const GSTextureCPU*>(outer->m_texture);
		EXPECT_EQ(tex->PixelRGBA8(128, 0), 0x80102030u);
		EXPECT_EQ(tex->PixelRGBA8(255, 63), 0x80102030u);
		EXPECT_EQ(tex->PixelRGBA8(127, 0), 0u);
		EXPECT_TRUE(outer->m_rgb_valid);
		EXPECT_TRUE(outer->m_alpha_high_valid);
		EXPECT_EQ(Str(outer->m_drawn_since_readback), "(0, 0, 128, 32)");
		EXPECT_EQ(Str(outer->m_valid_rect), "(0, 0, 128, 64)");

		c.DeleteSource(sampled);
		EXPECT_EQ(c.GetTargetMemoryUsage(), 256u * 128u * 4u);
	}

	TEST_F(GSTextureCacheAddressTest, InnerTargetsThatDoNotFitTheRowStay)
	{
		GSConfig.UserHacks_TextureInsideRt = 1;
		Target* outer = MakeTarget(0x100, 2, PSMCT32, GSVector2i(128, 64));
		// Starts in the second page column and is two pages wide: it would cross the row.
		Target* wide = MakeTarget(0x120, 2, PSMCT32, GSVector2i(128, 32));
		wide->m_last_block = 0x13F;
		Target* other_bpp = MakeTarget(0x140, 2, PSMCT16, GSVector2i(128, 64));
		other_bpp->m_last_block = 0x15F;
		Cache().CombineAlignedInsideTargets(outer, nullptr);
		EXPECT_EQ(Cache().Targets(GSTextureCache::ColorTarget).size(), 3u);
	}

	// ---- doubled alpha ----

	TEST_F(GSTextureCacheAddressTest, UnscalingAlphaConvertsIntoANewTextureAndClearsTheFlag)
	{
		Target* t = MakeTarget(0, 1, PSMCT32, GSVector2i(64, 32));
		t->m_alpha_scaled = true;
		t->m_alpha_max = 255;
		g_gs_device->ClearRenderTarget(t->m_texture, 0xFE112233); // alpha 254 stored for 127
		GSTexture* old = t->m_texture;
		device->ClearCalls();
		t->UnscaleRTAlpha();
		EXPECT_FALSE(t->m_alpha_scaled);
		EXPECT_NE(t->m_texture, old);
		EXPECT_EQ(device->Count("DoStretchRect"), 1u) << testing::PrintToString(device->Calls());
		EXPECT_EQ(static_cast<const GSTextureCPU*>(t->m_texture)->PixelRGBA8(10, 10) >> 24, 127u);
		EXPECT_EQ(Cache().GetTargetMemoryUsage(), 64u * 32u * 4u);
	}

	TEST_F(GSTextureCacheAddressTest, UnscalingAlphaWithoutATextureKeepsTheFlagAndWarns)
	{
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[]
			{
				GSLocalMemory mem;
				g_gs_device = std::make_unique<GSDeviceCPU>();
				g_texture_cache = std::make_unique<OpenCache>();
				Target* t = Target::Create(Layout(0x40, 1, PSMCT32), 64, 32, 1.0f, GSTextureCache::ColorTarget, true);
				t->m_valid_rect = GSVector4i(0, 0, 64, 32);
				t->m_alpha_scaled = true;
				t->m_alpha_max = 200;
				GSTexture* before = t->m_texture;
				static_cast<GSDeviceCPU&>(*g_gs_device).fail_create_surface = 2; // the pool retries once
				t->UnscaleRTAlpha();
				const int result = (t->m_alpha_scaled ? 1 : 0) | (t->m_texture == before ? 2 : 0);
				g_texture_cache.reset();
				g_gs_device.reset();
				return result;
			});
		EXPECT_EQ(out.exitCode, 3) << out.output;
		EXPECT_NE(out.output.find("unscale the alpha of target 40"), std::string::npos) << out.output;
	}

	TEST_F(GSTextureCacheAddressTest, UnscalingAlphaThatIsZeroOrOfADepthTargetNeedsNoCopy)
	{
		Target* t = MakeTarget(0, 1, PSMCT32, GSVector2i(64, 32));
		t->m_alpha_scaled = true;
		t->m_alpha_max = 0;
		GSTexture* old = t->m_texture;
		t->UnscaleRTAlpha();
		EXPECT_FALSE(t->m_alpha_scaled);
		EXPECT_EQ(t->m_texture, old);
		Target* z = MakeTarget(0x800, 1, PSMZ32, GSVector2i(64, 32), GSTextureCache::DepthTarget);
		z->m_alpha_scaled = true;
		z->m_alpha_max = 255;
		z->UnscaleRTAlpha();
		EXPECT_TRUE(z->m_alpha_scaled);
	}

	// ---- dirty rectangles ----

	TEST_F(GSTextureCacheAddressTest, DirtyRectanglesMergeWithTheEntriesTheyContinue)
	{
		Target* t = MakeTarget(0, 4, PSMCT32, GSVector2i(256, 256));
		GSDirtyRectList& l = t->m_dirty_rects;
		const auto add = [&](GSVector4i r, u32 psm = PSMCT32, u32 channels = 0xF)
		{ GSTextureCache::AddDirtyRectTarget(t, r, psm, 4, channels, true); };

		add(GSVector4i(0, 0, 64, 32));
		add(GSVector4i(64, 0, 128, 32));
		ASSERT_EQ(l.size(), 1u);
		EXPECT_EQ(Str(l[0].rect), "(0, 0, 128, 32)");
		// Below it, same columns and touching: grows downwards.
		add(GSVector4i(0, 32, 128, 64));
		ASSERT_EQ(l.size(), 1u);
		EXPECT_EQ(Str(l[0].rect), "(0, 0, 128, 64)");
		// Contained in the newest compatible entry: unchanged.
		add(GSVector4i(8, 8, 16, 16));
		EXPECT_EQ(l.size(), 1u);
		// Empty: nothing.
		add(GSVector4i(8, 8, 8, 16));
		EXPECT_EQ(l.size(), 1u);
		// A gap between them: no merge.
		add(GSVector4i(0, 128, 128, 160));
		ASSERT_EQ(l.size(), 2u);
		// Contained only in the older entry, with a compatible one between that does not merge: appended.
		add(GSVector4i(8, 8, 16, 16));
		ASSERT_EQ(l.size(), 3u);
		EXPECT_EQ(Str(l[2].rect), "(8, 8, 16, 16)");
		// Other channels or formats never merge nor contain.
		add(GSVector4i(0, 0, 128, 64), PSMCT32, 0x8);
		add(GSVector4i(0, 0, 128, 64), PSMCT16, 0xF);
		EXPECT_EQ(l.size(), 5u);
		// A rectangle covering several entries swallows them all.
		add(GSVector4i(0, 0, 256, 256));
		ASSERT_EQ(l.size(), 3u);
		EXPECT_EQ(Str(l[2].rect), "(0, 0, 256, 256)");
		EXPECT_EQ(l.GetDirtyChannels(), 0xFu);
	}

	TEST_F(GSTextureCacheAddressTest, DirtyRectanglesConvertBetweenFormatsAndClamp)
	{
		GSDirtyRectList l;
		EXPECT_EQ(Str(l.GetTotalRect(Layout(0, 1, PSMCT32), GSVector2i(64, 64))), "(0, 0, 0, 0)");
		EXPECT_EQ(l.GetDirtyChannels(), 0u);

		// A 16-bit write read in the 32-bit layout: blocks 16 wide there, 8 here; the rows agree.
		l.emplace_back(GSVector4i(32, 8, 64, 24), PSMCT16, 1, 0x7, true);
		const GIFRegTEX0 ct32 = Layout(0, 1, PSMCT32);
		EXPECT_EQ(Str(l[0].GetDirtyRect(ct32, false)), "(16, 8, 32, 24)");
		EXPECT_EQ(Str(l[0].GetDirtyRect(Layout(0, 1, PSMCT16), false)), "(32, 8, 64, 24)");
		// Aligned to the write's own blocks (16 x 8), and in the list also to the reader's (8 x 8).
		l.emplace_back(GSVector4i(4, 4, 20, 12), PSMCT16, 1, 0x8, false);
		EXPECT_EQ(Str(l[1].GetDirtyRect(ct32, true)), "(0, 0, 16, 16)");
		EXPECT_EQ(Str(l.GetDirtyRect(1, ct32, GSVector4i(0, 0, 64, 64), true)), "(0, 0, 16, 16)");
		EXPECT_EQ(Str(l.GetDirtyRect(1, ct32, GSVector4i(4, 4, 12, 64), true)), "(4, 4, 12, 16)");
		EXPECT_EQ(l.GetDirtyChannels(), 0xFu);
		EXPECT_EQ(Str(l.GetTotalRect(ct32, GSVector2i(64, 64))), "(0, 0, 32, 24)");

		// Entries lying outside the size are clamped to it.
		GSDirtyRectList far;
		far.emplace_back(GSVector4i(100, 100, 200, 200), PSMCT32, 1, 0xF, true);
		far.emplace_back(GSVector4i(-16, 40, 8, 48), PSMCT32, 1, 0xF, true);
		EXPECT_EQ(Str(far.GetTotalRect(ct32, GSVector2i(64, 64))), "(0, 40, 64, 64)");
		// An 8-bit write of 16 x 16 pixels read as 4-bit.
		GSDirtyRectList idx;
		idx.emplace_back(GSVector4i(16, 16, 32, 32), PSMT8, 2, 0xF, false);
		EXPECT_EQ(Str(idx.GetTotalRect(Layout(0, 2, PSMT4), GSVector2i(256, 256))), "(32, 16, 64, 32)");
	}

	TEST_F(GSTextureCacheAddressTest, OverwritingEverythingDrawnDropsTheReadBack)
	{
		Target* t = MakeTarget(0, 1, PSMCT32, GSVector2i(64, 64));
		t->m_drawn_since_readback = GSVector4i(0, 0, 32, 32);
		// Not all channels: still to be read back.
		GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 0, 64, 64), PSMCT32, 1, 0x7, true);
		EXPECT_FALSE(t->m_drawn_since_readback.rempty());
		t->m_dirty_rects.clear();
		// All channels over all of it, the only entry: nothing left to read back.
		GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 0, 64, 64), PSMCT32, 1, 0xF, true);
		EXPECT_TRUE(t->m_drawn_since_readback.rempty());
		// With older entries and a young target, kept; once the target has aged, dropped.
		t->m_dirty_rects.clear();
		t->m_drawn_since_readback = GSVector4i::zero();
		GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 0, 64, 32), PSMCT32, 1, 0xF, true);
		t->m_drawn_since_readback = GSVector4i(0, 0, 32, 48);
		GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 40, 64, 64), PSMCT32, 1, 0xF, true);
		ASSERT_EQ(t->m_dirty_rects.size(), 2u);
		EXPECT_FALSE(t->m_drawn_since_readback.rempty());
		t->m_age = 1;
		GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 34, 8, 38), PSMCT32, 1, 0xF, true);
		EXPECT_EQ(t->m_dirty_rects.size(), 3u);
		EXPECT_TRUE(t->m_drawn_since_readback.rempty());
	}

	// ---- block numbers and page translation ----

	TEST_F(GSTextureCacheAddressTest, SwizzleBlockNumbersEqualTheOffsetsOverEveryFormatsPage)
	{
		for (u32 psm :
			{PSMCT32, PSMCT24, PSMCT16, PSMCT16S, PSMT8, PSMT4, PSMT8H, PSMT4HL, PSMT4HH, PSMZ32, PSMZ24, PSMZ16, PSMZ16S})
		{
			SCOPED_TRACE(psm);
			const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[psm];
			for (u32 bp : {0u, 0x3FE0u, 0x3FFFu, 0x1234u})
			{
				const GSOffset off = GSLocalMemory::GetOffset(bp, 4, psm);
				for (int y = 0; y < e.pageSize.y * 2; y += 1)
					for (int x = 0; x < e.pageSize.x * 2; x += 3)
					{
						const u32 b = e.swizzle.bn(x, y, bp, 4);
						ASSERT_EQ(b, off.bn(x, y));
						ASSERT_EQ(b, ModelBlock(psm, bp, 4, x, y)) << x << "," << y;
						ASSERT_LT(b, 0x4000u);
					}
			}
		}
	}

	TEST_F(GSTextureCacheAddressTest, TranslationMovesAWriteOnePageRowDown)
	{
		for (u32 psm : {PSMCT32, PSMCT16, PSMT8, PSMT4, PSMZ32})
		{
			SCOPED_TRACE(psm);
			const GSVector2i pg = GSLocalMemory::m_psm[psm].pageSize;
			const u32 tbw = 4;
			const u32 ppr = tbw * 64 / static_cast<u32>(pg.x);
			Target* t = MakeTarget(0x200, tbw, psm, GSVector2i(256, pg.y * 4));
			const GSVector4i r(0, 0, pg.x, pg.y);
			const GSVector4i got = Cache().TranslateAlignedRectByPage(t, 0x200 + 32 * ppr, psm, tbw, r);
			EXPECT_EQ(Str(got), Str(GSVector4i(0, pg.y, pg.x, 2 * pg.y)));
			Cache().RemoveAll(true, true, true);
		}
	}

	// The target pixels whose blocks a write covers.
	std::set<std::pair<int, int>> ModelDirtyPixels(const Target* t, u32 sbp, u32 sbw, u32 spsm, const GSVector4i& r)
	{
		const std::set<u32> blocks = ModelBlocks(spsm, sbp, sbw, r);
		const u32 tpsm = static_cast<u32>(t->m_TEX0.PSM);
		const oracle::Geometry g = Geo(tpsm);
		std::set<std::pair<int, int>> out;
		for (int y = t->m_valid_rect.y; y < t->m_valid_rect.w; y += g.blockH)
			for (int x = t->m_valid_rect.x; x < t->m_valid_rect.z; x += g.blockW)
				if (blocks.count(ModelBlock(tpsm, static_cast<u32>(t->m_TEX0.TBP0), static_cast<u32>(t->m_TEX0.TBW), x, y)))
					out.insert({x, y});
		return out;
	}

	std::set<std::pair<int, int>> DirtyPixels(const Target* t)
	{
		const oracle::Geometry g = Geo(static_cast<u32>(t->m_TEX0.PSM));
		std::set<std::pair<int, int>> out;
		for (const GSDirtyRect& d : t->m_dirty_rects)
		{
			EXPECT_EQ(d.psm, t->m_TEX0.PSM);
			for (int y = d.rect.y; y < d.rect.w; y += g.blockH)
				for (int x = d.rect.x; x < d.rect.z; x += g.blockW)
					out.insert({x, y});
		}
		return out;
	}

	struct PageWriteCase
	{
		u32 tpsm, spsm;
	};

	TEST_F(GSTextureCacheAddressTest, PageAlignedWritesDirtyThePixelsTheModelGives)
	{
		const PageWriteCase cases[] = {{PSMCT32, PSMCT32}, {PSMCT24, PSMCT32}, {PSMCT16, PSMCT16}, {PSMCT16S, PSMCT16S},
			{PSMT8, PSMT8}, {PSMT4, PSMT4}, {PSMZ32, PSMZ32}, {PSMZ24, PSMZ32}, {PSMZ16, PSMZ16}, {PSMCT32, PSMCT16},
			{PSMCT16, PSMCT32}, {PSMCT32, PSMT8}, {PSMCT32, PSMT4}, {PSMCT16, PSMT8}, {PSMZ32, PSMCT32}};
		std::mt19937 rng(102);
		int compared = 0;
		for (const PageWriteCase& k : cases)
		{
			const oracle::Geometry tg = Geo(k.tpsm), sg = Geo(k.spsm);
			for (int n = 0; n < 40; n++)
			{
				// Both buffers in whole pages with the same number of pages per row, the write starting
				// at a page of the target.
				const int ppr = 1 + static_cast<int>(rng() % 4);
				const u32 tbw = static_cast<u32>(ppr * tg.pageW / 64);
				const u32 sbw = static_cast<u32>(ppr * sg.pageW / 64);
				const int rows = 1 + static_cast<int>(rng() % 4);
				const u32 tbp = (rng() % 128) * 32;
				Target* t = MakeTarget(tbp, tbw, k.tpsm, GSVector2i(ppr * tg.pageW, rows * tg.pageH));
				const int row = static_cast<int>(rng() % static_cast<u32>(rows));
				const u32 sbp = tbp + 32u * static_cast<u32>(row * ppr);
				const int px = static_cast<int>(rng() % static_cast<u32>(ppr));
				const int pw = 1 + static_cast<int>(rng() % static_cast<u32>(ppr - px));
				const int ph = 1 + static_cast<int>(rng() % static_cast<u32>(rows - row));
				const GSVector4i r(px * sg.pageW, 0, (px + pw) * sg.pageW, ph * sg.pageH);
				SCOPED_TRACE(testing::Message() << "target " << tbp << "/" << tbw << "/" << k.tpsm << " write " << sbp << "/"
												<< sbw << "/" << k.spsm << " " << Str(r));
				Cache().DirtyRectByPage(sbp, k.spsm, sbw, t, r);
				EXPECT_EQ(DirtyPixels(t), ModelDirtyPixels(t, sbp, sbw, k.spsm, r));
				compared++;
				Cache().RemoveAll(true, true, true);
			}
		}
		EXPECT_EQ(compared, 15 * 40);
	}

	struct SmallWriteCase
	{
		u32 tpsm, spsm, sbw;
		GSVector4i r;
	};

	// Writes of a few blocks at the target's own base: depth blocks sit in a different order inside a
	// page than colour ones, so the same pixel lands elsewhere only when the two layouts differ.
	TEST_F(GSTextureCacheAddressTest, SmallWritesAtTheBaseDirtyTheBlocksTheyCover)
	{
		const SmallWriteCase cases[] = {
			{PSMZ32, PSMZ32, 2, GSVector4i(0, 0, 8, 8)},
			{PSMZ32, PSMZ32, 2, GSVector4i(8, 8, 16, 16)},
			{PSMZ24, PSMZ32, 2, GSVector4i(0, 0, 8, 8)},
			{PSMZ32, PSMZ32, 4, GSVector4i(0, 0, 16, 8)},
			{PSMZ16, PSMZ16, 2, GSVector4i(0, 0, 16, 8)},
			{PSMCT32, PSMZ32, 2, GSVector4i(0, 0, 8, 8)},
		};
		for (const SmallWriteCase& k : cases)
		{
			SCOPED_TRACE(testing::Message() << k.tpsm << " <- " << k.spsm << "/" << k.sbw << " " << Str(k.r));
			const GSVector2i pg = GSLocalMemory::m_psm[k.tpsm].pageSize;
			Target* t = MakeTarget(0x400, 2, k.tpsm, GSVector2i(128, pg.y * 2),
				GSLocalMemory::m_psm[k.tpsm].isDepth ? GSTextureCache::DepthTarget : GSTextureCache::ColorTarget);
			Cache().DirtyRectByPage(0x400, k.spsm, k.sbw, t, k.r);
			const auto want = ModelDirtyPixels(t, 0x400, k.sbw, k.spsm, k.r);
			EXPECT_FALSE(want.empty());
			EXPECT_EQ(DirtyPixels(t), want);
			Cache().RemoveAll(true, true, true);
		}
	}

	TEST_F(GSTextureCacheAddressTest, AWriteOverTheWholeTargetDirtiesItsValidAreaInOneEntry)
	{
		Target* t = MakeTarget(0x400, 2, PSMCT32, GSVector2i(128, 64));
		t->m_valid_rect = GSVector4i(0, 0, 100, 50);
		t->m_last_block = GSLocalMemory::GetEndBlockAddress(0x400, 2, PSMCT32, t->m_valid_rect);
		// An 8-bit write from below the target to past its end, with a rectangle of its own.
		Cache().DirtyRectByPage(0x3E0, PSMT8, 2, t, GSVector4i(0, 0, 128, 512));
		ASSERT_EQ(t->m_dirty_rects.size(), 1u);
		EXPECT_EQ(Str(t->m_dirty_rects[0].rect), "(0, 0, 100, 50)");
		EXPECT_EQ(t->m_dirty_rects[0].channels, 0xFu);
		EXPECT_FALSE(t->m_dirty_rects[0].linear);
		// An empty write adds nothing.
		t->m_dirty_rects.clear();
		Cache().DirtyRectByPage(0x400, PSMCT32, 2, t, GSVector4i(0, 0, 0, 32));
		EXPECT_TRUE(t->m_dirty_rects.empty());
	}

	struct TranslateCase
	{
		const char* what;
		u32 bp, bw, spsm;
		GSVector4i r;
		u32 dbp, dpsm, dbw;
		bool want;
	};

	TEST_F(GSTextureCacheAddressTest, CanTranslateRefusesWhatPagesCannotMap)
	{
		const TranslateCase cases[] = {
			{"same layout, page rows down", 0x240, 4, PSMCT32, GSVector4i(0, 0, 256, 64), 0x200, PSMCT32, 4, true},
			{"base inside a page, other width", 0x208, 2, PSMCT32, GSVector4i(0, 0, 64, 32), 0x200, PSMCT32, 4, false},
			{"base inside a page, same width and depth", 0x208, 4, PSMCT32, GSVector4i(0, 0, 64, 32), 0x200, PSMCT32, 4, true},
			{"other depth, origin off the page", 0x220, 4, PSMCT16, GSVector4i(8, 0, 64, 64), 0x200, PSMCT32, 4, false},
			{"other depth, page origin", 0x220, 4, PSMCT16, GSVector4i(0, 0, 64, 64), 0x200, PSMCT32, 4, true},
			{"narrower, one page row", 0x200, 2, PSMCT32, GSVector4i(0, 0, 128, 32), 0x200, PSMCT32, 4, true},
			{"narrower, whole rows", 0x200, 2, PSMCT32, GSVector4i(0, 0, 128, 64), 0x200, PSMCT32, 4, true},
			{"narrower, part of two page rows", 0x200, 2, PSMCT32, GSVector4i(64, 0, 128, 64), 0x200, PSMCT32, 4, false},
			{"narrower, within the first page", 0x200, 2, PSMCT32, GSVector4i(0, 0, 64, 32), 0x200, PSMCT32, 4, true},
			{"wider, full rows", 0x200, 8, PSMCT32, GSVector4i(0, 0, 512, 64), 0x200, PSMCT32, 4, true},
			{"wider, part of the rows", 0x200, 8, PSMCT32, GSVector4i(64, 0, 512, 64), 0x200, PSMCT32, 4, false},
		};
		for (const TranslateCase& k : cases)
		{
			SCOPED_TRACE(k.what);
			EXPECT_EQ(GSTextureCache::CanTranslate(k.bp, k.bw, k.spsm, k.r, k.dbp, k.dpsm, k.dbw), k.want);
			// Where the model's pixels form one rectangle, translation by pages gives it (whole rows
			// asked for where the two widths differ).
			if (!k.want)
				continue;
			Target* t = MakeTarget(k.dbp, k.dbw, k.dpsm, GSVector2i(static_cast<int>(k.dbw) * 64, 512));
			const std::set<std::pair<int, int>> model = ModelDirtyPixels(t, k.bp, k.bw, k.spsm, k.r);
			ASSERT_FALSE(model.empty());
			const oracle::Geometry g = Geo(k.dpsm);
			GSVector4i box(INT_MAX, INT_MAX, 0, 0);
			for (const auto& [x, y] : model)
				box = box.runion(GSVector4i(x, y, x + g.blockW, y + g.blockH));
			if (static_cast<size_t>(box.width() / g.blockW * (box.height() / g.blockH)) != model.size())
				continue;
			EXPECT_EQ(Str(Cache().TranslateAlignedRectByPage(t, k.bp, k.spsm, k.bw, k.r, true)), Str(box));
			Cache().RemoveAll(true, true, true);
		}
	}

	TEST_F(GSTextureCacheAddressTest, UnevenPagesAreRefusedWithAWarning)
	{
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[]
			{
				GSLocalMemory mem;
				g_gs_device = std::make_unique<GSDeviceCPU>();
				g_texture_cache = std::make_unique<OpenCache>();
				// Two pages wide written into a target three pages wide, two page rows high: its pages
				// land on parts of two target rows, so only whole rows cover them.
				const GSVector4i r = g_texture_cache->TranslateAlignedRectByPage(
					0x200, 0x3FF, 3, PSMCT32, GSVector4i(0, 0, 192, 256), 0x240, PSMCT32, 2, GSVector4i(0, 0, 128, 64));
				const GSVector4i whole = g_texture_cache->TranslateAlignedRectByPage(
					0x200, 0x3FF, 3, PSMCT32, GSVector4i(0, 0, 192, 256), 0x240, PSMCT32, 2, GSVector4i(0, 0, 128, 64), true);
				const int result = (r.eq(GSVector4i::zero()) ? 1 : 0) | (whole.eq(GSVector4i(0, 0, 192, 64)) ? 2 : 0);
				g_texture_cache.reset();
				g_gs_device.reset();
				return result;
			});
		EXPECT_EQ(out.exitCode, 3) << out.output;
		EXPECT_NE(
			out.output.find("Uneven pages mess up sbp 240 dbp 200 spgw 2 dpgw 3 src fmt 0 dst fmt 0 src_rect 0, 0, 128, 64"),
			std::string::npos)
			<< out.output;
	}
} // namespace
