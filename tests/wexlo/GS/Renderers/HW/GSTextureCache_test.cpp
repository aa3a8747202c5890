// The texture cache's data model on the CPU test device: the remembered target sizes, the texture
// region of the clamp modes, and which byte counter a surface's texture is counted in.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"

#include "wexlo/GS/Renderers/HW/GSTextureCache.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
	constexpr u32 PSMCT32 = 0x00, PSMCT16 = 0x02, PSMT8 = 0x13, PSMZ24 = 0x31;

	// Opens the cache's protected parts to the test: the size list and the source registration that
	// source creation uses.
	class OpenCache : public GSTextureCache
	{
	public:
		using GSTextureCache::AddSource;
		using GSTextureCache::DeleteSource;
		using GSTextureCache::m_hash_cache;
		using GSTextureCache::m_hash_cache_bytes;
		using GSTextureCache::m_sources;
		using GSTextureCache::m_target_sizes;
		using GSTextureCache::m_targets;

		std::vector<TargetHeightElem> Sizes() const
		{
			std::vector<TargetHeightElem> out;
			m_target_sizes.ForEach([&](const TargetHeightElem& e, u16) { out.push_back(e); });
			return out;
		}
	};

	class GSTextureCacheTest : public testing::Test
	{
	protected:
		// Fills the format table, as the GS state does before a renderer makes its cache.
		GSLocalMemory memory;

		void SetUp() override
		{
			g_gs_device = std::make_unique<GSDeviceCPU>();
			g_texture_cache = std::make_unique<OpenCache>();
		}
		void TearDown() override
		{
			g_texture_cache.reset();
			g_gs_device.reset();
		}
		OpenCache& Cache() { return static_cast<OpenCache&>(*g_texture_cache); }

		static GIFRegTEX0 Layout(u32 tbp, u32 tbw, u32 psm)
		{
			GIFRegTEX0 t = {};
			t.TBP0 = tbp;
			t.TBW = tbw;
			t.PSM = psm;
			return t;
		}
	};

	TEST_F(GSTextureCacheTest, TargetSizesAreRememberedPerLayoutMostRecentFirst)
	{
		OpenCache& c = Cache();
		EXPECT_TRUE(c.GetTargetSize(0x100, 10, PSMCT32, 640, 448, true) == GSVector2i(640, 448));
		EXPECT_TRUE(c.GetTargetSize(0x100, 10, PSMCT16, 320, 224, true) == GSVector2i(320, 224)); // other PSM, other entry
		EXPECT_TRUE(c.GetTargetSize(0x2000, 8, PSMCT32, 512, 256, true) == GSVector2i(512, 256));
		ASSERT_EQ(c.Sizes().size(), 3u);

		// Not allowed to grow: the stored size stands for a larger request, and the layout moves up.
		EXPECT_TRUE(c.GetTargetSize(0x100, 10, PSMCT32, 1024, 1024, false) == GSVector2i(640, 448));
		std::vector<GSTextureCache::TargetHeightElem> sizes = c.Sizes();
		ASSERT_EQ(sizes.size(), 3u);
		EXPECT_EQ(sizes[0].bits, 0x100u | (10u << 14) | (PSMCT32 << 20));
		EXPECT_EQ(sizes[0].width, 640);
		EXPECT_EQ(sizes[0].height, 448);

		// Growing takes the larger value of each axis on its own.
		EXPECT_TRUE(c.GetTargetSize(0x2000, 8, PSMCT32, 256, 480, true) == GSVector2i(512, 480));
		sizes = c.Sizes();
		EXPECT_EQ(sizes[0].bits, 0x2000u | (8u << 14));
		EXPECT_EQ(sizes[1].bits, 0x100u | (10u << 14));
		EXPECT_EQ(sizes.size(), 3u);
	}

	struct RegionCase
	{
		const char* what;
		u32 wm, min, max, tsize;
		bool present;
		int lo, hi;
	};

	TEST(GSTextureCacheRegion, ClampModesGiveTheReadRange)
	{
		const RegionCase cases[] = {
			{"repeat mask 0x0F fix 0x30", 3, 0x0F, 0x30, 8, true, 0x30, 0x40},
			{"repeat without mask", 3, 0, 0x30, 8, false, 0, 0},
			{"repeat over a whole width off the origin", 3, 0xFF, 0x100, 8, true, 0x100, 0x200},
			{"repeat over the whole texture", 3, 0xFF, 0, 8, false, 0, 0},
			// Texels 8, 9, 12, 13 and texels 2, 3, 6, 7 are no run: the whole texture is read.
			{"repeat with a mask of two runs", 3, 5, 8, 4, false, 0, 0},
			{"repeat with a fix bit inside the mask", 3, 7, 2, 4, false, 0, 0},
			{"repeat with the fix over the mask's top bit", 3, 7, 12, 4, true, 12, 16},
			{"clamp over the whole texture", 2, 0, 255, 8, false, 0, 0},
			{"clamp ending outside the texture", 2, 10, 300, 8, true, 10, 301},
			{"clamp inside", 2, 4, 9, 4, true, 4, 10},
			{"clamp with max below min", 2, 9, 4, 4, false, 0, 0},
			{"plain clamp", 1, 4, 9, 4, false, 0, 0},
			{"plain repeat", 0, 4, 9, 4, false, 0, 0},
		};
		for (const RegionCase& k : cases)
		{
			for (const bool vertical : {false, true})
			{
				SCOPED_TRACE(testing::Message() << k.what << (vertical ? " (vertical)" : " (horizontal)"));
				GIFRegTEX0 TEX0 = {};
				TEX0.TW = vertical ? 5 : k.tsize; // the other axis gets a size of its own
				TEX0.TH = vertical ? k.tsize : 5;
				GIFRegCLAMP CLAMP = {};
				if (vertical)
				{
					CLAMP.WMT = k.wm;
					CLAMP.MINV = k.min;
					CLAMP.MAXV = k.max;
				}
				else
				{
					CLAMP.WMS = k.wm;
					CLAMP.MINU = k.min;
					CLAMP.MAXU = k.max;
				}
				const GSTextureCache::SourceRegion r = GSTextureCache::SourceRegion::Create(TEX0, CLAMP);
				const int tw = 1 << TEX0.TW, th = 1 << TEX0.TH;
				EXPECT_EQ(vertical ? r.HasY() : r.HasX(), k.present);
				EXPECT_FALSE(vertical ? r.HasX() : r.HasY());
				// The absent axis reads the whole texture.
				const GSVector4i want = !k.present ? GSVector4i(0, 0, tw, th)
					: vertical                     ? GSVector4i(0, k.lo, tw, k.hi)
												   : GSVector4i(k.lo, 0, k.hi, th);
				const GSVector4i got = r.GetRect(tw, th);
				EXPECT_TRUE(got.eq(want)) << got.x << "," << got.y << "," << got.z << "," << got.w;
				EXPECT_TRUE(r.GetSize(tw, th) == GSVector2i(want.width(), want.height()));
			}
		}
	}

	TEST(GSTextureCacheRegion, BothAxesPackIntoOneValue)
	{
		GIFRegTEX0 TEX0 = {};
		TEX0.TW = 8;
		TEX0.TH = 8;
		GIFRegCLAMP CLAMP = {};
		CLAMP.WMS = 2;
		CLAMP.MINU = 16;
		CLAMP.MAXU = 31;
		CLAMP.WMT = 3;
		CLAMP.MINV = 0x07;
		CLAMP.MAXV = 0x18;
		const GSTextureCache::SourceRegion r = GSTextureCache::SourceRegion::Create(TEX0, CLAMP);
		EXPECT_EQ(r.bits, 16ull | (32ull << 16) | (0x18ull << 32) | (0x20ull << 48));
		EXPECT_TRUE(r.GetRect(256, 256).eq(GSVector4i(16, 0x18, 32, 0x20)));
		EXPECT_TRUE(r.GetSize(256, 256) == GSVector2i(16, 8));
	}

	TEST_F(GSTextureCacheTest, EachTextureIsCountedInItsOwnersCounter)
	{
		OpenCache& c = Cache();
		using Target = GSTextureCache::Target;
		using Source = GSTextureCache::Source;

		Target* rt = Target::Create(Layout(0, 1, PSMCT32), 64, 32, 2.0f, GSTextureCache::ColorTarget, true);
		ASSERT_NE(rt, nullptr);
		EXPECT_EQ(rt->m_texture->GetWidth(), 128);
		EXPECT_EQ(c.GetTargetMemoryUsage(), 128u * 64u * 4u);
		Target* ds = Target::Create(Layout(0x800, 1, PSMZ24), 16, 16, 1.0f, GSTextureCache::DepthTarget, true);
		ASSERT_NE(ds, nullptr);
		EXPECT_EQ(ds->m_alpha_min, 128); // 24-bit layouts read alpha as 1.0
		EXPECT_FALSE(ds->m_used_by_draw);
		EXPECT_EQ(c.GetTargetMemoryUsage(), 128u * 64u * 4u + 16u * 16u * 4u);
		EXPECT_EQ(c.m_targets[GSTextureCache::ColorTarget].Get(c.m_targets[0].Front()), rt);
		EXPECT_EQ(c.m_targets[GSTextureCache::DepthTarget].Get(c.m_targets[1].Front()), ds);
		const u64 targets = c.GetTargetMemoryUsage();

		// From GS memory, one byte per R8 texel.
		Source* indexed = new Source(Layout(0x1000, 1, PSMT8), GIFRegTEXA{});
		indexed->m_texture = g_gs_device->CreateTexture(16, 16, 1, GSTexture::Format::R8);
		c.AddSource(indexed);
		EXPECT_EQ(c.GetSourceMemoryUsage(), 256u);

		// A copy of a target counts with the targets.
		Source* copy = new Source(Layout(0, 1, PSMCT32), GIFRegTEXA{});
		copy->m_texture = g_gs_device->CreateTexture(32, 32, 1, GSTexture::Format::RGBA8);
		copy->m_origin_target = rt;
		copy->m_made_from_target = true;
		c.AddSource(copy);
		EXPECT_EQ(c.GetSourceMemoryUsage(), 256u);
		EXPECT_EQ(c.GetTargetMemoryUsage(), targets + 32u * 32u * 4u);

		// One that samples the target's own texture counts nowhere and frees nothing.
		Source* view = new Source(Layout(0, 1, PSMCT32), GIFRegTEXA{});
		view->m_texture = rt->m_texture;
		view->m_shared_texture = true;
		view->m_samples_target_texture = true;
		view->m_origin_target = rt;
		c.AddSource(view);
		EXPECT_EQ(c.GetTargetMemoryUsage(), targets + 32u * 32u * 4u);
		c.DeleteSource(view);
		EXPECT_EQ(c.GetTargetMemoryUsage(), targets + 32u * 32u * 4u);
		EXPECT_FALSE(rt->m_texture->IsPooled());

		c.DeleteSource(copy);
		EXPECT_EQ(c.GetTargetMemoryUsage(), targets);
		EXPECT_EQ(c.GetSourceMemoryUsage(), 256u);

		// A hash-cache texture counts in its own counter and goes with the hash cache.
		GSTextureCache::HashCacheEntry entry;
		entry.texture = g_gs_device->CreateTexture(8, 8, 1, GSTexture::Format::RGBA8);
		c.m_hash_cache.emplace(GSTextureCache::HashCacheKey{1, 2, 3, 4, 8, 8}, entry);
		c.m_hash_cache_bytes += 8u * 8u * 4u;

		c.RemoveAll(true, true, true);
		EXPECT_EQ(c.GetSourceMemoryUsage(), 0u);
		EXPECT_EQ(c.GetTargetMemoryUsage(), 0u);
		EXPECT_EQ(c.GetHashCacheMemoryUsage(), 0u);
		EXPECT_TRUE(c.m_sources.m_all.empty());
		EXPECT_TRUE(c.m_targets[0].Empty());
		EXPECT_TRUE(c.m_targets[1].Empty());
		EXPECT_TRUE(c.m_hash_cache.empty());
	}

	TEST_F(GSTextureCacheTest, ASourceIsListedOnEveryPageItReads)
	{
		OpenCache& c = Cache();
		auto* s = new GSTextureCache::Source(Layout(0x40, 2, PSMCT32), GIFRegTEXA{});
		// Two pages side by side in a 128-pixel-wide buffer, starting at page 2.
		s->m_pages = GSLocalMemory::GetOffset(0x40, 2, PSMCT32).pageLooperForRect(GSVector4i(0, 0, 128, 32));
		c.AddSource(s);
		for (u32 page : {2u, 3u})
		{
			ASSERT_EQ(c.m_sources.m_by_page[page].Size(), 1u) << page;
			EXPECT_EQ(c.m_sources.m_by_page[page].Get(s->m_page_list_pos[page]), s);
		}
		for (u32 page = 0; page < 512; page++)
			EXPECT_EQ(c.m_sources.m_by_page[page].Size(), page == 2 || page == 3 ? 1u : 0u) << page;
		c.DeleteSource(s);
		EXPECT_TRUE(c.m_sources.m_by_page[2].Empty());
		EXPECT_TRUE(c.m_sources.m_by_page[3].Empty());
		EXPECT_TRUE(c.m_sources.m_all.empty());
	}

	TEST_F(GSTextureCacheTest, TheUnswizzleBufferOutlivesAReplacedCache)
	{
		// The renderer makes its new cache before it drops the old one.
		ASSERT_NE(GSTextureCache::GetUnswizzleBuffer(), nullptr);
		auto second = std::make_unique<GSTextureCache>();
		g_texture_cache.reset();
		u8* buffer = GSTextureCache::GetUnswizzleBuffer();
		ASSERT_NE(buffer, nullptr);
		buffer[0] = 1;
		buffer[GSTextureCache::UNSWIZZLE_BUFFER_SIZE - 1] = 2;
		second.reset();
		EXPECT_EQ(GSTextureCache::GetUnswizzleBuffer(), nullptr);
	}
} // namespace
