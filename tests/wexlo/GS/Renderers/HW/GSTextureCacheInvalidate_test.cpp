// How the texture cache and GS memory stay consistent, on the CPU test device: targets written back
// into GS memory (pixels edited on the device must arrive there exactly), the cache emptied in parts,
// writes into GS memory dropping or dirtying what mirrors them, memory clears over targets, and reads
// of GS memory writing back what a target holds newer. The byte counters and the page lists of the
// source map are checked after every case.
#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/Renderers/HW/GSConversionMeanings.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/wexlo/GS/Renderers/HW/GSTextureCacheAccess.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSUtil.h"
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
	// Targets are listed in the cache, given flags, painted texels or dirty rectangles, and then
	// hit by a cache call; GS memory, the lists and the flags are compared with what should
	// follow. GS memory holds seeded pseudo-random words, so bytes that must stay untouched can be
	// told from bytes written. The fixture's helpers build that state and issue the reads and
	// writes, while renderer, device, cache and settings are globals shared with the code under
	// test. Loops that reuse an address empty the cache between rounds, because a target left over
	// would take part in the next one.
	constexpr u32 PSMCT32 = 0x00, PSMCT24 = 0x01, PSMCT16 = 0x02, PSMCT16S = 0x0a, PSMT8 = 0x13, PSMT8H = 0x1b, PSMT4HL = 0x24,
				  PSMT4HH = 0x2c, PSMZ32 = 0x30, PSMZ24 = 0x31, PSMZ16 = 0x32, PSMZ16S = 0x3a;
	using Source = GSTextureCache::Source;
	using Target = GSTextureCache::Target;
	namespace M = GSConversionMeanings;

	// Holds the helpers that put a target into a known state and the checks run when a case ends.
	// The helpers reach the cache and GS memory through the globals, so they work only between
	// SetUp and TearDown.
	class GSTextureCacheInvalidateTest : public testing::Test
	{
	protected:
		GSDeviceCPU* device = nullptr;

		void SetUp() override
		{
			// The cache has to be open before the fill, because FillRandom writes through the GS
			// memory of g_gs_renderer.
			device = OpenTestTextureCache();
			FillRandom(11);
		}
		void TearDown() override
		{
			// The books are compared while the cache still exists; after the close there would be
			// no counters or lists left to read.
			CheckBookkeeping();
			CloseTestTextureCache();
		}
		void CheckBookkeeping() { ExpectCacheBooksBalance(); }
		OpenTextureCache& Cache() { return OpenedTextureCache(); }
		GSLocalMemory& Mem() { return g_gs_renderer->GetLocalMemory(); }
		// The cast has no run-time check. It relies on the cache's textures coming from the CPU
		// device, whose texels can be read directly.
		static GSTextureCPU& Tex(const Target* t) { return *static_cast<GSTextureCPU*>(t->m_texture); }

		// The generator is seeded on entry, so the same seed gives the same memory in every run.
		// The size is in bytes, hence the division by four for 32-bit words.
		void FillRandom(u32 seed)
		{
			std::mt19937 rng(seed);
			for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
				Mem().vm32()[i] = rng();
		}
		// Reads through the format's own entry in the layout table, so x and y are pixels of psm
		// whatever its swizzle. Note that the order of arguments turns round: the reader takes the
		// coordinates first.
		u32 Pixel(u32 bp, u32 bw, u32 psm, int x, int y) { return (Mem().*GSLocalMemory::m_psm[psm].readPixel)(x, y, bp, bw); }
		// The address counts 256-byte blocks and the width counts 64 pixels. TW and TH are
		// base-two logarithms: 6 and 5 describe a 64 x 32 texture. Targets leave them at zero,
		// since their size is passed separately.
		static GIFRegTEX0 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw = 0, u32 th = 0)
		{
			GIFRegTEX0 t = {};
			t.TBP0 = tbp;
			t.TBW = tbw;
			t.PSM = psm;
			t.TW = tw;
			t.TH = th;
			return t;
		}
		// A listed target over (w, h) that was drawn all over, every channel valid and nothing dirty.
		Target* Drawn(u32 tbp, u32 tbw, u32 psm, int w, int h, int type = GSTextureCache::ColorTarget, float scale = 1.0f)
		{
			Target* t = Cache().CreateTarget(Tex0(tbp, tbw, psm), GSVector2i(w, h), GSVector2i(w, h), scale, type, true, 0, false,
				false, false, GSVector4i(0, 0, w, h), nullptr);
			EXPECT_NE(t, nullptr);
			t->m_rgb_valid = t->m_alpha_low_valid = t->m_alpha_high_valid = true;
			t->m_alpha_scaled = false;
			t->m_used_by_draw = true;
			// Dirty areas left by the creation are dropped, otherwise a later update could load GS
			// memory over the texels a case has painted.
			t->m_dirty_rects.clear();
			t->UpdateValidity(GSVector4i(0, 0, w, h), false);
			// The whole area counts as drawn and not yet written back, and the next read is the
			// first since the draw. The read tests depend on both: the first read takes only its
			// own area, the second takes everything pending.
			t->m_drawn_since_readback = GSVector4i(0, 0, w, h);
			t->m_readbacks_since_draw = 0;
			t->m_age = 0;
			return t;
		}
		// Every texel of the target's texture under the GS rectangle set to one colour (or depth).
		void Paint(Target* t, const GSVector4i& r, u32 rgba, double depth = 0.0)
		{
			// A clear still pending is turned into real texels first, so that setting single
			// texels afterwards leaves the ones outside the rectangle with the cleared value.
			Tex(t).ResolveClear();
			// The cast drops fractions, so only whole scales map properly. At scale 2 the
			// rectangle (8, 4, 40, 20) becomes texels 16 to 79 across and 8 to 39 down; z and w
			// are exclusive.
			const int s = static_cast<int>(t->m_scale);
			for (int y = r.y * s; y < r.w * s; y++)
			{
				for (int x = r.x * s; x < r.z * s; x++)
				{
					// Depth is stored as a floating-point value and has its own setter; colour
					// goes in as a one-texel update with a pitch of four bytes.
					if (t->m_type == GSTextureCache::DepthTarget)
						Tex(t).SetDepth(x, y, depth);
					else
						t->m_texture->Update(GSVector4i(x, y, x + 1, y + 1), &rgba, 4);
				}
			}
		}
		Source* Lookup(const GIFRegTEX0& TEX0, const GSVector4i& r)
		{
			GIFRegTEXA TEXA = {};
			TEXA.TA1 = 0x80;
			// The frame sits at page 0x1F0, which is block 0x3E00. The highest texture address
			// looked up here is 0x3400, so the lookup does not meet a texture that is also the
			// frame being drawn.
			GIFRegFRAME FRAME = {};
			FRAME.FBP = 0x1F0;
			FRAME.FBW = 1;
			return Cache().LookupSource(true, TEX0, TEXA, GIFRegCLAMP{}, r, nullptr, false, false, FRAME, true, true);
		}
		// Searches the colour and the depth list by comparing pointers. The argument is not
		// dereferenced, so the question can be put after the cache has destroyed the target.
		bool Listed(const Target* t)
		{
			for (int type : {0, 1})
				for (Target* x : Cache().Targets(type))
					if (x == t)
						return true;
			return false;
		}
		// Looks the pointer up by value without following it, so it also answers for a source the
		// cache has released. The const_cast only matches the key type of the set.
		bool InMap(const Source* s) { return Cache().m_sources.m_all.count(const_cast<Source*>(s)) != 0; }
		void Upload(u32 bp, u32 bw, u32 psm, const GSVector4i& r)
		{
			// The final true marks a transfer from outside the targets, which makes their contents
			// stale. DrawWritesRemoveSourcesByBlockRangeAndLeaveTargets passes false to the same
			// call, and the target there gets no dirty area.
			Cache().InvalidateVideoMem(GSLocalMemory::GetOffset(bp, bw, psm), r, true);
		}
		void ReadMem(u32 bp, u32 bw, u32 psm, const GSVector4i& r, bool full = false)
		{
			Cache().InvalidateLocalMem(GSLocalMemory::GetOffset(bp, bw, psm), r, full);
		}
	};

	// ---- read-back ----

	TEST_F(GSTextureCacheInvalidateTest, PixelsEditedOnTheDeviceReadBackIntoGSMemoryExactly)
	{
		struct Case
		{
			u32 psm;
			int type;
		};
		const Case cases[] = {
			{PSMCT32, 0}, {PSMCT24, 0}, {PSMCT16, 0}, {PSMCT16S, 0}, {PSMZ32, 1}, {PSMZ24, 1}, {PSMZ16, 1}, {PSMZ16S, 1}};
		const GSVector2i size(64, 64);
		const GSVector4i edit(8, 4, 40, 20);
		for (const Case& k : cases)
		{
			// At scale 2 the 64 x 64 pixels occupy 128 x 128 texels, so the way back has to reduce
			// each group of four texels to one exact pixel.
			for (const float scale : {1.0f, 2.0f})
			{
				SCOPED_TRACE(testing::Message() << "psm " << k.psm << " scale " << scale);
				// Three times the format plus 1 or 2 gives a different seed for each pair of
				// format and scale, so data left by the previous round cannot pass for this
				// round's.
				FillRandom(k.psm * 3 + static_cast<u32>(scale));
				// GS memory into the target...
				Target* t = Drawn(0x200, 1, k.psm, size.x, size.y, k.type, scale);
				// Marking the valid area dirty and updating is how GS memory gets into the
				// texture. The list must be empty afterwards, or part of the texture would still
				// lag behind memory when the edit is made.
				GSTextureCache::AddDirtyRectTarget(t, t->m_valid_rect, k.psm, 1, GSUtil::GetChannelMask(k.psm), false);
				t->Update(true);
				ASSERT_TRUE(t->m_dirty_rects.empty());
				// The 24-bit formats count as wide too, since their pixels occupy 32-bit words;
				// the choice of gs_value below tests is24 only within the wide branch.
				const bool wide = GSLocalMemory::m_psm[k.psm].bitsPerPixel == 32;
				const bool is24 = (k.psm & 0xF) == 1;
				// With both alpha halves invalid the read-back may write only the low three bytes.
				// The top byte belongs to whatever else is stored in GS memory, and upper
				// remembers it for the comparison.
				t->m_alpha_low_valid = t->m_alpha_high_valid = !is24;
				std::vector<u32> before(static_cast<size_t>(size.x * size.y)), upper(before.size());
				for (int y = 0; y < size.y; y++)
					for (int x = 0; x < size.x; x++)
					{
						before[static_cast<size_t>(y * size.x + x)] = Pixel(0x200, 1, k.psm, x, y);
						upper[static_cast<size_t>(y * size.x + x)] = wide ? Mem().ReadPixel32(x, y, 0x200, 1) >> 24 : 0;
					}
				// ...edited on the device...
				const u32 value = 0x5A6B7C8Du;
				// The value is cut to what the format can hold. From 0x5A6B7C8D a 16-bit format
				// gets 0x7C8D with bit 15 set, 0xFC8D; a 24-bit format gets 0x6B7C8D; a 32-bit one
				// keeps the whole word.
				const u32 gs_value = !wide ? (value & 0x7FFF) | 0x8000 : is24 ? (value & 0xFFFFFF) : value;
				// The texture gets the device's form of the number: a depth fraction for Z
				// formats, and for 16-bit colour the value widened to eight bits a channel, which
				// the read-back must narrow again without rounding away a bit.
				if (k.type == GSTextureCache::DepthTarget)
					Paint(t, edit, 0, M::ZToDepth(gs_value));
				else
					Paint(t, edit, wide ? gs_value : M::Colour5551ToRGBA8(gs_value));
				// ...and back.
				Cache().Read(t, GSVector4i(0, 0, size.x, size.y));
				int wrong = 0, wrong_upper = 0;
				for (int y = 0; y < size.y; y++)
				{
					for (int x = 0; x < size.x; x++)
					{
						const size_t i = static_cast<size_t>(y * size.x + x);
						const bool in = edit.rintersects(GSVector4i(x, y, x + 1, y + 1));
						// Mismatches are added up, so a broken conversion gives one failure with a
						// count instead of up to 4096 messages. Pixels outside the edit must have
						// survived the round trip through the texture unchanged.
						wrong += Pixel(0x200, 1, k.psm, x, y) != (in ? gs_value : before[i]);
						if (is24)
							wrong_upper += (Mem().ReadPixel32(x, y, 0x200, 1) >> 24) != upper[i];
					}
				}
				EXPECT_EQ(wrong, 0);
				EXPECT_EQ(wrong_upper, 0) << "a 24-bit target leaves the top byte to GS memory";
				// The next round creates its target at the same block 0x200, so this one has to be
				// gone by then.
				Cache().RemoveAll(true, true, true);
			}
		}
	}

	TEST_F(GSTextureCacheInvalidateTest, TheValidityFlagsAreTheWriteMask)
	{
		struct Case
		{
			// The first three flags say which bits of a pixel the texture holds: colour, the low
			// and the high nibble of alpha. The fourth describes how alpha is stored and has no
			// influence on the mask.
			bool rgb, low, high, scaled;
			u32 mask;
		};
		const Case cases[] = {
			{false, false, true, false, 0xF0000000u},
			{false, true, false, false, 0x0F000000u},
			{true, false, false, false, 0x00FFFFFFu},
			{true, true, true, false, 0xFFFFFFFFu},
			// Doubled alpha goes back halved.
			{true, true, true, true, 0xFFFFFFFFu},
			{false, false, false, false, 0u},
		};
		const u32 stored = 0x40A1B2C3u;
		for (const Case& k : cases)
		{
			SCOPED_TRACE(testing::Message() << "mask " << std::hex << k.mask << (k.scaled ? " scaled" : ""));
			Target* t = Drawn(0x400, 1, PSMCT32, 64, 32, GSTextureCache::ColorTarget, 2.0f);
			t->m_rgb_valid = k.rgb;
			t->m_alpha_low_valid = k.low;
			t->m_alpha_high_valid = k.high;
			t->m_alpha_scaled = k.scaled;
			// For the scaled case the texture holds the corrected alpha instead of 0x40, and GS
			// memory must still receive 0x40.
			Paint(t, t->m_valid_rect, k.scaled ? (stored & 0xFFFFFF) | (M::CorrectAlpha(stored >> 24) << 24) : stored);
			// Read anew in each round, because earlier rounds have written to this pixel.
			const u32 old = Mem().ReadPixel32(5, 7, 0x400, 1);
			Cache().Read(t, t->m_valid_rect);
			// Masked bits come from the texture and the rest from memory. With mask 0xF0000000
			// only the top nibble, 4, is taken from 0x40A1B2C3 and the lower 28 bits stay as they
			// were.
			EXPECT_EQ(Mem().ReadPixel32(5, 7, 0x400, 1), (old & ~k.mask) | (stored & k.mask));
			Cache().RemoveAll(true, true, true);
		}
	}

	TEST_F(GSTextureCacheInvalidateTest, ReadbackAllWritesEveryDrawnAreaAndKeepsIt)
	{
		Target* rt = Drawn(0x1000, 1, PSMCT32, 64, 32);
		Target* ds = Drawn(0x2000, 1, PSMZ32, 64, 32, GSTextureCache::DepthTarget);
		// The texture is painted all over, but only this corner counts as drawn. Pixel (3, 3) must
		// therefore arrive and pixel (20, 20) must not, although the texture holds a colour for
		// both.
		rt->m_drawn_since_readback = GSVector4i(0, 0, 16, 16);
		Paint(rt, rt->m_valid_rect, 0x11223344u);
		Paint(ds, ds->m_valid_rect, 0, M::ZToDepth(0x55667788u));
		const u32 outside = Mem().ReadPixel32(20, 20, 0x1000, 1);
		Cache().ReadbackAll();
		EXPECT_EQ(Mem().ReadPixel32(3, 3, 0x1000, 1), 0x11223344u);
		EXPECT_EQ(Mem().ReadPixel32(20, 20, 0x1000, 1), outside);
		EXPECT_EQ(Pixel(0x2000, 1, PSMZ32, 40, 20), 0x55667788u);
		// Unlike a read through InvalidateLocalMem, which takes the area off the pending
		// rectangle, ReadbackAll leaves it pending.
		EXPECT_TRUE(rt->m_drawn_since_readback.eq(GSVector4i(0, 0, 16, 16)));
	}

	// ---- emptying the cache ----

	TEST_F(GSTextureCacheInvalidateTest, RemovingSourcesKeepsTargetsAndTheirDirtyAreas)
	{
		for (const bool hash_cache : {true, false})
		{
			SCOPED_TRACE(hash_cache ? "with the hash cache" : "without the hash cache");
			Target* rt = Drawn(0x1000, 2, PSMCT32, 128, 64);
			GSTextureCache::AddDirtyRectTarget(rt, GSVector4i(0, 0, 64, 32), PSMCT32, 2, 0xF, false);
			// A source copied from the target, one from GS memory through the hash cache, a paletted one.
			ASSERT_NE(Lookup(Tex0(0x1000, 2, PSMCT32, 6, 5), GSVector4i(64, 32, 128, 64)), nullptr);
			// With preloading at 2 the lookup goes through the hash cache, as the entry asserted
			// below shows. It is set back to 0 so that the paletted source after it is made the
			// ordinary way.
			GSConfig.texture_preloading = 2;
			Source* hashed = Lookup(Tex0(0x3000, 1, PSMCT32, 6, 5), GSVector4i(0, 0, 64, 32));
			ASSERT_NE(hashed, nullptr);
			ASSERT_NE(hashed->m_hash_cache_entry, nullptr);
			GSConfig.texture_preloading = 0;
			ASSERT_NE(Lookup(Tex0(0x3400, 2, PSMT8, 7, 6), GSVector4i(0, 0, 128, 64)), nullptr);
			ASSERT_FALSE(Cache().m_hash_cache.empty());
			if (hash_cache)
			{
				// A replacement image starts counted, with no source behind it.
				GSTextureCache::HashCacheKey replaced;
				replaced.tex0_hash = 0x5eed;
				Cache().InjectHashCacheTexture(
					replaced, g_gs_device->CreateTexture(64, 32, 1, GSTexture::Format::RGBA8), {0, 255});
				ASSERT_NE(Cache().GetReplacementMemoryUsage(), 0u);
			}
			Cache().SetTemporaryZ(g_gs_device->CreateDepthStencil(64, 64, false));
			// Counted after the lookups, so that the comparison covers only what RemoveAll does to
			// the dirty list.
			const size_t dirty = rt->m_dirty_rects.size();
			CheckBookkeeping();

			// The flags select sources, targets and hash cache in that order. Palettes and the
			// temporary depth are expected to go with the sources even though the targets stay.
			Cache().RemoveAll(true, false, hash_cache);
			EXPECT_TRUE(Cache().m_sources.m_all.empty());
			EXPECT_TRUE(Cache().m_palettes.m_maps[0].empty() && Cache().m_palettes.m_maps[1].empty());
			EXPECT_EQ(Cache().m_temporary_z, nullptr);
			EXPECT_EQ(Cache().Targets(0), std::vector<Target*>{rt});
			EXPECT_EQ(rt->m_dirty_rects.size(), dirty);
			EXPECT_EQ(Cache().GetTargetMemoryUsage(), GSTextureCache::TextureBytes(rt->m_texture));
			EXPECT_EQ(Cache().GetSourceMemoryUsage(), 0u);
			if (hash_cache)
			{
				EXPECT_TRUE(Cache().m_hash_cache.empty());
				EXPECT_EQ(Cache().GetHashCacheMemoryUsage(), 0u);
				EXPECT_EQ(Cache().GetReplacementMemoryUsage(), 0u);
			}
			else
			{
				// Kept, unreferenced, starting their grace period now.
				ASSERT_FALSE(Cache().m_hash_cache.empty());
				for (const auto& [key, entry] : Cache().m_hash_cache)
				{
					EXPECT_EQ(entry.refcount, 0u);
					EXPECT_EQ(entry.age, 0u);
				}
			}
			CheckBookkeeping();
			// Empties everything, including the hash entries the second round has kept, and with
			// the last target the table of target sizes must be empty too.
			Cache().RemoveAll(true, true, true);
			EXPECT_TRUE(Cache().Targets(0).empty());
			EXPECT_EQ(Cache().GetTargetMemoryUsage(), 0u);
			EXPECT_TRUE(Cache().m_target_sizes.Empty());
		}
	}

	// ---- writes into GS memory ----

	TEST_F(GSTextureCacheInvalidateTest, TransfersOverTargets)
	{
		// tpsm is the target's format, wpsm the format of the transfer. The three channel flags
		// are what the target should still hold, and they are looked at only when it is kept.
		struct Case
		{
			const char* what;
			u32 tpsm;
			u32 wpsm;
			GSVector4i rect;
			bool kept;
			bool rgb, low, high;
			bool sources_kept;
		};
		const GSVector4i all(0, 0, 64, 64);
		// What decides is which bits the two formats share. Alpha written over a 24-bit target
		// leaves a source made from it alone, since that source reads no alpha; over a 32-bit
		// target the same write removes the source.
		const Case cases[] = {
			{"all channels of the whole valid area", PSMCT32, PSMCT32, all, false, false, false, false, false},
			{"only alpha over a 32-bit target", PSMCT32, PSMT8H, all, true, true, false, false, false},
			{"alpha over a 24-bit target", PSMCT24, PSMT8H, all, true, true, false, false, true},
			{"the low nibble over a 24-bit target", PSMCT24, PSMT4HL, all, true, true, false, true, true},
			{"the high nibble over a 24-bit target", PSMCT24, PSMT4HH, all, true, true, true, false, true},
			{"part of the target", PSMCT32, PSMCT32, GSVector4i(0, 0, 64, 32), true, true, true, true, false},
		};
		for (const Case& k : cases)
		{
			SCOPED_TRACE(k.what);
			Target* t = Drawn(0x800, 1, k.tpsm, 64, 64);
			Source* s = Lookup(Tex0(0x800, 1, k.tpsm, 6, 6), all);
			ASSERT_NE(s, nullptr);
			ASSERT_EQ(s->m_origin_target, t);
			Upload(0x800, 1, k.wpsm, k.rect);
			ASSERT_EQ(Listed(t), k.kept);
			EXPECT_EQ(InMap(s), k.sources_kept);
			// The assertion above has settled whether the target still exists; its flags may be
			// read only in that case, because a target not kept has been destroyed.
			if (k.kept)
			{
				EXPECT_EQ(t->m_rgb_valid, k.rgb);
				EXPECT_EQ(t->m_alpha_low_valid, k.low);
				EXPECT_EQ(t->m_alpha_high_valid, k.high);
			}
			CheckBookkeeping();
			Cache().RemoveAll(true, true, true);
		}
	}

	TEST_F(GSTextureCacheInvalidateTest, TransfersOverDepthAndTheTemporaryDepth)
	{
		// The two buffers lie far apart: each covers two pages, 0x1000 to 0x103F and 0x2000 to
		// 0x203F, so a write to one cannot touch the other.
		Target* ds = Drawn(0x1000, 1, PSMZ32, 64, 64, GSTextureCache::DepthTarget);
		Target* other = Drawn(0x2000, 1, PSMZ32, 64, 64, GSTextureCache::DepthTarget);
		GSTexture* temp = g_gs_device->CreateDepthStencil(64, 64, false);
		Cache().SetTemporaryZ(temp);
		Cache().SetTemporaryZInfo(0x2000, 16, 4);
		EXPECT_EQ(Cache().GetTemporaryZInfo().rt_offset, 4u);
		// A small depth write is recorded page by page and leaves the target; the temporary depth of
		// another buffer stays.
		Upload(0x1000, 1, PSMZ32, GSVector4i(0, 0, 8, 8));
		EXPECT_TRUE(Listed(ds));
		EXPECT_FALSE(ds->m_dirty_rects.empty());
		EXPECT_EQ(Cache().GetTemporaryZ(), temp);
		// Exactly over the buffer the temporary depth stands for: it goes; the whole buffer written, so does the target.
		Upload(0x2000, 1, PSMZ32, GSVector4i(0, 0, 64, 64));
		EXPECT_EQ(Cache().GetTemporaryZ(), nullptr);
		EXPECT_FALSE(Listed(other));
	}

	TEST_F(GSTextureCacheInvalidateTest, TransfersOverSourcesFromGSMemory)
	{
		// One source through the hash cache, one ordinary, one wider than its buffer (tile-repeating),
		// all over the page at 0x2000.
		GSConfig.texture_preloading = 2;
		// 64 x 32 pixels in PSMCT32 are exactly one page, so the upload below covers this source
		// completely.
		Source* hashed = Lookup(Tex0(0x2000, 1, PSMCT32, 6, 5), GSVector4i(0, 0, 64, 32));
		ASSERT_NE(hashed, nullptr);
		ASSERT_NE(hashed->m_hash_cache_entry, nullptr);
		GSConfig.texture_preloading = 0;
		Source* plain = Lookup(Tex0(0x2000, 2, PSMCT32, 7, 6), GSVector4i(0, 0, 128, 64));
		ASSERT_NE(plain, nullptr);
		ASSERT_FALSE(plain->m_wraps_in_buffer);
		// The texture is 128 pixels wide but its buffer only 64, so the same pages appear again to
		// the right. One page then fills several tiles, which the page tile map records.
		Source* tiled = Lookup(Tex0(0x2000, 1, PSMCT32, 7, 6), GSVector4i(0, 0, 128, 64));
		ASSERT_NE(tiled, nullptr);
		ASSERT_TRUE(tiled->m_wraps_in_buffer);
		ASSERT_NE(tiled->m_page_tile_map, nullptr);
		// A page has 32 blocks, so block 0x2000 is page 256. For the source that does not wrap,
		// m_valid_blocks is indexed by this number, with one bit for each block of the page.
		const u32 page = 0x2000 / 32;
		ASSERT_NE(plain->m_valid_blocks[page], 0u);
		ASSERT_NE(plain->m_valid_blocks[page + 1], 0u);
		std::vector<u32> tiles_before(tiled->m_valid_blocks, tiled->m_valid_blocks + 512);

		Upload(0x2000, 1, PSMCT32, GSVector4i(0, 0, 64, 32));
		CheckBookkeeping();
		EXPECT_FALSE(InMap(hashed));
		ASSERT_TRUE(InMap(plain));
		EXPECT_EQ(plain->m_valid_blocks[page], 0u);
		EXPECT_NE(plain->m_valid_blocks[page + 1], 0u) << "other pages stay valid";
		// A source with a stale page must not pass as completely loaded, or the missing blocks
		// would not be fetched again.
		EXPECT_EQ(plain->m_complete_levels, 0u);
		ASSERT_TRUE(InMap(tiled));
		// Exactly the tiles the page fills are stale.
		std::vector<u32> want = tiles_before;
		// Each entry names a word of the valid blocks in x and the bits that survive in y, so the
		// expected state is the old one with these masks applied.
		for (const GSVector2i& k : tiled->m_page_tile_map[page])
			want[static_cast<size_t>(k.x)] &= static_cast<u32>(k.y);
		EXPECT_EQ(std::vector<u32>(tiled->m_valid_blocks, tiled->m_valid_blocks + 512), want);
		// Guards the comparison above: with an empty tile map, expected and old state would be
		// equal and prove nothing.
		EXPECT_NE(want, tiles_before);

		// Partial invalidation off: a tile-repeating source goes instead.
		GSConfig.UserHacks_DisablePartialInvalidation = true;
		Upload(0x2000, 1, PSMCT32, GSVector4i(0, 0, 8, 8));
		EXPECT_FALSE(InMap(tiled));
		EXPECT_TRUE(InMap(plain));
		// A write of other channels only (alpha into a 24-bit texture) leaves a source alone.
		Source* rgb = Lookup(Tex0(0x2800, 1, PSMCT24, 6, 5), GSVector4i(0, 0, 64, 32));
		ASSERT_NE(rgb, nullptr);
		// The 8-bit write below lands in the top byte of the same words, which a 24-bit texture
		// does not read, so page 320 must keep its valid bits.
		const u32 valid = rgb->m_valid_blocks[0x2800 / 32];
		Upload(0x2800, 1, PSMT8H, GSVector4i(0, 0, 64, 32));
		EXPECT_EQ(rgb->m_valid_blocks[0x2800 / 32], valid);
	}

	TEST_F(GSTextureCacheInvalidateTest, DrawWritesRemoveSourcesByBlockRangeAndLeaveTargets)
	{
		Target* t = Drawn(0x1000, 1, PSMCT32, 64, 64);
		Source* from_target = Lookup(Tex0(0x1000, 1, PSMCT32, 6, 6), GSVector4i(0, 0, 64, 64));
		// The draw will write blocks 0x1000 to 0x101F. This source ends at 0x0F1F and the next
		// begins at 0x1080, so both lie outside the range and must stay.
		Source* before = Lookup(Tex0(0x0F00, 1, PSMCT32, 6, 5), GSVector4i(0, 0, 64, 32));
		Source* after = Lookup(Tex0(0x1080, 1, PSMCT32, 6, 5), GSVector4i(0, 0, 64, 32));
		ASSERT_TRUE(from_target && before && after);
		ASSERT_EQ(from_target->m_origin_target, t);
		// The first page of the target written by a draw.
		Cache().InvalidateVideoMem(GSLocalMemory::GetOffset(0x1000, 1, PSMCT32), GSVector4i(0, 0, 64, 32), false);
		EXPECT_FALSE(InMap(from_target));
		EXPECT_TRUE(InMap(before));
		EXPECT_TRUE(InMap(after));
		EXPECT_TRUE(Listed(t));
		EXPECT_TRUE(t->m_dirty_rects.empty()) << "a draw's write is the target's own";
	}

	TEST_F(GSTextureCacheInvalidateTest, WholeTargetOverwritesKeepTheChannelsTheMaskLeft)
	{
		struct Case
		{
			int type;
			u32 tpsm;
			u32 wpsm;
			u32 fbmsk;
			bool kept;
		};
		// Set bits in the frame mask are protected from the write. 0x00FFFFFF keeps colour and
		// gives up alpha, so a kept target loses both alpha flags; a mask of zero leaves nothing
		// worth keeping.
		const Case cases[] = {
			{GSTextureCache::ColorTarget, PSMCT32, PSMCT32, 0x00FFFFFFu, true},
			{GSTextureCache::ColorTarget, PSMCT32, PSMCT32, 0u, false},
			// Depth survives an RGB-masked write only when its own format is 24 bits wide.
			{GSTextureCache::DepthTarget, PSMZ24, PSMCT32, 0x00FFFFFFu, true},
			{GSTextureCache::DepthTarget, PSMZ32, PSMCT32, 0x00FFFFFFu, false},
		};
		for (const Case& k : cases)
		{
			SCOPED_TRACE(testing::Message() << "type " << k.type << " psm " << k.tpsm << " mask " << std::hex << k.fbmsk);
			Target* t = Drawn(0x1000, 1, k.tpsm, 64, 64, k.type);
			// Listed beside it as it stands, without the lookup's conversions between kinds.
			Target* other = Target::Create(
				Tex0(0x1000, 1, k.type == GSTextureCache::ColorTarget ? PSMZ32 : PSMCT32), 64, 64, 1.0f, 1 - k.type, true);
			ASSERT_NE(other, nullptr);
			// The mark is set by hand to see whether it is withdrawn: it must be cleared when the
			// target of the other kind at this address is destroyed, and stay when that one is
			// kept.
			other->m_dst_matched = true;
			Cache().InvalidateVideoMemType(k.type, 0x1000, k.wpsm, k.fbmsk, false);
			ASSERT_EQ(Listed(t), k.kept);
			if (k.kept)
			{
				EXPECT_TRUE(t->m_rgb_valid);
				EXPECT_FALSE(t->m_alpha_low_valid || t->m_alpha_high_valid);
			}
			EXPECT_EQ(other->m_dst_matched, k.kept);
			Cache().RemoveAll(true, true, true);
		}
	}

	TEST_F(GSTextureCacheInvalidateTest, MemoryClearsOverTargets)
	{
		// A clear of 0x1000..0x13FF in PSMCT32, width 1.
		const u32 start = 0x1000, end = 0x13FF;
		{
			SCOPED_TRACE("contained, alpha kept by the mask");
			// The target occupies 0x1100 to 0x113F, well inside the cleared range, so what is left
			// of it depends on the mask alone.
			Target* t = Drawn(0x1100, 1, PSMCT32, 64, 64);
			Source* s = Lookup(Tex0(0x1100, 1, PSMCT32, 6, 6), GSVector4i(0, 0, 64, 64));
			ASSERT_NE(s, nullptr);
			Cache().InvalidateContainedTargets(start, end, PSMCT32, 1, 0xFF000000u, false);
			ASSERT_TRUE(Listed(t));
			EXPECT_FALSE(InMap(s));
			EXPECT_TRUE(t->m_alpha_low_valid && t->m_alpha_high_valid);
			EXPECT_FALSE(t->m_rgb_valid);
			EXPECT_TRUE(t->m_dirty_rects.empty());
			// With ignore_exact the cleared channels are marked dirty over the whole valid area, valid again.
			Cache().InvalidateContainedTargets(start, end, PSMCT32, 1, 0xFF000000u, true);
			ASSERT_EQ(t->m_dirty_rects.size(), 1u);
			EXPECT_TRUE(t->m_dirty_rects[0].rect.eq(t->m_valid_rect));
			EXPECT_EQ(t->m_dirty_rects[0].channels, 0x7u);
			// Colour counts as valid again because the dirty rectangle will bring it from GS
			// memory before use.
			EXPECT_TRUE(t->m_rgb_valid);
			// Nothing left of it: it goes.
			Cache().InvalidateContainedTargets(start, end, PSMCT32, 1, 0u, false);
			EXPECT_FALSE(Listed(t));
			CheckBookkeeping();
		}
		{
			SCOPED_TRACE("ignore_exact leaves the target at the start and depth alone");
			Target* at_start = Drawn(start, 1, PSMCT32, 64, 64);
			Target* ds = Drawn(0x1100, 1, PSMZ32, 64, 64, GSTextureCache::DepthTarget);
			Cache().InvalidateContainedTargets(start, end, PSMCT32, 1, 0u, true);
			EXPECT_TRUE(Listed(at_start) && Listed(ds));
			EXPECT_TRUE(at_start->m_rgb_valid);
			Cache().InvalidateContainedTargets(start, end, PSMCT32, 1, 0u, false);
			EXPECT_FALSE(Listed(at_start) || Listed(ds));
		}
		{
			// A two-page-wide target whose second column the clear starts in.
			SCOPED_TRACE("a clear starting part-way along a row");
			for (const bool dirty_inside : {false, true})
			{
				// Eight pages from 0x2000 to 0x20FF, two to a row. The clear of 0x2020 to 0x203F
				// hits only the second page, pixels (64, 0) to (128, 32), so the target reaches
				// beyond it and stays.
				Target* t = Drawn(0x2000, 2, PSMCT32, 128, 128);
				t->m_alpha_low_valid = t->m_alpha_high_valid = false;
				Source* s = Lookup(Tex0(0x2000, 2, PSMCT32, 7, 7), GSVector4i(0, 0, 128, 128));
				ASSERT_NE(s, nullptr);
				GSTextureCache::AddDirtyRectTarget(
					t, dirty_inside ? GSVector4i(64, 0, 128, 16) : GSVector4i(0, 96, 64, 128), PSMCT32, 2, 0xF, false);
				Cache().InvalidateContainedTargets(0x2020, 0x203F, PSMCT32, 2, 0u, false);
				ASSERT_TRUE(Listed(t));
				EXPECT_TRUE(t->m_rgb_valid) << "its flags stay as they were";
				EXPECT_EQ(InMap(s), dirty_inside);
				// The cleared page (the second of the first row) is dirty only in the second case.
				const GSVector4i cleared(64, 0, 128, 32);
				// Where the upper 16 rows of the cleared page were already dirty, the dirty area
				// must have grown to all 32 rows.
				EXPECT_EQ(t->m_dirty_rects.GetTotalRect(t->m_TEX0, t->m_unscaled_size).rcontains(cleared), dirty_inside);
				CheckBookkeeping();
				Cache().RemoveAll(true, true, true);
			}
		}
	}

	TEST_F(GSTextureCacheInvalidateTest, NestedTargetsOfTheSameWidthGo)
	{
		Target* outer = Drawn(0x1000, 1, PSMCT32, 64, 256);
		Target* inner = Drawn(0x1040, 1, PSMCT32, 64, 64);
		// Lies within the outer target's blocks 0x1000 to 0x10FF like the inner one, but with a
		// buffer width of 2 instead of 1, and that alone spares it.
		Target* wider = Drawn(0x1080, 2, PSMCT32, 64, 32);
		Cache().InvalidateVideoMemSubTarget(outer);
		EXPECT_TRUE(Listed(outer));
		EXPECT_FALSE(Listed(inner));
		EXPECT_TRUE(Listed(wider));
		Cache().InvalidateVideoMemSubTarget(nullptr);
	}

	// ---- reads of GS memory ----

	TEST_F(GSTextureCacheInvalidateTest, ReadsWriteBackWhatTargetsHoldNewer)
	{
		const u32 painted = 0x0A0B0C0Du;
		{
			SCOPED_TRACE("one page of a drawn target");
			Target* t = Drawn(0x1000, 1, PSMCT32, 64, 128);
			Paint(t, t->m_valid_rect, painted);
			// Row 40 is on the second page, just below the rows read first, so it shows whether
			// the write-back went further than asked.
			const u32 below = Mem().ReadPixel32(1, 40, 0x1000, 1);
			ReadMem(0x1000, 1, PSMCT32, GSVector4i(0, 0, 64, 32));
			EXPECT_EQ(Mem().ReadPixel32(1, 1, 0x1000, 1), painted);
			EXPECT_EQ(Mem().ReadPixel32(1, 40, 0x1000, 1), below) << "only the read area the first time";
			EXPECT_TRUE(t->m_drawn_since_readback.eq(GSVector4i(0, 32, 64, 128))) << "what was read is no longer pending";
			// The second read since the draw takes everything drawn, however little is read.
			ReadMem(0x1000, 1, PSMCT32, GSVector4i(0, 32, 8, 40));
			EXPECT_EQ(Mem().ReadPixel32(1, 100, 0x1000, 1), painted);
			EXPECT_TRUE(t->m_drawn_since_readback.rempty());
			Cache().RemoveAll(true, true, true);
		}
		{
			SCOPED_TRACE("GS memory is newer: nothing is read, and an older target below is not reached");
			// Both targets hold the painted colour at one address, so the word in GS memory would
			// change if either of them were written back.
			Target* older = Drawn(0x1000, 1, PSMCT32, 64, 64);
			Paint(older, older->m_valid_rect, painted);
			Target* t = Drawn(0x1000, 1, PSMCT32, 64, 64);
			Paint(t, t->m_valid_rect, painted);
			GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 0, 64, 64), PSMCT32, 1, 0xF, false);
			t->m_drawn_since_readback = GSVector4i(0, 0, 64, 64);
			const u32 word = Mem().ReadPixel32(1, 1, 0x1000, 1);
			device->ClearCalls();
			// Targets are walked oldest first: make the dirty one the oldest.
			Cache().m_targets[0].MoveFront(Cache().m_targets[0].Back());
			// The front of the list is the newest. Moving the older target there leaves the dirty
			// one at the back, where the walk begins.
			ASSERT_EQ(Cache().Targets(0).back(), t);
			ReadMem(0x1000, 1, PSMCT32, GSVector4i(0, 0, 64, 32));
			EXPECT_EQ(Mem().ReadPixel32(1, 1, 0x1000, 1), word);
			EXPECT_EQ(device->Count("CopyFromTexture"), 0u);
			Cache().RemoveAll(true, true, true);
		}
		{
			SCOPED_TRACE("a target read as another format");
			Target* t = Drawn(0x1000, 2, PSMCT32, 128, 64);
			Paint(t, t->m_valid_rect, painted);
			ReadMem(0x1000, 2, PSMT8, GSVector4i(0, 0, 128, 64));
			// The 8-bit rectangle covers a single page, blocks 0x1000 to 0x101F, but pixel (70,
			// 40) lies on the target's fourth page. With differing formats the write-back reaches
			// beyond the pages read.
			EXPECT_EQ(Mem().ReadPixel32(70, 40, 0x1000, 2), painted);
			Cache().RemoveAll(true, true, true);
		}
	}

	TEST_F(GSTextureCacheInvalidateTest, DownloadModes)
	{
		const u32 painted = 0x0A0B0C0Du, depth = 0x01020304u;
		// Run after the mode has been set. It empties the cache first, so each mode starts with
		// both targets fully drawn and nothing read back yet.
		const auto Setup = [&]
		{
			Cache().RemoveAll(true, true, true);
			Target* rt = Drawn(0x1000, 1, PSMCT32, 64, 128);
			Paint(rt, rt->m_valid_rect, painted);
			Target* ds = Drawn(0x2000, 1, PSMZ32, 64, 128, GSTextureCache::DepthTarget);
			Paint(ds, ds->m_valid_rect, 0, M::ZToDepth(depth));
		};
		{
			SCOPED_TRACE("accurate force full: depth reads everything drawn, colour only the read area");
			GSConfig.HWDownloadMode = 1;
			Setup();
			ReadMem(0x2000, 1, PSMZ32, GSVector4i(0, 0, 64, 32));
			EXPECT_EQ(Pixel(0x2000, 1, PSMZ32, 1, 100), depth);
			// The depth read above fetched rows far below its own; this pixel is the counterpart
			// for colour, which must not change.
			const u32 below = Mem().ReadPixel32(1, 100, 0x1000, 1);
			ReadMem(0x1000, 1, PSMCT32, GSVector4i(0, 0, 64, 32));
			EXPECT_EQ(Mem().ReadPixel32(1, 1, 0x1000, 1), painted);
			EXPECT_EQ(Mem().ReadPixel32(1, 100, 0x1000, 1), below);
		}
		for (const u8 mode : {2, 3})
		{
			SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ": nothing is read back");
			GSConfig.HWDownloadMode = mode;
			Setup();
			const u32 before = Mem().ReadPixel32(1, 1, 0x1000, 1);
			// The log is switched on in a child: the checks of memory run there too.
			const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
				[&]
				{
					ReadMem(0x1000, 1, PSMCT32, GSVector4i(0, 0, 64, 32));
					const bool wide_untouched = Mem().ReadPixel32(1, 1, 0x1000, 1) == before;
					ReadMem(0x1000, 2, PSMT8, GSVector4i(0, 0, 64, 32));
					return wide_untouched && Mem().ReadPixel32(1, 1, 0x1000, 1) == before ? 0 : 1;
				});
			EXPECT_EQ(out.exitCode, 0) << "GS memory was written";
			// Once for the 32-bit read, which ends there; then for each target the 8-bit read would take.
			size_t lines = 0;
			// Counts the messages by searching again from one character past the last hit; the
			// loop ends when no further one is found.
			for (size_t at = out.output.find("TC: Skipping depth readback of"); at != std::string::npos;
				 at = out.output.find("TC: Skipping depth readback of", at + 1))
				lines++;
			// A position of zero means that this message opens the log, with the exact size and
			// origin of the 32-bit read.
			EXPECT_EQ(out.output.find("TC: Skipping depth readback of 64x32 @ 0,0\n"), 0u) << out.output;
			EXPECT_GE(lines, 2u) << out.output;
		}
	}
} // namespace
