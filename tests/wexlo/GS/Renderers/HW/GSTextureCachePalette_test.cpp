// Palettes of the texture cache: one shared object and texture per set of CLUT entries, the two maps
// by entry count, pruning of unreferenced palettes, the texture made on first need, and render
// targets read directly as palettes.
#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
	class OpenCache : public GSTextureCache
	{
	public:
		using GSTextureCache::m_palettes;
		using GSTextureCache::ProcessTargetAfterLookup;
		using GSTextureCache::RescaleHelper;
	};

	class GSTextureCachePaletteTest : public testing::Test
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
		}
		void TearDown() override
		{
			g_texture_cache.reset();
			g_gs_device.reset();
		}
		OpenCache& Cache() { return static_cast<OpenCache&>(*g_texture_cache); }
		static std::vector<u32> Clut(u32 seed, size_t n)
		{
			std::vector<u32> c(n);
			for (size_t i = 0; i < n; i++)
				c[i] = seed * 2654435761u + static_cast<u32>(i) * 0x01020304u;
			return c;
		}
	};

	TEST_F(GSTextureCachePaletteTest, EqualEntriesShareOnePaletteAndTexture)
	{
		std::vector<u32> a = Clut(1, 256);
		const std::vector<u32> b = a; // another buffer, the same bytes
		auto pa = Cache().LookupPaletteObject(a.data(), 256, true);
		auto pb = Cache().LookupPaletteObject(b.data(), 256, true);
		EXPECT_EQ(pa, pb);
		ASSERT_NE(pa->texture, nullptr);
		EXPECT_EQ(pa->texture->GetWidth(), 256);
		EXPECT_EQ(pa->texture->GetHeight(), 1);
		EXPECT_EQ(static_cast<const GSTextureCPU*>(pa->texture)->PixelRGBA8(7, 0), a[7]);
		EXPECT_EQ(Cache().GetSourceMemoryUsage(), 256u * 4u);
		// The stored copy is the palette's own: changing the caller's buffer changes nothing.
		a[7] ^= 1;
		EXPECT_EQ(pa->colours[7], b[7]);
		auto pc = Cache().LookupPaletteObject(a.data(), 256, true);
		EXPECT_NE(pc, pa);
		EXPECT_NE(pc->texture, pa->texture);
		EXPECT_EQ(Cache().GetSourceMemoryUsage(), 2u * 256u * 4u);
	}

	TEST_F(GSTextureCachePaletteTest, SixteenAndTwoHundredFiftySixEntriesNeverCollide)
	{
		const std::vector<u32> big = Clut(3, 256);
		auto p16 = Cache().LookupPaletteObject(big.data(), 16, false);
		auto p256 = Cache().LookupPaletteObject(big.data(), 256, false);
		EXPECT_NE(p16, p256);
		EXPECT_EQ(p16->colour_count, 16);
		EXPECT_EQ(Cache().m_palettes.m_maps[0].size(), 1u);
		EXPECT_EQ(Cache().m_palettes.m_maps[1].size(), 1u);
	}

	TEST_F(GSTextureCachePaletteTest, AlphaRangeAndATextureMadeOnFirstNeed)
	{
		std::vector<u32> c(16, 0x40000000);
		c[3] = 0x80FFFFFF;
		c[9] = 0x10000000;
		auto p = Cache().LookupPaletteObject(c.data(), 16, false);
		EXPECT_EQ(p->texture, nullptr);
		EXPECT_EQ(p->alpha_bounds.first, 0x10);
		EXPECT_EQ(p->alpha_bounds.second, 0x80);
		EXPECT_EQ(Cache().GetSourceMemoryUsage(), 0u);
		EXPECT_EQ(Cache().LookupPaletteObject(c.data(), 16, true), p);
		ASSERT_NE(p->texture, nullptr);
		EXPECT_EQ(Cache().GetSourceMemoryUsage(), 64u);
		// The last holder letting go recycles the texture and uncounts it.
		Cache().RemoveAll(true, false, false);
		EXPECT_EQ(Cache().GetSourceMemoryUsage(), 64u); // still held here
		p.reset();
		EXPECT_EQ(Cache().GetSourceMemoryUsage(), 0u);
	}

	TEST_F(GSTextureCachePaletteTest, AFailedTextureIsLoggedAndTriedAgain)
	{
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[&]
			{
				const std::vector<u32> c = Clut(5, 16);
				device->fail_create_surface = 2;
				auto p = Cache().LookupPaletteObject(c.data(), 16, true);
				int result = p && !p->texture ? 1 : 0;
				result |= Cache().LookupPaletteObject(c.data(), 16, true)->texture ? 2 : 0;
				return result;
			});
		EXPECT_EQ(out.exitCode, 3) << out.output;
		EXPECT_NE(out.output.find("Failed to allocate 16x1 texture for palette"), std::string::npos) << out.output;
	}

	TEST_F(GSTextureCachePaletteTest, AFullMapDropsItsUnreferencedPalettesOnTheNextMiss)
	{
		auto& map = Cache().m_palettes.m_maps[0];
		// One palette held by a "source", then 4096 more that nobody holds: 4097 entries.
		const std::vector<u32> kept_clut = Clut(100000, 16);
		auto kept = Cache().LookupPaletteObject(kept_clut.data(), 16, false);
		for (u32 i = 0; i < 4096; i++)
		{
			const std::vector<u32> c = Clut(i, 16);
			Cache().LookupPaletteObject(c.data(), 16, false);
		}
		ASSERT_EQ(map.size(), 4097u);
		// A hit prunes nothing.
		EXPECT_EQ(Cache().LookupPaletteObject(kept_clut.data(), 16, false), kept);
		EXPECT_EQ(map.size(), 4097u);
		const std::vector<u32> fresh = Clut(200000, 16);
		Cache().LookupPaletteObject(fresh.data(), 16, false);
		EXPECT_EQ(map.size(), 2u);
		EXPECT_EQ(Cache().LookupPaletteObject(kept_clut.data(), 16, false), kept);
	}
	// ---- palettes read from render targets ----

	class GSTextureCachePaletteSourceTest : public GSTextureCachePaletteTest
	{
	protected:
		static GIFRegTEX0 Layout(u32 tbp, u32 tbw, u32 psm)
		{
			GIFRegTEX0 t = {};
			t.TBP0 = tbp;
			t.TBW = tbw;
			t.PSM = psm;
			return t;
		}
		GSTextureCache::Target* Make(u32 tbp, u32 tbw, GSVector2i size)
		{
			GSTextureCache::Target* t =
				GSTextureCache::Target::Create(Layout(tbp, tbw, 0), size.x, size.y, 1.0f, GSTextureCache::ColorTarget, true);
			EXPECT_NE(t, nullptr);
			t->UpdateValidity(GSVector4i(0, 0, size.x, size.y));
			return t;
		}
	};

	TEST_F(GSTextureCachePaletteSourceTest, ATargetAtTheCLUTsBaseIsThePalette)
	{
		GSTextureCache::Target* t = Make(0x300, 4, GSVector2i(256, 32));
		GSVector2i offset(-1, -1);
		float scale = 0.0f;
		EXPECT_EQ(Cache().LookupPaletteSource(0x300, 0, 0, offset, &scale, GSVector2i(16, 16)), t->m_texture);
		EXPECT_TRUE(offset == GSVector2i(0, 0));
		EXPECT_EQ(scale, 1.0f);
		// The width must agree when one is given, and so must the format.
		EXPECT_EQ(Cache().LookupPaletteSource(0x300, 0, 2, offset, &scale, GSVector2i(16, 16)), nullptr);
		EXPECT_EQ(Cache().LookupPaletteSource(0x300, 2, 0, offset, &scale, GSVector2i(16, 16)), nullptr);
		// Not drawn by the GS: not a palette source.
		t->m_used_by_draw = false;
		EXPECT_EQ(Cache().LookupPaletteSource(0x300, 0, 0, offset, &scale, GSVector2i(16, 16)), nullptr);
		t->m_used_by_draw = true;
		// Dirty under the palette: GS memory holds it, not the target.
		GSTextureCache::AddDirtyRectTarget(t, GSVector4i(8, 8, 16, 16), 0, 4, 0xF, true);
		EXPECT_EQ(Cache().LookupPaletteSource(0x300, 0, 0, offset, &scale, GSVector2i(16, 16)), nullptr);
	}

	TEST_F(GSTextureCachePaletteSourceTest, ACLUTInsideATargetIsServedOnlyInTheCheckingMode)
	{
		GSTextureCache::Target* t = Make(0x300, 4, GSVector2i(256, 64));
		GSVector2i offset(-1, -1);
		float scale = 0.0f;
		// The second page of the first row: (64, 0).
		EXPECT_EQ(Cache().LookupPaletteSource(0x320, 0, 4, offset, &scale, GSVector2i(16, 16)), nullptr);
		GSConfig.UserHacks_GPUTargetCLUTMode = 2;
		EXPECT_EQ(Cache().LookupPaletteSource(0x320, 0, 4, offset, &scale, GSVector2i(16, 16)), t->m_texture);
		EXPECT_TRUE(offset == GSVector2i(64, 0));
		GSConfig.UserHacks_GPUTargetCLUTMode = 0;
	}

	// Under native scaling a scaled target read as a palette goes to native size, and stays there when
	// a draw at scale 2 renders into it: upscaling it again would blend its entries.
	TEST_F(GSTextureCachePaletteSourceTest, APaletteTargetBroughtToNativeSizeStaysThere)
	{
		GSConfig.UserHacks_native_scaling = 1;
		GSTextureCache::Target* t =
			GSTextureCache::Target::Create(Layout(0x300, 1, 0), 64, 32, 2.0f, GSTextureCache::ColorTarget, true);
		ASSERT_NE(t, nullptr);
		t->UpdateValidity(GSVector4i(0, 0, 64, 32));
		t->m_used_by_draw = true;
		t->m_rgb_valid = t->m_alpha_low_valid = t->m_alpha_high_valid = true;
		GSVector2i offset;
		float scale = 0.0f;
		ASSERT_NE(Cache().LookupPaletteSource(0x300, 0, 0, offset, &scale, GSVector2i(16, 16)), nullptr);
		EXPECT_EQ(scale, 1.0f);
		EXPECT_EQ(t->m_texture->GetWidth(), 64);
		GSTexture* native = t->m_texture;

		OpenCache::RescaleHelper r;
		r.size = GSVector2i(64, 32);
		r.scale = 2.0f;
		EXPECT_EQ(Cache().ProcessTargetAfterLookup(r, t, Layout(0x300, 1, 0), GSVector2i(64, 32), GSTextureCache::ColorTarget,
					  true, 0, false, false, true, true, GSVector4i(4, 4, 12, 12), false, false, false, nullptr, nullptr, 0),
			t);
		EXPECT_EQ(r.scale, 1.0f) << "the draw takes the target's scale";
		EXPECT_EQ(t->m_scale, 1.0f);
		EXPECT_EQ(t->m_texture, native);
		GSConfig.UserHacks_native_scaling = 0;
	}

	TEST_F(GSTextureCachePaletteSourceTest, DoubledAlphaIsUndoneOrThePaletteRefused)
	{
		GSTextureCache::Target* t = Make(0x300, 4, GSVector2i(256, 32));
		t->m_alpha_scaled = true;
		t->m_alpha_max = 128;
		GSVector2i offset;
		float scale;
		GSTexture* before = t->m_texture;
		GSTexture* got = Cache().LookupPaletteSource(0x300, 0, 0, offset, &scale, GSVector2i(16, 16));
		EXPECT_NE(got, nullptr);
		EXPECT_NE(got, before);
		EXPECT_FALSE(t->m_alpha_scaled);

		GSTextureCache::Target* u = Make(0x800, 4, GSVector2i(256, 32));
		u->m_alpha_scaled = true;
		u->m_alpha_max = 128;
		device->fail_create_surface = 2;
		EXPECT_EQ(Cache().LookupPaletteSource(0x800, 0, 0, offset, &scale, GSVector2i(16, 16)), nullptr);
		EXPECT_TRUE(u->m_alpha_scaled);
	}
} // namespace
