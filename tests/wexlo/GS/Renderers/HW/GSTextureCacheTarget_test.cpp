// Targets of the texture cache on the CPU test device: the upload of dirty areas from GS memory
// (checked against the local memory's own read-out), resizing, colour taken from depth, the
// processing after a lookup and creation. The byte counter of targets is checked after every case.
#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSConversionMeanings.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/wexlo/GS/Renderers/HW/GSTextureCacheAccess.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSRendererNull.h"
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
	constexpr u32 PSMCT32 = 0x00, PSMCT24 = 0x01, PSMCT16 = 0x02, PSMCT16S = 0x0a, PSMZ32 = 0x30, PSMZ24 = 0x31, PSMZ16 = 0x32;
	using Target = GSTextureCache::Target;
	using Source = GSTextureCache::Source;
	namespace M = GSConversionMeanings;

	using OpenCache = OpenTextureCache;

	// Fixture that installs a fresh CPU device, null renderer and opened cache in the globals the
	// tested code reads. Tests make targets directly, mark areas dirty and then call Update, a
	// resize or the lookup step. Pixels, recorded device calls and the byte counter tell what
	// happened.
	class GSTextureCacheTargetTest : public testing::Test
	{
	protected:
		// Not owned: g_gs_device holds the object. It is kept as the concrete type because the
		// fault switches and the call record are reached through it, and it must not be used once
		// TearDown has reset g_gs_device.
		GSDeviceCPU* device = nullptr;

		void SetUp() override
		{
			GSConfig = WexloConfig::GSOptions();
			auto d = std::make_unique<GSDeviceCPU>();
			device = d.get();
			// The device goes in before the renderer and the cache, and TearDown resets them in
			// reverse, so the device still exists while the cache lets go of textures that came
			// from it.
			g_gs_device = std::move(d);
			g_gs_renderer = std::make_unique<GSRendererNull>();
			g_texture_cache = std::make_unique<OpenCache>();
		}
		void TearDown() override
		{
			// Must come before the reset below, because both figures being compared are read from
			// the live cache.
			CheckBytes();
			g_texture_cache.reset();
			g_gs_renderer.reset();
			g_gs_device.reset();
			// Some tests change hack settings such as the half-pixel offset. The options are
			// global, so they are put back here rather than in each test.
			GSConfig = WexloConfig::GSOptions();
		}
		// Sets the cache's running total against its own count of the bytes. A texture that is
		// swapped, resized or handed over without adjusting the total leaves the two apart.
		void CheckBytes() { EXPECT_EQ(Cache().GetTargetMemoryUsage(), Cache().CountedTargetBytes()); }
		OpenCache& Cache() { return OpenedTextureCache(); }
		GSLocalMemory& Mem() { return g_gs_renderer->GetLocalMemory(); }
		// The cast is unchecked. It holds because the installed device is a GSDeviceCPU, so a
		// target's texture is a GSTextureCPU.
		static const GSTextureCPU& Tex(const Target* t) { return *static_cast<const GSTextureCPU*>(t->m_texture); }

		// Fields not given here stay zero through the value initialisation.
		static GIFRegTEX0 Layout(u32 tbp, u32 tbw, u32 psm)
		{
			GIFRegTEX0 t = {};
			t.TBP0 = tbp;
			t.TBW = tbw;
			t.PSM = psm;
			return t;
		}
		// Makes a target through Target::Create, without a lookup or a draw, and declares its
		// whole size valid. Flags such as m_rgb_valid are left to the test that needs them. The
		// cache owns the result: tests drop it with RemoveAll or leave it to TearDown and must not
		// delete it.
		Target* MakeTarget(u32 tbp, u32 tbw, u32 psm, GSVector2i size, int type = GSTextureCache::ColorTarget, float scale = 1.0f)
		{
			Target* t = Target::Create(Layout(tbp, tbw, psm), size.x, size.y, scale, type, true);
			EXPECT_NE(t, nullptr);
			t->UpdateValidity(GSVector4i(0, 0, size.x, size.y));
			return t;
		}
		// The seed fixes the contents, so a failing case can be repeated. All of local memory is
		// filled, counted in 32-bit words, hence the division of its size by 4.
		void FillRandom(u32 seed)
		{
			std::mt19937 rng(seed);
			u32* words = Mem().vm32();
			for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
				words[i] = rng();
		}
		// Every pixel of the layout written through the format's own store with the given value.
		void FillPixels(u32 tbp, u32 tbw, u32 psm, GSVector2i size, u32 value)
		{
			// writePixel is a member pointer picked from the format table, so the local memory
			// itself decides where pixel (x, y) lies for this format. The tests need no knowledge
			// of the block order.
			for (int y = 0; y < size.y; y++)
				for (int x = 0; x < size.x; x++)
					(Mem().*GSLocalMemory::m_psm[psm].writePixel)(x, y, value, tbp, tbw);
		}
		// The local memory's read-out of a rectangle, as Update reads it.
		std::vector<u32> ReadOut(u32 tbp, u32 tbw, u32 psm, GSVector2i size)
		{
			std::vector<u32> out(static_cast<size_t>(size.x * size.y));
			GIFRegTEXA TEXA = {};
			// TEXA supplies the alpha that 16- and 24-bit pixels lack. A 16-bit pixel with its
			// alpha bit set reads as 0x80, one without it as TA0, which stays 0 here, and 24-bit
			// pixels also get TA0.
			TEXA.TA1 = 0x80;
			Mem().ReadTexture(GSLocalMemory::GetOffset(tbp, tbw, psm), GSVector4i(0, 0, size.x, size.y),
				reinterpret_cast<u8*>(out.data()), size.x * 4, TEXA);
			return out;
		}
	};

	// ---- the upload ----

	struct RoundTripCase
	{
		u32 psm;
		// Target type passed on to Target::Create: 0 goes with the colour formats and 1 with the
		// depth formats in the table below.
		int type;
	};

	// Seven formats, two scales and two upload paths give 28 rounds. Each fills GS memory, marks
	// the whole target dirty, updates it and compares every texture pixel with what the local
	// memory reads out for the same area.
	TEST_F(GSTextureCacheTargetTest, AnUpdateHoldsWhatGSMemoryReadsOut)
	{
		const RoundTripCase cases[] = {
			{PSMCT32, 0}, {PSMCT24, 0}, {PSMCT16, 0}, {PSMCT16S, 0}, {PSMZ32, 1}, {PSMZ24, 1}, {PSMZ16, 1}};
		const GSVector2i size(64, 64);
		for (const RoundTripCase& k : cases)
		{
			for (const float scale : {1.0f, 2.0f})
			{
				for (const bool mappable : {true, false})
				{
					SCOPED_TRACE(
						testing::Message() << "psm " << k.psm << " scale " << scale << (mappable ? " mapped" : " not mapped"));
					// The seed depends on format and scale only, so the mapped and unmapped rounds
					// upload the same picture. PSMCT16S at scale 2, for example, gives 10 * 7 + 2
					// = 72 both times.
					FillRandom(k.psm * 7 + static_cast<u32>(scale));
					Target* t = MakeTarget(0x200, 1, k.psm, size, k.type, scale);
					// Nearest filtering: every GS pixel becomes a scale x scale block.
					GSTextureCache::AddDirtyRectTarget(t, t->m_valid_rect, k.psm, 1, GSUtil::GetChannelMask(k.psm), false);
					device->fail_map = !mappable;
					// The argument true keeps alpha as GS memory has it. With false an upload
					// could be stored with doubled alpha and no longer match the raw read-out.
					t->Update(true);
					device->fail_map = false;
					EXPECT_TRUE(t->m_dirty_rects.empty());
					const std::vector<u32> want = ReadOut(0x200, 1, k.psm, size);
					const GSTextureCPU& tex = Tex(t);
					const int s = static_cast<int>(scale);
					// Mismatches are counted and checked once. At scale 2 the picture has 128 x
					// 128 = 16384 pixels, and a check for each would bury the log when a whole
					// upload goes wrong.
					int wrong = 0;
					for (int y = 0; y < size.y * s; y++)
					{
						for (int x = 0; x < size.x * s; x++)
						{
							// Integer division maps a scaled pixel back to its GS pixel. At scale
							// 2, pixel (5, 3) belongs to GS pixel (2, 1), which is entry 1 * 64 +
							// 2 = 66.
							const u32 w = want[static_cast<size_t>((y / s) * size.x + x / s)];
							if (k.type == GSTextureCache::ColorTarget)
							{
								// 24-bit colour leaves alpha to the target; only RGB is uploaded.
								const u32 mask = k.psm == PSMCT24 ? 0x00FFFFFFu : 0xFFFFFFFFu;
								wrong += (tex.PixelRGBA8(x, y) & mask) != (w & mask);
							}
							else
							{
								// The read-out is in 32-bit words whatever the format. PSMZ32 uses
								// the whole word and PSMZ24 its low 24 bits, while a 16-bit value
								// was widened like a colour and has to be packed back to 5551 to
								// regain the stored Z.
								const u32 z = k.psm == PSMZ32 ? w : k.psm == PSMZ24 ? (w & 0xFFFFFF) : M::RGBA8ToColour5551(w);
								wrong += tex.Depth(x, y) != M::ZToDepth(z);
							}
						}
					}
					EXPECT_EQ(wrong, 0);
					// The next round makes another target at the same address, so this one and its
					// bytes have to be gone first.
					Cache().RemoveAll(true, true, true);
				}
			}
		}
	}

	// GS alpha 0x80 stands for 1.0. When an upload covers the whole target and its alpha does not
	// go above that, the texture can hold alpha stretched to the full 8-bit range, with
	// m_alpha_scaled recording it. Three targets over the same memory show the rule and two cases
	// where it does not apply.
	TEST_F(GSTextureCacheTargetTest, AFullUploadOfAlphaOneStoresItDoubled)
	{
		FillPixels(0x100, 1, PSMCT32, GSVector2i(64, 32), 0x80204060);
		Target* t = MakeTarget(0x100, 1, PSMCT32, GSVector2i(64, 32));
		// Set beforehand so that the check below proves the update cleared it: each uploaded pixel
		// has the same alpha, 128.
		t->m_alpha_range = true;
		GSTextureCache::AddDirtyRectTarget(t, t->m_valid_rect, PSMCT32, 1, 0xF, true);
		t->Update(false);
		EXPECT_EQ(t->m_alpha_min, 128);
		EXPECT_EQ(t->m_alpha_max, 128);
		EXPECT_FALSE(t->m_alpha_range);
		EXPECT_TRUE(t->m_alpha_scaled);
		// Only alpha changes: 0x80 becomes 0xFF and the colour 204060 stays as it was.
		EXPECT_EQ(Tex(t).PixelRGBA8(5, 5), 0xFF204060u);

		// Kept plain when asked.
		Target* u = MakeTarget(0x100, 1, PSMCT32, GSVector2i(64, 32));
		GSTextureCache::AddDirtyRectTarget(u, u->m_valid_rect, PSMCT32, 1, 0xF, true);
		u->Update(true);
		EXPECT_FALSE(u->m_alpha_scaled);
		EXPECT_EQ(Tex(u).PixelRGBA8(5, 5), 0x80204060u);

		// Part of the target only: bounds widen, the flag stays clear.
		Target* v = MakeTarget(0x100, 1, PSMCT32, GSVector2i(64, 32));
		// Starting from 0..0, the half upload with alpha 128 must give 0..128. The right half
		// keeps its old contents, so the old bound may not be dropped, and the texture cannot be
		// declared doubled as a whole.
		v->m_alpha_min = 0;
		v->m_alpha_max = 0;
		GSTextureCache::AddDirtyRectTarget(v, GSVector4i(0, 0, 32, 32), PSMCT32, 1, 0xF, true);
		v->Update(false);
		EXPECT_FALSE(v->m_alpha_scaled);
		EXPECT_EQ(v->m_alpha_min, 0);
		EXPECT_EQ(v->m_alpha_max, 128);
	}

	// Doubled storage has no room above 0x80, which already fills the byte. An upload with alpha
	// 0xFF therefore forces the whole texture back to plain alpha, including pixels that the
	// upload does not touch.
	TEST_F(GSTextureCacheTargetTest, AlphaAboveOneIntoADoubledTargetIsUndoneFirst)
	{
		Target* t = MakeTarget(0x100, 1, PSMCT32, GSVector2i(64, 32));
		t->m_alpha_scaled = true;
		t->m_alpha_max = 128;
		g_gs_device->ClearRenderTarget(t->m_texture, 0xFF000000); // 1.0 doubled
		FillPixels(0x100, 1, PSMCT32, GSVector2i(64, 32), 0xFF112233);
		GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 0, 32, 32), PSMCT32, 1, 0xF, true);
		// Drops the calls made while setting up, so that the first DoStretchRect in the record is
		// the first one Update issues. The checks below depend on that order.
		device->ClearCalls();
		t->Update(false);
		EXPECT_FALSE(t->m_alpha_scaled);
		const std::vector<std::string> stretches = device->CallsNamed("DoStretchRect");
		ASSERT_GE(stretches.size(), 2u);
		// First the whole picture back to plain alpha, then the upload as a plain copy.
		EXPECT_EQ(stretches[0].substr(stretches[0].rfind(' ', stretches[0].size() - 3) + 1, 3), "f0a");
		// Column 40 lies outside the 32 columns uploaded, so it shows the undoing alone: 0xFF in
		// doubled form returns to 128. Pixel (5, 5) shows the upload, with its alpha of 0xFF
		// unchanged.
		EXPECT_EQ(Tex(t).PixelRGBA8(40, 5) >> 24, 128u);
		EXPECT_EQ(Tex(t).PixelRGBA8(5, 5), 0xFF112233u);
		EXPECT_EQ(t->m_alpha_max, 255);
		EXPECT_FALSE(t->m_alpha_range); // the upload held one alpha value
	}

	// A failed update must not lose the pending area, or the texture would stay out of date for
	// good. The callback returns its findings as bits, 1 for the area kept after the failure and 2
	// for the list emptied by the retry, so success is exit code 3.
	TEST_F(GSTextureCacheTargetTest, AFailedStagingTextureKeepsTheDirtyAreasForALaterTry)
	{
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[&]
			{
				Target* t = MakeTarget(0x100, 1, PSMCT32, GSVector2i(64, 32));
				GSTextureCache::AddDirtyRectTarget(t, t->m_valid_rect, PSMCT32, 1, 0xF, true);
				// The failing update uses this up: the second Update goes through without the
				// switch being reset.
				device->fail_create_surface = 2;
				t->Update(false);
				int result = t->m_dirty_rects.size() == 1 ? 1 : 0;
				t->Update(false);
				result |= t->m_dirty_rects.empty() ? 2 : 0;
				return result;
			});
		EXPECT_EQ(out.exitCode, 3) << out.output;
		EXPECT_NE(out.output.find("Failed to allocate 64x32 for update source"), std::string::npos) << out.output;
	}

	// With depth support turned off nothing is drawn into the depth texture, yet the dirty list
	// still has to be emptied, or the same areas would stay pending. The setting is changed after
	// the target exists, so only the update is affected.
	TEST_F(GSTextureCacheTargetTest, WithoutDepthSupportADepthUpdateOnlyDropsItsDirtyAreas)
	{
		FillRandom(5);
		Target* z = MakeTarget(0x400, 1, PSMZ32, GSVector2i(64, 32), GSTextureCache::DepthTarget);
		GSConfig.UserHacks_DisableDepthSupport = true;
		GSTextureCache::AddDirtyRectTarget(z, z->m_valid_rect, PSMZ32, 1, 0xF, false);
		device->ClearCalls();
		z->Update(false);
		EXPECT_TRUE(z->m_dirty_rects.empty());
		EXPECT_EQ(device->Count("DoStretchRect"), 0u);
	}

	TEST_F(GSTextureCacheTargetTest, DepthUpdatesAlsoReachTheTemporaryDepthTexture)
	{
		FillRandom(9);
		Target* z = MakeTarget(0x400, 1, PSMZ32, GSVector2i(64, 32), GSTextureCache::DepthTarget);
		Cache().m_temporary_z = g_gs_device->CreateDepthStencil(64, 64, true);
		// The temporary texture is tied to the target by the same block address, 0x400. The offset
		// moves the picture down, so row y of the target belongs in row y + 16 here.
		Cache().m_temporary_z_info.ZBP = 0x400;
		Cache().m_temporary_z_info.offset = 16;
		GSTextureCache::AddDirtyRectTarget(z, GSVector4i(0, 0, 64, 16), PSMZ32, 1, 0xF, false);
		z->Update(false);
		const GSTextureCPU& tz = *static_cast<const GSTextureCPU*>(Cache().m_temporary_z);
		for (int y = 0; y < 16; y++)
			for (int x = 0; x < 64; x++)
				ASSERT_EQ(tz.Depth(x, y + 16), Tex(z).Depth(x, y)) << x << "," << y;
		// Row 0 lies above the shifted area of rows 16 to 31 and must still hold its cleared
		// value.
		EXPECT_EQ(tz.Depth(0, 0), 0.0);
	}

	// ---- resizing ----

	TEST_F(GSTextureCacheTargetTest, ResizeTargetGrowsByTheDrawsReach)
	{
		OpenCache& c = Cache();
		Target* t = MakeTarget(0, 2, PSMCT32, GSVector2i(100, 50));
		// One pixel past the edge in each direction, 101 x 51 against 100 x 50, is tolerated and
		// changes nothing.
		c.ResizeTarget(t, GSVector4i(0, 0, 101, 51), 0, PSMCT32, 2);
		EXPECT_TRUE(t->m_dirty_rects.empty());
		EXPECT_TRUE(t->m_unscaled_size == GSVector2i(100, 50));

		// Two pixels more: dirty strips and a larger texture, the valid area as it was.
		c.ResizeTarget(t, GSVector4i(0, 0, 102, 50), 0, PSMCT32, 2);
		// Only the width grew, so there is one strip, columns 100 and 101 over the full height of
		// 50. Those columns have no contents yet and wait for an upload from GS memory.
		ASSERT_EQ(t->m_dirty_rects.size(), 1u);
		EXPECT_TRUE(t->m_dirty_rects[0].rect.eq(GSVector4i(100, 0, 102, 50)));
		EXPECT_TRUE(t->m_valid_rect.eq(GSVector4i(0, 0, 100, 50)));
		EXPECT_TRUE(t->m_unscaled_size == GSVector2i(102, 50));
		EXPECT_EQ(t->m_texture->GetWidth(), 102);
		CheckBytes();

		// Three more: the valid area grows too, and the size is remembered.
		Target* u = MakeTarget(0x800, 2, PSMCT32, GSVector2i(100, 50));
		c.ResizeTarget(u, GSVector4i(0, 0, 103, 54), 0x800, PSMCT32, 2);
		EXPECT_TRUE(u->m_valid_rect.eq(GSVector4i(0, 0, 103, 54)));
		// The last block is derived from the valid area, so whenever that grows the end address
		// must be worked out again.
		EXPECT_EQ(u->m_last_block, GSLocalMemory::GetEndBlockAddress(0x800, 2, PSMCT32, GSVector4i(0, 0, 103, 54)));
		EXPECT_TRUE(u->m_unscaled_size == GSVector2i(103, 54));
		// Asking for only 1 x 1 returns the size remembered for this address, width and format,
		// which shows that the resize recorded it.
		EXPECT_TRUE(c.GetTargetSize(0x800, 2, PSMCT32, 1, 1, false) == GSVector2i(103, 54));
		CheckBytes();

		// A valid area short of the size: nothing.
		Target* v = MakeTarget(0x1000, 2, PSMCT32, GSVector2i(100, 50));
		v->m_valid_rect = GSVector4i(0, 0, 90, 50);
		c.ResizeTarget(v, GSVector4i(0, 0, 120, 60), 0x1000, PSMCT32, 2);
		EXPECT_TRUE(v->m_dirty_rects.empty());
		EXPECT_TRUE(v->m_unscaled_size == GSVector2i(100, 50));
	}

	// Sizes passed to ResizeTexture are in GS pixels while the texture is larger by the target's
	// scale, 2 here. Asking for the present size succeeds and keeps the same texture.
	TEST_F(GSTextureCacheTargetTest, ResizeTextureCarriesTheContentsByTheOldState)
	{
		Target* t = MakeTarget(0, 1, PSMCT32, GSVector2i(64, 32), GSTextureCache::ColorTarget, 2.0f);
		GSTexture* before = t->m_texture;
		EXPECT_TRUE(t->ResizeTexture(64, 32));
		EXPECT_EQ(t->m_texture, before);

		// A pending clear is carried as a clear.
		g_gs_device->ClearRenderTarget(t->m_texture, 0x11223344);
		ASSERT_TRUE(t->ResizeTexture(80, 40));
		EXPECT_NE(t->m_texture, before);
		EXPECT_EQ(t->m_texture->GetState(), GSTexture::StateCleared);
		EXPECT_EQ(t->m_texture->GetClearColor(), 0x11223344u);
		EXPECT_TRUE(t->m_unscaled_size == GSVector2i(80, 40));
		// 80 GS pixels at scale 2.
		EXPECT_EQ(t->m_texture->GetWidth(), 160);
		CheckBytes();

		// Drawn contents are copied at their place.
		static_cast<GSTextureCPU*>(t->m_texture)->ResolveClear();
		ASSERT_TRUE(t->ResizeTexture(96, 48));
		// The old texture was 160 x 80, so (159, 79) is its last pixel and must be carried over.
		// (160, 80) is the first one beyond the corner, and new area has to start out as zero.
		EXPECT_EQ(Tex(t).PixelRGBA8(159, 79), 0x11223344u);
		EXPECT_EQ(Tex(t).PixelRGBA8(160, 80), 0u);
		CheckBytes();

		// No texture: false, the old one and its size kept.
		GSTexture* kept = t->m_texture;
		device->fail_create_surface = 2;
		EXPECT_FALSE(t->ResizeTexture(128, 64));
		EXPECT_EQ(t->m_texture, kept);
		EXPECT_TRUE(t->m_unscaled_size == GSVector2i(96, 48));

		// Keeping the old texture leaves it to the caller and counts the new one on top.
		const u64 bytes = Cache().GetTargetMemoryUsage();
		ASSERT_TRUE(t->ResizeTexture(96, 48, true, true, GSVector4i(0, 0, 192, 96), true));
		// The size is the same, but a second texture is made and the old one lives on, so the
		// total rises by the whole new texture: 192 * 96 * 4 = 73728 bytes.
		EXPECT_EQ(Cache().GetTargetMemoryUsage(), bytes + 192u * 96u * 4u);
		// As a source made from the target takes it over.
		Source* holder = new Source(Layout(0, 1, PSMCT32), GIFRegTEXA{});
		// The target no longer refers to the old texture, so this source becomes its holder.
		// Otherwise it would belong to nobody, and its bytes would stay in the total after
		// RemoveAll.
		holder->m_texture = kept;
		holder->m_origin_target = t;
		Cache().m_sources.Add(holder);
		CheckBytes();
		Cache().RemoveAll(true, true, true);
		EXPECT_EQ(Cache().GetTargetMemoryUsage(), 0u);
	}

	// Colour and depth targets can describe the same GS memory. The copy takes red, green and blue
	// from the low 24 bits of Z and leaves alpha alone, so pending uploads of colour become
	// pointless while pending uploads of alpha do not.
	TEST_F(GSTextureCacheTargetTest, ColourFromDepthReplacesTheDirtyColour)
	{
		OpenCache& c = Cache();
		Target* z = MakeTarget(0x400, 1, PSMZ32, GSVector2i(64, 32), GSTextureCache::DepthTarget);
		// Turns the pending clear into real contents first, so that the texture counts as drawn
		// and the values written below are its picture.
		static_cast<GSTextureCPU*>(z->m_texture)->ResolveClear();
		for (int y = 0; y < 32; y++)
			for (int x = 0; x < 64; x++)
				static_cast<GSTextureCPU*>(z->m_texture)->SetDepth(x, y, M::ZToDepth(0x11223344));
		Target* rt = MakeTarget(0x400, 1, PSMCT32, GSVector2i(64, 32));
		rt->m_alpha_high_valid = true;
		// Channel bits 0x7 are the colour and 0x8 is alpha. After the copy this area has nothing
		// left to upload and disappears, while the next one shrinks from 0xF to 0x8.
		GSTextureCache::AddDirtyRectTarget(rt, GSVector4i(0, 0, 64, 16), PSMCT32, 1, 0x7, true);
		GSTextureCache::AddDirtyRectTarget(rt, GSVector4i(0, 16, 32, 32), PSMCT32, 1, 0xF, true);
		ASSERT_EQ(rt->m_dirty_rects.size(), 2u);
		ASSERT_TRUE(c.CopyRGBFromDepthToColor(rt, z));
		ASSERT_EQ(rt->m_dirty_rects.size(), 1u);
		EXPECT_EQ(rt->m_dirty_rects[0].channels, 0x8u);
		EXPECT_TRUE(rt->m_rgb_valid);
		EXPECT_EQ(Tex(rt).PixelRGBA8(10, 10) & 0xFFFFFF, 0x223344u);
		CheckBytes();

		// A larger depth target: the colour target grows, keeping its alpha.
		Target* big = MakeTarget(0x800, 2, PSMZ32, GSVector2i(128, 64), GSTextureCache::DepthTarget);
		// Depth 1.0 has all 24 colour bits set. With the small target cleared to alpha 0x40, the
		// merged pixel must read 0x40FFFFFF.
		g_gs_device->ClearDepth(big->m_texture, 1.0f);
		Target* small = MakeTarget(0x800, 2, PSMCT32, GSVector2i(64, 32));
		small->m_alpha_low_valid = true;
		g_gs_device->ClearRenderTarget(small->m_texture, 0x40000000);
		ASSERT_TRUE(c.CopyRGBFromDepthToColor(small, big));
		EXPECT_TRUE(small->m_unscaled_size == GSVector2i(128, 64));
		EXPECT_EQ(Tex(small).PixelRGBA8(10, 10), 0x40FFFFFFu);
		EXPECT_TRUE(c.GetTargetSize(0x800, 2, PSMCT32, 1, 1, false) == GSVector2i(128, 64));
		CheckBytes();
	}

	// ---- after a lookup ----

	GSTextureCache::RescaleHelper Rescale(GSVector2i size, float scale)
	{
		// Only size and scale are filled in. ProcessTargetAfterLookup can write to the helper, as
		// the next test's check of r.scale shows, so callers keep it in a variable.
		GSTextureCache::RescaleHelper r;
		r.size = size;
		r.scale = scale;
		return r;
	}

	// The draw asks for scale 1 but wants the found target's scale preserved, so the request gives
	// way: the helper's scale becomes 2, and the target keeps both its scale and its texture.
	TEST_F(GSTextureCacheTargetTest, PreservedScaleIsTakenOverForDepth)
	{
		OpenCache& c = Cache();
		Target* z = MakeTarget(0x400, 1, PSMZ32, GSVector2i(64, 32), GSTextureCache::DepthTarget, 2.0f);
		z->m_rgb_valid = true;
		GSTexture* tex = z->m_texture;
		GSTextureCache::RescaleHelper r = Rescale(GSVector2i(64, 32), 1.0f);
		EXPECT_EQ(c.ProcessTargetAfterLookup(r, z, Layout(0x400, 1, PSMZ32), GSVector2i(64, 32), GSTextureCache::DepthTarget,
					  true, 0, false, false, true, true, GSVector4i(0, 0, 8, 8), false, false, true, nullptr, nullptr, 0),
			z);
		EXPECT_EQ(r.scale, 2.0f);
		EXPECT_EQ(z->m_scale, 2.0f);
		EXPECT_EQ(z->m_texture, tex);
	}

	TEST_F(GSTextureCacheTargetTest, AColourTargetGoingToScaleOneIsDownsampled)
	{
		OpenCache& c = Cache();
		// The same reduction from scale 2 to 1 is run with this setting at 4 and at 0. The pair
		// recorded with the downsample call has to follow it, 2,2 in the first case and 0,0 in the
		// second.
		GSConfig.UserHacks_HalfPixelOffset = 4;
		Target* t = MakeTarget(0, 1, PSMCT32, GSVector2i(64, 32), GSTextureCache::ColorTarget, 2.0f);
		t->m_rgb_valid = true;
		GSTextureCache::RescaleHelper r = Rescale(GSVector2i(64, 32), 1.0f);
		device->ClearCalls();
		ASSERT_EQ(c.ProcessTargetAfterLookup(r, t, Layout(0, 1, PSMCT32), GSVector2i(64, 32), GSTextureCache::ColorTarget, true,
					  0, false, false, true, true, GSVector4i(0, 0, 8, 8), false, false, false, nullptr, nullptr, 0),
			t);
		const std::vector<std::string> d = device->CallsNamed("FilteredDownsampleTexture");
		ASSERT_EQ(d.size(), 1u) << testing::PrintToString(device->Calls());
		EXPECT_NE(d[0].find(" 2 2,2 "), std::string::npos) << d[0];
		EXPECT_EQ(t->m_scale, 1.0f);
		EXPECT_EQ(t->m_texture->GetWidth(), 64);
		CheckBytes();

		GSConfig.UserHacks_HalfPixelOffset = 0;
		Target* u = MakeTarget(0x800, 1, PSMCT32, GSVector2i(64, 32), GSTextureCache::ColorTarget, 2.0f);
		u->m_rgb_valid = true;
		r = Rescale(GSVector2i(64, 32), 1.0f);
		device->ClearCalls();
		c.ProcessTargetAfterLookup(r, u, Layout(0x800, 1, PSMCT32), GSVector2i(64, 32), GSTextureCache::ColorTarget, true, 0,
			false, false, true, true, GSVector4i(0, 0, 8, 8), false, false, false, nullptr, nullptr, 0);
		ASSERT_EQ(device->Count("FilteredDownsampleTexture"), 1u);
		EXPECT_NE(device->CallsNamed("FilteredDownsampleTexture")[0].find(" 2 0,0 "), std::string::npos);
		CheckBytes();
	}

	// Scaled up with linear filtering, a picture smaller than its texture keeps its own edge: what
	// lies past the valid area (here past a 64-wide buffer) is not blended into its last pixels.
	TEST_F(GSTextureCacheTargetTest, AColourTargetScaledUpLinearlyKeepsTheEdgeOfItsPicture)
	{
		OpenCache& c = Cache();
		Target* t = MakeTarget(0x400, 1, PSMCT32, GSVector2i(128, 64));
		// Only the upper left quarter of the texture is valid. The rest is filled with zero below,
		// so any pixel blended in from outside shows up as a darker edge.
		t->m_valid_rect = GSVector4i(0, 0, 64, 32);
		t->m_rgb_valid = t->m_alpha_low_valid = t->m_alpha_high_valid = true;
		std::vector<u32> pixels(128 * 64, 0);
		// The low byte rises by one per column, from 0x10 to 0x10 + 63 = 0x4F. It does not carry
		// into the next channel, so the column a pixel came from can be read off its value.
		for (int y = 0; y < 32; y++)
			for (int x = 0; x < 64; x++)
				pixels[static_cast<size_t>(y) * 128 + x] = 0x80402010u + static_cast<u32>(x);
		t->m_texture->Update(GSVector4i(0, 0, 128, 64), pixels.data(), 128 * 4);
		GSTextureCache::RescaleHelper r = Rescale(GSVector2i(128, 64), 2.0f);
		ASSERT_EQ(c.ProcessTargetAfterLookup(r, t, Layout(0x400, 1, PSMCT32), GSVector2i(128, 64), GSTextureCache::ColorTarget,
					  true, 0, false, false, true, true, GSVector4i(0, 0, 8, 8), false, false, false, nullptr, nullptr, 0),
			t);
		ASSERT_EQ(t->m_scale, 2.0f);
		ASSERT_EQ(t->m_texture->GetWidth(), 256);
		// The last column and row of the picture: its own pixels, not a quarter of the black beyond.
		for (const int y : {0, 20, 62, 63})
			EXPECT_EQ(Tex(t).PixelRGBA8(127, y), 0x80402010u + 63) << "row " << y;
		// Column x of the doubled picture samples the source at (x + 0.5) / 2 - 0.5. Column 64
		// lands on 31.75 and 126 on 62.75, which round to 32 and 63, and column 0 lands on -0.25
		// and is held at 0. For even columns that makes x / 2.
		for (const int x : {0, 64, 126})
			EXPECT_EQ(Tex(t).PixelRGBA8(x, 63), 0x80402010u + static_cast<u32>(x / 2)) << "column " << x;
		// Inside, the filter still blends neighbours: the second half-texel lies between 0 and 1.
		EXPECT_EQ(Tex(t).PixelRGBA8(2, 10) & 0xFF, 0x10u + 1);
		CheckBytes();
	}

	// A 24-bit draw does not see the top byte of Z, so the stored depth must lose it: 0xAB123456
	// becomes 0x123456. The alpha bounds of the target describe that byte and have to drop to 0
	// with it.
	TEST_F(GSTextureCacheTargetTest, A32BitDepthReadAs24BitLosesItsTopByte)
	{
		OpenCache& c = Cache();
		Target* z = MakeTarget(0x400, 1, PSMZ32, GSVector2i(64, 32), GSTextureCache::DepthTarget);
		static_cast<GSTextureCPU*>(z->m_texture)->ResolveClear();
		static_cast<GSTextureCPU*>(z->m_texture)->SetDepth(3, 3, M::ZToDepth(0xAB123456));
		// Nonzero bounds, so that the zeros checked below can only come from the conversion.
		z->m_alpha_max = 0xAB;
		z->m_alpha_min = 0x10;
		GSTextureCache::RescaleHelper r = Rescale(GSVector2i(64, 32), 1.0f);
		ASSERT_EQ(c.ProcessTargetAfterLookup(r, z, Layout(0x400, 1, PSMZ24), GSVector2i(64, 32), GSTextureCache::DepthTarget,
					  true, 0, false, false, true, true, GSVector4i(0, 0, 8, 8), false, false, false, nullptr, nullptr, 0),
			z);
		EXPECT_EQ(z->m_alpha_max, 0);
		EXPECT_EQ(z->m_alpha_min, 0);
		EXPECT_EQ(M::DepthToZ(Tex(z).Depth(3, 3)), 0x123456u);
		CheckBytes();
	}

	TEST_F(GSTextureCacheTargetTest, A32BitTargetUsedByA16BitDrawTakesItsLayout)
	{
		OpenCache& c = Cache();
		Target* t = MakeTarget(0x400, 2, PSMCT32, GSVector2i(128, 64));
		// Half of the height is valid. A 16-bit pixel takes half the memory of a 32-bit one, so
		// the same blocks hold twice as many rows and the 32 valid rows become 64.
		t->m_valid_rect = GSVector4i(0, 0, 128, 32);
		t->m_rgb_valid = true;
		GSTextureCache::RescaleHelper r = Rescale(GSVector2i(128, 64), 1.0f);
		ASSERT_EQ(c.ProcessTargetAfterLookup(r, t, Layout(0x400, 2, PSMCT16), GSVector2i(128, 64), GSTextureCache::ColorTarget,
					  true, 0, false, false, true, true, GSVector4i(0, 0, 8, 8), false, false, false, nullptr, nullptr, 0),
			t);
		EXPECT_TRUE(t->m_valid_rect.eq(GSVector4i(0, 0, 128, 64)));
		EXPECT_EQ(t->m_TEX0.PSM, PSMCT16);
		EXPECT_EQ(t->m_TEX0.TBW, 2u);
		EXPECT_TRUE(t->m_32bit_format); // same width and kind: the flag is left
		CheckBytes();

		// And back: halved again.
		Target* u = MakeTarget(0x1000, 2, PSMCT16, GSVector2i(128, 64));
		u->m_rgb_valid = true;
		r = Rescale(GSVector2i(128, 64), 1.0f);
		// The draw's layout also brings a buffer width of 4 in place of 2. The target takes over
		// that width, while the valid area keeps its 128 columns and goes from 64 rows to 32.
		c.ProcessTargetAfterLookup(r, u, Layout(0x1000, 4, PSMCT32), GSVector2i(128, 64), GSTextureCache::ColorTarget, true, 0,
			false, false, true, true, GSVector4i(0, 0, 8, 8), false, false, false, nullptr, nullptr, 0);
		EXPECT_TRUE(u->m_valid_rect.eq(GSVector4i(0, 0, 128, 32)));
		EXPECT_EQ(u->m_TEX0.PSM, PSMCT32);
		EXPECT_EQ(u->m_TEX0.TBW, 4u);
		EXPECT_TRUE(u->m_32bit_format);
		CheckBytes();

		// A source sampling the target keeps the old picture as its own.
		Target* w = MakeTarget(0x2000, 2, PSMCT32, GSVector2i(128, 32));
		w->m_rgb_valid = true;
		// Built by hand as a source that borrows the target's texture, with the sharing flags set.
		// It is passed to the lookup step, which needs it to learn that the old texture is still
		// in use.
		Source* s = new Source(Layout(0x2000, 2, PSMCT32), GIFRegTEXA{});
		s->m_texture = w->m_texture;
		s->m_shared_texture = true;
		s->m_samples_target_texture = true;
		s->m_origin_target = w;
		c.AddSource(s);
		GSTexture* old = w->m_texture;
		r = Rescale(GSVector2i(128, 32), 1.0f);
		ASSERT_EQ(c.ProcessTargetAfterLookup(r, w, Layout(0x2000, 2, PSMCT16), GSVector2i(128, 32), GSTextureCache::ColorTarget,
					  true, 0, false, false, true, true, GSVector4i(0, 0, 8, 8), false, false, false, s, nullptr, 0),
			w);
		// The conversion draws into a new texture for the target. The old one is not released but
		// becomes the source's own, so the sharing flag must go, and the byte total has to include
		// both.
		EXPECT_EQ(s->m_texture, old);
		EXPECT_NE(w->m_texture, old);
		EXPECT_FALSE(s->m_shared_texture);
		CheckBytes();
	}

	// When a draw overwrites the whole valid area, uploading old memory first is wasted work. The
	// dirty list can be dropped, but only for channels that the draw really writes.
	TEST_F(GSTextureCacheTargetTest, ADrawCoveringEverythingDropsTheDirtyAreas)
	{
		OpenCache& c = Cache();
		for (const float scale : {1.0f, 2.0f})
		{
			SCOPED_TRACE(scale);
			Target* t = MakeTarget(0x400, 1, PSMCT32, GSVector2i(64, 32), GSTextureCache::ColorTarget, scale);
			// Gives the texture drawn contents first. Otherwise the cleared state checked at scale
			// 2 could simply be left over from its creation.
			static_cast<GSTextureCPU*>(t->m_texture)->ResolveClear();
			GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 0, 64, 32), PSMCT32, 1, 0xF, true);
			GSTextureCache::RescaleHelper r = Rescale(GSVector2i(64, 32), scale);
			ASSERT_EQ(
				c.ProcessTargetAfterLookup(r, t, Layout(0x400, 1, PSMCT32), GSVector2i(64, 32), GSTextureCache::ColorTarget, true,
					0, false, false, false, false, GSVector4i(0, 0, 64, 32), false, false, false, nullptr, nullptr, 0),
				t);
			EXPECT_TRUE(t->m_dirty_rects.empty());
			EXPECT_EQ(t->m_texture->GetState(), scale > 1.0f ? GSTexture::StateCleared : GSTexture::StateInvalidated);
			Cache().RemoveAll(true, true, true);
		}

		// With valid alpha and the alpha masked, only the colour-only dirty areas go.
		Target* t = MakeTarget(0x400, 1, PSMCT32, GSVector2i(64, 32));
		t->m_alpha_high_valid = true;
		GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 0, 64, 16), PSMCT32, 1, 0x7, true);
		GSTextureCache::AddDirtyRectTarget(t, GSVector4i(0, 16, 64, 32), PSMCT32, 1, 0xF, true);
		GSTextureCache::RescaleHelper r = Rescale(GSVector2i(64, 32), 1.0f);
		// The mask keeps the draw from writing alpha. The colour-only area is overwritten and
		// goes, while the other still carries alpha from memory and stays with all its channels,
		// 0xF, instead of being narrowed to alpha alone.
		c.ProcessTargetAfterLookup(r, t, Layout(0x400, 1, PSMCT32), GSVector2i(64, 32), GSTextureCache::ColorTarget, true,
			0xFF000000u, false, false, false, false, GSVector4i(0, 0, 64, 32), false, false, false, nullptr, nullptr, 0);
		ASSERT_EQ(t->m_dirty_rects.size(), 1u);
		EXPECT_EQ(t->m_dirty_rects[0].channels, 0xFu);
	}

	TEST_F(GSTextureCacheTargetTest, AColourTargetWithoutRGBTakesItFromTheDepthTargetAtItsAddress)
	{
		OpenCache& c = Cache();
		Target* z = MakeTarget(0x400, 1, PSMZ32, GSVector2i(64, 32), GSTextureCache::DepthTarget);
		// The depth target has valid colour bits and the colour target made below does not. The
		// lookup step is not handed the depth target and has to find it by the shared address
		// 0x400.
		z->m_rgb_valid = true;
		g_gs_device->ClearDepth(z->m_texture, M::ZToDepth(0x00ABCDEF));
		Target* t = MakeTarget(0x400, 1, PSMCT32, GSVector2i(64, 32));
		GSTextureCache::RescaleHelper r = Rescale(GSVector2i(64, 32), 1.0f);
		ASSERT_EQ(c.ProcessTargetAfterLookup(r, t, Layout(0x400, 1, PSMCT32), GSVector2i(64, 32), GSTextureCache::ColorTarget,
					  true, 0, false, false, true, false, GSVector4i(0, 0, 8, 8), false, false, false, nullptr, nullptr, 0),
			t);
		EXPECT_TRUE(t->m_rgb_valid);
		EXPECT_TRUE(t->m_dst_matched);
		EXPECT_FALSE(z->m_rgb_valid); // the draw writes colour
		// The depth target's pending clear becomes a clear of the colour its Z spells.
		EXPECT_EQ(t->m_texture->GetState(), GSTexture::StateCleared);
		EXPECT_EQ(t->m_texture->GetClearColor(), 0x00ABCDEFu);
		CheckBytes();
	}

	// ---- creation ----

	TEST_F(GSTextureCacheTargetTest, CreateTargetRefusesAnEmptySizeWithoutAllocating)
	{
		// The refusals below, a width of 0 and a height of -1, must leave this number unchanged.
		const int live = device->LiveTextures();
		EXPECT_EQ(Cache().CreateTarget(Layout(0, 1, PSMCT32), GSVector2i(0, 32), GSVector2i(0, 32), 1.0f,
					  GSTextureCache::ColorTarget, true, 0, false, false, false, GSVector4i(0, 0, 8, 8), nullptr),
			nullptr);
		EXPECT_EQ(Cache().CreateTarget(Layout(0, 1, PSMCT32), GSVector2i(64, -1), GSVector2i(64, 0), 1.0f,
					  GSTextureCache::ColorTarget, true, 0, false, false, false, GSVector4i(0, 0, 8, 8), nullptr),
			nullptr);
		EXPECT_EQ(device->LiveTextures(), live);
		device->fail_create_surface = 2;
		EXPECT_EQ(Cache().CreateTarget(Layout(0, 1, PSMCT32), GSVector2i(64, 32), GSVector2i(64, 32), 1.0f,
					  GSTextureCache::ColorTarget, true, 0, false, false, false, GSVector4i(0, 0, 8, 8), nullptr),
			nullptr);
		// The third attempt had a proper size but failed to get a texture. It must not leave an
		// unfinished target in the colour list.
		EXPECT_TRUE(Cache().Targets(0).empty());
	}

	TEST_F(GSTextureCacheTargetTest, CreatedTargetsTakeTheirValidityFromTheDrawsMasks)
	{
		OpenCache& c = Cache();
		// Every target is made by a draw that covers all of its 64 x 32 pixels. Only address,
		// format, mask, preloading and type differ, and set mask bits are bits the draw does not
		// write.
		const auto create = [&](u32 tbp, u32 psm, u32 fbmask, bool preload, int type = GSTextureCache::ColorTarget)
		{
			return c.CreateTarget(Layout(tbp, 1, psm), GSVector2i(64, 32), GSVector2i(64, 32), 1.0f, type, true, fbmask, false,
				preload, false, GSVector4i(0, 0, 64, 32), nullptr);
		};
		// A recognisable draw number, so that the values stored in the targets can be told from
		// the default.
		GSState::s_n = 1000;
		Target* full = create(0x0, PSMCT32, 0, false);
		ASSERT_NE(full, nullptr);
		EXPECT_TRUE(full->m_rgb_valid && full->m_alpha_low_valid && full->m_alpha_high_valid);
		// Nothing dirty and alpha in the format: the target counts as drawn now, alpha stored doubled.
		EXPECT_EQ(full->m_last_draw_number, 1000u);
		EXPECT_TRUE(full->m_alpha_scaled);
		EXPECT_EQ(full->m_texture->GetFormat(), GSTexture::Format::RGBA8);
		EXPECT_EQ(full->m_texture->GetUsage(), static_cast<TextureUsage>(UsageRenderTarget | UsageFeedback));

		// Only the high nibble written.
		Target* high = create(0x100, PSMCT32, 0x0F000000u, false);
		// Mask 0x0F000000 blocks bits 24 to 27, the low half of alpha, and leaves bits 28 to 31 to
		// be written. The two halves are tracked apart because a draw can write just one of them.
		EXPECT_TRUE(high->m_alpha_high_valid);
		EXPECT_FALSE(high->m_alpha_low_valid);
		// A 24-bit format never takes alpha from the draw.
		Target* c24 = create(0x200, PSMCT24, 0, false);
		EXPECT_TRUE(c24->m_rgb_valid);
		EXPECT_FALSE(c24->m_alpha_low_valid || c24->m_alpha_high_valid);
		// A 24-bit format stores no alpha and counts as a constant 128, the GS value for 1.0.
		EXPECT_EQ(c24->m_alpha_min, 128);
		// 16-bit: the single alpha bit counts for both nibbles.
		Target* c16 = create(0x300, PSMCT16, 0x70000000u, false);
		// Mask 0x70000000 blocks bits 28 to 30 but leaves bit 31, the one that decides the single
		// alpha bit of a 16-bit pixel.
		EXPECT_TRUE(c16->m_alpha_low_valid && c16->m_alpha_high_valid);
		EXPECT_FALSE(c16->m_32bit_format);
		// Colour masked off: no RGB.
		Target* alpha_only = create(0x400, PSMCT32, 0x00FFFFFFu, false);
		EXPECT_FALSE(alpha_only->m_rgb_valid);
		// Depth: usage and format of depth-stencils.
		Target* z = create(0x500, PSMZ32, 0, false, GSTextureCache::DepthTarget);
		EXPECT_EQ(z->m_texture->GetFormat(), GSTexture::Format::D32FS8);
		EXPECT_EQ(z->m_texture->GetUsage(), g_gs_device->GetDepthStencilUsage());
		EXPECT_TRUE(z->m_rgb_valid);
		// One past the current draw number, unlike the first colour target, which carries 1000
		// itself.
		EXPECT_EQ(z->m_last_draw_number, 1001u);
		EXPECT_FALSE(z->m_alpha_scaled);
		CheckBytes();
		// The draw counter is static and TearDown does not touch it, so it would carry over into
		// the next test.
		GSState::s_n = 0;
	}

	TEST_F(GSTextureCacheTargetTest, AlphaMaskedOffComesFromARecentUploadOfTheBuffer)
	{
		OpenCache& c = Cache();
		GSState::s_n = 50;
		const auto create = [&](u32 tbp, u32 psm)
		{
			// The draw masks alpha; preloading marks the whole target dirty from GS memory.
			return c.CreateTarget(Layout(tbp, 1, psm), GSVector2i(64, 32), GSVector2i(64, 32), 1.0f, GSTextureCache::ColorTarget,
				true, 0xFF000000u, false, true, false, GSVector4i(0, 0, 64, 32), nullptr);
		};
		// Nothing was uploaded to block 0x700, so the masked draw leaves the target without valid
		// alpha.
		Target* none = create(0x700, PSMCT32);
		ASSERT_NE(none, nullptr);
		EXPECT_FALSE(none->m_alpha_low_valid || none->m_alpha_high_valid);

		// A 64 x 32 PSMCT32 upload to block 0x600 through the state machine.
		gstest::Gif g;
		// The destination block goes in from bit 32 and the buffer width from bit 48. The
		// destination format is left at 0, which is PSMCT32. TRXREG carries the width of 64 in its
		// low half and the height of 32 in its high half.
		g.ad(GIF_A_D_REG_BITBLTBUF, (0x600ull << 32) | (1ull << 48))
			.ad(GIF_A_D_REG_TRXPOS, 0)
			.ad(GIF_A_D_REG_TRXREG, 64 | (32ull << 32));
		// Writing this register starts the transfer from the host, so it has to follow the three
		// that describe it and precede the image data.
		g.ad(GIF_A_D_REG_TRXDIR, 0);
		const std::vector<u8> img(64 * 32 * 4, 0x40);
		gstest::AppendImage(g, img.data(), img.size());
		gstest::Send(*g_gs_renderer, g);
		// Without a recorded upload the checks below would fail for a reason that has nothing to
		// do with CreateTarget.
		ASSERT_FALSE(g_gs_renderer->GetUploadQueue().empty());
		Target* uploaded = create(0x600, PSMCT32);
		EXPECT_TRUE(uploaded->m_alpha_low_valid && uploaded->m_alpha_high_valid);

		// Too long ago: not taken.
		GSState::s_n = 200;
		// Same address and format, but the counter now stands 150 draws past the value it had when
		// the upload was sent.
		Target* stale = create(0x600, PSMCT32);
		EXPECT_FALSE(stale->m_alpha_low_valid || stale->m_alpha_high_valid);
		// A 24-bit draw never takes alpha.
		GSState::s_n = 50;
		Target* c24 = create(0x600, PSMCT24);
		EXPECT_FALSE(c24->m_alpha_low_valid || c24->m_alpha_high_valid);
		GSState::s_n = 0;
	}

	// Walks one target through the four calls that change its valid and drawn areas. The drawn
	// area must stay inside the valid one, and the last block must follow the valid area in both
	// directions.
	TEST_F(GSTextureCacheTargetTest, DrawnAndValidRectanglesAreKeptInsideEachOther)
	{
		Target* t = MakeTarget(0, 1, PSMCT32, GSVector2i(64, 64));
		t->m_valid_rect = GSVector4i(0, 0, 32, 32);
		// The first call fills an empty drawn area even with growing turned off, but cuts it to
		// the valid 32 x 32, so 16..48 becomes 16..32.
		t->UpdateDrawn(GSVector4i(16, 16, 48, 48), false);
		EXPECT_TRUE(t->m_drawn_since_readback.eq(GSVector4i(16, 16, 32, 32)));
		t->UpdateDrawn(GSVector4i(0, 0, 8, 8), false);
		EXPECT_TRUE(t->m_drawn_since_readback.eq(GSVector4i(16, 16, 32, 32)));
		// With growing allowed the two areas are joined into their bounding rectangle: 0..8 and
		// 16..32 give 0..32, including the gap between them.
		t->UpdateDrawn(GSVector4i(0, 0, 8, 8), true);
		EXPECT_TRUE(t->m_drawn_since_readback.eq(GSVector4i(0, 0, 32, 32)));

		// The false keeps the valid area from growing. The call below uses the default and widens
		// it to cover the new rectangle, this time moving the last block too.
		t->UpdateValidity(GSVector4i(0, 0, 64, 40), false);
		EXPECT_TRUE(t->m_valid_rect.eq(GSVector4i(0, 0, 32, 32)));
		t->UpdateValidity(GSVector4i(0, 0, 64, 40));
		EXPECT_TRUE(t->m_valid_rect.eq(GSVector4i(0, 0, 64, 40)));
		EXPECT_EQ(t->m_last_block, GSLocalMemory::GetEndBlockAddress(0, 1, PSMCT32, GSVector4i(0, 0, 64, 40)));

		// Unlike UpdateValidity this can shrink the area. The drawn rectangle is cut along with
		// it, from 32 x 32 to 32 x 24, as rows outside the valid area may not count as drawn.
		t->ResizeValidity(GSVector4i(0, 0, 48, 24));
		EXPECT_TRUE(t->m_valid_rect.eq(GSVector4i(0, 0, 48, 24)));
		EXPECT_TRUE(t->m_drawn_since_readback.eq(GSVector4i(0, 0, 32, 24)));
		EXPECT_EQ(t->m_last_block, GSLocalMemory::GetEndBlockAddress(0, 1, PSMCT32, GSVector4i(0, 0, 48, 24)));
		t->ResizeDrawn(GSVector4i(8, 8, 16, 16));
		EXPECT_TRUE(t->m_drawn_since_readback.eq(GSVector4i(8, 8, 16, 16)));
	}
} // namespace
