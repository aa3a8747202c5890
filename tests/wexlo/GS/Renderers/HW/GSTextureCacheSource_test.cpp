// Sources of the texture cache built from GS memory on the CPU test device: the lazy upload of the
// blocks a draw reads, the whole-level preload, the read-back into GS memory, the hash cache with its
// key, and the ageing of sources, targets and hash-cache entries. Expected texels come from the
// local memory's own per-pixel readers, expected hashes from XXH3 over the bytes taken here.
#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/wexlo/GS/Renderers/HW/GSTextureCacheAccess.h"

#include "common/AlignedMalloc.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSRendererNull.h"
#include "wexlo/GS/Renderers/Common/GSHWDrawConfig.h"
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
	// These values go into the PSM field and also index GSLocalMemory::m_psm, so a format added
	// here must have an entry in that table.
	constexpr u32 PSMCT32 = 0x00, PSMCT24 = 0x01, PSMCT16 = 0x02, PSMT8 = 0x13, PSMT4 = 0x14, PSMT8H = 0x1b;
	using Source = GSTextureCache::Source;
	using Target = GSTextureCache::Target;
	using HashCacheKey = GSTextureCache::HashCacheKey;

	// Each test runs on a freshly opened cache over the same pseudo-random GS memory. Tests that
	// put entries, references or byte counts into the cache by hand must leave them consistent,
	// because TearDown checks the books after every test.
	class GSTextureCacheSourceTest : public testing::Test
	{
	protected:
		// Set by OpenTestTextureCache and never deleted by the fixture. Tests use it to count
		// logged calls and to make mapping or downloads fail on purpose.
		GSDeviceCPU* device = nullptr;

		void SetUp() override
		{
			device = OpenTestTextureCache();
			FillRandom(1);
		}
		void TearDown() override
		{
			// The books can only be checked while the cache is still open, so this has to come
			// before the close.
			CheckBooks();
			CloseTestTextureCache();
		}
		void CheckBooks() { ExpectCacheBooksBalance(); }
		OpenTextureCache& Cache() { return OpenedTextureCache(); }
		GSLocalMemory& Mem() { return g_gs_renderer->GetLocalMemory(); }
		void FillRandom(u32 seed)
		{
			// The standard fixes the output of mt19937, so one seed gives the same memory on every
			// run. A second seed changes the contents behind the cache's back, since the words are
			// written straight through the memory pointer.
			std::mt19937 rng(seed);
			u32* words = Mem().vm32();
			for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
				words[i] = rng();
		}

		static GIFRegTEX0 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th)
		{
			// TBP0 counts 256-byte blocks, TBW counts 64 pixels, and TW and TH are powers of two.
			// Tex0(0x200, 1, PSMCT32, 6, 5) is therefore a 64 x 32 texture starting at byte
			// 0x20000. All other fields stay zero.
			GIFRegTEX0 t = {};
			t.TBP0 = tbp;
			t.TBW = tbw;
			t.PSM = psm;
			t.TW = tw;
			t.TH = th;
			return t;
		}
		static GIFRegTEXA Texa()
		{
			// TA0 and TA1 differ from each other and from zero, so a texel expanded with the wrong
			// one, or with none, gives another alpha. 24-bit texels take TA0 and so get alpha
			// 0x40.
			GIFRegTEXA t = {};
			t.TA0 = 0x40;
			t.TA1 = 0x80;
			return t;
		}
		// A source from GS memory as creation makes one: its own texture, indices when `indices`
		// (then with a palette texture), listed in the cache.
		Source* MakeSource(const GIFRegTEX0& TEX0, bool indices = false, GSTextureCache::SourceRegion region = {}, int levels = 1)
		{
			// The tests never delete a source directly: once added it goes through DeleteSource,
			// through ageing, or when the cache is closed.
			Source* s = new Source(TEX0, Texa());
			s->m_region = region;
			// An axis without a region falls back to the full texture size. With columns 0..39 set
			// on a 64 x 32 texture the result is 40 x 32.
			const GSVector2i size = region.GetSize(1 << TEX0.TW, 1 << TEX0.TH);
			s->m_texture = g_gs_device->CreateTexture(
				size.x, size.y, levels, indices ? GSTexture::Format::R8 : GSTexture::Format::RGBA8, false);
			if (indices)
			{
				// The colours are all alike because tests of index sources compare indices, not
				// colours; the palette only has to exist.
				std::vector<u32> clut(256, 0xFF00FF00u);
				s->m_palette_ref = Cache().LookupPaletteObject(clut.data(), 256, true);
				s->m_palette_texture = s->m_palette_ref->texture;
			}
			s->m_unscaled_size = size;
			// The pages follow from the layout, so they are set once TEX0 and the region are in
			// place and before the cache lists the source. Sources built by hand further down keep
			// the same order.
			s->SetPages();
			Cache().AddSource(s);
			return s;
		}
		static const GSTextureCPU& Tex(const Source* s) { return *static_cast<const GSTextureCPU*>(s->m_texture); }
		static u32 Texel(const Source* s, int x, int y, int level = 0)
		{
			// Pitch is in bytes for both formats. An R8 texel is returned as its index; a colour
			// texel is copied with memcpy, as the byte pointer carries no promise of u32
			// alignment.
			const GSTextureCPU& t = Tex(s);
			if (t.GetFormat() == GSTexture::Format::R8)
				return t.Texels(level)[static_cast<size_t>(y) * t.Pitch(level) + static_cast<size_t>(x)];
			u32 v;
			std::memcpy(&v, t.Texels(level) + static_cast<size_t>(y) * t.Pitch(level) + static_cast<size_t>(x) * 4, 4);
			return v;
		}
		// What the source must hold at (x, y): the index, or the texel with TEXA applied.
		u32 Expected(const GIFRegTEX0& TEX0, int x, int y, bool indices)
		{
			// The format table holds pointers to member functions. readPixel yields the raw index
			// and readTexel the expanded colour, one pixel at a time, so the result does not
			// depend on the block-wise upload under test.
			const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[TEX0.PSM];
			if (indices)
				return (Mem().*e.readPixel)(x, y, TEX0.TBP0, TEX0.TBW);
			return (Mem().*e.readTexel)(x, y, TEX0, Texa());
		}
		// Texels of the rectangle that differ from GS memory.
		int Mismatches(const Source* s, const GSVector4i& r, bool indices, int level = 0, GIFRegTEX0 layout = {})
		{
			// m_TEX0 describes level 0 only. For any other level the caller has to pass the
			// layout, or the comparison would run against the empty default at block 0.
			if (level == 0)
				layout = s->m_TEX0;
			// The same x and y are used in the texture and in GS memory, so this holds for whole
			// textures and for regions that start at 0, but not for a region with an offset.
			int bad = 0;
			for (int y = r.top; y < r.bottom; y++)
				for (int x = r.left; x < r.right; x++)
					bad += Texel(s, x, y, level) != Expected(layout, x, y, indices);
			return bad;
		}
		// The counter keeps running across tests, so callers take a value first and compare the
		// difference.
		static double Unswizzled() { return g_perfmon.GetCounter(GSPerfMon::Unswizzle); }
		// An upload reaches the device through Map, or through Update when mapping fails, so both
		// count. Call ClearCalls first to count from zero.
		size_t Uploads() const { return device->Count("Update") + device->Count("Map"); }
	};

	// ---- uploads ----

	TEST_F(GSTextureCacheSourceTest, AnUpdateUploadsOnlyTheTouchedBlocksOnce)
	{
		const GIFRegTEX0 TEX0 = Tex0(0x1000, 2, PSMT8, 7, 7);
		Source* s = MakeSource(TEX0, true);
		const double before = Unswizzled();
		device->ClearCalls();
		// Two PSMT8 blocks (16 x 16 each), read from a rectangle that only partly covers them.
		s->Update(GSVector4i(3, 2, 30, 15));
		// The rectangle (3, 2)-(30, 15) rounds out to (0, 0)-(32, 16), two blocks of 256 texels.
		// The counter rises by four per texel for this index source, giving 2048, while the
		// PSMCT32 test further down expects one per texel.
		EXPECT_EQ(Unswizzled() - before, 2 * 16 * 16 * 4);
		EXPECT_EQ(Mismatches(s, GSVector4i(0, 0, 32, 16), true), 0);
		// Nothing beyond the two blocks came from GS memory.
		int untouched = 0;
		// This relies on a new test texture reading as zero. Every texel outside the 32 x 16
		// corner must still be zero, which makes 16384 - 512 = 15872.
		for (int y = 0; y < 128; y++)
			for (int x = 0; x < 128; x++)
				untouched += (x >= 32 || y >= 16) && Texel(s, x, y) == 0;
		EXPECT_EQ(untouched, 128 * 128 - 32 * 16);
		// Two of the 64 blocks are present, so the level must not count as complete, or later
		// reads elsewhere in it would skip their upload.
		EXPECT_EQ(s->m_complete_levels, 0);

		device->ClearCalls();
		// This rectangle matches the two uploaded blocks exactly. The difference is still taken
		// from the first reading, so an unchanged 2048 means nothing was read again.
		s->Update(GSVector4i(0, 0, 32, 16));
		EXPECT_EQ(Unswizzled() - before, 2 * 16 * 16 * 4);
		EXPECT_EQ(Uploads(), 0u);
	}

	// Runs the same upload through both device paths, as the rectangle and the texels must not
	// depend on whether the texture can be mapped.
	TEST_F(GSTextureCacheSourceTest, AWholeTextureBecomesOneRectangleAndACompleteLevel)
	{
		const GIFRegTEX0 TEX0 = Tex0(0x200, 1, PSMCT32, 6, 5);
		for (const bool mappable : {true, false})
		{
			SCOPED_TRACE(mappable ? "mapped" : "not mapped");
			Source* s = MakeSource(TEX0);
			device->fail_map = !mappable;
			device->ClearCalls();
			s->Update(GSVector4i(0, 0, 64, 32));
			device->fail_map = false;
			EXPECT_EQ(s->m_complete_levels, 1);
			// The spaces around the id and the rectangle keep the search from matching part of a
			// longer number, such as id 1 inside id 11.
			const std::string rect = " " + std::to_string(GSDeviceCPU::IdOf(s->m_texture)) + " 0,0,64,32 ";
			const std::vector<std::string> calls = device->CallsNamed(mappable ? "Map" : "Update");
			// The 64 x 32 texture has 32 blocks of 8 x 8; a single call shows they were merged
			// before the flush.
			ASSERT_EQ(calls.size(), 1u);
			EXPECT_NE(calls[0].find(rect), std::string::npos) << calls[0];
			EXPECT_EQ(Mismatches(s, GSVector4i(0, 0, 64, 32), false), 0);
			// A complete level is not walked again.
			device->ClearCalls();
			s->Update(GSVector4i(0, 0, 64, 32));
			EXPECT_EQ(Uploads(), 0u);
			Cache().DeleteSource(s);
		}
	}

	TEST_F(GSTextureCacheSourceTest, TexturesWiderThanTheirBufferAreTrackedPerTextureBlock)
	{
		struct Case
		{
			u32 tbw, psm, tw, th;
			// True when the texture is wider than tbw * 64, except for PSMT4 below 256 in both
			// directions. The third row is 128 wide over a 64-wide buffer and still does not wrap;
			// the fourth is 256 wide and does.
			bool wraps;
		};
		const Case cases[] = {
			{1, PSMT8, 8, 6, true},  // 256 texels in a 64-wide buffer
			{4, PSMT8, 8, 6, false}, // the buffer is as wide as the texture
			{1, PSMT4, 7, 7, false}, // PSMT4 below 256 in both directions
			{1, PSMT4, 8, 5, true},
			{2, PSMCT32, 8, 5, true}, // 128-wide buffer, 256-wide texture
			{4, PSMCT32, 8, 5, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "tbw " << c.tbw << " psm " << c.psm << " tw " << c.tw);
			Source* s = MakeSource(Tex0(0x800, c.tbw, c.psm, c.tw, c.th), c.psm != PSMCT32);
			EXPECT_EQ(s->m_wraps_in_buffer, c.wraps);
			// The tile map exists only for wrapping textures. Code that uses it must go by
			// m_wraps_in_buffer or test for null.
			EXPECT_EQ(s->m_page_tile_map != nullptr, c.wraps);
			Cache().DeleteSource(s);
		}

		// The same GS block lies under several texels of a wrapping texture: each position uploads.
		const GIFRegTEX0 TEX0 = Tex0(0x800, 1, PSMT8, 8, 6);
		Source* s = MakeSource(TEX0, true);
		s->Update(GSVector4i(0, 0, 256, 64));
		EXPECT_EQ(s->m_complete_levels, 1);
		EXPECT_EQ(Mismatches(s, GSVector4i(0, 0, 256, 64), true), 0);
	}

	TEST_F(GSTextureCacheSourceTest, AfterAFailedUploadTheNextUpdateUploadsEveryBlockAgain)
	{
		const GIFRegTEX0 TEX0 = Tex0(0x400, 1, PSMCT32, 6, 6);
		Source* s = MakeSource(TEX0);
		// Puts four blocks on record as uploaded, so the test can later tell a record that was
		// dropped from one that was never made.
		s->Update(GSVector4i(0, 0, 16, 16));
		// A flush that failed leaves the flag: the walk marks blocks but queues nothing, then forgets them.
		s->m_upload_failed = true;
		device->ClearCalls();
		s->Update(GSVector4i(0, 0, 64, 64));
		EXPECT_EQ(Uploads(), 0u);
		EXPECT_FALSE(s->m_upload_failed);
		// A null block record means that no block is known to be valid, so the next Update starts
		// from nothing.
		EXPECT_EQ(s->m_valid_blocks, nullptr);
		EXPECT_EQ(s->m_complete_levels, 0);

		FillRandom(9); // the upload below must read memory again, the blocks uploaded before included
		const double before = Unswizzled();
		s->Update(GSVector4i(0, 0, 64, 64));
		// 4096 and not 3840: the four blocks (256 texels) of the first update are read again too.
		// The refill did not notify the cache, so only the dropped record can cause this.
		EXPECT_EQ(Unswizzled() - before, 64 * 64);
		EXPECT_EQ(Mismatches(s, GSVector4i(0, 0, 64, 64), false), 0);
	}

	TEST_F(GSTextureCacheSourceTest, FlushClipsToTheTextureAndDequeuesWhatLiesOutside)
	{
		// A region clamp of columns 0..39 gives a 40-texel-wide texture.
		GSTextureCache::SourceRegion region;
		region.SetX(0, 40);
		const GIFRegTEX0 TEX0 = Tex0(0x400, 1, PSMCT32, 6, 5);
		Source* s = MakeSource(TEX0, false, region);
		ASSERT_EQ(s->m_texture->GetWidth(), 40);
		// The array is handed to the source, and memory from _aligned_malloc must be released with
		// _aligned_free. It starts uninitialised, so each slot is assigned before the count covers
		// it.
		s->m_pending_uploads = static_cast<GSVector4i*>(_aligned_malloc(sizeof(GSVector4i) * 4, 32));
		s->m_pending_uploads[0] = GSVector4i(32, 0, 48, 8); // partly outside
		s->m_pending_uploads[1] = GSVector4i(48, 0, 56, 8); // wholly outside
		s->m_pending_uploads[2] = GSVector4i(0, 8, 8, 16);  // inside, left queued
		s->m_pending_upload_count = 3;
		device->ClearCalls();
		// Flushes the first two entries into level 0. The texture ends at column 40, so the first
		// is cut to 32..40 and the second, starting at 48, has nothing left and makes no device
		// call.
		s->Flush(2, 0, GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM));
		const std::vector<std::string> updates = device->CallsNamed("Update");
		ASSERT_EQ(updates.size(), 1u);
		EXPECT_NE(updates[0].find(" 32,0,40,8 "), std::string::npos) << updates[0];
		EXPECT_EQ(Mismatches(s, GSVector4i(32, 0, 40, 8), false), 0);
		// Both flushed entries leave the queue, the one without an upload included, and the third
		// moves down to slot 0.
		ASSERT_EQ(s->m_pending_upload_count, 1u);
		EXPECT_TRUE(s->m_pending_uploads[0].eq(GSVector4i(0, 8, 8, 16)));
	}

	TEST_F(GSTextureCacheSourceTest, UpdateLayerRefreshesALevelOnlyForANewLayout)
	{
		const GIFRegTEX0 TEX0 = Tex0(0x400, 1, PSMCT32, 6, 6);
		Source* s = MakeSource(TEX0, false, {}, 2);
		const GIFRegTEX0 level1 = Tex0(0x800, 1, PSMCT32, 5, 5);
		s->UpdateLayer(level1, GSVector4i(0, 0, 32, 32), 1);
		EXPECT_EQ(Mismatches(s, GSVector4i(0, 0, 32, 32), false, 1, level1), 0);
		// A level is uploaded under its own layout, but m_TEX0 must describe level 0 again
		// afterwards, since later updates and comparisons of the source start from it.
		EXPECT_EQ(s->m_TEX0.TBP0, TEX0.TBP0);
		EXPECT_EQ(s->m_TEX0.TW, TEX0.TW);

		// The same layout again: nothing, although the level's blocks would now be stale.
		s->m_complete_levels = 0;
		device->ClearCalls();
		s->UpdateLayer(level1, GSVector4i(0, 0, 32, 32), 1);
		EXPECT_EQ(Uploads(), 0u);
		// Another layout for level 1 does upload, and leaves the source's own TEX0.
		const GIFRegTEX0 moved = Tex0(0xA00, 1, PSMCT32, 5, 5);
		// Only the base block differs from the previous layout; that alone must be enough to
		// refresh the level.
		s->UpdateLayer(moved, GSVector4i(0, 0, 32, 32), 1);
		EXPECT_GT(Uploads(), 0u);
		EXPECT_EQ(Mismatches(s, GSVector4i(0, 0, 32, 32), false, 1, moved), 0);
		EXPECT_EQ(s->m_TEX0.TBP0, TEX0.TBP0);
	}

	TEST_F(GSTextureCacheSourceTest, PreloadedLevelsUploadOnlyWhenTheirContentsChange)
	{
		GSConfig.texture_preloading = 1;
		const GIFRegTEX0 TEX0 = Tex0(0x400, 1, PSMCT32, 6, 6);
		Source* s = MakeSource(TEX0);
		s->m_alpha_bounds_known = true;
		// An inverted range that no real texture can have, so the bounds checked below can only
		// come from the upload.
		s->m_alpha_bounds = {255, 0};
		device->ClearCalls();
		// A corner is asked for; the whole texture comes.
		s->Update(GSVector4i(0, 0, 8, 8));
		EXPECT_EQ(Uploads(), 1u);
		EXPECT_EQ(s->m_complete_levels, 1);
		EXPECT_EQ(Mismatches(s, GSVector4i(0, 0, 64, 64), false), 0);
		// The smallest and largest alpha over all 4096 texels, not just the 8 x 8 corner that was
		// asked for, as the bounds describe the whole preloaded level.
		u32 amin = 255, amax = 0;
		for (int y = 0; y < 64; y++)
			for (int x = 0; x < 64; x++)
			{
				amin = std::min(amin, Texel(s, x, y) >> 24);
				amax = std::max(amax, Texel(s, x, y) >> 24);
			}
		EXPECT_EQ(s->m_alpha_bounds, (std::pair<u8, u8>(static_cast<u8>(amin), static_cast<u8>(amax))));

		// GS memory written again with the same bytes: the level stays as it is.
		const u32 word = Mem().ReadPixel32(0, 0, TEX0.TBP0, 1);
		Mem().WritePixel32(0, 0, word, TEX0.TBP0, 1);
		// Clearing the level by hand does the job of an invalidation here, as writing through
		// Mem() does not touch the source. Update then has to notice by itself that the contents
		// are the same.
		s->m_complete_levels = 0;
		device->ClearCalls();
		s->Update(GSVector4i(0, 0, 64, 64));
		EXPECT_EQ(Uploads(), 0u);
		// One bit different: uploaded.
		Mem().WritePixel32(5, 7, word ^ 1, TEX0.TBP0, 1);
		// The write at (5, 7) stores the word of (0, 0) with bit 0 flipped, so the texel there is
		// replaced as a whole. The call log was last cleared before the update that uploaded
		// nothing, hence the total of one below.
		s->m_complete_levels = 0;
		s->Update(GSVector4i(0, 0, 64, 64));
		EXPECT_EQ(Uploads(), 1u);
		EXPECT_EQ(Texel(s, 5, 7), word ^ 1);
	}

	TEST_F(GSTextureCacheSourceTest, AMipRegionKeepsAtLeastOneTexel)
	{
		GSTextureCache::SourceRegion region;
		region.SetX(8, 13); // five texels
		region.SetY(4, 36);
		// Each edge is shifted right by three: 8 and 13 both become 1, an empty span, so the
		// maximum is raised to 2. Rows 4 and 36 become 0 and 4 and need no correction.
		const GSTextureCache::SourceRegion level3 = region.AdjustForMipmap(3);
		EXPECT_EQ(level3.GetMinX(), 1);
		EXPECT_EQ(level3.GetMaxX(), 2);
		EXPECT_EQ(level3.GetMinY(), 0);
		EXPECT_EQ(level3.GetMaxY(), 4);
		// An axis without a region must stay without one; raising it to one texel would turn a
		// whole texture into a one-texel region.
		EXPECT_FALSE(GSTextureCache::SourceRegion().AdjustForMipmap(2).HasX());
	}

	// ---- read-back and writers ----

	TEST_F(GSTextureCacheSourceTest, ReadWritesASourceBackUnderItsLayout)
	{
		const GIFRegTEX0 TEX0 = Tex0(0x600, 1, PSMCT32, 6, 5);
		Source* s = MakeSource(TEX0);
		std::vector<u32> pixels(64 * 32);
		// The multiplier is odd, so the product modulo 2^32 differs for all 2048 texels and a
		// swapped or shifted texel cannot go unseen.
		for (size_t i = 0; i < pixels.size(); i++)
			pixels[i] = 0x9E3779B9u * static_cast<u32>(i + 1);
		// Writes to the texture alone. GS memory keeps its random words, so matches after the
		// read-back must come from Read.
		s->m_texture->Update(GSVector4i(0, 0, 64, 32), pixels.data(), 64 * 4);
		const u32 outside = Mem().ReadPixel32(20, 20, TEX0.TBP0, 1);
		Cache().Read(s, GSVector4i(8, 4, 40, 12));
		int bad = 0;
		for (int y = 4; y < 12; y++)
			for (int x = 8; x < 40; x++)
				bad += Mem().ReadPixel32(x, y, TEX0.TBP0, 1) != pixels[static_cast<size_t>(y) * 64 + static_cast<size_t>(x)];
		EXPECT_EQ(bad, 0);
		EXPECT_EQ(Mem().ReadPixel32(20, 20, TEX0.TBP0, 1), outside);

		// Without a download texture large enough, nothing is written.
		FillRandom(3);
		// Memory was refilled just before, so the word here no longer comes from the earlier
		// read-back and a stray write of the texture's texel would show.
		const u32 before = Mem().ReadPixel32(8, 4, TEX0.TBP0, 1);
		device->fail_downloads = true;
		Cache().Read(s, GSVector4i(0, 0, 64, 32));
		device->fail_downloads = false;
		EXPECT_EQ(Mem().ReadPixel32(8, 4, TEX0.TBP0, 1), before);
	}

	TEST_F(GSTextureCacheSourceTest, RectangleWritersKeepTheBitsOutsideTheMask)
	{
		std::vector<u32> src(16 * 4, 0xABCDEF12u);
		const GSOffset off32 = GSLocalMemory::GetOffset(0x100, 1, PSMCT32);
		const u32 old = Mem().ReadPixel32(3, 1, 0x100, 1);
		const u32 below = Mem().ReadPixel32(3, 4, 0x100, 1);
		Mem().WritePixel32(reinterpret_cast<const u8*>(src.data()), 16 * 4, off32, GSVector4i(0, 0, 16, 4), 0xF0000000u);
		// Set mask bits are the ones written. Only the top nibble of 0xABCDEF12 gets through, and
		// the lower 28 bits stay as they were.
		EXPECT_EQ(Mem().ReadPixel32(3, 1, 0x100, 1), (old & 0x0FFFFFFFu) | 0xA0000000u);
		EXPECT_EQ(Mem().ReadPixel32(3, 4, 0x100, 1), below);

		std::vector<u16> src16(16 * 4);
		// The largest value is 63 * 977 = 61551, which fits in 16 bits, so the cast loses nothing
		// and all 64 values differ.
		for (size_t i = 0; i < src16.size(); i++)
			src16[i] = static_cast<u16>(i * 977);
		const GSOffset off16 = GSLocalMemory::GetOffset(0x200, 1, PSMCT16);
		// Column 16 is the first one to the right of the rectangle and catches a writer that
		// rounds the width up.
		const u32 beyond = Mem().ReadPixel16(16, 0, 0x200, 1);
		Mem().WritePixel16(reinterpret_cast<const u8*>(src16.data()), 16 * 2, off16, GSVector4i(0, 0, 16, 4));
		int bad = 0;
		for (int y = 0; y < 4; y++)
			for (int x = 0; x < 16; x++)
				bad += Mem().ReadPixel16(x, y, 0x200, 1) != src16[static_cast<size_t>(y) * 16 + static_cast<size_t>(x)];
		EXPECT_EQ(bad, 0);
		EXPECT_EQ(Mem().ReadPixel16(16, 0, 0x200, 1), beyond);
	}

	TEST_F(GSTextureCacheSourceTest, DrawsRaiseTheChannelsTheyWrite)
	{
		struct Case
		{
			u32 psm, fbmsk;
			// The flags stand for alpha bits 24..27, alpha bits 28..31 and the colour bits. One
			// unmasked bit is enough: 0xF0000000 blocks only the high nibble, so low and rgb still
			// rise. PSMCT24 has no alpha to raise, and the PSMCT16 row expects all three even
			// under a full mask.
			bool low, high, rgb;
		};
		const Case cases[] = {
			{PSMCT32, 0x00000000u, true, true, true},
			{PSMCT32, 0xFF000000u, false, false, true},
			{PSMCT32, 0xF0000000u, true, false, true},
			{PSMCT32, 0x0F000000u, false, true, true},
			{PSMCT32, 0x00FFFFFFu, true, true, false},
			{PSMCT24, 0x00000000u, false, false, true},
			{PSMCT24, 0x00FFFFFFu, false, false, false},
			{PSMCT16, 0xFFFFFFFFu, true, true, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "psm " << c.psm << " fbmsk " << std::hex << c.fbmsk);
			// A new target for every case, since flags raised by one case would hide a missing one
			// in the next. The rows expecting false also show that creation leaves the flags down.
			Target* t = Target::Create(Tex0(0, 1, c.psm, 0, 0), 8, 8, 1.0f, GSTextureCache::ColorTarget, false);
			ASSERT_NE(t, nullptr);
			t->UpdateValidChannels(c.psm, c.fbmsk);
			EXPECT_EQ(t->m_alpha_low_valid, c.low);
			EXPECT_EQ(t->m_alpha_high_valid, c.high);
			EXPECT_EQ(t->m_rgb_valid, c.rgb);
			Cache().DestroyTarget(t);
		}
	}

	TEST_F(GSTextureCacheSourceTest, APaletteFromTheDrawsOwnTargetGoesStaleWithEachDrawIntoIt)
	{
		Target* t = Target::Create(Tex0(0x3000, 1, PSMCT32, 0, 0), 64, 32, 1.0f, GSTextureCache::ColorTarget, false);
		ASSERT_NE(t, nullptr);
		t->UpdateValidity(GSVector4i(0, 0, 64, 32));
		t->m_used_by_draw = true;
		t->m_last_draw_number = 5;
		GSHWDrawConfig conf;
		// The cache keeps the pointer: the render target assigned to conf further down is seen
		// without another call. conf is a local, so the record is set back to null before the test
		// ends.
		Cache().SetDrawRecord(&conf);
		GSClut& clut = Mem().m_clutCache;
		clut.m_gpuUpdate = 0;
		GSVector2i offset(0, 0);
		float scale = 0.0f;

		// Another render target: the palette record stays.
		EXPECT_EQ(Cache().LookupPaletteSource(0x3000, PSMCT32, 0, offset, &scale, GSVector2i(16, 16)), t->m_texture);
		EXPECT_EQ(clut.m_gpuUpdate, 0);
		conf.render_target = t->m_texture;
		EXPECT_EQ(Cache().LookupPaletteSource(0x3000, PSMCT32, 0, offset, &scale, GSVector2i(16, 16)), t->m_texture);
		// The palette now comes from the target being drawn to, so the lookup marks it as updated
		// and notes draw 5. The next lookup compares against that number.
		EXPECT_EQ(clut.m_gpuUpdate, 1);
		EXPECT_EQ(clut.m_gpuDrawNumber, 5u);
		// No draw since: nothing new.
		clut.m_gpuUpdate = 0;
		Cache().LookupPaletteSource(0x3000, PSMCT32, 0, offset, &scale, GSVector2i(16, 16));
		EXPECT_EQ(clut.m_gpuUpdate, 0);
		// A later draw into the target may have changed the palette, so the same lookup has to
		// mark it again and move the noted number to 6.
		t->m_last_draw_number = 6;
		Cache().LookupPaletteSource(0x3000, PSMCT32, 0, offset, &scale, GSVector2i(16, 16));
		EXPECT_EQ(clut.m_gpuUpdate, 1);
		EXPECT_EQ(clut.m_gpuDrawNumber, 6u);
		Cache().SetDrawRecord(nullptr);
		Cache().DestroyTarget(t);
	}

	// ---- the hash cache ----

	TEST_F(GSTextureCacheSourceTest, TheKeyHashesRawBlocksOrTheTexelsARegionReads)
	{
		// Fast path: every bit of a PSMCT32 word counts, so the swizzled blocks are hashed as they lie.
		const GIFRegTEX0 ct32 = Tex0(0x300, 1, PSMCT32, 6, 5);
		HashCacheKey key;
		ASSERT_TRUE(HashCacheKey::Create(ct32, Texa(), nullptr, nullptr, {}, key));
		std::vector<u8> blocks;
		for (int y = 0; y < 32; y += 8)
			for (int x = 0; x < 64; x += 8)
			{
				// bn maps a texel position to its block in GS memory. Blocks are collected row by
				// row because the order of the bytes is part of the hash.
				const u32 bn = GSLocalMemory::m_psm[PSMCT32].swizzle.bn(x, y, ct32.TBP0, ct32.TBW);
				blocks.insert(blocks.end(), Mem().vm8() + bn * 256, Mem().vm8() + bn * 256 + 256);
			}
		EXPECT_EQ(key.tex0_hash, XXH3_64bits(blocks.data(), blocks.size()));
		EXPECT_EQ(key.clut_hash, 0u);
		EXPECT_EQ(key.texa, 0u); // TEXA does not change 32-bit texels
		// The key keeps the format at bit 20, TW at bit 26 and TH at bit 30, but neither address
		// nor buffer width. Equal contents at two places in memory can thus share one entry.
		EXPECT_EQ(key.tex0, (static_cast<u64>(PSMCT32) << 20) | (6ull << 26) | (5ull << 30));

		// Slow path: 24-bit texels with TEXA applied, over the rectangle of a region.
		const GIFRegTEX0 ct24 = Tex0(0x300, 1, PSMCT24, 6, 5);
		GSTextureCache::SourceRegion region;
		region.SetX(3, 21);
		region.SetY(2, 9);
		ASSERT_TRUE(HashCacheKey::Create(ct24, Texa(), nullptr, nullptr, region, key));
		std::vector<u32> texels;
		for (int y = 2; y < 9; y++)
			for (int x = 3; x < 21; x++)
				texels.push_back((Mem().*GSLocalMemory::m_psm[PSMCT24].readTexel)(x, y, ct24, Texa()));
		// The region is 18 x 7, so 126 expanded texels of four bytes go in, row by row. Its edges
		// do not lie on block borders, so whole blocks would bring in texels the draw never reads.
		EXPECT_EQ(key.tex0_hash, XXH3_64bits(texels.data(), texels.size() * 4));
		EXPECT_EQ(key.region_width, 18u);
		EXPECT_EQ(key.region_height, 7u);
		u64 texa_bits;
		const GIFRegTEXA texa = Texa();
		std::memcpy(&texa_bits, &texa, 8);
		// The mask keeps TA0 (bits 0..7), AEM (bit 15) and TA1 (bits 32..39). Unused register bits
		// must not split equal textures into separate entries.
		EXPECT_EQ(key.texa, texa_bits & 0xFF000080FFull);

		// Indices of a paletted format, and the palette's own hash over 16 entries for PSMT4.
		const GIFRegTEX0 t4 = Tex0(0x300, 2, PSMT4, 5, 5);
		std::vector<u32> clut(256);
		for (size_t i = 0; i < clut.size(); i++)
			clut[i] = static_cast<u32>(i) * 0x01010101u;
		ASSERT_TRUE(HashCacheKey::Create(t4, Texa(), clut.data(), nullptr, region, key));
		std::vector<u8> indices;
		for (int y = 2; y < 9; y++)
			for (int x = 3; x < 21; x++)
				indices.push_back(static_cast<u8>((Mem().*GSLocalMemory::m_psm[PSMT4].readPixel)(x, y, t4.TBP0, t4.TBW)));
		EXPECT_EQ(key.tex0_hash, XXH3_64bits(indices.data(), indices.size()));
		// PSMT4 can address 16 entries of four bytes, hence 64 bytes. All 256 entries differ, so
		// hashing more of the palette would give another value.
		EXPECT_EQ(key.clut_hash, XXH3_64bits(clut.data(), 64));
		EXPECT_EQ(key.WithRemovedCLUTHash().clut_hash, 0u);
		EXPECT_EQ(key.WithRemovedCLUTHash().tex0_hash, key.tex0_hash);

		// A texture smaller than one block hashes its own indices, not the whole block around them.
		const GIFRegTEX0 tiny = Tex0(0x340, 1, PSMT8, 3, 3);
		// 8 x 8 texels inside a 16 x 16 block: 64 bytes are hashed. Taking the full 256 would let
		// a write to neighbouring data change the key.
		ASSERT_TRUE(HashCacheKey::Create(tiny, Texa(), nullptr, nullptr, {}, key));
		indices.clear();
		for (int y = 0; y < 8; y++)
			for (int x = 0; x < 8; x++)
				indices.push_back(static_cast<u8>((Mem().*GSLocalMemory::m_psm[PSMT8].readPixel)(x, y, tiny.TBP0, tiny.TBW)));
		EXPECT_EQ(key.tex0_hash, XXH3_64bits(indices.data(), indices.size()));
	}

	TEST_F(GSTextureCacheSourceTest, RawBlockHashesMatchABlockByBlockHashInEveryLayout)
	{
		// Layouts under one block, of a few blocks, of exactly one and several 64 KiB runs, and of a
		// block count that ends a run part-way (a region of 9 block rows from the top).
		struct Case
		{
			u32 tbw, psm, tw, th;
			int rows; // region bottom, 0 for none
		};
		const Case cases[] = {
			{2, PSMT4, 5, 4, 0},      // 32 x 16: one block
			{1, PSMCT32, 6, 5, 0},    // 32 blocks
			{4, PSMCT32, 8, 8, 0},    // 1024 blocks: four whole runs
			{16, PSMCT32, 10, 7, 72}, // 128 x 9 blocks: four runs and a half
			{2, PSMT8, 7, 9, 200},    // 8 x 13 blocks from a rounded-out region
			{1, PSMCT32, 9, 4, 0},    // wider than its buffer: blocks repeat
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "psm " << c.psm << " tw " << c.tw << " th " << c.th << " rows " << c.rows);
			const GIFRegTEX0 tex0 = Tex0(0x340, c.tbw, c.psm, c.tw, c.th);
			GSTextureCache::SourceRegion region;
			if (c.rows)
				region.SetY(0, c.rows);
			HashCacheKey key;
			ASSERT_TRUE(HashCacheKey::Create(tex0, Texa(), nullptr, nullptr, region, key));
			const GSLocalMemory::GSPsmEntry& e = GSLocalMemory::m_psm[c.psm];
			// The row loop below steps by whole blocks, so a region height that is not a multiple
			// rounds up: 200 rows of PSMT8 give 13 block rows of 16.
			const int w = 1 << c.tw, h = c.rows ? c.rows : 1 << c.th;
			std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), &XXH3_freeState);
			ASSERT_TRUE(state);
			XXH3_64bits_reset(state.get());
			size_t blocks = 0;
			for (int y = 0; y < h; y += e.blockSize.y)
				for (int x = 0; x < std::max(w, e.blockSize.x); x += e.blockSize.x)
				{
					// Feeding XXH3 in pieces gives the same digest as hashing the joined bytes at
					// once. Blocks of 256 bytes can therefore check a key built from runs of any
					// length, including the 1152 blocks (4.5 runs) of the fourth case.
					XXH3_64bits_update(state.get(), Mem().vm8() + e.swizzle.bn(x, y, tex0.TBP0, tex0.TBW) * 256, 256);
					blocks++;
				}
			EXPECT_GT(blocks, 0u);
			EXPECT_EQ(key.tex0_hash, XXH3_64bits_digest(state.get())) << blocks << " blocks";
		}
	}

	TEST_F(GSTextureCacheSourceTest, IndexTexturesAreSharedAcrossPalettesOnlyWithoutDumping)
	{
		GSConfig.texture_preloading = 2;
		const GIFRegTEX0 TEX0 = Tex0(0x500, 2, PSMT8, 7, 6);
		std::vector<u32> red(256, 0x800000FFu), blue(256, 0x80FF0000u);
		u32* palette = Mem().m_clutCache.m_palette32;

		struct Case
		{
			const char* name;
			bool paltex, dump;
			size_t entries;
			GSTexture::Format format;
		};
		const Case cases[] = {
			{"index textures", true, false, 1, GSTexture::Format::R8},
			{"colour textures", false, false, 2, GSTexture::Format::RGBA8},
			{"index textures while dumping", true, true, 2, GSTexture::Format::RGBA8},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Entries of the previous case would otherwise be found again or counted in the size
			// check.
			Cache().RemoveAll(true, true, true);
			GSConfig.DumpReplaceableTextures = c.dump;
			GSConfig.DumpPaletteTextures = c.dump;
			if (c.dump)
				GSConfig.texture_preloading = 0; // not cacheable for its own sake: the dump asks for it
			GSTextureCache::HashCacheEntry* entries[2];
			for (int i = 0; i < 2; i++)
			{
				const std::vector<u32>& clut = i == 0 ? red : blue;
				// The palette goes into the CLUT's own storage and is also passed by pointer, so
				// both places hold the same 256 colours for the lookup.
				std::memcpy(palette, clut.data(), 1024);
				// The lookup can change this flag: in the dumping case it goes in true and comes
				// back false, because a colour texture was made. It has to be set afresh for each
				// call.
				bool paltex = c.paltex;
				entries[i] = Cache().LookupHashCache(TEX0, Texa(), paltex, clut.data(), nullptr, {});
				ASSERT_NE(entries[i], nullptr);
				EXPECT_EQ(paltex, c.format == GSTexture::Format::R8);
				EXPECT_EQ(entries[i]->texture->GetFormat(), c.format);
				// An index texture has no alpha of its own, as that depends on the palette used
				// with it, so its bounds must stay unknown.
				EXPECT_EQ(entries[i]->alpha_bounds_known, c.format != GSTexture::Format::R8);
			}
			EXPECT_EQ(Cache().m_hash_cache.size(), c.entries);
			EXPECT_EQ(entries[0] == entries[1], c.entries == 1);
			// Each lookup adds one reference. Two palettes on one index texture give 2; separate
			// colour textures have 1 each.
			EXPECT_EQ(entries[0]->refcount, c.entries == 1 ? 2u : 1u);
			if (c.format == GSTexture::Format::RGBA8)
			{
				const auto& t = *static_cast<const GSTextureCPU*>(entries[1]->texture);
				EXPECT_EQ(t.PixelRGBA8(3, 3), blue[Mem().ReadPixel8(3, 3, TEX0.TBP0, TEX0.TBW)]);
				EXPECT_EQ(entries[1]->alpha_bounds, (std::pair<u8, u8>(0x80, 0x80)));
			}
			else
			{
				const auto& t = *static_cast<const GSTextureCPU*>(entries[0]->texture);
				EXPECT_EQ(t.Texels()[5 * t.Pitch() + 9], Mem().ReadPixel8(9, 5, TEX0.TBP0, TEX0.TBW));
			}
			// No source holds these references, so they are dropped by hand before the books are
			// checked.
			for (GSTextureCache::HashCacheEntry* e : entries)
				e->refcount = 0;
			CheckBooks();
			GSConfig.texture_preloading = 2;
		}
	}

	TEST_F(GSTextureCacheSourceTest, WhatIsCacheableDependsOnFormatSizeAndPreloading)
	{
		struct Case
		{
			u32 psm, tw, th, preloading;
			bool cached;
		};
		// For PSMT8H, TW + TH may reach 18 but not 19, even at level 2. PSMCT32 at 10 + 9 needs
		// level 2, and a width of 2048 is refused although 11 + 4 is only 15. Level 0 refuses the
		// size that level 1 accepts.
		const Case cases[] = {
			{PSMT8H, 10, 9, 2, false}, // TW + TH = 19
			{PSMT8H, 9, 9, 1, true},
			{PSMT8H, 9, 9, 0, false},
			{PSMCT32, 10, 9, 2, true},
			{PSMCT32, 10, 9, 1, false},
			{PSMCT32, 11, 4, 2, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "psm " << c.psm << " " << c.tw << "x" << c.th << " preloading " << c.preloading);
			GSConfig.texture_preloading = static_cast<u8>(c.preloading);
			bool paltex = false;
			GSTextureCache::HashCacheEntry* e = Cache().LookupHashCache(Tex0(0, 16, c.psm, c.tw, c.th), Texa(), paltex,
				c.psm == PSMT8H ? Mem().m_clutCache.m_palette32 : nullptr, nullptr, {});
			EXPECT_EQ(e != nullptr, c.cached);
			if (e)
			{
				EXPECT_EQ(e->texture->GetWidth(), 1 << c.tw);
				EXPECT_EQ(e->texture->GetHeight(), 1 << c.th);
				e->refcount = 0;
			}
			// Starts the next case without the entry just made; its reference was dropped above
			// because no source owns it.
			Cache().RemoveAll(false, false, true);
		}
	}

	// ---- ageing ----

	TEST_F(GSTextureCacheSourceTest, UnreferencedEntriesLiveThirtyFramesAndTheOldestGoBeyondEightHundred)
	{
		GSTextureCache::HashCacheEntry entry;
		entry.texture = g_gs_device->CreateTexture(4, 4, 1, GSTexture::Format::RGBA8);
		Cache().m_hash_cache.emplace(HashCacheKey{1, 0, 0, 0, 0, 0}, entry);
		// The entry bypasses LookupHashCache, so its 4 x 4 x 4 = 64 bytes are added by hand; the
		// usage could not return to zero below otherwise.
		Cache().m_hash_cache_bytes += 64;
		// Thirty passes bring the age to 30, which is still allowed; the next one takes it to 31
		// and the entry goes.
		for (int frame = 1; frame <= 30; frame++)
			Cache().IncAge();
		EXPECT_EQ(Cache().m_hash_cache.size(), 1u);
		Cache().IncAge();
		EXPECT_TRUE(Cache().m_hash_cache.empty());
		EXPECT_EQ(Cache().GetHashCacheMemoryUsage(), 0u);

		// 900 young entries of ages 0 .. 8 (100 each) and one referenced old one that must stay.
		for (u64 i = 0; i < 900; i++)
		{
			GSTextureCache::HashCacheEntry e;
			e.texture = g_gs_device->CreateTexture(2, 2, 1, GSTexture::Format::RGBA8);
			e.age = static_cast<u16>(i / 100);
			Cache().m_hash_cache.emplace(HashCacheKey{i + 10, 0, 0, 0, 0, 0}, e);
			Cache().m_hash_cache_bytes += 16;
		}
		// This entry has no texture and adds no bytes. Age 25 makes it the oldest of all, so only
		// its reference keeps it from being the first to go. Key 5 lies outside the range 10..909
		// used above.
		GSTextureCache::HashCacheEntry held;
		held.refcount = 1;
		held.age = 25;
		Cache().m_hash_cache.emplace(HashCacheKey{5, 0, 0, 0, 0, 0}, held);
		Cache().AgeHashCache();
		// 901 entries have to shrink to 800, the held one included, so 101 go: the hundred of age
		// 9 and one of age 8. The other 99 of age 8 stay, which is why the oldest left is 8.
		EXPECT_EQ(Cache().m_hash_cache.size(), 800u);
		EXPECT_EQ(Cache().m_hash_cache.count(HashCacheKey{5, 0, 0, 0, 0, 0}), 1u);
		int oldest_left = 0;
		for (const auto& [key, e] : Cache().m_hash_cache)
			if (e.refcount == 0)
				oldest_left = std::max<int>(oldest_left, e.age);
		EXPECT_EQ(oldest_left, 8); // ages 1 .. 9 after the pass; the hundred of age 9 went
		// The reference was invented for this test, so it is taken back before TearDown compares
		// references with sources.
		Cache().m_hash_cache.find(HashCacheKey{5, 0, 0, 0, 0, 0})->second.refcount = 0;
	}

	TEST_F(GSTextureCacheSourceTest, SourcesGoAfterThreeFramesUnusedAndPreloadableOnesAfterThirty)
	{
		GSConfig.texture_preloading = 1;
		Source* plain = MakeSource(Tex0(0x400, 16, PSMCT32, 11, 4)); // too wide to preload
		Source* small = MakeSource(Tex0(0x800, 1, PSMCT32, 6, 6));
		// Looks the pointer up without following it, as the source may already be deleted.
		const auto alive = [&](Source* s) { return Cache().m_sources.m_all.count(s) != 0; };
		for (int frame = 1; frame <= 3; frame++)
			Cache().IncAge();
		EXPECT_TRUE(alive(plain));
		Cache().IncAge();
		EXPECT_FALSE(alive(plain));
		// Four frames have passed, so this brings the total to 30, the last age at which a
		// preloadable source is kept.
		for (int frame = 5; frame <= 30; frame++)
			Cache().IncAge();
		EXPECT_TRUE(alive(small));
		// Use resets the age.
		small->Update(GSVector4i(0, 0, 8, 8));
		EXPECT_EQ(small->m_age, 0u);
		for (int frame = 1; frame <= 30; frame++)
			Cache().IncAge();
		EXPECT_TRUE(alive(small));
		Cache().IncAge();
		EXPECT_FALSE(alive(small));
		EXPECT_TRUE(Cache().PageListsMatchSources());
	}

	TEST_F(GSTextureCacheSourceTest, OldTargetsAreKeptWhileTheyHoldDrawnDataAlone)
	{
		const auto make = [&](u32 tbp)
		{
			// 640 x 64 texels of 32 bits fill 20 pages, or 640 blocks. Bases 0x1000 blocks apart
			// therefore never overlap.
			Target* t = Target::Create(Tex0(tbp, 10, PSMCT32, 0, 0), 640, 64, 1.0f, GSTextureCache::ColorTarget, false);
			t->UpdateValidity(GSVector4i(0, 0, 640, 64));
			// At age 60 a target is still left alone; the next IncAge makes it 61 and has it
			// looked at.
			t->m_age = 60;
			return t;
		};
		Target* alone = make(0x0000);
		Target* dirty = make(0x1000);
		// The dirty rectangle covers the target completely, so GS memory holds newer data
		// everywhere and nothing would be lost with it.
		GSTextureCache::AddDirtyRectTarget(dirty, GSVector4i(0, 0, 640, 64), PSMCT32, 10, 0xF, false);
		Target* lower = make(0x2000);
		Target* upper = make(0x2000 + 5 * 32); // inside `lower`
		// With age 0 this target is not looked at itself; it only serves to overlap the old one
		// below it.
		upper->m_age = 0;
		Cache().IncAge();
		// A copy of the list. Removed targets are only compared by address from here on and never
		// followed.
		const std::vector<Target*> left = Cache().Targets(GSTextureCache::ColorTarget);
		const auto has = [&](Target* t) { return std::find(left.begin(), left.end(), t) != left.end(); };
		EXPECT_TRUE(has(alone));
		EXPECT_EQ(alone->m_age, 10u);
		EXPECT_FALSE(has(dirty));
		EXPECT_FALSE(has(lower));
		EXPECT_TRUE(has(upper));
		// Looked at again 50 frames later.
		for (int frame = 1; frame <= 50; frame++)
			Cache().IncAge();
		// The age was set back to 10 and not to 0, so 50 frames bring it to 60 again and the
		// following one repeats the check.
		EXPECT_EQ(alone->m_age, 60u);
		Cache().IncAge();
		EXPECT_EQ(alone->m_age, 10u);
	}

	TEST_F(GSTextureCacheSourceTest, TargetSizesAreForgottenAfter120Frames)
	{
		Cache().GetTargetSize(0x100, 10, PSMCT32, 640, 448, true);
		// A size is kept through 120 unused frames and dropped on the next, so the count must not
		// be changed without the expectation after it.
		for (int frame = 1; frame <= 120; frame++)
			Cache().IncAge();
		EXPECT_FALSE(Cache().m_target_sizes.Empty());
		Cache().IncAge();
		EXPECT_TRUE(Cache().m_target_sizes.Empty());
	}

	TEST_F(GSTextureCacheSourceTest, InjectingUnderAKeySwapsTheTextureOfEverySourceUsingIt)
	{
		GSConfig.texture_preloading = 2;
		const GIFRegTEX0 TEX0 = Tex0(0x300, 1, PSMCT32, 6, 5);
		bool paltex = false;
		GSTextureCache::HashCacheEntry* e = Cache().LookupHashCache(TEX0, Texa(), paltex, nullptr, nullptr, {});
		ASSERT_NE(e, nullptr);
		GSTexture* old = e->texture;
		Source* a = new Source(TEX0, Texa());
		Source* b = new Source(TEX0, Texa());
		for (Source* s : {a, b})
		{
			s->m_texture = old;
			// Both sources borrow the entry's texture. The entry owns it, which is why a swap has
			// to reach every source that points to it.
			s->m_hash_cache_entry = e;
			s->SetPages();
			Cache().AddSource(s);
		}
		// Replaces the reference left by the lookup with one for each of the two sources; adding
		// to it would leave an owner that never lets go.
		e->refcount = 2;
		HashCacheKey key;
		// The key is built from the same arguments as the lookup, so it must find the entry made
		// there.
		ASSERT_TRUE(HashCacheKey::Create(TEX0, Texa(), nullptr, nullptr, {}, key));
		GSTexture* image = g_gs_device->CreateTexture(128, 64, 1, GSTexture::Format::RGBA8);
		Cache().InjectHashCacheTexture(key, image, {3, 200});
		EXPECT_EQ(a->m_texture, image);
		EXPECT_EQ(b->m_texture, image);
		EXPECT_TRUE(e->is_replacement);
		EXPECT_EQ(e->alpha_bounds, (std::pair<u8, u8>(3, 200)));
		EXPECT_EQ(Cache().GetHashCacheMemoryUsage(), 0u);
		// The bytes change columns: the old 64 x 32 texture leaves the ordinary count, and the 128
		// x 64 image counts as a replacement with 32768 bytes.
		EXPECT_EQ(Cache().GetReplacementMemoryUsage(), 128u * 64 * 4);
		CheckBooks();

		// A source given its own texture lets the entry go, which starts ageing from 0.
		e->age = 7;
		Cache().ReplaceSourceTexture(
			a, g_gs_device->CreateTexture(64, 32, 1, GSTexture::Format::RGBA8), 1.0f, GSVector2i(64, 32), nullptr, false);
		EXPECT_EQ(e->refcount, 1u);
		// Only the texture that now belongs to the first source counts here, 8192 bytes. The
		// second still borrows from the entry, whose bytes are counted elsewhere.
		EXPECT_EQ(Cache().GetSourceMemoryUsage(), 64u * 32 * 4);
		Cache().DeleteSource(b);
		EXPECT_EQ(e->refcount, 0u);
		EXPECT_EQ(e->age, 0u);
	}
} // namespace
