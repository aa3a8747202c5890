// What the hardware draw tells the texture cache once a batch is drawn: the targets' valid areas and
// draw numbers, the temporary depth texture, and the GS memory the sources and the other kind of
// target stop trusting. Batches come from GIF packets through the state machine and the draw's first
// stage; the sources and targets the later stages would bring are the texture cache's own.
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"
#include "tests/wexlo/GS/Renderers/HW/GSTextureCacheAccess.h"

#include <gtest/gtest.h>

#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSUtil.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using gstest::Gif;

	u64 Frame(u32 fbp, u32 fbw, u32 fbmsk = 0)
	{
		return fbp | (static_cast<u64>(fbw) << 16) | (static_cast<u64>(fbmsk) << 32);
	}
	u64 Zbuf(u32 zbp, bool zmsk)
	{
		return zbp | (static_cast<u64>(zmsk) << 32);
	}
	constexpr u64 PRIM_SPRITE = 6;
	constexpr u64 TEST_DATE = 1ull << 14;
	// Depth tested, always passing.
	constexpr u64 TEST_Z_ALWAYS = (1ull << 16) | (1ull << 17);
	constexpr u32 PSMCT32 = 0x00;
	constexpr u32 AFAIL_KEEP = 0, AFAIL_FB_ONLY = 1;

	// The stages between admission and bookkeeping are stood in for by `stages`, which gets the
	// decisions and fills the targets; the bookkeeping then runs as the draw runs it.
	class BookkeepingHW final : public GSRendererHW
	{
	public:
		BookkeepingHW()
			: GSRendererHW(std::make_unique<OpenTextureCache>())
		{
		}
		std::function<void(BookkeepingHW&, DrawDecisions&, DrawTargets&)> stages;
		std::vector<u64> draws; // s_n of every batch that reached the bookkeeping
		// The whole draw runs instead; what its source and target stages found is kept in `submitted`.
		bool whole = false;
		struct Submitted
		{
			u64 n;
			GSTextureCache::Target* rt;
			GSTextureCache::Target* ds;
		};
		std::vector<Submitted> submitted;

		void DrawSourcesAndTargets(DrawDecisions& d) override
		{
			if (whole)
			{
				GSRendererHW::DrawSourcesAndTargets(d);
				return;
			}
			DrawTargets t;
			if (stages)
				stages(*this, d, t);
			draws.push_back(s_n);
			DrawBookkeeping(d, t);
		}
		void DrawSubmit(DrawDecisions& d, DrawTargets& t) override
		{
			submitted.push_back({s_n, t.rt, t.ds});
			GSRendererHW::DrawSubmit(d, t);
		}

		using GSRendererHW::m_channel_shuffle_fbp;
		using GSRendererHW::m_channel_shuffle_target;
		using GSRendererHW::m_draw_ctx;
		using GSRendererHW::m_texture_shuffle;
		using GSState::m_channel_shuffle;
		using GSState::m_pcrtc;
		using GSState::m_temp_z_active;
		using GSState::m_temp_z_copied;
	};

	class DrawBookkeepingTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			saved_config = GSConfig;
			GSConfig = WexloConfig::GSOptions();
			GSConfig.texture_preloading = 0;
			auto device = std::make_unique<ProfileDevice>();
			device->SetFeatures(MetalProfile());
			dev = device.get();
			g_gs_device = std::move(device);
			renderer = std::make_unique<BookkeepingHW>();
			// A 640 x 224 display: shuffles and clears may grow a target down to row 448.
			GSPCRTCDisplay& disp = renderer->m_pcrtc.display[0];
			disp.enabled = true;
			disp.displayRect = GSVector4i(0, 0, 640, 224);
			start_target_bytes = g_texture_cache->GetTargetMemoryUsage();
			start_source_bytes = g_texture_cache->GetSourceMemoryUsage();
		}
		void TearDown() override
		{
			ExpectCacheBooksBalance();
			g_texture_cache->RemoveAll(true, true, true);
			EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), start_target_bytes);
			EXPECT_EQ(g_texture_cache->GetSourceMemoryUsage(), start_source_bytes);
			EXPECT_EQ(g_texture_cache->GetTemporarySource(), nullptr);
			renderer.reset();
			g_gs_device.reset();
			GSConfig = saved_config;
		}

		BookkeepingHW& Hw() { return *renderer; }
		static OpenTextureCache& Cache() { return OpenedTextureCache(); }

		// Context 1: no XY offset, a scissor over the whole space, frame and depth as given.
		static Gif Base(u64 frame, u64 zbuf, u64 test)
		{
			Gif g;
			g.ad(GIF_A_D_REG_PRMODECONT, 1);
			g.ad(GIF_A_D_REG_SCISSOR_1, (2047ull << 16) | (2047ull << 48));
			g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
			g.ad(GIF_A_D_REG_FRAME_1, frame);
			g.ad(GIF_A_D_REG_ZBUF_1, zbuf);
			g.ad(GIF_A_D_REG_TEST_1, test);
			return g;
		}
		// Two sprites of different colours side by side over r: a draw, not a clear.
		static void Sprite(Gif& g, const GSVector4i& r, u32 z = 0)
		{
			const int mid = (r.x + r.z) / 2;
			g.prim(PRIM_SPRITE);
			g.rgbaq(0x80402010).xyz2(r.x, r.y, z).xyz2(mid, r.w, z);
			g.rgbaq(0x80102040).xyz2(mid, r.y, z).xyz2(r.z, r.w, z);
		}
		void Run(const Gif& g, GSState::GSFlushReason end = GSState::FLUSH_RESET)
		{
			gstest::Send(Hw(), g);
			Hw().Flush(end);
		}

		// A target of the cache's own making, with the valid area given, as tall as that area needs
		// (at least two page rows) so that it covers no other buffer of the test.
		static GSTextureCache::Target* MakeTarget(
			int type, u32 tbp, u32 tbw, const GSVector4i& valid, float scale = 1.0f, u32 psm = PSMCT32)
		{
			GIFRegTEX0 tex = {};
			tex.TBP0 = tbp;
			tex.TBW = tbw;
			tex.PSM = psm;
			const GSVector2i size(static_cast<int>(tbw) * 64, std::max(64, (valid.w + 31) & ~31));
			GSTextureCache::Target* t = g_texture_cache->CreateTarget(
				tex, size, size, scale, type, true, 0, false, false, false, GSVector4i(0, 0, size.x, size.y), nullptr);
			if (t)
			{
				t->m_valid_rect = GSVector4i::zero();
				if (!valid.rempty())
					t->UpdateValidity(valid, false);
			}
			return t;
		}
		// A 64 x 64 source decoded from GS memory at tbp.
		static GSTextureCache::Source* MakeSource(u32 tbp, u32 tbw)
		{
			GIFRegTEX0 tex = {};
			tex.TBP0 = tbp;
			tex.TBW = tbw;
			tex.PSM = PSMCT32;
			tex.TW = 6;
			tex.TH = 6;
			return g_texture_cache->CreateSource(tex, GIFRegTEXA{}, GIFRegCLAMP{}, nullptr, 0, 0, nullptr, nullptr, nullptr, {});
		}
		static bool Listed(const GSTextureCache::Source* s)
		{
			const auto& all = Cache().m_sources.m_all;
			return std::find(all.begin(), all.end(), s) != all.end();
		}
		static bool Listed(const GSTextureCache::Target* t)
		{
			for (int type : {0, 1})
			{
				const std::vector<GSTextureCache::Target*> list = Cache().Targets(type);
				if (std::find(list.begin(), list.end(), t) != list.end())
					return true;
			}
			return false;
		}

		ProfileDevice* dev = nullptr;
		std::unique_ptr<BookkeepingHW> renderer;
		WexloConfig::GSOptions saved_config;
		u64 start_target_bytes = 0;
		u64 start_source_bytes = 0;
	};

	TEST_F(DrawBookkeepingTest, ColourValidityGrowsOnlyWhereTheDrawTellsTheBuffersSize)
	{
		ASSERT_EQ(Hw().GetPCRTC().GetResolution().y, 224);
		using Edit = std::function<void(BookkeepingHW&)>;
		const Edit none = [](BookkeepingHW&) {};
		// What the alpha-test handling leaves when every pixel fails the test.
		const auto fails = [](u32 afail)
		{
			return Edit(
				[afail](BookkeepingHW& hw)
				{
					hw.m_draw_ctx.TEST.ATE = 1;
					hw.m_draw_ctx.TEST.ATST = 0;
					hw.m_draw_ctx.TEST.AFAIL = afail;
				});
		};
		const Edit channel_shuffle = [](BookkeepingHW& hw) { hw.m_channel_shuffle = true; };
		const Edit texture_shuffle = [](BookkeepingHW& hw) { hw.m_texture_shuffle.type = 1; };
		const GSVector4i old(0, 0, 64, 64);
		const struct Row
		{
			const char* name;
			u64 frame, test;
			Edit edit;
			GSVector4i start, draw, valid;
			bool frame_memory; // the frame's GS memory is invalidated
		} rows[] = {
			{"a plain draw", Frame(0, 10), 0, none, old, GSVector4i(0, 0, 128, 96), GSVector4i(0, 0, 128, 96), true},
			{"every frame bit masked (kept drawing by DATE)", Frame(0, 10, 0xFFFFFFFFu), TEST_DATE, none, GSVector4i::zero(),
				GSVector4i(0, 0, 128, 96), GSVector4i::zero(), false},
			{"alpha test failing, AFAIL KEEP", Frame(0, 10), 0, fails(AFAIL_KEEP), old, GSVector4i(0, 0, 128, 96), old, true},
			{"alpha test failing, AFAIL KEEP, nothing valid yet", Frame(0, 10), 0, fails(AFAIL_KEEP), GSVector4i::zero(),
				GSVector4i(0, 0, 128, 96), GSVector4i(0, 0, 128, 96), true},
			{"alpha test failing, AFAIL FB_ONLY", Frame(0, 10), 0, fails(AFAIL_FB_ONLY), old, GSVector4i(0, 0, 128, 96),
				GSVector4i(0, 0, 128, 96), true},
			{"channel shuffle ending at twice the display height", Frame(0, 10), 0, channel_shuffle, old,
				GSVector4i(0, 0, 128, 448), GSVector4i(0, 0, 128, 448), true},
			{"channel shuffle reaching below it", Frame(0, 10), 0, channel_shuffle, old, GSVector4i(0, 0, 128, 449), old, true},
			{"texture shuffle", Frame(0, 10), 0, texture_shuffle, old, GSVector4i(0, 0, 128, 96), old, true},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			Hw().draws.clear();
			GSTextureCache::Source* frame_src = MakeSource(0, 10);
			ASSERT_NE(frame_src, nullptr);
			GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget, 0, 10, row.start);
			ASSERT_NE(rt, nullptr);
			// A depth target over the frame's memory, which a frame write replaces.
			GSTextureCache::Target* under = MakeTarget(GSTextureCache::DepthTarget, 0, 10, GSVector4i(0, 0, 640, 64));
			ASSERT_NE(under, nullptr);
			Hw().stages = [&](BookkeepingHW& hw, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t)
			{
				row.edit(hw);
				t.rt = rt;
			};
			Gif g = Base(row.frame, Zbuf(300, true), row.test);
			Sprite(g, row.draw);
			Run(g);

			ASSERT_EQ(Hw().draws.size(), 1u);
			ASSERT_TRUE(Listed(rt));
			EXPECT_TRUE(rt->m_valid_rect.eq(row.valid))
				<< rt->m_valid_rect.x << "," << rt->m_valid_rect.y << "," << rt->m_valid_rect.z << "," << rt->m_valid_rect.w;
			EXPECT_EQ(rt->m_last_draw_number, Hw().draws[0]);
			EXPECT_EQ(Listed(frame_src), !row.frame_memory);
			EXPECT_EQ(Listed(under), !row.frame_memory);
			if (Hw().m_channel_shuffle)
			{
				EXPECT_EQ(Hw().m_channel_shuffle_fbp, static_cast<u32>(rt->m_TEX0.TBP0));
			}
			Hw().m_channel_shuffle = false;
			Hw().m_texture_shuffle = {};
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_F(DrawBookkeepingTest, AChannelShuffleRecordsItsTargetsBase)
	{
		// The frame is a page into a target that starts at page 4: the record is the target's base.
		GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget, 4 * 32, 10, GSVector4i(0, 0, 64, 64));
		ASSERT_NE(rt, nullptr);
		Hw().stages = [&](BookkeepingHW& hw, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t)
		{
			hw.m_channel_shuffle = true;
			t.rt = rt;
		};
		Gif g = Base(Frame(5, 10), Zbuf(300, true), 0);
		Sprite(g, GSVector4i(0, 0, 64, 32));
		Run(g);
		ASSERT_EQ(Hw().draws.size(), 1u);
		EXPECT_EQ(Hw().m_channel_shuffle_fbp, 4u * 32);
		Hw().m_channel_shuffle = false;
	}

	TEST_F(DrawBookkeepingTest, DepthOnlyAndColourOnlyDrawsInvalidateOnlyTheirOwnMemory)
	{
		constexpr u32 FBP = 0, ZBP = 100;
		const struct Row
		{
			const char* name;
			u64 frame, zbuf, test;
			bool colour, depth;
		} rows[] = {
			{"depth only", Frame(FBP, 10, 0xFFFFFFFFu), Zbuf(ZBP, false), TEST_Z_ALWAYS, false, true},
			{"colour only", Frame(FBP, 10), Zbuf(ZBP, true), TEST_Z_ALWAYS, true, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			Hw().draws.clear();
			// Sources over both buffers' memory, a colour target over the depth buffer's and a depth
			// target over the frame's, besides the draw's own targets.
			GSTextureCache::Source* frame_src = MakeSource(FBP * 32, 10);
			GSTextureCache::Source* depth_src = MakeSource(ZBP * 32, 10);
			ASSERT_TRUE(frame_src && depth_src);
			GSTextureCache::Target* colour_over_z =
				MakeTarget(GSTextureCache::ColorTarget, ZBP * 32, 10, GSVector4i(0, 0, 640, 64));
			GSTextureCache::Target* depth_over_frame =
				MakeTarget(GSTextureCache::DepthTarget, FBP * 32, 10, GSVector4i(0, 0, 640, 64));
			GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget, FBP * 32, 10, GSVector4i(0, 0, 64, 64));
			GSTextureCache::Target* ds = MakeTarget(GSTextureCache::DepthTarget, ZBP * 32, 10, GSVector4i(0, 0, 64, 64));
			ASSERT_TRUE(colour_over_z && depth_over_frame && rt && ds);
			ASSERT_TRUE(Listed(frame_src) && Listed(depth_src) && Listed(colour_over_z) && Listed(depth_over_frame));
			const u64 rt_number = rt->m_last_draw_number, ds_number = ds->m_last_draw_number;
			Hw().stages = [&](BookkeepingHW&, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
			{
				EXPECT_EQ(d.no_rt, !row.colour);
				EXPECT_EQ(d.no_ds, !row.depth);
				t.rt = d.no_rt ? nullptr : rt;
				t.ds = d.no_ds ? nullptr : ds;
			};
			Gif g = Base(row.frame, row.zbuf, row.test);
			Sprite(g, GSVector4i(0, 0, 64, 32), 0x1234);
			Run(g);

			ASSERT_EQ(Hw().draws.size(), 1u);
			EXPECT_EQ(Listed(frame_src), !row.colour);
			EXPECT_EQ(Listed(depth_over_frame), !row.colour);
			EXPECT_EQ(Listed(depth_src), !row.depth);
			EXPECT_EQ(Listed(colour_over_z), !row.depth);
			// The draw's own targets stay and carry its number.
			ASSERT_TRUE(Listed(rt) && Listed(ds));
			EXPECT_EQ((row.colour ? rt : ds)->m_last_draw_number, Hw().draws[0]);
			EXPECT_EQ((row.colour ? ds : rt)->m_last_draw_number, row.colour ? ds_number : rt_number);
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	// The frame one page row into its target (frame offset (0, 32)), the depth buffer one page into
	// its own (depth offset (64, 0)): depth goes through the temporary texture, laid out as rt is,
	// at scale 2.
	class BookkeepingTemporaryDepthTest : public DrawBookkeepingTest
	{
	protected:
		static constexpr u32 RT_BASE = 0, FBP = 10, DS_BASE = 128 * 32, ZBP = 129;

		void Open()
		{
			rt = MakeTarget(GSTextureCache::ColorTarget, RT_BASE, 10, GSVector4i(0, 0, 640, 128), 2.0f);
			ds = MakeTarget(GSTextureCache::DepthTarget, DS_BASE, 10, GSVector4i(64, 0, 96, 16), 2.0f);
			ASSERT_TRUE(rt && ds);
			temp = g_gs_device->CreateDepthStencil(1280, 1024, false, true);
			ASSERT_NE(temp, nullptr);
			g_texture_cache->SetTemporaryZ(temp);
			g_texture_cache->SetTemporaryZInfo(DS_BASE, (ZBP * 32) - DS_BASE, (FBP * 32) - RT_BASE);
			Hw().stages = [this](BookkeepingHW& hw, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t)
			{
				t.rt = rt;
				t.ds = ds;
				t.temp_z = true;
				hw.m_temp_z_active = true;
			};
			dev->ClearCalls();
		}
		// The copies from the temporary texture.
		std::vector<std::string> CopiesBack() const
		{
			std::vector<std::string> out;
			const std::string from = "DoStretchRect " + std::to_string(GSDeviceCPU::IdOf(temp)) + " ";
			for (const std::string& c : dev->CallsNamed("DoStretchRect"))
				if (c.rfind(from, 0) == 0)
					out.push_back(c);
			return out;
		}
		static std::string Rect(const GSVector4i& r)
		{
			return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.z) + "," + std::to_string(r.w);
		}

		GSTextureCache::Target* rt = nullptr;
		GSTextureCache::Target* ds = nullptr;
		GSTexture* temp = nullptr;
	};

	TEST_F(BookkeepingTemporaryDepthTest, DepthStaysInTheTemporaryTextureUntilTheNextDrawUsesAnotherDepthBuffer)
	{
		Open();
		// Two batches in rt's coordinates (below the frame offset), depth written. The first ends at
		// a scissor change, the same buffers staying; the second at a change of depth buffer. A batch
		// is drawn once the next one starts after such a change.
		Gif g = Base(Frame(FBP, 10), Zbuf(ZBP, false), TEST_Z_ALWAYS);
		Sprite(g, GSVector4i(0, 32, 64, 64), 0x100);
		g.ad(GIF_A_D_REG_SCISSOR_1, (2046ull << 16) | (2046ull << 48));
		Sprite(g, GSVector4i(64, 32, 160, 48), 0x100);
		gstest::Send(Hw(), g);

		ASSERT_EQ(Hw().draws.size(), 1u);
		EXPECT_TRUE(CopiesBack().empty());
		EXPECT_TRUE(Hw().m_temp_z_copied);
		// ds's valid area took the depth the draw wrote, in ds's own coordinates.
		EXPECT_TRUE(ds->m_valid_rect.eq(GSVector4i(64, 0, 128, 32))) << Rect(ds->m_valid_rect);
		EXPECT_TRUE(Listed(ds));
		EXPECT_EQ(g_texture_cache->GetTemporaryZ(), temp);

		Gif h;
		h.ad(GIF_A_D_REG_ZBUF_1, Zbuf(200, false));
		Sprite(h, GSVector4i(0, 0, 16, 16));
		gstest::Send(Hw(), h);

		ASSERT_EQ(Hw().draws.size(), 2u);
		EXPECT_FALSE(Hw().m_temp_z_copied);
		EXPECT_TRUE(ds->m_valid_rect.eq(GSVector4i(64, 0, 224, 32))) << Rect(ds->m_valid_rect);
		// One copy over ds's whole valid area, at scale 2: read at the frame's place in the
		// temporary texture (normalised by its 1280 x 1024), written at the depth's place in ds.
		const std::vector<std::string> copies = CopiesBack();
		ASSERT_EQ(copies.size(), 1u);
		const std::string want = "DoStretchRect " + std::to_string(GSDeviceCPU::IdOf(temp)) + " 0,0.0625,0.25078124,0.12597656 " +
			std::to_string(GSDeviceCPU::IdOf(ds->m_texture)) + " 128,0,449,65 ";
		EXPECT_EQ(copies[0].rfind(want, 0), 0u) << copies[0];
		EXPECT_EQ(g_texture_cache->GetTemporaryZ(), temp);
		Hw().stages = nullptr;
		Hw().Flush(GSState::FLUSH_RESET);
	}

	TEST_F(BookkeepingTemporaryDepthTest, ALoneDrawEndingAnArrangementCopiesBackOnlyWhatItWrote)
	{
		Open();
		Gif g = Base(Frame(FBP, 10), Zbuf(ZBP, false), TEST_Z_ALWAYS);
		Sprite(g, GSVector4i(0, 32, 64, 64), 0x100);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(40, 10));
		Sprite(g, GSVector4i(0, 0, 16, 16));
		gstest::Send(Hw(), g);
		ASSERT_EQ(Hw().draws.size(), 1u);
		EXPECT_FALSE(Hw().m_temp_z_copied);
		// The draw's rectangle, from the frame's place in the temporary texture to the depth's in ds.
		const std::vector<std::string> copies = CopiesBack();
		ASSERT_EQ(copies.size(), 1u);
		const std::string want = "DoStretchRect " + std::to_string(GSDeviceCPU::IdOf(temp)) + " 0,0.0625,0.10078125,0.12597656 " +
			std::to_string(GSDeviceCPU::IdOf(ds->m_texture)) + " 128,0,257,65 ";
		EXPECT_EQ(copies[0].rfind(want, 0), 0u) << copies[0];
		Hw().stages = nullptr;
		Hw().Flush(GSState::FLUSH_RESET);
	}

	TEST_F(DrawBookkeepingTest, AFrameWriteOverTheTemporaryDepthsBaseDropsIt)
	{
		const struct Row
		{
			const char* name;
			GSVector4i draw;
			bool dropped;
		} rows[] = {
			// The record's base is block 32, the second page of the frame's first row.
			{"over the base block", GSVector4i(0, 0, 128, 32), true},
			{"short of it", GSVector4i(0, 0, 64, 32), false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget, 0, 10, GSVector4i(0, 0, 640, 64));
			ASSERT_NE(rt, nullptr);
			GSTexture* temp = g_gs_device->CreateDepthStencil(640, 512, false, true);
			ASSERT_NE(temp, nullptr);
			g_texture_cache->SetTemporaryZ(temp);
			g_texture_cache->SetTemporaryZInfo(32, 0, 0);
			Hw().m_temp_z_copied = true;
			Hw().stages = [&](BookkeepingHW&, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t) { t.rt = rt; };
			Gif g = Base(Frame(0, 10), Zbuf(300, true), 0);
			Sprite(g, row.draw);
			Run(g);
			EXPECT_EQ(g_texture_cache->GetTemporaryZ() == nullptr, row.dropped);
			// Nothing of a dropped texture is left to copy back.
			EXPECT_EQ(Hw().m_temp_z_copied, !row.dropped);
			g_texture_cache->RemoveAll(true, true, true);
			Hw().m_temp_z_copied = false;
		}
	}

	TEST_F(DrawBookkeepingTest, ADrawIntoTheDepthBufferATemporaryTextureStandsForMarksWhatMovedOn)
	{
		constexpr u32 ZBP = 100;
		GSTextureCache::Target* ds = MakeTarget(GSTextureCache::DepthTarget, ZBP * 32, 10, GSVector4i(0, 0, 64, 32));
		ASSERT_NE(ds, nullptr);
		GSTexture* temp = g_gs_device->CreateDepthStencil(640, 512, false, true);
		ASSERT_NE(temp, nullptr);
		g_texture_cache->SetTemporaryZ(temp);
		g_texture_cache->SetTemporaryZInfo(ZBP * 32, 0, 320);
		Hw().stages = [&](BookkeepingHW&, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
		{
			ASSERT_TRUE(d.no_rt);
			t.ds = ds;
		};
		// Depth only, twice: the record's rectangle is the first draw's, then the union of both.
		Gif g = Base(Frame(0, 10, 0xFFFFFFFFu), Zbuf(ZBP, false), TEST_Z_ALWAYS);
		Sprite(g, GSVector4i(16, 8, 96, 40), 0x10);
		g.ad(GIF_A_D_REG_SCISSOR_1, (2046ull << 16) | (2046ull << 48));
		Sprite(g, GSVector4i(8, 16, 48, 64), 0x10);
		Run(g);
		ASSERT_EQ(Hw().draws.size(), 2u);
		EXPECT_TRUE(g_texture_cache->GetTemporaryZInfo().rect_since.eq(GSVector4i(8, 8, 96, 64)));
		EXPECT_TRUE(ds->m_valid_rect.eq(GSVector4i(0, 0, 96, 64)));
		EXPECT_EQ(g_texture_cache->GetTemporaryZ(), temp);
	}
} // namespace

namespace
{
	TEST_F(DrawBookkeepingTest, TheTargetsAreDumpedAfterTheDrawOnlyWhenTheDrawIsDumped)
	{
		char pattern[] = "/tmp/gs-hw-after-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		const std::filesystem::path dir = pattern;
		GSConfig.HWDumpDirectory = dir.string();
		GSConfig.SWDumpDirectory = dir.string();
		GSConfig.DumpGSData = true;
		GSConfig.SaveRT = true;
		GSConfig.SaveDepth = true;
		g_perfmon.SetFrame(3);
		const struct Row
		{
			const char* name;
			bool in_range; // the draw is within the dump range
			bool held;     // a collapsed channel-shuffle record is held
			bool rt1, rz1;
		} rows[] = {
			{"dumped", true, false, true, true},
			{"dumped while a channel-shuffle record is held", true, true, false, true},
			{"outside the dump range", false, false, false, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			std::filesystem::remove_all(dir);
			std::filesystem::create_directory(dir);
			Hw().draws.clear();
			GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget, 0, 10, GSVector4i(0, 0, 64, 64));
			GSTextureCache::Target* ds = MakeTarget(GSTextureCache::DepthTarget, 100 * 32, 10, GSVector4i(0, 0, 64, 64));
			ASSERT_TRUE(rt && ds);
			GSConfig.SaveDrawStart = row.in_range ? 0 : static_cast<s32>(GSState::s_n) + 100;
			Hw().stages = [&](BookkeepingHW& hw, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t)
			{
				t.rt = rt;
				t.ds = ds;
				hw.m_channel_shuffle_target = row.held ? rt : nullptr;
			};
			Gif g = Base(Frame(0, 10), Zbuf(100, false), TEST_Z_ALWAYS);
			Sprite(g, GSVector4i(0, 0, 64, 32), 0x10);
			Run(g);
			Hw().m_channel_shuffle_target = nullptr;
			ASSERT_EQ(Hw().draws.size(), 1u);

			char n[32];
			std::snprintf(n, sizeof(n), "%05llu_f00003", static_cast<unsigned long long>(Hw().draws[0]));
			const std::string rt1 = std::string(n) + "_rt1_00000_(00000)_" + GSUtil::GetPSMName(0) + ".png";
			const std::string rz1 = std::string(n) + "_rz1_00c80_" + GSUtil::GetPSMName(0x30) + ".png";
			std::vector<std::string> files;
			for (const auto& e : std::filesystem::directory_iterator(dir))
				files.push_back(e.path().filename().string());
			std::sort(files.begin(), files.end());
			std::vector<std::string> want;
			if (row.rt1)
				want.push_back(rt1);
			if (row.rz1)
				want.push_back(rz1);
			std::sort(want.begin(), want.end());
			EXPECT_EQ(files, want);
			g_texture_cache->RemoveAll(true, true, true);
		}
		std::filesystem::remove_all(dir);
	}
} // namespace

namespace
{
	TEST_F(DrawBookkeepingTest, AGPUPaletteTakenFromTheTargetGoesStaleWhenTheTargetIsDrawn)
	{
		for (const bool from_rt : {true, false})
		{
			SCOPED_TRACE(from_rt ? "palette taken from rt" : "palette taken from another target");
			Hw().draws.clear();
			GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget, 0, 10, GSVector4i(0, 0, 64, 64));
			GSTextureCache::Target* other = MakeTarget(GSTextureCache::ColorTarget, 200 * 32, 10, GSVector4i(0, 0, 64, 64));
			ASSERT_TRUE(rt && other);
			GSClut& clut = Hw().GetLocalMemory().m_clutCache;
			GSTexture* const saved_current = clut.m_gpuClutCurrent;
			GSTexture* const saved_source = clut.m_gpuSource;
			clut.m_gpuClutCurrent = saved_current ? saved_current : rt->m_texture;
			clut.m_gpuSource = from_rt ? rt->m_texture : other->m_texture;
			clut.m_gpuDrawNumber = 0;
			clut.m_gpuUpdate = 0;
			Hw().stages = [&](BookkeepingHW&, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t) { t.rt = rt; };
			Gif g = Base(Frame(0, 10), Zbuf(300, true), 0);
			Sprite(g, GSVector4i(0, 0, 64, 32));
			Run(g);
			ASSERT_EQ(Hw().draws.size(), 1u);
			EXPECT_EQ(clut.m_gpuDrawNumber, from_rt ? Hw().draws[0] : 0u);
			EXPECT_EQ(clut.m_gpuUpdate, from_rt ? 1 : 0);
			clut.m_gpuClutCurrent = saved_current;
			clut.m_gpuSource = saved_source;
			g_texture_cache->RemoveAll(true, true, true);
		}
	}
} // namespace

namespace
{
	TEST_F(DrawBookkeepingTest, TargetsCopiedIntoTheGrownTargetsAreRemoved)
	{
		// rt and ds grew over the targets below them, whose pictures they took in.
		GSTextureCache::Target* rt = MakeTarget(GSTextureCache::ColorTarget, 0, 10, GSVector4i(0, 0, 640, 64));
		GSTextureCache::Target* ds = MakeTarget(GSTextureCache::DepthTarget, 100 * 32, 10, GSVector4i(0, 0, 640, 64));
		GSTextureCache::Target* rt_overlap = MakeTarget(GSTextureCache::ColorTarget, 20 * 32, 10, GSVector4i(0, 0, 640, 32));
		GSTextureCache::Target* ds_overlap = MakeTarget(GSTextureCache::DepthTarget, 120 * 32, 10, GSVector4i(0, 0, 640, 32));
		ASSERT_TRUE(rt && ds && rt_overlap && ds_overlap);
		Hw().stages = [&](BookkeepingHW&, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t)
		{
			t.rt = rt;
			t.ds = ds;
			t.rt_overlap = rt_overlap;
			t.ds_overlap = ds_overlap;
		};
		Gif g = Base(Frame(0, 10), Zbuf(100, false), TEST_Z_ALWAYS);
		Sprite(g, GSVector4i(0, 0, 64, 32), 0x10);
		Run(g);
		ASSERT_EQ(Hw().draws.size(), 1u);
		EXPECT_FALSE(Listed(rt_overlap));
		EXPECT_FALSE(Listed(ds_overlap));
		EXPECT_TRUE(Listed(rt) && Listed(ds));
		EXPECT_EQ(rt->m_last_draw_number, Hw().draws[0]);
		EXPECT_EQ(ds->m_last_draw_number, Hw().draws[0]);
	}
} // namespace

namespace
{
	// The same rules through the whole draw, with the targets its own stages find and create.
	TEST_F(DrawBookkeepingTest, ThroughTheWholeDrawEachWriteInvalidatesOnlyItsOwnMemoryAndStampsItsTarget)
	{
		constexpr u32 FBP = 0, ZBP = 100;
		const struct Row
		{
			const char* name;
			u64 frame, zbuf, test;
			bool colour, depth;
		} rows[] = {
			{"colour only", Frame(FBP, 10), Zbuf(ZBP, true), 0, true, false},
			{"depth only", Frame(FBP, 10, 0xFFFFFFFFu), Zbuf(ZBP, false), TEST_Z_ALWAYS, false, true},
			{"colour and depth", Frame(FBP, 10), Zbuf(ZBP, false), TEST_Z_ALWAYS, true, true},
		};
		Hw().whole = true;
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			Hw().submitted.clear();
			GSTextureCache::Source* frame_src = MakeSource(FBP * 32, 10);
			GSTextureCache::Source* depth_src = MakeSource(ZBP * 32, 10);
			ASSERT_TRUE(frame_src && depth_src);
			Gif g = Base(row.frame, row.zbuf, row.test);
			Sprite(g, GSVector4i(0, 0, 64, 32), 0x1234);
			Run(g);

			ASSERT_EQ(Hw().submitted.size(), 1u);
			const BookkeepingHW::Submitted& s = Hw().submitted[0];
			EXPECT_EQ(s.rt != nullptr, row.colour);
			EXPECT_EQ(s.ds != nullptr, row.depth);
			for (GSTextureCache::Target* t : {s.rt, s.ds})
			{
				if (!t)
					continue;
				ASSERT_TRUE(Listed(t));
				EXPECT_EQ(t->m_last_draw_number, s.n);
				EXPECT_TRUE(t->m_valid_rect.rintersect(GSVector4i(0, 0, 64, 32)).eq(GSVector4i(0, 0, 64, 32)));
			}
			EXPECT_EQ(Listed(frame_src), !row.colour);
			EXPECT_EQ(Listed(depth_src), !row.depth);
			EXPECT_EQ(g_texture_cache->GetTemporarySource(), nullptr);
			g_texture_cache->RemoveAll(true, true, true);
		}
	}
} // namespace

namespace
{
	TEST_F(BookkeepingTemporaryDepthTest, ThroughTheWholeDrawDepthGoesBackOverDsValidAreaWhenTheDepthBufferChanges)
	{
		// The frame two pages into a one-page-wide rt, the depth buffer at ds's base: the draw's own
		// stages put depth through the temporary texture.
		GSConfig.UserHacks_TextureInsideRt = 1;
		rt = MakeTarget(GSTextureCache::ColorTarget, 0, 1, GSVector4i(0, 0, 64, 128));
		ds = MakeTarget(GSTextureCache::DepthTarget, 0x1000, 1, GSVector4i(0, 0, 64, 64), 1.0f, 0x30);
		ASSERT_TRUE(rt && ds);
		Hw().whole = true;
		Gif g = Base(Frame(2, 1), Zbuf(0x1000 / 32, false), TEST_Z_ALWAYS);
		Sprite(g, GSVector4i(0, 0, 64, 16), 0x100);
		g.ad(GIF_A_D_REG_SCISSOR_1, (2046ull << 16) | (2046ull << 48));
		Sprite(g, GSVector4i(0, 16, 32, 32), 0x100);
		gstest::Send(Hw(), g);

		ASSERT_EQ(Hw().submitted.size(), 1u);
		EXPECT_EQ(Hw().submitted[0].rt, rt);
		EXPECT_EQ(Hw().submitted[0].ds, ds);
		temp = g_texture_cache->GetTemporaryZ();
		ASSERT_NE(temp, nullptr);
		EXPECT_TRUE(CopiesBack().empty());
		EXPECT_TRUE(Hw().m_temp_z_copied);

		Gif h;
		h.ad(GIF_A_D_REG_ZBUF_1, Zbuf(0x90, false));
		Sprite(h, GSVector4i(0, 0, 16, 16));
		gstest::Send(Hw(), h);

		ASSERT_EQ(Hw().submitted.size(), 2u);
		EXPECT_FALSE(Hw().m_temp_z_copied);
		// ds's valid 64 x 64, read two page rows down in the 64 x 128 temporary texture.
		const std::vector<std::string> copies = CopiesBack();
		ASSERT_EQ(copies.size(), 1u);
		const std::string want = "DoStretchRect " + std::to_string(GSDeviceCPU::IdOf(temp)) + " 0,0.5,1.015625,1.0078125 " +
			std::to_string(GSDeviceCPU::IdOf(ds->m_texture)) + " 0,0,65,65 ";
		EXPECT_EQ(copies[0].rfind(want, 0), 0u) << copies[0];
		Hw().whole = false;
		Hw().Flush(GSState::FLUSH_RESET);
	}
} // namespace
