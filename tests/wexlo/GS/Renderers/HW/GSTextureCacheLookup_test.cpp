// The draw-target lookup on small sets of targets made through the cache's own calls, the conversion
// between colour and depth targets, and the preloading of new targets from the GS state's recent
// uploads and from older targets. The byte counter of targets and the source map are checked after
// every case.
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

#include <vector>

namespace
{
	// Small sets of targets are placed at chosen block addresses, and a lookup, creation or
	// preload then decides which survive, which shrink or move, and which supply the contents. The
	// addresses carry the meaning: 32 blocks make a page, and a target's base, width and height
	// fix the pages it shares with another. Targets made directly are listed without any
	// preloading, so a case controls what the cache call finds. The draw counter, settings, upload
	// queue, device and cache are global and are set up afresh around the tests that use the
	// fixture.
	constexpr u32 PSMCT32 = 0x00, PSMCT16 = 0x02, PSMZ32 = 0x30, PSMZ24 = 0x31, PSMZ16 = 0x32;
	constexpr int RT = GSTextureCache::ColorTarget, DS = GSTextureCache::DepthTarget;
	using Target = GSTextureCache::Target;
	using Source = GSTextureCache::Source;
	namespace M = GSConversionMeanings;

	using OpenCache = OpenTextureCache;

	// Builds the device, renderer and cache itself for each case. The null renderer is enough,
	// because only its GS memory, its upload queue and its register handling are needed.
	class GSTextureCacheLookupTest : public testing::Test
	{
	protected:
		GSDeviceCPU* device = nullptr;

		void SetUp() override
		{
			GSConfig = WexloConfig::GSOptions();
			// The counter starts well above zero, so that uploads can be dated one or two draws
			// back by subtracting from it.
			GSState::s_n = 100;
			auto d = std::make_unique<GSDeviceCPU>();
			// The raw pointer is taken before ownership moves to g_gs_device; it gives the cases
			// access to the call log, which the CPU device adds.
			device = d.get();
			g_gs_device = std::move(d);
			g_gs_renderer = std::make_unique<GSRendererNull>();
			g_texture_cache = std::make_unique<OpenCache>();
		}
		void TearDown() override
		{
			Check();
			// Taken down in reverse order of creation: the cache still holds textures of the
			// device, so it has to go first.
			g_texture_cache.reset();
			g_gs_renderer.reset();
			g_gs_device.reset();
			GSConfig = WexloConfig::GSOptions();
			GSState::s_n = 0;
		}
		void Check()
		{
			// The running byte counter is compared with a fresh count over the listed targets,
			// which uncovers a target resized or destroyed without the counter being adjusted.
			EXPECT_EQ(Cache().GetTargetMemoryUsage(), Cache().CountedTargetBytes());
			EXPECT_TRUE(Cache().SourcesPointAtLiveTargets());
		}
		OpenCache& Cache() { return OpenedTextureCache(); }
		static const GSTextureCPU& Tex(const Target* t) { return *static_cast<const GSTextureCPU*>(t->m_texture); }

		static GIFRegTEX0 Layout(u32 tbp, u32 tbw, u32 psm)
		{
			GIFRegTEX0 t = {};
			t.TBP0 = tbp;
			t.TBW = tbw;
			t.PSM = psm;
			return t;
		}
		Target* Make(u32 tbp, u32 tbw, u32 psm, GSVector2i size, int type = RT)
		{
			// Creates the target directly and so lists it without looking at older targets or
			// uploads. Its area is then declared valid, as if it had been drawn; depth targets get
			// no valid alpha.
			Target* t = Target::Create(Layout(tbp, tbw, psm), size.x, size.y, 1.0f, type, true);
			EXPECT_NE(t, nullptr);
			t->UpdateValidity(GSVector4i(0, 0, size.x, size.y));
			t->m_rgb_valid = true;
			t->m_alpha_low_valid = t->m_alpha_high_valid = type == RT;
			return t;
		}
		Target* Lookup(u32 tbp, u32 tbw, u32 psm, GSVector2i size, int type, GSVector4i draw, bool keep_rgb = false,
			bool keep_alpha = false, Source* src = nullptr, u32 fbmask = 0)
		{
			// Everything a case does not vary is fixed here: scale 1, no shuffle, and no depth
			// target belonging to the draw. Cases that need one of these call LookupDrawTarget
			// themselves.
			return Cache().LookupDrawTarget(Layout(tbp, tbw, psm), size, 1.0f, type, true, fbmask, false, keep_rgb, keep_alpha,
				draw, false, false, false, src, nullptr, 0);
		}
		void PushUpload(u32 dbp, u32 dbw, u32 dpsm, GSVector4i rect, s32 kind, u64 draw)
		{
			GIFRegBITBLTBUF b = {};
			b.DBP = dbp;
			b.DBW = dbw;
			b.DPSM = dpsm;
			// The queue stores the register as a plain 64-bit word, so the bytes are copied over.
			// In these tests kind 3 stands for a clear and kind 0 for an ordinary upload.
			u64 bits;
			std::memcpy(&bits, &b, sizeof(bits));
			g_gs_renderer->GetUploadQueue().push_back({bits, draw, rect, kind});
		}
	};

	// ---- same-address targets ----

	TEST_F(GSTextureCacheLookupTest, OfTwoUsableTargetsAtOneAddressTheNewerWins)
	{
		Target* older = Make(0x200, 4, PSMCT32, GSVector2i(256, 64));
		Target* newer = Make(0x200, 4, PSMCT32, GSVector2i(256, 64));
		// A target just created is at the front of the list, so the newer one is met first. What
		// counts is the place in the list: once the older one has been moved to the front below,
		// the same lookup returns it.
		EXPECT_EQ(Lookup(0x200, 4, PSMCT32, GSVector2i(256, 64), RT, GSVector4i(0, 0, 8, 8), true, true), newer);
		// Used by the draw, a target found further back moves to the front.
		Cache().m_targets[RT].MoveFront(Cache().m_targets[RT].Next(Cache().m_targets[RT].Front()));
		ASSERT_EQ(Cache().Targets(RT).front(), older);
		EXPECT_EQ(Lookup(0x200, 4, PSMCT32, GSVector2i(256, 64), RT, GSVector4i(0, 0, 8, 8), true, true), older);
		EXPECT_EQ(older->m_readbacks_since_draw, 0u);
		EXPECT_TRUE(older->m_used_by_draw);
		// Nothing at another address.
		EXPECT_EQ(Lookup(0x1000, 4, PSMCT32, GSVector2i(256, 64), RT, GSVector4i(0, 0, 8, 8), true, true), nullptr);
		// A lookup that finds nothing neither creates a target nor removes those at other
		// addresses.
		EXPECT_EQ(Cache().Targets(RT).size(), 2u);
	}

	TEST_F(GSTextureCacheLookupTest, AnAgedTargetOfAnotherWidthIsDestroyedUnlessItFeedsTheDraw)
	{
		Target* t = Make(0x200, 4, PSMCT32, GSVector2i(256, 64));
		// Age is what condemns it. The young target at the end of this case also has another width
		// than the draw, yet it is used.
		t->m_age = 1;
		EXPECT_EQ(Lookup(0x200, 2, PSMCT32, GSVector2i(128, 128), RT, GSVector4i(0, 0, 128, 128)), nullptr);
		EXPECT_TRUE(Cache().Targets(RT).empty());
		EXPECT_EQ(Cache().GetTargetMemoryUsage(), 0u);

		// The parent of the draw's source survives.
		Target* p = Make(0x200, 4, PSMCT32, GSVector2i(256, 64));
		p->m_age = 1;
		// Built by hand so that it borrows the parent's texture instead of owning a copy. If the
		// lookup destroyed the parent, this source would be left pointing at a texture that is
		// gone.
		Source* s = new Source(Layout(0x200, 4, PSMCT32), GIFRegTEXA{});
		s->m_texture = p->m_texture;
		s->m_shared_texture = s->m_samples_target_texture = s->m_made_from_target = true;
		s->m_origin_target = p;
		Cache().AddSource(s);
		// The parent is not returned for the draw, as its width still does not fit; it is merely
		// left in the list.
		EXPECT_EQ(Lookup(0x200, 2, PSMCT32, GSVector2i(128, 128), RT, GSVector4i(0, 0, 128, 128), false, false, s), nullptr);
		EXPECT_EQ(Cache().Targets(RT), std::vector<Target*>{p});
		EXPECT_EQ(Cache().m_sources.m_all.size(), 1u);

		// Young, it serves a draw of one page row.
		Target* y = Make(0x800, 4, PSMCT32, GSVector2i(256, 64));
		EXPECT_EQ(Lookup(0x800, 2, PSMCT32, GSVector2i(128, 32), RT, GSVector4i(0, 0, 128, 32)), y);
	}

	// ---- targets containing the draw ----

	TEST_F(GSTextureCacheLookupTest, ADrawInsideATargetIsServedByItOnlyWithTheSetting)
	{
		Target* t = Make(0x200, 4, PSMCT32, GSVector2i(256, 128));
		// Marks the target as really drawn, so that it is a serious candidate and only the setting
		// decides.
		t->m_drawn_since_readback = t->m_valid_rect;
		// One page row (4 pages) into the target.
		const u32 bp = 0x200 + 4 * 32;
		EXPECT_EQ(Lookup(bp, 4, PSMCT32, GSVector2i(256, 64), RT, GSVector4i(0, 0, 256, 64), true, true), nullptr);
		EXPECT_EQ(Cache().Targets(RT), std::vector<Target*>{t});

		GSConfig.UserHacks_TextureInsideRt = 1;
		EXPECT_EQ(Lookup(bp, 4, PSMCT32, GSVector2i(256, 64), RT, GSVector4i(0, 0, 256, 64), true, true), t);
		// The target keeps its base: the draw addresses the rows below its first.
		EXPECT_EQ(t->m_TEX0.TBP0, 0x200u);
		// The draw starts at block 0x280, 0x80 blocks or four pages after the base. At four pages
		// to a row that is one row down, so its rectangle moves by 32 lines.
		EXPECT_TRUE(
			Cache().TranslateAlignedRectByPage(t, bp, PSMCT32, 4, GSVector4i(0, 0, 256, 64)).eq(GSVector4i(0, 32, 256, 96)));
		// A draw reaching past the target's width in its page column does not fit.
		EXPECT_EQ(Lookup(0x200 + 32, 4, PSMCT32, GSVector2i(256, 32), RT, GSVector4i(0, 0, 256, 32), true, true), nullptr);
	}

	// ---- conversion between kinds ----

	TEST_F(GSTextureCacheLookupTest, ADepthLookupOverAColourTargetConvertsIt)
	{
		Target* c = Make(0x400, 1, PSMCT32, GSVector2i(64, 32));
		static_cast<GSTextureCPU*>(c->m_texture)->ResolveClear();
		// The colour has zero alpha, so the same 32 bits read as a depth give 0x00123456, which is
		// compared below.
		g_gs_device->ClearRenderTarget(c->m_texture, 0x00123456);
		static_cast<GSTextureCPU*>(c->m_texture)->ResolveClear(); // drawn contents, not a pending clear
		device->ClearCalls();
		// keep_rgb is set, so the colour bits must be carried over into the new depth target, and
		// the colour target keeps its own claim to them.
		Target* z = Lookup(0x400, 1, PSMZ32, GSVector2i(64, 32), DS, GSVector4i(0, 0, 64, 32), true, false);
		ASSERT_NE(z, nullptr);
		EXPECT_NE(z, c);
		EXPECT_EQ(z->m_type, DS);
		EXPECT_EQ(Cache().Targets(DS), std::vector<Target*>{z});
		EXPECT_TRUE(c->m_rgb_valid); // = keep_rgb
		EXPECT_TRUE(z->m_rgb_valid);
		EXPECT_TRUE(z->m_valid_rect.eq(c->m_valid_rect));
		EXPECT_EQ(M::DepthToZ(Tex(z).Depth(3, 3)), 0x00123456u);
		Check();

		// Without keep_rgb and with a draw covering the colour's valid area: nothing is copied.
		Target* c2 = Make(0x800, 1, PSMCT32, GSVector2i(64, 32));
		device->ClearCalls();
		Target* z2 = Lookup(0x800, 1, PSMZ32, GSVector2i(64, 32), DS, GSVector4i(0, 0, 64, 32));
		ASSERT_NE(z2, nullptr);
		EXPECT_FALSE(c2->m_rgb_valid);
		EXPECT_EQ(device->Count("DoStretchRect"), 0u);
		Check();
	}

	TEST_F(GSTextureCacheLookupTest, AClearedColourTargetConvertsByAClear)
	{
		Target* c = Make(0x400, 1, PSMCT32, GSVector2i(64, 32));
		// The clear is left pending on purpose, in contrast to the case before it. A texture of
		// one known value can be converted by computing that value, without drawing.
		g_gs_device->ClearRenderTarget(c->m_texture, 0x80FEDCBA);
		device->ClearCalls();
		Target* z = Lookup(0x400, 1, PSMZ24, GSVector2i(64, 32), DS, GSVector4i(0, 0, 64, 32), true, false);
		ASSERT_NE(z, nullptr);
		EXPECT_EQ(device->Count("DoStretchRect"), 0u) << testing::PrintToString(device->Calls());
		EXPECT_EQ(z->m_texture->GetState(), GSTexture::StateCleared);
		// Only the low 24 bits count for PSMZ24: 0x80FEDCBA becomes 0xFEDCBA, divided by two to
		// the power of 32.
		EXPECT_EQ(z->m_texture->GetClearDepth(), GSTextureCache::ConvertColorToDepth(0x80FEDCBA, 32, 24));
	}

	TEST_F(GSTextureCacheLookupTest, WithoutDepthSupportNothingIsConverted)
	{
		// With this setting a colour target may not stand in for a depth buffer. The lookup has to
		// come back empty and must not leave a half-made depth target in the list.
		GSConfig.UserHacks_DisableDepthSupport = true;
		Make(0x400, 1, PSMCT32, GSVector2i(64, 32));
		EXPECT_EQ(Lookup(0x400, 1, PSMZ32, GSVector2i(64, 32), DS, GSVector4i(0, 0, 64, 32), true, false), nullptr);
		EXPECT_TRUE(Cache().Targets(DS).empty());
	}

	// A depth is the integer Z divided by two to the power of 32. The last two arguments are the
	// bits of the colour's and the depth's format: the colour is packed to the first, then cut to
	// the low bits of the second. In the first line five bits of 31 in each channel plus the alpha
	// bit pack to 0xFFFF.
	TEST(GSTextureCacheConvert, ColourBitsReadAsDepth)
	{
		// A 16-bit layout colour with every five-bit channel at maximum and the alpha bit.
		EXPECT_EQ(GSTextureCache::ConvertColorToDepth(0x80F8F8F8, 16, 16), static_cast<float>(65535.0 / 4294967296.0));
		EXPECT_EQ(GSTextureCache::ConvertColorToDepth(0xFFFFFFFF, 32, 24), static_cast<float>(16777215.0 / 4294967296.0));
		EXPECT_EQ(GSTextureCache::ConvertColorToDepth(0xAB000000, 32, 24), 0.0f);
		EXPECT_EQ(GSTextureCache::ConvertColorToDepth(0x12345678, 32, 16), static_cast<float>(0x5678 / 4294967296.0));
		EXPECT_EQ(GSTextureCache::ConvertColorToDepth(0x80000000, 32, 32), 0.5f);
		EXPECT_EQ(GSTextureCache::ConvertColorToDepth(0xFFFFFFFF, 32, 32), static_cast<float>(4294967295.0 / 4294967296.0));
	}

	// ---- preloading ----

	TEST_F(GSTextureCacheLookupTest, AClearOfThisOrThePreviousDrawIsConsumedByANewTarget)
	{
		// Dated draw 99 while the counter stands at 100, so it is still recent enough; the one
		// pushed later is dated 98 and is not.
		PushUpload(0x400, 1, PSMCT32, GSVector4i(0, 0, 64, 32), 3, GSState::s_n - 1);
		Target* t = Cache().CreateTarget(Layout(0x400, 1, PSMCT32), GSVector2i(64, 32), GSVector2i(64, 32), 1.0f, RT, true, 0,
			false, true, false, GSVector4i(0, 0, 64, 32), nullptr);
		ASSERT_NE(t, nullptr);
		EXPECT_TRUE(g_gs_renderer->GetUploadQueue().empty());
		// The clear covers the target exactly, so nothing has to be loaded from GS memory, and its
		// entry has left the queue.
		EXPECT_TRUE(t->m_dirty_rects.empty());
		// An older clear is not taken: the whole target comes from GS memory.
		PushUpload(0x800, 1, PSMCT32, GSVector4i(0, 0, 64, 32), 3, GSState::s_n - 2);
		Target* u = Cache().CreateTarget(Layout(0x800, 1, PSMCT32), GSVector2i(64, 32), GSVector2i(64, 32), 1.0f, RT, true, 0,
			false, true, false, GSVector4i(0, 0, 64, 32), nullptr);
		EXPECT_EQ(g_gs_renderer->GetUploadQueue().size(), 1u);
		ASSERT_EQ(u->m_dirty_rects.size(), 1u);
		EXPECT_TRUE(u->m_dirty_rects[0].rect.eq(GSVector4i(0, 0, 64, 32)));
	}

	TEST_F(GSTextureCacheLookupTest, TheUploadScanIsTrueOnlyWhenClearsAloneContributed)
	{
		OpenCache& c = Cache();
		// Creates an empty target of four pages and runs only the preload on it. The result comes
		// back together with the target, so that both the verdict and the dirty areas can be
		// examined.
		const auto preload = [&](u32 bp)
		{
			Target* t = Target::Create(Layout(bp, 2, PSMCT32), 128, 64, 1.0f, RT, true);
			const bool r = c.PreloadTarget(Layout(bp, 2, PSMCT32), GSVector2i(128, 64), GSVector2i(128, 64), false, false, true,
				GSVector4i(0, 0, 8, 8), t, nullptr);
			return std::make_pair(r, t);
		};
		PushUpload(0x400, 2, PSMCT32, GSVector4i(0, 0, 64, 32), 3, GSState::s_n);
		// An ordinary upload beside the clear: together they fill the upper half of the target,
		// but since one is no clear, the answer must be false.
		PushUpload(0x400, 2, PSMCT32, GSVector4i(64, 0, 128, 32), 0, GSState::s_n);
		auto [mixed, t1] = preload(0x400);
		EXPECT_FALSE(mixed);
		ASSERT_EQ(t1->m_dirty_rects.size(), 1u);
		// With preserve_target the whole target is marked.
		EXPECT_TRUE(t1->m_dirty_rects[0].rect.eq(GSVector4i(0, 0, 128, 64)));

		g_gs_renderer->GetUploadQueue().clear();
		PushUpload(0x800, 2, PSMCT32, GSVector4i(0, 0, 64, 32), 3, GSState::s_n);
		PushUpload(0x800, 2, PSMCT32, GSVector4i(64, 0, 128, 32), 3, GSState::s_n);
		auto [clears, t2] = preload(0x800);
		EXPECT_TRUE(clears);
		EXPECT_EQ(g_gs_renderer->GetUploadQueue().size(), 2u); // neither covers the whole target

		// Uploads elsewhere contribute nothing.
		g_gs_renderer->GetUploadQueue().clear();
		PushUpload(0x2000, 2, PSMCT32, GSVector4i(0, 0, 64, 32), 3, GSState::s_n);
		auto [none, t3] = preload(0x1000);
		// False has two meanings here: something other than a clear contributed, or nothing did.
		// The dirty list tells them apart.
		EXPECT_FALSE(none);
		EXPECT_TRUE(t3->m_dirty_rects.empty());
	}

	TEST_F(GSTextureCacheLookupTest, TheExactLowerHalfOfATargetKeepsItsUpperHalfAndStops)
	{
		OpenCache& c = Cache();
		// 128 x 128 at 0x400, width 2: 8 pages; its lower half starts at 0x480.
		// Listed behind the older target, so looked at after it.
		Target* other = Make(0x480, 2, PSMCT16, GSVector2i(128, 64));
		Target* old = Make(0x400, 2, PSMCT32, GSVector2i(128, 128));
		// Only the upper half counts as drawn. The lower half therefore holds nothing worth
		// copying into the new target, which is why no CopyRect may appear in the log.
		old->m_drawn_since_readback = GSVector4i(0, 0, 128, 64);
		Target* t = Target::Create(Layout(0x480, 2, PSMCT32), 128, 64, 1.0f, RT, true);
		device->ClearCalls();
		EXPECT_FALSE(c.PreloadTarget(Layout(0x480, 2, PSMCT32), GSVector2i(128, 64), GSVector2i(128, 64), false, false, true,
			GSVector4i(0, 0, 8, 8), t, nullptr));
		EXPECT_TRUE(old->m_valid_rect.eq(GSVector4i(0, 0, 128, 64)));
		// The last block has to follow the valid rectangle, or the shortened target would still
		// claim the pages now held by the new one.
		EXPECT_EQ(old->m_last_block, GSLocalMemory::GetEndBlockAddress(0x400, 2, PSMCT32, GSVector4i(0, 0, 128, 64)));
		EXPECT_EQ(device->Count("CopyRect"), 0u);
		// Returned before the other target at dst's address was looked at.
		EXPECT_EQ(c.Targets(RT).size(), 3u);
		(void)other;
	}

	TEST_F(GSTextureCacheLookupTest, WithoutDepthSupportADepthTargetStillMergesOlderTargets)
	{
		OpenCache& c = Cache();
		GSConfig.UserHacks_DisableDepthSupport = true;
		// Three pages from 0x400 to 0x45F. The new target at 0x440 sits on the third, so the older
		// one has to end at row 64.
		Target* older = Make(0x400, 1, PSMZ32, GSVector2i(64, 96), DS);
		// A recent upload exactly over the new target would normally mark it dirty; with depth
		// support off it must leave no trace.
		PushUpload(0x440, 1, PSMZ32, GSVector4i(0, 0, 64, 32), 0, GSState::s_n);
		Target* t = Target::Create(Layout(0x440, 1, PSMZ32), 64, 32, 1.0f, DS, true);
		EXPECT_FALSE(c.PreloadTarget(Layout(0x440, 1, PSMZ32), GSVector2i(64, 32), GSVector2i(64, 32), false, true, false,
			GSVector4i(0, 0, 64, 32), t, nullptr));
		// No GS memory: no validity, no dirty area.
		EXPECT_TRUE(t->m_valid_rect.eq(GSVector4i::zero()));
		EXPECT_TRUE(t->m_dirty_rects.empty());
		// The older buffer above it gives up the rows from dst down.
		EXPECT_TRUE(older->m_valid_rect.eq(GSVector4i(0, 0, 64, 64)));
	}

	TEST_F(GSTextureCacheLookupTest, ABufferWidthOfZeroPreloadsOnlyWithinOnePage)
	{
		OpenCache& c = Cache();
		Target* small = Target::Create(Layout(0x400, 0, PSMCT32), 64, 32, 1.0f, RT, true);
		c.PreloadTarget(Layout(0x400, 0, PSMCT32), GSVector2i(64, 32), GSVector2i(64, 32), false, true, false,
			GSVector4i(0, 0, 8, 8), small, nullptr);
		// One page can be addressed without a width. A second page row cannot, because its address
		// is the row number times the width, so the taller target below gets nothing.
		EXPECT_EQ(small->m_dirty_rects.size(), 1u);
		Target* big = Target::Create(Layout(0x800, 0, PSMCT32), 64, 64, 1.0f, RT, true);
		c.PreloadTarget(Layout(0x800, 0, PSMCT32), GSVector2i(64, 64), GSVector2i(64, 64), false, true, false,
			GSVector4i(0, 0, 8, 8), big, nullptr);
		EXPECT_TRUE(big->m_dirty_rects.empty());
		EXPECT_TRUE(big->m_valid_rect.eq(GSVector4i::zero()));
	}

	TEST_F(GSTextureCacheLookupTest, AnOlderTargetStartingInsideTheNewOneIsCopiedInAndRetired)
	{
		OpenCache& c = Cache();
		// Starts 0x40 blocks after the new target's base. At two pages to a row that is one page
		// row, so its contents belong 32 lines further down in the new target.
		Target* inner = Make(0x440, 2, PSMCT32, GSVector2i(128, 32));
		g_gs_device->ClearRenderTarget(inner->m_texture, 0x11223344);
		Source* s = new Source(Layout(0x440, 2, PSMCT32), GIFRegTEXA{});
		s->m_texture = g_gs_device->CreateTexture(16, 16, 1, GSTexture::Format::RGBA8);
		s->m_origin_target = inner;
		s->m_made_from_target = true;
		// The source reads rows 0 to 16 of the inner target. Handed over to the new one, it must
		// read the same pixels at rows 32 to 48.
		s->m_region.SetY(0, 16);
		c.AddSource(s);
		Target* t = Target::Create(Layout(0x400, 2, PSMCT32), 128, 64, 1.0f, RT, true);
		c.PreloadTarget(Layout(0x400, 2, PSMCT32), GSVector2i(128, 64), GSVector2i(128, 64), false, true, false,
			GSVector4i(0, 0, 8, 8), t, s);
		EXPECT_EQ(c.Targets(RT), std::vector<Target*>{t});
		EXPECT_EQ(s->m_origin_target, t);
		EXPECT_EQ(s->m_region.GetMinY(), 32);
		EXPECT_EQ(s->m_region.GetMaxY(), 48);
		// Row 40 of the new target was row 8 of the old one and carries its colour, while row 5
		// lies above the copied part and stays empty.
		EXPECT_EQ(Tex(t).PixelRGBA8(5, 40), 0x11223344u);
		EXPECT_EQ(Tex(t).PixelRGBA8(5, 5), 0u);
		EXPECT_TRUE(t->m_rgb_valid);
	}

	TEST_F(GSTextureCacheLookupTest, OlderTargetsBelowTheNewOneGiveUpTheirFirstRows)
	{
		OpenCache& c = Cache();
		// A 16-bit target at the same base, two page rows high; the new one takes its first row.
		Target* old16 = Make(0x400, 2, PSMCT16, GSVector2i(128, 128));
		g_gs_device->ClearRenderTarget(old16->m_texture, 0x11111111);
		// The clear is made into real texels, so that the move below has contents to shift.
		static_cast<GSTextureCPU*>(old16->m_texture)->ResolveClear();
		Target* t = Target::Create(Layout(0x400, 2, PSMCT32), 128, 32, 1.0f, RT, true);
		c.PreloadTarget(Layout(0x400, 2, PSMCT32), GSVector2i(128, 32), GSVector2i(128, 32), false, true, false,
			GSVector4i(0, 0, 128, 32), t, nullptr);
		// A 16-bit page is 64 lines high, so one row of two pages takes 0x40 blocks. The new
		// target covers exactly that first row, and the old one starts again at 0x440 with 64
		// lines left.
		EXPECT_EQ(old16->m_TEX0.TBP0, 0x440u);
		EXPECT_TRUE(old16->m_valid_rect.eq(GSVector4i(0, 0, 128, 64)));
		EXPECT_EQ(Tex(old16).PixelRGBA8(3, 3), 0x11111111u);
		// The remaining rows have moved up to the top of the texture, and what lies below them
		// must not keep the old colour.
		EXPECT_EQ(Tex(old16).PixelRGBA8(3, 100), 0u);
		Check();

		// A depth buffer starting inside the new one moves down to its first page of its own.
		Target* z = Make(0x840, 1, PSMZ32, GSVector2i(64, 64), DS);
		static_cast<GSTextureCPU*>(z->m_texture)->ResolveClear();
		// Row 40 is in the second page, the one that remains after the new target has taken the
		// first. Once the base has moved by a page, the same value must be found 32 rows higher,
		// at row 8.
		static_cast<GSTextureCPU*>(z->m_texture)->SetDepth(3, 40, M::ZToDepth(77));
		Target* d = Target::Create(Layout(0x800, 1, PSMZ32), 64, 96, 1.0f, DS, true);
		c.PreloadTarget(Layout(0x800, 1, PSMZ32), GSVector2i(64, 96), GSVector2i(64, 96), false, true, false,
			GSVector4i(0, 0, 64, 96), d, nullptr);
		EXPECT_EQ(z->m_TEX0.TBP0, 0x860u);
		EXPECT_TRUE(z->m_valid_rect.eq(GSVector4i(0, 0, 64, 32)));
		EXPECT_EQ(M::DepthToZ(Tex(z).Depth(3, 8)), 77u);
	}

	TEST_F(GSTextureCacheLookupTest, ADepthTargetInsideAnOlderOneTakesItsPlaceWithTheSetting)
	{
		OpenCache& c = Cache();
		GSConfig.UserHacks_TextureInsideRt = 1;
		Target* big = Make(0x400, 1, PSMZ32, GSVector2i(64, 128), DS);
		static_cast<GSTextureCPU*>(big->m_texture)->ResolveClear();
		// Row 100 is in the fourth page, outside the page at 0x440 the new target was made for. It
		// can reach the new target only if that one takes over the whole of the older buffer.
		static_cast<GSTextureCPU*>(big->m_texture)->SetDepth(5, 100, M::ZToDepth(1234));
		Target* d = Target::Create(Layout(0x440, 1, PSMZ32), 64, 32, 1.0f, DS, true);
		c.PreloadTarget(Layout(0x440, 1, PSMZ32), GSVector2i(64, 32), GSVector2i(64, 32), false, true, false,
			GSVector4i(0, 0, 64, 32), d, nullptr);
		// The new target has grown upwards as well as downwards: base, valid area and size are now
		// those of the older one, which gives up its valid contents but stays as a matched target.
		EXPECT_EQ(d->m_TEX0.TBP0, 0x400u);
		EXPECT_TRUE(d->m_valid_rect.eq(GSVector4i(0, 0, 64, 128)));
		EXPECT_TRUE(d->m_unscaled_size == GSVector2i(64, 128));
		EXPECT_TRUE(d->m_rgb_valid);
		EXPECT_FALSE(big->m_rgb_valid);
		EXPECT_TRUE(big->m_dst_matched);
		EXPECT_EQ(M::DepthToZ(Tex(d).Depth(5, 100)), 1234u);
	}

	// ---- through the state machine ----

	TEST_F(GSTextureCacheLookupTest, AnUploadedPictureReachesANewTargetThroughTheLookup)
	{
		// A 64 x 32 PSMCT32 pattern uploaded from the EE to block 0x600.
		std::vector<u8> img(64 * 32 * 4);
		// A row is 256 bytes, and multiples of seven repeat after 256 steps. Adding the row number
		// makes the rows differ, so a transfer with swapped or repeated rows would be noticed.
		for (size_t i = 0; i < img.size(); i++)
			img[i] = static_cast<u8>(i * 7 + (i >> 8));
		gstest::Gif g;
		// The destination address is in bits 32 and up and the buffer width in bits 48 and up:
		// block 0x600, width 1. The format field stays zero, which is PSMCT32.
		g.ad(GIF_A_D_REG_BITBLTBUF, (0x600ull << 32) | (1ull << 48))
			.ad(GIF_A_D_REG_TRXPOS, 0)
			.ad(GIF_A_D_REG_TRXREG, 64 | (32ull << 32));
		// Written last, because this register starts the transfer with the settings made before;
		// the image data must follow directly.
		g.ad(GIF_A_D_REG_TRXDIR, 0);
		gstest::AppendImage(g, img.data(), img.size());
		gstest::Send(*g_gs_renderer, g);

		const GIFRegTEX0 TEX0 = Layout(0x600, 1, PSMCT32);
		// The upload reached GS memory only. No target exists at the address yet, so the lookup
		// has to fail before one is created.
		EXPECT_EQ(Lookup(0x600, 1, PSMCT32, GSVector2i(64, 32), RT, GSVector4i(0, 0, 64, 32), true, true), nullptr);
		Target* t = Cache().CreateTarget(TEX0, GSVector2i(64, 32), GSVector2i(64, 32), 1.0f, RT, true, 0, false, true, true,
			GSVector4i(0, 0, 64, 32), nullptr);
		ASSERT_NE(t, nullptr);
		// Creation has only marked the area to be loaded; this call brings it into the texture.
		t->Update(true);
		std::vector<u32> want(64 * 32);
		GIFRegTEXA TEXA = {};
		TEXA.TA1 = 0x80;
		g_gs_renderer->GetLocalMemory().ReadTexture(GSLocalMemory::GetOffset(0x600, 1, PSMCT32), GSVector4i(0, 0, 64, 32),
			reinterpret_cast<u8*>(want.data()), 64 * 4, TEXA);
		int wrong = 0;
		for (int y = 0; y < 32; y++)
			for (int x = 0; x < 64; x++)
				wrong += Tex(t).PixelRGBA8(x, y) != want[static_cast<size_t>(y * 64 + x)];
		EXPECT_EQ(wrong, 0);
		// Ties the expected picture to the bytes sent, so that the comparison above is not just
		// the cache agreeing with a wrong memory. Pixel 1 is bytes 4 to 7, lowest first: 0x1C,
		// 0x23, 0x2A, 0x31, giving 0x312A231C.
		EXPECT_EQ(want[1],
			static_cast<u32>(img[4]) | (static_cast<u32>(img[5]) << 8) | (static_cast<u32>(img[6]) << 16) |
				(static_cast<u32>(img[7]) << 24));
		// Found again by the next draw.
		EXPECT_EQ(Lookup(0x600, 1, PSMCT32, GSVector2i(64, 32), RT, GSVector4i(0, 0, 64, 32), true, true), t);
	}
} // namespace
namespace
{
	// A 32-bit depth buffer cannot be taken over for 16-bit colour. The lookup removes it and
	// returns nothing, leaving the creation of a new target to the caller.
	TEST_F(GSTextureCacheLookupTest, ADepthTargetOfAnotherBitDepthAtTheAddressIsDestroyedByAColourLookup)
	{
		Make(0x400, 1, PSMZ32, GSVector2i(64, 32), DS);
		EXPECT_EQ(Lookup(0x400, 1, PSMCT16, GSVector2i(64, 64), RT, GSVector4i(0, 0, 64, 64)), nullptr);
		EXPECT_TRUE(Cache().Targets(DS).empty());
		EXPECT_TRUE(Cache().Targets(RT).empty());
	}

	// The draw's depth target at the colour buffer's address is never destroyed by the colour lookup:
	// the draw goes on to use it. Of another bit depth (destroyed unless it is the draw's), and aged at
	// another width (not usable, destroyed unless it is the draw's).
	TEST_F(GSTextureCacheLookupTest, TheDrawsDepthTargetSurvivesTheColourLookupAtItsAddress)
	{
		struct Case
		{
			const char* what;
			u32 zbw, cbw, cpsm;
			int age;
		};
		for (const Case& c : {Case{"another bit depth", 1, 1, PSMCT16, 0}, Case{"aged at another width", 1, 2, PSMCT32, 1}})
		{
			SCOPED_TRACE(c.what);
			Target* ds = Make(0x400, c.zbw, PSMZ32, GSVector2i(64, 64), DS);
			ds->m_age = c.age;
			// The depth target is passed as the draw's own. The result is ignored, because only
			// its survival matters here, whatever the lookup returns for the colour.
			Cache().LookupDrawTarget(Layout(0x400, c.cbw, c.cpsm), GSVector2i(64 * c.cbw, 64), 1.0f, RT, true, 0, false, false,
				false, GSVector4i(0, 0, 64 * static_cast<int>(c.cbw), 64), false, false, false, nullptr, ds, 0);
			EXPECT_EQ(Cache().Targets(DS), std::vector<Target*>{ds});
			// Read as the draw reads it.
			EXPECT_EQ(ds->m_TEX0.TBP0, 0x400u);
			Check();
			Cache().RemoveAll(true, true, true);
		}
	}

	// A channel shuffle drawn into the depth buffer's own address writes only the bits its frame mask
	// lets through: the colour target that takes the depth target's place starts from its bytes.
	TEST_F(GSTextureCacheLookupTest, AShuffleIntoTheDepthBuffersAddressKeepsTheBytesItMasks)
	{
		Target* z = Make(0x400, 1, PSMZ32, GSVector2i(64, 32), DS);
		for (int y = 0; y < 32; y++)
			for (int x = 0; x < 64; x++)
				static_cast<GSTextureCPU*>(z->m_texture)->SetDepth(x, y, M::ZToDepth(0x00123456u));
		// The depths were set texel by texel; the state is marked afterwards so that the texture
		// counts as drawn and not as waiting for a clear.
		static_cast<GSTextureCPU*>(z->m_texture)->SetState(GSTexture::StateDirty);
		Target* rt = Cache().LookupDrawTarget(Layout(0x400, 1, PSMCT32), GSVector2i(64, 32), 1.0f, RT, true, 0xFF00FFFFu, false,
			false, false, GSVector4i(0, 0, 64, 32), true, false, false, nullptr, nullptr, 0);
		ASSERT_NE(rt, nullptr);
		EXPECT_EQ(rt->m_type, RT);
		// The mask protects all bits but 16 to 23, so only the protected ones are compared:
		// 0x00123456 without its third byte is 0x00003456.
		EXPECT_EQ(Tex(rt).PixelRGBA8(3, 3) & 0xFF00FFFFu, 0x00003456u) << std::hex << Tex(rt).PixelRGBA8(3, 3);
	}

	TEST_F(GSTextureCacheLookupTest, TheDrawnLowerHalfOfAnOlderTargetMovesToTheTopOfTheNewOne)
	{
		OpenCache& c = Cache();
		// 128 x 128 at 0x400, width 2: upper half 0x11, lower half 0x22, both drawn.
		Target* old = Make(0x400, 2, PSMCT32, GSVector2i(128, 128));
		g_gs_device->ClearRenderTarget(old->m_texture, 0x11111111);
		static_cast<GSTextureCPU*>(old->m_texture)->ResolveClear();
		GSTexture* low = g_gs_device->CreateRenderTarget(128, 64, GSTexture::Format::RGBA8, true);
		g_gs_device->ClearRenderTarget(low, 0x22222222);
		static_cast<GSTextureCPU*>(low)->ResolveClear();
		// Puts the second colour into rows 64 to 127, so that a copy taken from the wrong half
		// shows up as 0x11 instead of 0x22.
		g_gs_device->CopyRect(low, old->m_texture, GSVector4i(0, 0, 128, 64), 0, 64);
		g_gs_device->Recycle(low);
		// Both halves count as drawn, which is the difference from
		// TheExactLowerHalfOfATargetKeepsItsUpperHalfAndStops: now the lower half has contents
		// that must move.
		old->m_drawn_since_readback = GSVector4i(0, 0, 128, 128);
		Target* t = Target::Create(Layout(0x480, 2, PSMCT32), 128, 64, 1.0f, RT, true);
		c.PreloadTarget(Layout(0x480, 2, PSMCT32), GSVector2i(128, 64), GSVector2i(128, 64), false, false, true,
			GSVector4i(0, 0, 8, 8), t, nullptr);
		// The first and last rows of the new target match rows 64 and 127 of the old one, so the
		// half has moved as a whole.
		EXPECT_EQ(Tex(t).PixelRGBA8(5, 0), 0x22222222u);
		EXPECT_EQ(Tex(t).PixelRGBA8(120, 63), 0x22222222u);
		EXPECT_TRUE(t->m_rgb_valid);
		EXPECT_TRUE(t->m_dirty_rects.empty());
		EXPECT_TRUE(old->m_valid_rect.eq(GSVector4i(0, 0, 128, 64)));
		// The pending area shrinks along with the valid one. Otherwise a later read-back of the
		// old target would write its stale lower half over pages that now belong to the new one.
		EXPECT_TRUE(old->m_drawn_since_readback.eq(GSVector4i(0, 0, 128, 64)));
		EXPECT_EQ(c.Targets(RT).size(), 2u);
	}
} // namespace
