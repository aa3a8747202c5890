// Which source a draw gets, over small cache states built through the cache's own calls: the source
// map, colour targets read in place, copied or as indices, depth buffers, merged sources and GS
// memory. Each case says which source it must give and whether GS memory was read (the unswizzle
// counter and the uploads the CPU test device records).
#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/Renderers/HW/GSConversionMeanings.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/wexlo/GS/Renderers/HW/GSTextureCacheAccess.h"
#include "tests/wexlo/GS/GifStream.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSRendererNull.h"
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <random>
#include <vector>

namespace
{
	// The block numbers below follow from the page sizes of these formats. A page is 8 KB, or 32
	// blocks, and holds 64x32 pixels in the 32-bit and 24-bit formats, PSMT8H and PSMZ32, 64x64 in
	// PSMCT16 and 128x64 in PSMT8. One page further on is therefore always 32 added to the base,
	// whatever the format.
	constexpr u32 PSMCT32 = 0x00, PSMCT24 = 0x01, PSMCT16 = 0x02, PSMT8 = 0x13, PSMT8H = 0x1b, PSMZ32 = 0x30;
	using Source = GSTextureCache::Source;
	using Target = GSTextureCache::Target;

	// Each test gets its own cache over the CPU device and GS memory filled with known noise.
	// Tests put targets in place with Drawn, ask for a source with Lookup or a direct create call,
	// and judge it by its origin target, its texture and the unswizzle counter. Mirror and
	// Mismatches go further and compare texels with GS memory.
	class GSTextureCacheSourceLookupTest : public testing::Test
	{
	protected:
		GSDeviceCPU* device = nullptr;

		void SetUp() override
		{
			device = OpenTestTextureCache();
			// The fixed seed keeps runs repeatable, and noise in every word makes a read from a
			// wrong address show up as a different value, which memory of one colour would hide.
			std::mt19937 rng(5);
			for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
				Mem().vm32()[i] = rng();
			// Entry i is i * 0x01010203 modulo 2^32, so entry 5 is 0x05050A0F. The multiplier is
			// odd, so all 256 entries differ and a wrong index cannot yield the right colour by
			// chance.
			for (u32 i = 0; i < 256; i++)
				Mem().m_clutCache.m_palette32[i] = 0x01000000u * i + i * 0x010203u;
		}
		void TearDown() override
		{
			// The temporary source is held outside the source map, so it is let go on its own, and
			// before the books are checked.
			Cache().InvalidateTemporarySource();
			ExpectCacheBooksBalance();
			CloseTestTextureCache();
		}
		OpenTextureCache& Cache() { return OpenedTextureCache(); }
		GSLocalMemory& Mem() { return g_gs_renderer->GetLocalMemory(); }
		// TW and TH are powers of two, so 7 and 6 mean 128x64. TBP0 counts blocks and TBW counts
		// 64-pixel units.
		static GIFRegTEX0 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th)
		{
			GIFRegTEX0 t = {};
			t.TBP0 = tbp;
			t.TBW = tbw;
			t.PSM = psm;
			t.TW = tw;
			t.TH = th;
			return t;
		}
		// TA0 is the alpha given to 24-bit texels and to 16-bit texels whose alpha bit is clear,
		// and TA1 the alpha of 16-bit texels whose bit is set.
		static GIFRegTEXA Texa(u32 ta0 = 0x40)
		{
			GIFRegTEXA t = {};
			t.TA0 = ta0;
			t.TA1 = 0x80;
			return t;
		}
		// The wrap modes are 0 for repeat, 1 for clamp and 2 for region clamp, which is the one
		// that uses the MIN and MAX fields.
		static GIFRegCLAMP Clamp(u32 wms = 0, u32 wmt = 0)
		{
			GIFRegCLAMP c = {};
			c.WMS = wms;
			c.WMT = wmt;
			return c;
		}
		// FBP counts pages, not blocks. The default 0x100 is block 0x2000, clear of the textures
		// the tests place at block 0x1000.
		static GIFRegFRAME Frame(u32 fbp = 0x100, u32 fbw = 10)
		{
			GIFRegFRAME f = {};
			f.FBP = fbp;
			f.FBW = fbw;
			return f;
		}
		// A colour target drawn over (w, h) with every channel valid.
		Target* Drawn(u32 tbp, u32 tbw, u32 psm, int w, int h, int type = GSTextureCache::ColorTarget)
		{
			// The scale is 1, so one texture pixel is one GS pixel and coordinates can be compared
			// without conversion.
			Target* t = Cache().CreateTarget(Tex0(tbp, tbw, psm, 0, 0), GSVector2i(w, h), GSVector2i(w, h), 1.0f, type, true, 0,
				false, false, false, GSVector4i(0, 0, w, h), nullptr);
			EXPECT_NE(t, nullptr);
			// The state is set by hand after creation, so a test starts from a target that fully
			// holds its area with nothing dirty. Tests that need dirty areas, missing channels or
			// an older age must set them after this call.
			t->m_rgb_valid = t->m_alpha_low_valid = t->m_alpha_high_valid = true;
			t->m_used_by_draw = true;
			t->m_dirty_rects.clear();
			t->m_age = 0;
			return t;
		}
		Source* Lookup(const GIFRegTEX0& TEX0, const GSVector4i& r, GIFRegCLAMP CLAMP = Clamp(), GIFRegTEXA TEXA = Texa(),
			bool shuffle = false, GIFRegFRAME FRAME = Frame())
		{
			return Cache().LookupSource(true, TEX0, TEXA, CLAMP, r, nullptr, shuffle, false, FRAME, true, true);
		}
		// The counter keeps running, so tests take its value just before the lookup and compare it
		// afterwards: no change means GS memory was not unswizzled.
		static double Unswizzled() { return g_perfmon.GetCounter(GSPerfMon::Unswizzle); }
		bool InMap(const Source* s) { return Cache().m_sources.m_all.count(const_cast<Source*>(s)) != 0; }
		// Only the pointer is compared and the target is never read, so this can be asked about a
		// target that a lookup may just have destroyed.
		bool Listed(const Target* t, int type = GSTextureCache::ColorTarget)
		{
			const std::vector<Target*> list = Cache().Targets(type);
			return std::find(list.begin(), list.end(), t) != list.end();
		}
		// GS memory under a layout as the texture reader decodes it, TEXA applied, indices through the
		// current palette.
		std::vector<u32> Decoded(u32 bp, u32 bw, u32 psm, const GSVector4i& r)
		{
			std::vector<u32> out(static_cast<size_t>(r.width() * r.height()));
			// The result is tightly packed, one word per texel and r.width() words per row,
			// starting at the corner of r. The default TEXA is built in, so the comparison holds
			// only for sources looked up with the same TEXA.
			Mem().ReadTexture(GSLocalMemory::GetOffset(bp, bw, psm), r, reinterpret_cast<u8*>(out.data()), r.width() * 4, Texa());
			return out;
		}
		// The target's texture made to hold what GS memory holds under its layout, alpha unscaled.
		void Mirror(Target* t)
		{
			const GSVector4i all(0, 0, t->m_unscaled_size.x, t->m_unscaled_size.y);
			const std::vector<u32> words = Decoded(t->m_TEX0.TBP0, t->m_TEX0.TBW, t->m_TEX0.PSM, all);
			auto* tex = static_cast<GSTextureCPU*>(t->m_texture);
			tex->ResolveClear();
			if (t->m_type == GSTextureCache::DepthTarget)
			{
				// A depth texture holds converted depth values and not the raw Z words, so each
				// word goes through the same conversion the test device uses for its shaders'
				// meaning of Z.
				for (int y = 0; y < all.w; y++)
					for (int x = 0; x < all.z; x++)
						tex->SetDepth(x, y, GSConversionMeanings::ZToDepth(words[static_cast<size_t>(y * all.z + x)]));
			}
			else
				ASSERT_TRUE(tex->Update(all, words.data(), all.z * 4));
			// The words just stored carry alpha as GS memory has it. A new target is marked as
			// holding doubled alpha, and leaving that mark on would make the cache halve values
			// that were never doubled.
			t->m_alpha_scaled = false;
		}
		// The colour a draw reads at texel (u, v), none outside the texture: a source over a target's
		// texture reads it at the region's origin plus the texel, an index texture through the
		// source's palette.
		static std::optional<u32> Sampled(const Source* s, int u, int v)
		{
			auto* tex = static_cast<GSTextureCPU*>(s->m_texture);
			tex->ResolveClear();
			// With a region starting at row 64, texel (3, 2) is read at row 66 of the target's
			// texture. Without a region on an axis, the texel coordinate is used as it is.
			const int x = u + (s->m_region.HasX() ? s->m_region.GetMinX() : 0);
			const int y = v + (s->m_region.HasY() ? s->m_region.GetMinY() : 0);
			if (x < 0 || y < 0 || x >= tex->GetWidth() || y >= tex->GetHeight())
				return std::nullopt;
			const size_t at = static_cast<size_t>(y) * tex->Pitch();
			// An R8 texel is only an index. If the source has no palette the result is empty,
			// which the caller counts as a mismatch instead of comparing a bare index with a
			// colour.
			if (tex->GetFormat() == GSTexture::Format::R8)
				return s->m_palette_ref
					? std::optional<u32>(s->m_palette_ref->colours[tex->Texels()[at + static_cast<size_t>(x)]])
					: std::nullopt;
			return tex->PixelRGBA8(x, y);
		}
		// The texels of r the source holds other than GS memory decodes them, with the first one.
		std::pair<int, std::string> Mismatches(const Source* s, const GIFRegTEX0& TEX0, const GSVector4i& r)
		{
			// The expected words start at the corner of r while the source is asked in texture
			// coordinates. For r = (0, 32, 64, 96), texel (5, 33) is compared with word (33 - 32)
			// * 64 + 5 = 69.
			const std::vector<u32> want = Decoded(TEX0.TBP0, TEX0.TBW, TEX0.PSM, r);
			int bad = 0;
			std::string first;
			for (int v = r.top; v < r.bottom; v++)
			{
				for (int u = r.left; u < r.right; u++)
				{
					const std::optional<u32> got = Sampled(s, u, v);
					const u32 expected = want[static_cast<size_t>((v - r.top) * r.width() + (u - r.left))];
					// An empty optional never equals a value, so a texel that falls outside the
					// source's texture is counted as bad too.
					if (got == expected)
						continue;
					if (bad++ == 0)
						first = fmt::format(
							"texel {},{}: {} instead of {:08x}", u, v, got ? fmt::format("{:08x}", *got) : "outside", expected);
				}
			}
			return {bad, first};
		}
		static GIFRegCLAMP RegionClamp(u32 minu, u32 maxu, u32 minv, u32 maxv)
		{
			// The bounds are inclusive, as in the register: 0 to 63 gives 64 texels.
			GIFRegCLAMP c = Clamp(2, 2);
			c.MINU = minu;
			c.MAXU = maxu;
			c.MINV = minv;
			c.MAXV = maxv;
			return c;
		}
		static void PushUpload(u32 dbp, u32 dbw, u32 dpsm, const GSVector4i& rect, u64 draw)
		{
			GSState::GSUploadQueue upload;
			GIFRegBITBLTBUF blit = {};
			blit.DBP = dbp;
			blit.DBW = dbw;
			blit.DPSM = dpsm;
			std::memcpy(&upload.blit, &blit, sizeof(blit));
			upload.draw = draw;
			upload.rect = rect;
			upload.kind = 0;
			// Uploads join at the back, so the last one pushed is the newest transfer. The draw
			// number says which draw it came before, and several uploads can share one.
			g_gs_renderer->GetUploadQueue().push_back(upload);
		}
	};

	// ---- refusals and the source map ----

	TEST_F(GSTextureCacheSourceLookupTest, WideTexturesNeedARegion)
	{
		// TW 11 asks for 2048 texels, more than the 1024 the GS allows for a texture. With repeat
		// there is no usable width and the lookup refuses. A horizontal region clamp of 0 to 639
		// supplies one, so the source is made 640 wide.
		const GIFRegTEX0 TEX0 = Tex0(0x2000, 16, PSMCT32, 11, 5);
		EXPECT_EQ(Lookup(TEX0, GSVector4i(0, 0, 640, 32), Clamp(0, 0)), nullptr);
		GIFRegCLAMP region = Clamp(2, 0);
		region.MINU = 0;
		region.MAXU = 639;
		Source* s = Lookup(TEX0, GSVector4i(0, 0, 640, 32), region);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->m_texture->GetWidth(), 640);
		EXPECT_EQ(s->m_origin_target, nullptr);
	}

	TEST_F(GSTextureCacheSourceLookupTest, TEXAMattersOnlyToFormatsItExpands)
	{
		struct Case
		{
			u32 psm;
			bool reused;
		};
		// PSMCT24 has no alpha of its own and takes TA0, so a source decoded with 0x40 is wrong
		// for 0x20 and a second one is needed. PSMCT32 stores its alpha, so TEXA must not split
		// the source into two.
		for (const Case c : {Case{PSMCT24, false}, Case{PSMCT32, true}})
		{
			SCOPED_TRACE(testing::Message() << "psm " << c.psm);
			const GIFRegTEX0 TEX0 = Tex0(0x1000, 1, c.psm, 6, 6);
			Source* a = Lookup(TEX0, GSVector4i(0, 0, 64, 64), Clamp(), Texa(0x40));
			Source* b = Lookup(TEX0, GSVector4i(0, 0, 64, 64), Clamp(), Texa(0x20));
			ASSERT_NE(a, nullptr);
			ASSERT_NE(b, nullptr);
			EXPECT_EQ(a == b, c.reused);
			// The same again is always a hit.
			EXPECT_EQ(Lookup(TEX0, GSVector4i(0, 0, 64, 64), Clamp(), Texa(0x20)), b);
			Cache().RemoveAll(true, true, true);
		}
	}

	// ---- colour targets ----

	TEST_F(GSTextureCacheSourceLookupTest, ATextureAtATargetsBaseIsTakenFromTheTarget)
	{
		Target* t = Drawn(0x1000, 2, PSMCT32, 128, 64);
		const double before = Unswizzled();
		// Making the target may itself have produced device calls, so the record is emptied here
		// and the upload count below covers the lookup alone.
		device->ClearCalls();
		Source* s = Lookup(Tex0(0x1000, 2, PSMCT32, 7, 6), GSVector4i(0, 0, 128, 64));
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->m_origin_target, t);
		EXPECT_TRUE(s->m_made_from_target);
		EXPECT_EQ(Unswizzled(), before);
		EXPECT_EQ(device->Count("Update") + device->Count("Map"), 0u);
		EXPECT_EQ(s->m_texture, t->m_texture); // sampled in place, no copy
	}

	TEST_F(GSTextureCacheSourceLookupTest, TexturesInsideATargetUseItOnlyWhenAllowed)
	{
		// Two pages into a 64-wide target: its rows 64 to 95.
		Target* t = Drawn(0x1000, 1, PSMCT32, 64, 128);
		// The target is one page wide, so two pages of 32 blocks further on is two rows of pages
		// down: 2 * 32 = 64 rows.
		const GIFRegTEX0 inside = Tex0(0x1000 + 2 * 32, 1, PSMCT32, 6, 5);
		for (const u8 mode : {0, 1})
		{
			SCOPED_TRACE(testing::Message() << "texture inside target " << int(mode));
			GSConfig.UserHacks_TextureInsideRt = mode;
			Source* s = Lookup(inside, GSVector4i(0, 0, 64, 32));
			ASSERT_NE(s, nullptr);
			EXPECT_EQ(s->m_origin_target, mode ? t : nullptr);
			if (mode)
			{
				EXPECT_EQ(s->m_region.GetMinY(), 64);
				EXPECT_EQ(s->m_texture, t->m_texture);
			}
			// The source of the first mode must go, or the second lookup could find it again in
			// the map. The target is kept, because mode 1 expects this same object.
			Cache().RemoveAll(true, false, true);
		}
	}

	TEST_F(GSTextureCacheSourceLookupTest, IndexedTexturesOverDirtyTargetDataComeFromGSMemory)
	{
		Target* t = Drawn(0x1000, 2, PSMCT32, 128, 64);
		// An 8-bit page of 128x64 covers the same 8 KB as one 64x32 page of the target. The whole
		// texture below thus lies under these dirty rows, where GS memory is newer than the
		// target.
		GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 0, 128, 32), PSMCT32, 2, 0xF, false);
		const double before = Unswizzled();
		Source* s = Lookup(Tex0(0x1000, 2, PSMT8, 7, 6), GSVector4i(0, 0, 128, 64));
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->m_origin_target, nullptr);
		EXPECT_GT(Unswizzled(), before);
	}

	TEST_F(GSTextureCacheSourceLookupTest, ABlockOffsetWithinAPageNeverMatchesAPageAlignedTarget)
	{
		Drawn(0x1000, 2, PSMCT32, 128, 64);
		GSConfig.UserHacks_TextureInsideRt = 2;
		// The texture is a single 8x8 block, five blocks into the target's first page. Its memory
		// belongs to the target, but its base is not on a page boundary, so it must be read from
		// GS memory.
		Source* s = Lookup(Tex0(0x1000 + 5, 1, PSMCT32, 3, 3), GSVector4i(0, 0, 8, 8));
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->m_origin_target, nullptr);
	}

	TEST_F(GSTextureCacheSourceLookupTest, OnlyATargetOutsideItsValidAreaGivesATemporarySource)
	{
		Target* t = Drawn(0x1000, 2, PSMCT32, 128, 64);
		// The valid area ends up as rows 0 to 15, while the lookup reads rows 32 to 63. The source
		// still serves the draw but stays out of the map, so a later lookup cannot pick it up.
		t->UpdateValidity(GSVector4i(0, 0, 128, 16), false);
		t->ResizeValidity(GSVector4i(0, 0, 128, 16));
		Source* s = Lookup(Tex0(0x1000, 2, PSMCT32, 7, 6), GSVector4i(0, 32, 128, 64));
		ASSERT_NE(s, nullptr);
		EXPECT_FALSE(InMap(s));
		EXPECT_EQ(Cache().GetTemporarySource(), s);
	}

	TEST_F(GSTextureCacheSourceLookupTest, AShuffleAtTheFrameBaseCreatesTheFramesTarget)
	{
		struct Case
		{
			u32 fbw, tbw;
			GSVector2i size;
			u32 tbp, target_tbw;
		};
		// A 16-bit page is 64x64 and a 32-bit page 64x32, so a 16-bit texture of 224 rows with the
		// frame's own width covers 112 rows of the 32-bit target. If the texture is twice as wide
		// as the frame, its columns are halved instead. The 16-wide frame gives a target of width
		// 8.
		const Case cases[] = {
			{10, 10, GSVector2i(640, 112), 0x2000, 10}, // same widths: rows halved
			{10, 20, GSVector2i(640, 224), 0x2000, 10}, // other widths: columns halved
			{16, 16, GSVector2i(512, 224), 0x2000, 8},  // wide frames take half the width
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "fbw " << c.fbw << " tbw " << c.tbw);
			const GIFRegTEX0 TEX0 = Tex0(0x2000, c.tbw, PSMCT16, 10, 9);
			GIFRegCLAMP region = Clamp(2, 2);
			region.MAXU = c.fbw == c.tbw && c.fbw < 15 ? 639 : 1279;
			region.MAXV = 223;
			// The frame base is given in pages, and 0x2000 / 32 is 0x100, so frame and texture
			// start at the same block. That match, together with the shuffle flag, is what lets
			// the lookup create a target here.
			Source* s = Lookup(TEX0, GSVector4i(0, 0, c.fbw == c.tbw && c.fbw < 15 ? 640 : 1280, 224), region, Texa(), true,
				Frame(0x2000 / 32, c.fbw));
			ASSERT_NE(s, nullptr);
			const std::vector<Target*> rts = Cache().Targets(GSTextureCache::ColorTarget);
			ASSERT_EQ(rts.size(), 1u);
			EXPECT_EQ(rts[0]->m_TEX0.PSM, PSMCT32);
			EXPECT_EQ(rts[0]->m_TEX0.TBW, c.target_tbw);
			EXPECT_EQ(rts[0]->m_TEX0.TBP0, c.tbp);
			EXPECT_EQ(s->m_origin_target, rts[0]);
			Cache().RemoveAll(true, true, true);
		}
	}

	TEST_F(GSTextureCacheSourceLookupTest, ATransferOfThisFrameOverATargetDropsIt)
	{
		struct Upload
		{
			u32 dbp;
			u64 draw;
		};
		struct Case
		{
			const char* what;
			std::vector<Upload> uploads;
			bool shuffle;
			bool dropped;
		};
		// The texture takes 8 pages from 0x1000 and ends at 0x1100, so an upload to 0x1800 misses
		// it. The second and fourth cases differ only in draw number: an earlier upload still
		// counts when it shares the draw of the newest one, 7 and 7, and no longer counts when it
		// is older, 6 and 7.
		const Case cases[] = {
			{"the newest transfer wrote the texture", {{0x1000, 7}}, false, true},
			{"the newest draw's transfers include the texture's", {{0x1000, 7}, {0x1800, 7}}, false, true},
			{"the newest transfer went elsewhere", {{0x1800, 7}}, false, false},
			{"only an earlier draw's transfer wrote it", {{0x1000, 6}, {0x1800, 7}}, false, false},
			{"no transfer this frame", {}, false, false},
			{"a possible shuffle", {{0x1000, 7}}, true, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			// The target is two pages wide, the texture four: the transfer that wrote it is seen
			// through the dirty area it left on the target. Colour without alpha, so that reading
			// the texture from GS memory does not drop the target by itself.
			Target* t = Drawn(0x1000, 2, PSMCT24, 128, 64);
			t->m_alpha_low_valid = t->m_alpha_high_valid = false;
			GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 0, 64, 32), PSMCT24, 2, 0x7, false);
			g_gs_renderer->GetUploadQueue().clear();
			for (const Upload& u : c.uploads)
				PushUpload(u.dbp, 4, PSMCT24, GSVector4i(0, 0, 256, 64), u.draw);
			const double before = Unswizzled();
			Source* s = Lookup(Tex0(0x1000, 4, PSMCT24, 8, 6), GSVector4i(0, 0, 128, 32), Clamp(), Texa(), c.shuffle);
			ASSERT_NE(s, nullptr);
			EXPECT_EQ(!Listed(t), c.dropped);
			if (c.dropped)
			{
				EXPECT_EQ(s->m_origin_target, nullptr);
				EXPECT_GT(Unswizzled(), before);
			}
			// Queue, temporary source and targets outlive the loop body, and each would change
			// what the next case finds.
			g_gs_renderer->GetUploadQueue().clear();
			Cache().InvalidateTemporarySource();
			Cache().RemoveAll(true, true, true);
		}
	}

	TEST_F(GSTextureCacheSourceLookupTest, DirtyAreasAreComparedWhereTheTextureLiesInTheTarget)
	{
		// The texture is the target's second row of pages; only a dirty area on those rows is
		// brought up to date, one on the rows above is not the texture's.
		struct Case
		{
			GSVector4i dirty;
			bool updated;
		};
		for (const Case c : {Case{GSVector4i(0, 32, 128, 64), true}, Case{GSVector4i(0, 0, 128, 32), false}})
		{
			SCOPED_TRACE(testing::Message() << "dirty rows " << c.dirty.y << ".." << c.dirty.w);
			Target* t = Drawn(0x1000, 2, PSMCT32, 128, 64);
			GSTextureCache::AddDirtyRectTarget(t, c.dirty, PSMCT32, 2, 0xF, false);
			// A marker goes into GS memory inside the dirty area, at row 35 in the first case and
			// row 3 in the second. The target's texture shows it only if the lookup really loaded
			// that area, so the check does not rest on the dirty list alone.
			Mem().WritePixel32(5, c.dirty.y + 3, 0x11223344u, 0x1000, 2);
			Source* s = Lookup(Tex0(0x1000 + 2 * 32, 2, PSMCT32, 7, 5), GSVector4i(0, 0, 128, 32));
			ASSERT_NE(s, nullptr);
			EXPECT_EQ(t->m_dirty_rects.empty(), c.updated);
			// An update loads GS memory into the target's texture.
			auto* tex = static_cast<GSTextureCPU*>(t->m_texture);
			tex->ResolveClear();
			EXPECT_EQ(tex->PixelRGBA8(5, c.dirty.y + 3) == 0x11223344u, c.updated);
			Cache().RemoveAll(true, true, true);
		}
	}

	TEST_F(GSTextureCacheSourceLookupTest, ATextureStraddlingTheRowsOfAWiderTargetDropsIt)
	{
		// A two-page-wide texture in a four-page-wide target: from the fourth page on its second page
		// wraps onto the target's next row, which the target cannot show as one rectangle.
		struct Case
		{
			const char* what;
			int target_rows;
			u32 column;
			bool dropped;
		};
		// Counting pages from the target's base, a texture from column 3 covers pages 3 and 4, and
		// page 4 is the first page of the second row. From column 2 it covers pages 2 and 3, which
		// lie side by side. With only one row, page 4 is beyond the target, so nothing wraps
		// inside it and the target is kept.
		const Case cases[] = {
			{"from the fourth page, inside the target", 2, 3, true},
			{"from the third page, one row of the target", 2, 2, false},
			{"from the fourth page, past the target's end", 1, 3, false},
		};
		// Reading inside targets is switched off, so the texture comes from GS memory in every
		// case and the only difference left is whether the target survives.
		GSConfig.UserHacks_TextureInsideRt = 0;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			Target* t = Drawn(0x1000, 4, PSMCT32, 256, 32 * c.target_rows);
			const double before = Unswizzled();
			Source* s = Lookup(Tex0(0x1000 + c.column * 32, 2, PSMCT32, 7, 5), GSVector4i(0, 0, 128, 32));
			ASSERT_NE(s, nullptr);
			EXPECT_EQ(!Listed(t), c.dropped);
			EXPECT_EQ(s->m_origin_target, nullptr);
			EXPECT_GT(Unswizzled(), before);
			Cache().RemoveAll(true, true, true);
		}
	}

	TEST_F(GSTextureCacheSourceLookupTest, AColourTargetMatchedWithADepthBufferTakesItsColourFromIt)
	{
		struct Case
		{
			const char* what;
			u32 depth_tbp;
			bool depth_dirty;
			bool recovered;
		};
		const Case cases[] = {
			{"a depth buffer at the base", 0x1000, false, true},
			{"its dirty area under the texture", 0x1000, true, false},
			{"a depth buffer elsewhere", 0x2000, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			// The colour target first: a new colour target drops a depth buffer at its base.
			Target* t = Drawn(0x1000, 2, PSMCT32, 128, 64);
			Target* d = Drawn(c.depth_tbp, 2, PSMZ32, 128, 64, GSTextureCache::DepthTarget);
			if (c.depth_dirty)
				GSTextureCache::AddDirtyRectTarget(d, GSVector4i(0, 0, 64, 32), PSMZ32, 2, 0xF, false);
			ASSERT_TRUE(Listed(t));
			// These flags describe a colour target whose RGB is out of date and should come from a
			// depth buffer. They are set after both targets exist, since Drawn marks every channel
			// valid.
			t->m_dst_matched = true;
			t->m_rgb_valid = false;
			Mirror(d);
			Source* s = Lookup(Tex0(0x1000, 2, PSMCT32, 7, 6), GSVector4i(0, 0, 128, 64));
			ASSERT_NE(s, nullptr);
			EXPECT_EQ(t->m_rgb_valid, c.recovered);
			// A successful recovery also switches the colour target's format to the Z format,
			// which records that its RGB now holds Z data. In the other cases both the flag and
			// the format stay untouched.
			EXPECT_EQ(t->m_TEX0.PSM, c.recovered ? PSMZ32 : PSMCT32);
			if (c.recovered)
			{
				// The colour target's RGB is the depth buffer's Z now, and the texture reads it.
				EXPECT_EQ(s->m_origin_target, t);
				const std::vector<u32> z = Decoded(0x1000, 2, PSMZ32, GSVector4i(0, 0, 128, 64));
				auto* tex = static_cast<GSTextureCPU*>(t->m_texture);
				int bad = 0;
				// Only the low 24 bits are compared, because the recovery concerns RGB. The top
				// byte is the target's alpha and is not checked.
				for (int y = 0; y < 64; y++)
					for (int x = 0; x < 128; x++)
						bad += ((tex->PixelRGBA8(x, y) ^ z[static_cast<size_t>(y * 128 + x)]) & 0x00FFFFFFu) != 0;
				EXPECT_EQ(bad, 0);
			}
			Cache().InvalidateTemporarySource();
			Cache().RemoveAll(true, true, true);
		}
	}

	TEST_F(GSTextureCacheSourceLookupTest, AFailedColourRecoveryIsLoggedAndTheColourCountsAsValid)
	{
		const auto child = quorel::testing::RunWithLog(
			[this]
			{
				// A depth buffer taller than the colour target: the copy needs a bigger texture, which
				// the device refuses.
				Target* t = Drawn(0x1000, 2, PSMCT32, 128, 64);
				// The depth buffer has 128 rows against 64 in the colour target. Both must be
				// created before the failure is armed below, because their own textures come from
				// the same device.
				Drawn(0x1000, 2, PSMZ32, 128, 128, GSTextureCache::DepthTarget);
				t->m_dst_matched = true;
				t->m_rgb_valid = false;
				device->fail_create_surface = 2; // the first try and the one after purging the pool
				Source* s = Lookup(Tex0(0x1000, 2, PSMCT32, 7, 6), GSVector4i(0, 0, 128, 64));
				// The conditions are folded into one exit code, as only that and the log come
				// back. Despite the failed copy, RGB must count as valid and the format must be
				// switched.
				return s && t->m_rgb_valid && t->m_TEX0.PSM == PSMZ32 ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("Failed to update dst matched texture"), std::string::npos) << child.output;
	}

	TEST_F(GSTextureCacheSourceLookupTest, SourcesMadeFromTargetsHoldWhatGSMemoryHoldsUnderTheTexture)
	{
		enum How
		{
			Looked,
			Created,
			Merged
		};
		struct Case
		{
			const char* what;
			GIFRegTEX0 target;
			GSVector2i size;
			int type;
			GIFRegTEX0 TEX0;
			GIFRegCLAMP CLAMP;
			GSVector4i r;
			u8 inside_rt;
			How how;
			// True when the source must share the target's texture object. False means a texture
			// of its own, as for indices, converted depth and merges.
			bool in_place;
		};
		// A base of 0x0FC0 is 0x40 blocks, or two pages, before the target. In a two-page-wide
		// layout that is one row of pages, so texel row 32 is the target's row 0 and the read area
		// starts there. The index texture at 0x1020 is one 128x64 page of bytes, which is the
		// target's second page: columns 64 to 127 of rows 0 to 31.
		const Case cases[] = {
			{"at the target's base", Tex0(0x1000, 2, PSMCT32, 0, 0), {128, 64}, GSTextureCache::ColorTarget,
				Tex0(0x1000, 2, PSMCT32, 7, 6), Clamp(), GSVector4i(0, 0, 128, 64), 0, Looked, true},
			{"a row of pages down", Tex0(0x1000, 2, PSMCT32, 0, 0), {128, 64}, GSTextureCache::ColorTarget,
				Tex0(0x1040, 2, PSMCT32, 7, 5), Clamp(), GSVector4i(0, 0, 128, 32), 1, Looked, true},
			{"a narrower texture a page across", Tex0(0x1000, 2, PSMCT32, 0, 0), {128, 64}, GSTextureCache::ColorTarget,
				Tex0(0x1020, 1, PSMCT32, 6, 5), Clamp(), GSVector4i(0, 0, 64, 32), 1, Looked, true},
			{"starting a row before the target, placed by its region's corner", Tex0(0x1000, 2, PSMCT32, 0, 0), {128, 64},
				GSTextureCache::ColorTarget, Tex0(0x0FC0, 2, PSMCT32, 7, 7), RegionClamp(0, 63, 32, 95),
				GSVector4i(0, 32, 64, 96), 1, Looked, true},
			{"starting a row before the target, a region of rows only", Tex0(0x1000, 2, PSMCT32, 0, 0), {128, 64},
				GSTextureCache::ColorTarget, Tex0(0x0FC0, 2, PSMCT32, 7, 7), RegionClamp(0, 127, 32, 95),
				GSVector4i(0, 32, 128, 96), 1, Looked, true},
			{"starting a row before the target, without a region", Tex0(0x1000, 2, PSMCT32, 0, 0), {128, 64},
				GSTextureCache::ColorTarget, Tex0(0x0FC0, 2, PSMCT32, 7, 7), Clamp(), GSVector4i(0, 32, 128, 96), 1, Looked,
				true},
			{"indices at the target's base", Tex0(0x1000, 2, PSMCT32, 0, 0), {128, 64}, GSTextureCache::ColorTarget,
				Tex0(0x1000, 2, PSMT8, 7, 6), Clamp(), GSVector4i(0, 0, 128, 64), 0, Looked, false},
			{"indices a page into the target", Tex0(0x1000, 2, PSMCT32, 0, 0), {128, 64}, GSTextureCache::ColorTarget,
				Tex0(0x1020, 2, PSMT8, 7, 6), Clamp(), GSVector4i(0, 0, 128, 64), 1, Looked, false},
			{"depth read as colour", Tex0(0x1000, 2, PSMZ32, 0, 0), {128, 64}, GSTextureCache::DepthTarget,
				Tex0(0x1000, 2, PSMZ32, 7, 6), Clamp(), GSVector4i(0, 0, 128, 64), 0, Created, false},
			{"merged from a target and GS memory", Tex0(0x1000, 2, PSMCT32, 0, 0), {128, 32}, GSTextureCache::ColorTarget,
				Tex0(0x1000, 2, PSMCT32, 7, 6), Clamp(), GSVector4i(0, 0, 128, 64), 0, Merged, false},
		};
		// The merged case needs this: its target covers rows 0 to 31 of a 64-row texture, and the
		// rows below can only come from GS memory.
		GSConfig.preload_frame_with_gs_data = true;
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			GSConfig.UserHacks_TextureInsideRt = c.inside_rt;
			Target* t = Drawn(c.target.TBP0, c.target.TBW, c.target.PSM, c.size.x, c.size.y, c.type);
			// Target and GS memory now agree word for word, so whichever the source was built
			// from, decoding GS memory gives the expected colour, and a misplaced region shows up
			// against the noise.
			Mirror(t);
			const double before = Unswizzled();
			Source* s = nullptr;
			switch (c.how)
			{
				case Looked: s = Lookup(c.TEX0, c.r, c.CLAMP); break;
				case Created: s = Cache().CreateSource(c.TEX0, Texa(), c.CLAMP, t, 0, 0, nullptr, &c.r, nullptr, {}); break;
				case Merged: s = Cache().CreateMergedSource(c.TEX0, Texa(), {}, 1.0f); break;
			}
			ASSERT_NE(s, nullptr);
			EXPECT_EQ(s->m_origin_target, c.how == Merged ? nullptr : t);
			EXPECT_EQ(s->m_texture == t->m_texture, c.in_place);
			// A merge fills uncovered pages from GS memory and may raise the counter. The other
			// ways must work from the target alone.
			if (c.how != Merged)
			{
				EXPECT_EQ(Unswizzled(), before);
			}
			const auto [bad, first] = Mismatches(s, c.TEX0, c.r);
			EXPECT_EQ(bad, 0) << first << "; region " << s->m_region.GetMinX() << ".." << s->m_region.GetMaxX() << " x "
							  << s->m_region.GetMinY() << ".." << s->m_region.GetMaxY();
			Cache().InvalidateTemporarySource();
			Cache().RemoveAll(true, true, true);
		}
	}

	// ---- creation ----

	TEST_F(GSTextureCacheSourceLookupTest, AnIndexedReadOfAColourTargetBecomesAnIndexTexture)
	{
		Target* t = Drawn(0x1000, 2, PSMCT32, 128, 64);
		for (const bool same_base : {true, false})
		{
			SCOPED_TRACE(same_base ? "same base" : "other base");
			const u32 tbp = same_base ? 0x1000 : 0x1000 + 32;
			Source* s = Cache().CreateSource(Tex0(tbp, 2, PSMT8, 7, 6), Texa(), Clamp(), t, 0, 0, nullptr, nullptr, nullptr, {});
			ASSERT_NE(s, nullptr);
			EXPECT_EQ(s->m_texture->GetFormat(), GSTexture::Format::R8);
			// At the target's own base the index texture has the size of the texture, 128 wide. At
			// another base it is 256 wide, which is the target's two pages side by side at 128
			// index columns each.
			EXPECT_EQ(s->m_texture->GetWidth(), same_base ? 128 : 256);
			// The call record is not cleared between the two rounds, so the second conversion
			// makes the total 2.
			EXPECT_EQ(device->Count("ConvertToIndexedTexture"), same_base ? 1u : 2u);
			EXPECT_NE(s->m_palette_ref, nullptr);
			EXPECT_EQ(s->m_palette_texture, s->m_palette_ref->texture);
		}
	}

	TEST_F(GSTextureCacheSourceLookupTest, ATextureAtAnOffsetSamplesTheTargetWithARegion)
	{
		Target* t = Drawn(0x1000, 2, PSMCT32, 128, 64);
		device->ClearCalls();
		Source* s =
			Cache().CreateSource(Tex0(0x1000, 2, PSMCT32, 5, 5), Texa(), Clamp(), t, 64, 32, nullptr, nullptr, nullptr, {});
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->m_texture, t->m_texture);
		EXPECT_TRUE(s->m_samples_target_texture);
		EXPECT_EQ(s->m_region.GetMinX(), 64);
		// The region's upper bound is exclusive, unlike MAXU: an offset of 64 plus a width of 32
		// gives 96.
		EXPECT_EQ(s->m_region.GetMaxX(), 96);
		EXPECT_EQ(s->m_region.GetMinY(), 32);
		EXPECT_EQ(s->m_region.GetMaxY(), 64);
		EXPECT_EQ(device->Count("DoStretchRect"), 0u);
	}

	TEST_F(GSTextureCacheSourceLookupTest, ARecentUploadLimitsAClampedTexture)
	{
		// The draw reads 90x30 and the upload covers 100x40. Across, 90 rounded up to whole pages
		// is 128, already more than 100. Down, 30 rounds up to 32 and the upload's 40 is larger.
		// The clamped source is therefore 128x40 and not 256x256.
		PushUpload(0x1000, 4, PSMCT32, GSVector4i(0, 0, 100, 40), 7);
		GSVector4i range(0, 0, 90, 30);
		Source* s = Cache().CreateSource(
			Tex0(0x1000, 4, PSMCT32, 8, 8), Texa(), Clamp(1, 1), nullptr, 0, 0, nullptr, &range, nullptr, {});
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->m_region.GetMaxX(), 128);
		EXPECT_EQ(s->m_region.GetMaxY(), 40); // the upload reached further than the page
		EXPECT_EQ(s->m_texture->GetWidth(), 128);
		EXPECT_EQ(s->m_texture->GetHeight(), 40);
		// Unclamped, the whole texture.
		Source* w = Cache().CreateSource(
			Tex0(0x1000, 4, PSMCT32, 8, 8), Texa(), Clamp(0, 0), nullptr, 0, 0, nullptr, &range, nullptr, {});
		ASSERT_NE(w, nullptr);
		EXPECT_EQ(w->m_texture->GetWidth(), 256);
	}

	TEST_F(GSTextureCacheSourceLookupTest, AMergeWithoutTargetsOrPreloadingGivesNothing)
	{
		GSConfig.preload_frame_with_gs_data = false;
		EXPECT_EQ(Cache().CreateMergedSource(Tex0(0x1000, 2, PSMCT32, 7, 6), Texa(), {}, 1.0f), nullptr);
		// With one target over the first pages, those pages are drawn from it.
		Target* t = Drawn(0x1000, 2, PSMCT32, 128, 32);
		// Cleared after the target is made, so that the copies counted below are those of the
		// merge.
		device->ClearCalls();
		Source* s = Cache().CreateMergedSource(Tex0(0x1000, 2, PSMCT32, 7, 6), Texa(), {}, 1.0f);
		ASSERT_NE(s, nullptr);
		// The two pages of the target's rows, copied from its texture; the rows below stay empty.
		const std::vector<std::string> copies = device->CallsNamed("DoStretchRect");
		ASSERT_EQ(copies.size(), 2u);
		// Comparing rfind from position 0 with 0 is a prefix test: each recorded copy must name
		// the target's texture as its source.
		for (const std::string& c : copies)
			EXPECT_EQ(c.rfind("DoStretchRect " + std::to_string(GSDeviceCPU::IdOf(t->m_texture)) + " ", 0), 0u) << c;
		EXPECT_EQ(s->m_origin_target, nullptr);
	}

	// ---- target read-back ----

	TEST_F(GSTextureCacheSourceLookupTest, ReadBackWritesOnlyValidChannelsAndNothingOverNewerMemory)
	{
		Target* t = Drawn(0x1000, 1, PSMCT32, 64, 32);
		std::vector<u32> pixels(64 * 32, 0xABCDEF12u);
		t->m_texture->Update(GSVector4i(0, 0, 64, 32), pixels.data(), 64 * 4);
		ASSERT_TRUE(t->m_alpha_scaled); // a new target holds its alpha doubled
		t->m_alpha_scaled = false;
		// Pixel (3, 3) is the probe for the whole test. It lies in the dirty rows 0 to 7 used
		// first, so an unchanged value shows that newer memory was respected.
		const u32 before = Mem().ReadPixel32(3, 3, 0x1000, 1);

		// GS memory is newer under a dirty rectangle: nothing is written.
		GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 0, 64, 8), PSMCT32, 1, 0xF, false);
		Cache().Read(t, GSVector4i(0, 0, 64, 32));
		EXPECT_EQ(Mem().ReadPixel32(3, 3, 0x1000, 1), before);
		t->m_dirty_rects.clear();

		// Only the high alpha nibble valid: bits 28-31 change, the rest stays.
		t->m_rgb_valid = t->m_alpha_low_valid = false;
		Cache().Read(t, GSVector4i(0, 0, 64, 32));
		// The pixel's top byte is 0xAB, and only its high nibble, A, may replace the one in
		// memory. The low nibble and RGB come from the earlier value.
		EXPECT_EQ(Mem().ReadPixel32(3, 3, 0x1000, 1), (before & 0x0FFFFFFFu) | 0xA0000000u);
		t->m_rgb_valid = t->m_alpha_low_valid = true;
		Cache().Read(t, GSVector4i(0, 0, 64, 32));
		EXPECT_EQ(Mem().ReadPixel32(3, 3, 0x1000, 1), 0xABCDEF12u);
		// Doubled alpha goes back to GS memory halved.
		t->m_alpha_scaled = true;
		Cache().Read(t, GSVector4i(0, 0, 64, 32));
		EXPECT_EQ(Mem().ReadPixel32(3, 3, 0x1000, 1) & 0x00FFFFFFu, 0xCDEF12u);
		// 0xAB is 171, and half of it, 85.5, comes back as 86, or 0x56: the halving rounds up
		// here.
		EXPECT_EQ(Mem().ReadPixel32(3, 3, 0x1000, 1) >> 24, 0x56u);

		// No read-back path for an indexed format.
		Target* p8 = Drawn(0x2000, 2, PSMT8, 128, 64);
		const u32 word = Mem().ReadPixel32(0, 0, 0x2000, 2);
		Cache().Read(p8, GSVector4i(0, 0, 128, 64));
		EXPECT_EQ(Mem().ReadPixel32(0, 0, 0x2000, 2), word);
	}

	// ---- depth sources ----

	TEST_F(GSTextureCacheSourceLookupTest, DepthSources)
	{
		const GIFRegTEX0 TEX0 = Tex0(0x1000, 2, PSMZ32, 7, 6);
		const GSVector4i r(0, 0, 128, 64);
		GSConfig.UserHacks_DisableDepthSupport = true;
		Drawn(0x1000, 2, PSMZ32, 128, 64, GSTextureCache::DepthTarget);
		EXPECT_EQ(Cache().LookupDepthSource(true, TEX0, Texa(), Clamp(), r, false, false, Frame(), true, true), nullptr);
		GSConfig.UserHacks_DisableDepthSupport = false;

		// The newest target of age 0 wins over an older candidate of age 1.
		Target* old = Cache().Targets(GSTextureCache::DepthTarget)[0];
		// Both depth targets start at the same block, so only the age can decide between them.
		old->m_age = 1;
		Target* fresh = Drawn(0x1000, 2, PSMZ32, 128, 64, GSTextureCache::DepthTarget);
		Source* s = Cache().LookupDepthSource(true, TEX0, Texa(), Clamp(), r, false, false, Frame(), true, true);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->m_origin_target, fresh);
		EXPECT_EQ(s->m_texture, fresh->m_texture);
		Cache().RemoveAll(true, true, true);

		// Only a colour target there: found with the fallback, nothing without it.
		Target* c = Drawn(0x3000, 2, PSMCT32, 128, 64);
		const GIFRegTEX0 at_c = Tex0(0x3000, 2, PSMZ32, 7, 6);
		// The first argument allows the fallback to colour targets. The two calls are otherwise
		// identical, so the null result comes from that flag alone.
		EXPECT_EQ(Cache().LookupDepthSource(false, at_c, Texa(), Clamp(), r, false, false, Frame(), true, true), nullptr);
		Source* f = Cache().LookupDepthSource(true, at_c, Texa(), Clamp(), r, false, false, Frame(), true, true);
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->m_origin_target, c);
	}

	TEST_F(GSTextureCacheSourceLookupTest, ADepthBufferTheDrawWritesOrTestsGivesATemporarySource)
	{
		// The draw's registers: a depth texture at its depth buffer, colour going elsewhere.
		const auto draw = [&](u64 zmsk, u64 zte, u64 ztst, u64 fbmsk)
		{
			// The registers are packed by hand. FRAME puts colour at page 0x100, which is block
			// 0x2000, and ZBUF puts depth at page 0x80, which is block 0x1000 and the texture's
			// base. ZBUF has four bits for the format, hence the mask on PSMZ32.
			const u64 frame = 0x100 | (2ull << 16) | (static_cast<u64>(PSMCT32) << 24) | (fbmsk << 32);
			const u64 zbuf = 0x80 | (static_cast<u64>(PSMZ32 & 0xF) << 24) | (zmsk << 32);
			const u64 test = (zte << 16) | (ztst << 17);
			const u64 tex0 = 0x1000 | (2ull << 14) | (static_cast<u64>(PSMZ32) << 20) | (7ull << 26) | (6ull << 30);
			// The tag's loop count must equal the number of register writes after it, five here.
			// Register 0xe is A+D, which lets each quadword name its own target register. PRIM is
			// a sprite with texturing on.
			const GifStream gif = {Tag({.nloop = 5, .flg = 0, .nreg = 1, .regs = RegList({0xe}), .eop = true}),
				AD(GIF_A_D_REG_FRAME_1, frame), AD(GIF_A_D_REG_ZBUF_1, zbuf), AD(GIF_A_D_REG_TEST_1, test),
				AD(GIF_A_D_REG_TEX0_1, tex0), AD(GIF_A_D_REG_PRIM, 6 | (1u << 4))};
			const auto mem = Aligned(gif);
			g_gs_renderer->Transfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));
		};
		struct Case
		{
			u64 zmsk, zte, ztst, fbmsk;
			bool temporary;
			const char* what;
		};
		// ZTST 1 always passes, 2 is GEQUAL and 3 is GREATER. The source is temporary when the
		// draw writes Z, or when a real Z test decides which colour pixels are written. With Z
		// masked and either a test that always passes or a colour mask of all ones, the source can
		// stay in the map.
		const Case cases[] = {
			{0, 1, 2, 0, true, "Z written"},
			{1, 1, 2, 0, true, "Z masked but tested with GEQUAL while colour is written"},
			{1, 1, 3, 0, true, "Z masked but tested with GREATER while colour is written"},
			{1, 1, 1, 0, false, "Z masked and the test always passes"},
			{1, 0, 1, 0, false, "Z masked, the test off and set to always pass"},
			{1, 1, 2, 0xFFFFFFFF, false, "Z masked, tested, and no colour written"},
		};
		const GIFRegTEX0 TEX0 = Tex0(0x1000, 2, PSMZ32, 7, 6);
		const GSVector4i r(0, 0, 128, 64);
		Target* z = Drawn(0x1000, 2, PSMZ32, 128, 64, GSTextureCache::DepthTarget);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			draw(c.zmsk, c.zte, c.ztst, c.fbmsk);
			ASSERT_NE(g_gs_renderer->GetActiveContext(), nullptr);
			// Confirms that the registers arrived before the lookup relies on them: page 0x80 * 32
			// is block 0x1000.
			ASSERT_EQ(g_gs_renderer->GetActiveContext()->ZBUF.ZBP, 0x80u);
			Source* s = Cache().LookupDepthSource(true, TEX0, Texa(), Clamp(), r, false, false, Frame(), true, true);
			ASSERT_NE(s, nullptr);
			EXPECT_EQ(s->m_origin_target, z);
			EXPECT_EQ(Cache().GetTemporarySource() == s, c.temporary);
			EXPECT_EQ(InMap(s), !c.temporary);
			Cache().InvalidateTemporarySource();
			// Only the sources go. The depth target was made once before the loop and each case
			// expects to find it again.
			Cache().RemoveAll(true, false, false);
		}
	}

	TEST_F(GSTextureCacheSourceLookupTest, APSMT8HSourceTakesTheBoundsOfThePaletteEntriesItsTargetSpans)
	{
		// PSMT8H takes its index from the top byte of each 32-bit pixel, which is the target's
		// alpha. With alpha from 16 to 31, only entries 16 to 31 can be used, and their alphas run
		// from 0x40 + 16 = 0x50 to 0x40 + 31 = 0x5F. The other entries hold 0xF0, so bounds taken
		// over the whole palette would give a different maximum.
		for (u32 i = 0; i < 256; i++)
			Mem().m_clutCache.m_palette32[i] = (i >= 16 && i < 32 ? (0x40u + i) : 0xF0u) << 24;
		Target* t = Drawn(0x1000, 2, PSMCT32, 128, 64);
		t->m_alpha_min = 16;
		t->m_alpha_max = 31;
		Source* s = Cache().CreateSource(Tex0(0x1000, 2, PSMT8H, 7, 6), Texa(), Clamp(), t, 0, 0, nullptr, nullptr, nullptr, {});
		ASSERT_NE(s, nullptr);
		EXPECT_TRUE(s->m_alpha_bounds_known);
		EXPECT_EQ(s->m_alpha_bounds, (std::pair<u8, u8>(0x50, 0x5F)));
	}
} // namespace
