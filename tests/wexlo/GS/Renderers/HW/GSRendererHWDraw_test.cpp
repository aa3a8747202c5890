// The first stage of the hardware draw, on batches that GIF packets build through the state machine:
// which batches end there (and how), what it decides for the stages after it, and what it writes into
// GS memory. The stages after it are observed where the draw enters them.
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using gstest::Gif;

	u64 Frame(u32 fbp, u32 fbw, u32 psm = 0, u32 fbmsk = 0)
	{
		return fbp | (static_cast<u64>(fbw) << 16) | (static_cast<u64>(psm) << 24) | (static_cast<u64>(fbmsk) << 32);
	}
	u64 Zbuf(u32 zbp, u32 psm, bool zmsk)
	{
		return zbp | (static_cast<u64>(psm) << 24) | (static_cast<u64>(zmsk) << 32);
	}
	u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th)
	{
		return tbp | (static_cast<u64>(tbw) << 14) | (static_cast<u64>(psm) << 20) | (static_cast<u64>(tw) << 26) |
			(static_cast<u64>(th) << 30);
	}
	// TEST with the alpha test (ATE, ATST, AREF, AFAIL) and DATE; depth test off.
	u64 AlphaTest(u32 atst, u32 aref, u32 afail = 0)
	{
		return 1ull | (static_cast<u64>(atst) << 1) | (static_cast<u64>(aref) << 4) | (static_cast<u64>(afail) << 12);
	}
	constexpr u64 TEST_DATE = 1ull << 14;
	constexpr u64 PRIM_POINT = 0, PRIM_TRIANGLE = 3, PRIM_SPRITE = 6, IIP = 1 << 3, TME = 1 << 4, AA1 = 1 << 7, FST = 1 << 8;
	constexpr u32 PSMCT32 = 0x00, PSMCT24 = 0x01, PSMCT16 = 0x02, PSMT8 = 0x13;
	constexpr u32 ATST_GEQUAL = 5;

	// A vertex at a position in 1/16 pixel.
	void Xyz2Sub(Gif& g, u32 x16, u32 y16)
	{
		g.ad(GIF_A_D_REG_XYZ2, x16 | (static_cast<u64>(y16) << 16));
	}

	// How the draw of a batch ended.
	enum class Exit
	{
		Plain,   // nothing touched, the working registers left as the draw edited them
		Cleanup, // the context's registers put back, no further stage
		Stage2,  // handed to the stage of sources and targets
	};

	// A hardware renderer whose stage after admission is observed: what reaches it, with the
	// decisions and registers it is handed.
	class AdmissionHW final : public GSRendererHW
	{
	public:
		struct Reached
		{
			DrawDecisions d;
			DrawContextCopy regs;
			GSVector4i rect;
			bool uses_texture;
		};
		struct Ended
		{
			Exit exit;
			GS_PRIM_CLASS primclass;
		};
		std::vector<Reached> reached;
		std::vector<Ended> ended;

		// A scissor the SCISSOR register cannot give: a clean-up recomputes it from the register.
		static constexpr int PROBE = 2048;

		void Draw() override
		{
			const size_t before = reached.size();
			const GS_PRIM_CLASS cls = m_vertex_trace.m_primclass;
			m_active_context->pixel_scissor = GSVector4i(0, 0, PROBE, PROBE);
			GSRendererHW::Draw();
			Exit e = Exit::Plain;
			if (reached.size() != before)
				e = Exit::Stage2;
			else if (!m_active_context->pixel_scissor.eq(GSVector4i(0, 0, PROBE, PROBE)))
				e = Exit::Cleanup;
			ended.push_back({e, cls});
		}
		void DrawSourcesAndTargets(DrawDecisions& d) override
		{
			reached.push_back({d, m_draw_ctx, m_draw_rect, m_uses_texture});
			// The stages after admission have tests of their own: the draw ends here, as a refused
			// lookup ends it, so that what these tests see of the device and the cache is admission's.
			CleanupDraw(true);
		}

		using GSRendererHW::m_channel_shuffle_end_block;
		using GSRendererHW::m_channel_shuffle_fbmsk;
		using GSRendererHW::m_channel_shuffle_fbp;
		using GSRendererHW::m_channel_shuffle_skipped;
		using GSRendererHW::m_channel_shuffle_target;
		using GSRendererHW::m_channel_shuffle_tbp;
		using GSRendererHW::m_channel_shuffle_width;
		using GSRendererHW::m_conf;
		using GSState::m_channel_shuffle;
	};

	struct Profile
	{
		const char* name;
		GSDeviceFeatures (*features)();
	};

	class DrawAdmissionTest : public testing::TestWithParam<Profile>
	{
	protected:
		void SetUp() override
		{
			saved_config = GSConfig;
			GSConfig = WexloConfig::GSOptions();
			auto device = std::make_unique<ProfileDevice>();
			device->SetFeatures(GetParam().features());
			dev = device.get();
			g_gs_device = std::move(device);
			renderer = std::make_unique<AdmissionHW>();
			start_target_bytes = g_texture_cache->GetTargetMemoryUsage();
			start_source_bytes = g_texture_cache->GetSourceMemoryUsage();
		}
		void TearDown() override
		{
			g_texture_cache->RemoveAll(true, true, true);
			EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), start_target_bytes);
			EXPECT_EQ(g_texture_cache->GetSourceMemoryUsage(), start_source_bytes);
			EXPECT_EQ(g_texture_cache->GetTemporarySource(), nullptr);
			renderer.reset();
			g_gs_device.reset();
			GSConfig = saved_config;
		}

		AdmissionHW& Hw() { return *renderer; }
		bool HwAA1() const { return GetParam().features().hw_aa1 != 0; }

		// Context 1 over the whole GS space with a scissor one pixel short of the probe, no XY
		// offset, depth writes masked and the depth test off.
		static Gif Base(u64 frame)
		{
			Gif g;
			g.ad(GIF_A_D_REG_PRMODECONT, 1);
			g.ad(GIF_A_D_REG_SCISSOR_1, (2046ull << 16) | (2046ull << 48));
			g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
			g.ad(GIF_A_D_REG_FRAME_1, frame);
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0, true));
			g.ad(GIF_A_D_REG_TEST_1, 0);
			return g;
		}
		// Sends the packets and flushes the batch they leave open.
		void Run(const Gif& g)
		{
			gstest::Send(Hw(), g);
			Hw().Flush(GSState::FLUSH_RESET);
		}
		std::vector<Exit> Exits() const
		{
			std::vector<Exit> out;
			for (const AdmissionHW::Ended& e : renderer->ended)
				out.push_back(e.exit);
			return out;
		}

		ProfileDevice* dev = nullptr;
		std::unique_ptr<AdmissionHW> renderer;
		WexloConfig::GSOptions saved_config;
		u64 start_target_bytes = 0;
		u64 start_source_bytes = 0;
	};

	TEST_P(DrawAdmissionTest, BlackPointsAtTheOriginDrawNothingAheadOfAnotherPrimitive)
	{
		{
			SCOPED_TRACE("followed by a sprite");
			Gif g = Base(Frame(0, 10));
			g.prim(PRIM_POINT);
			g.rgbaq(0);
			g.xyz2(0, 0);
			g.prim(PRIM_SPRITE);
			g.rgbaq(0x80402010);
			g.xyz2(0, 0).xyz2(64, 64);
			Run(g);
			ASSERT_EQ(Hw().ended.size(), 2u);
			EXPECT_EQ(Hw().ended[0].primclass, GS_POINT_CLASS);
			EXPECT_EQ(Exits(), (std::vector<Exit>{Exit::Plain, Exit::Stage2}));
			EXPECT_EQ(dev->Calls().size(), 0u);
			EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), start_target_bytes);
		}
		Hw().ended.clear();
		Hw().reached.clear();
		{
			SCOPED_TRACE("followed by more points");
			Gif g = Base(Frame(0, 10));
			g.prim(PRIM_POINT);
			g.rgbaq(0);
			g.xyz2(0, 0);
			Run(g);
			EXPECT_EQ(Exits(), (std::vector<Exit>{Exit::Stage2}));
			ASSERT_EQ(Hw().reached.size(), 1u);
			EXPECT_TRUE(Hw().reached[0].rect.eq(GSVector4i(0, 0, 1, 1)));
		}
	}

	TEST_P(DrawAdmissionTest, DestinationAlphaTestOnA24BitFrameIsDroppedBeforeAnyLookup)
	{
		for (u32 psm : {PSMCT24, PSMCT32})
		{
			SCOPED_TRACE(psm);
			Hw().ended.clear();
			dev->ClearCalls();
			Gif g = Base(Frame(0, 10, psm));
			g.ad(GIF_A_D_REG_TEST_1, TEST_DATE);
			g.prim(PRIM_SPRITE);
			g.rgbaq(0x80402010);
			g.xyz2(0, 0).xyz2(64, 64);
			Run(g);
			EXPECT_EQ(Exits(), (std::vector<Exit>{psm == PSMCT24 ? Exit::Plain : Exit::Stage2}));
			EXPECT_EQ(dev->Calls().size(), 0u);
		}
	}

	TEST_P(DrawAdmissionTest, CoverageAlphaFixedAtOneDecidesTheAlphaTest)
	{
		// An AA1 triangle without blending outputs alpha 128 where the device cannot emulate
		// coverage: GEQUAL 128 always passes and the test goes; GEQUAL 129 never passes, and with
		// AFAIL KEEP nothing at all is written, so the draw ends before any lookup.
		for (const u32 aref : {128u, 129u})
		{
			SCOPED_TRACE(aref);
			Hw().reached.clear();
			Hw().ended.clear();
			Gif g = Base(Frame(0, 10));
			g.ad(GIF_A_D_REG_TEST_1, AlphaTest(ATST_GEQUAL, aref));
			g.prim(PRIM_TRIANGLE | IIP | AA1);
			g.rgbaq(0x00808080).xyz2(0, 0);
			g.rgbaq(0xFF808080).xyz2(64, 0);
			g.rgbaq(0x80808080).xyz2(0, 64);
			Run(g);
			if (aref == 129)
			{
				EXPECT_EQ(Exits(), (std::vector<Exit>{Exit::Plain}));
				EXPECT_EQ(dev->Calls().size(), 0u);
				continue;
			}
			ASSERT_EQ(Hw().reached.size(), 1u);
			const GIFRegTEST& T = Hw().reached[0].regs.TEST;
			// A device that emulates coverage keeps the test for the shader, the alpha being per pixel.
			EXPECT_EQ(static_cast<bool>(T.ATE), HwAA1());
			if (HwAA1())
			{
				EXPECT_EQ(T.ATST, ATST_GEQUAL);
			}
			EXPECT_FALSE(Hw().reached[0].d.no_rt);
		}
	}

	TEST_P(DrawAdmissionTest, ADrawWritingNeitherColourNorDepthEndsWithoutCleanUp)
	{
		Gif g = Base(Frame(0, 10, PSMCT32, 0xFFFFFFFFu));
		g.prim(PRIM_SPRITE);
		g.rgbaq(0x80402010);
		g.xyz2(0, 0).xyz2(64, 64);
		Run(g);
		EXPECT_EQ(Exits(), (std::vector<Exit>{Exit::Plain}));
		EXPECT_EQ(dev->Calls().size(), 0u);
		// The working registers keep what the draw made of them.
		EXPECT_EQ(Hw().GetDrawContext().FRAME.FBMSK, 0xFFFFFFFFu);
		EXPECT_TRUE(Hw().GetDrawContext().ZBUF.ZMSK);
	}

	// The rectangle is what a read-back copies: it must hold every pixel drawn. Two vertices at y 3 and
	// 9: a sprite covers rows 3 to 8, points cover rows 3 and 9.
	TEST_P(DrawAdmissionTest, DrawRectangleHoldsEveryPixelThePrimitiveCovers)
	{
		struct Case
		{
			const char* name;
			u64 prim;
			u32 x0, x1; // 1/16 pixel
			int left, right, bottom;
		};
		for (const Case& c : {Case{"points at x 10.0 only", PRIM_POINT, 160, 160, 10, 11, 10},
				 Case{"points at x 10.5: the GS's pixel 11 and the GPU's 10", PRIM_POINT, 168, 168, 10, 12, 10},
				 Case{"points at x 10.375 land on 10", PRIM_POINT, 166, 166, 10, 11, 10},
				 Case{"right at 12.0625", PRIM_SPRITE, 0, 193, 0, 13, 9}, Case{"right at 12.625", PRIM_SPRITE, 0, 202, 0, 13, 9},
				 Case{"right at 12.0", PRIM_SPRITE, 0, 192, 0, 12, 9}, Case{"left at 0.0625", PRIM_SPRITE, 1, 192, 1, 12, 9}})
		{
			SCOPED_TRACE(c.name);
			Hw().reached.clear();
			Gif g = Base(Frame(0, 10));
			g.prim(c.prim);
			g.rgbaq(0x80402010);
			Xyz2Sub(g, c.x0, 3 * 16);
			Xyz2Sub(g, c.x1, 9 * 16);
			Run(g);
			ASSERT_EQ(Hw().reached.size(), 1u);
			const GSVector4i& r = Hw().reached[0].rect;
			EXPECT_EQ(r.x, c.left);
			EXPECT_EQ(r.z, c.right);
			EXPECT_EQ(r.y, 3);
			EXPECT_EQ(r.w, c.bottom);
		}
	}

	TEST_P(DrawAdmissionTest, AHalfWordPatternClearBecomesA16BitClearOfTheNextWidth)
	{
		struct Case
		{
			u32 colour;
			u32 psm, fbw;
			GSVector4i rect;
		};
		// Halves 0x1234 (bytes 0x34, 0x12 differ) against four equal bytes.
		for (const Case& c :
			{Case{0x12341234u, PSMCT16, 10, GSVector4i(0, 0, 640, 64)}, Case{0x12121212u, PSMCT32, 5, GSVector4i(0, 0, 320, 64)}})
		{
			SCOPED_TRACE(c.colour);
			Hw().reached.clear();
			std::memset(Hw().GetLocalMemory().vm8(), 0, GSLocalMemory::m_vmsize);
			// A 16-bit target at the frame's address and width: the clear may be taken as 16-bit.
			GIFRegTEX0 tex = {};
			tex.TBW = 5;
			tex.PSM = PSMCT16;
			GSTextureCache::Target* e = GSTextureCache::Target::Create(tex, 320, 64, 1.0f, GSTextureCache::ColorTarget, true);
			ASSERT_NE(e, nullptr);
			e->UpdateValidity(GSVector4i(0, 0, 320, 64));

			Gif g = Base(Frame(0, 5));
			g.prim(PRIM_SPRITE);
			g.rgbaq(c.colour);
			g.xyz2(0, 0).xyz2(320, 64);
			// The next draw uses the buffer as 16-bit, twice as wide.
			g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, PSMCT16));
			Run(g);

			ASSERT_EQ(Hw().reached.size(), 1u);
			const AdmissionHW::Reached& r = Hw().reached[0];
			EXPECT_EQ(r.regs.FRAME.PSM, c.psm);
			EXPECT_EQ(r.regs.FRAME.FBW, c.fbw);
			EXPECT_TRUE(r.rect.eq(c.rect));
			EXPECT_EQ(r.d.mem_clear, 1);
			EXPECT_TRUE(r.d.no_ds);
			EXPECT_FALSE(r.d.no_rt);
			EXPECT_FALSE(r.d.preserve_rt_color || r.d.preserve_rt_alpha || r.d.preserve_depth || r.d.tall_clear);

			// The clear is in GS memory too, in the format the draw ended with.
			const GSLocalMemory& mem = Hw().GetLocalMemory();
			if (c.psm == PSMCT16)
			{
				EXPECT_EQ(r.regs.TEXA.TA1, 0x80u);
				EXPECT_EQ(mem.ReadPixel16(0, 0, 0, 10), 0x1234u);
				EXPECT_EQ(mem.ReadPixel16(639, 63, 0, 10), 0x1234u);
				EXPECT_EQ(mem.ReadPixel16(0, 64, 0, 10), 0u);
			}
			else
			{
				EXPECT_EQ(mem.ReadPixel32(0, 0, 0, 5), 0x12121212u);
				EXPECT_EQ(mem.ReadPixel32(319, 63, 0, 5), 0x12121212u);
				EXPECT_EQ(mem.ReadPixel32(0, 64, 0, 5), 0u);
			}
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_P(DrawAdmissionTest, AClearOneRowShortOfAPageIsWrittenIntoGSMemory)
	{
		u32* vm = Hw().GetLocalMemory().vm32();
		std::fill(vm, vm + 16 * 2048, 0xFFFFFFFFu);
		Gif g = Base(Frame(0, 10));
		g.prim(PRIM_SPRITE);
		g.rgbaq(0);
		g.xyz2(0, 0).xyz2(640, 31);
		Run(g);
		// Colour 0 over whole pages but the last row, depth not written: nothing is left to draw.
		EXPECT_EQ(Exits(), (std::vector<Exit>{Exit::Cleanup}));
		EXPECT_EQ(dev->Calls().size(), 0u);
		const GSLocalMemory& mem = Hw().GetLocalMemory();
		EXPECT_EQ(mem.ReadPixel32(0, 0, 0, 10), 0u);
		EXPECT_EQ(mem.ReadPixel32(639, 30, 0, 10), 0u);
		EXPECT_EQ(mem.ReadPixel32(0, 31, 0, 10), 0xFFFFFFFFu);
		const std::vector<GSState::GSUploadQueue>& q = Hw().GetUploadQueue();
		ASSERT_FALSE(q.empty());
		EXPECT_EQ(q.back().kind, 3);
		EXPECT_TRUE(q.back().rect.eq(GSVector4i(0, 0, 640, 31)));
		GIFRegBITBLTBUF b;
		std::memcpy(&b, &q.back().blit, sizeof(b));
		EXPECT_EQ(b.DBP, 0u);
		EXPECT_EQ(b.DBW, 10u);
		EXPECT_EQ(b.DPSM, PSMCT32);
	}

	// Two slices of 32 pages, 64 x 1024 pixels each in a buffer one page wide, the second starting
	// where the first ended; the draw after them starts nowhere near. The first slice only starts
	// the clear; the second finishes it as one clear of 64 pages, too tall for a target, written
	// into GS memory.
	void SplitClearGoesIntoGSMemoryWhole(AdmissionHW& hw, ProfileDevice& dev, u64 test)
	{
		u32* vm = hw.GetLocalMemory().vm32();
		std::fill(vm, vm + 65 * 2048, 0xFFFFFFFFu);
		Gif g;
		g.ad(GIF_A_D_REG_PRMODECONT, 1);
		g.ad(GIF_A_D_REG_SCISSOR_1, (2046ull << 16) | (2046ull << 48));
		g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 1));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0, true));
		g.ad(GIF_A_D_REG_TEST_1, test);
		g.prim(PRIM_SPRITE);
		g.rgbaq(0);
		g.xyz2(0, 0).xyz2(64, 1024);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(32, 1));
		g.xyz2(0, 0).xyz2(64, 1024);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(200, 1));
		gstest::Send(hw, g);
		hw.Flush(GSState::FLUSH_RESET);
		std::vector<Exit> exits;
		for (const AdmissionHW::Ended& e : hw.ended)
			exits.push_back(e.exit);
		EXPECT_EQ(exits, (std::vector<Exit>{Exit::Cleanup, Exit::Cleanup}));
		EXPECT_EQ(dev.Calls().size(), 0u);
		const GSLocalMemory& mem = hw.GetLocalMemory();
		EXPECT_EQ(mem.ReadPixel32(0, 0, 0, 1), 0u);
		EXPECT_EQ(mem.ReadPixel32(63, 2047, 0, 1), 0u);
		EXPECT_EQ(mem.ReadPixel32(0, 0, 64 * 32, 1), 0xFFFFFFFFu);
		const std::vector<GSState::GSUploadQueue>& q = hw.GetUploadQueue();
		ASSERT_FALSE(q.empty());
		EXPECT_EQ(q.back().kind, 3);
		EXPECT_TRUE(q.back().rect.eq(GSVector4i(0, 0, 64, 2048))) << q.back().rect.z << "x" << q.back().rect.w;
		EXPECT_EQ(q.size(), 1u);
	}

	TEST_P(DrawAdmissionTest, ASplitClearEndsItsFirstSliceAndGoesIntoGSMemoryWholeWhenFinished)
	{
		// Depth is tested (always passing) and masked, as games clear.
		SplitClearGoesIntoGSMemoryWhole(Hw(), *dev, (1ull << 16) | (1ull << 17));
	}

	TEST_P(DrawAdmissionTest, ASplitClearIsRecognisedWhateverTestsTheDrawFoldsAway)
	{
		// The draw rewrites its own copy of TEST (a depth test off becomes ALWAYS, an alpha test
		// that always passes is dropped); the next slice still carries the registers as written.
		const struct
		{
			const char* name;
			u64 test;
		} rows[] = {
			{"depth test off, NEVER left in ZTST", 0},
			{"alpha test ALWAYS, depth test off", AlphaTest(1, 0)},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(row.name);
			renderer.reset();
			renderer = std::make_unique<AdmissionHW>();
			dev->ClearCalls();
			SplitClearGoesIntoGSMemoryWhole(Hw(), *dev, row.test);
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_P(DrawAdmissionTest, AChannelShuffleRunIsDrawnOnceWhenABatchStopsContinuingIt)
	{
		// The record the run's first draw (frame and texture page 0) left, as the configuration
		// stage leaves it: a target eight pages wide at scale 2.
		GIFRegTEX0 tex = {};
		tex.TBW = 8;
		tex.PSM = PSMCT32;
		GSTextureCache::Target* t = GSTextureCache::Target::Create(tex, 512, 32, 2.0f, GSTextureCache::ColorTarget, true);
		ASSERT_NE(t, nullptr);
		AdmissionHW& hw = Hw();
		std::memset(static_cast<void*>(&hw.m_conf), 0, sizeof(hw.m_conf));
		hw.m_conf.render_target = t->m_texture;
		hw.m_conf.scissor = GSVector4i(0, 0, 128, 64);
		hw.m_conf.cb_ps.ScaleFactor = GSVector4(2.0f / 16.0f, 0.5f, 2.0f, 0.0f);
		hw.m_channel_shuffle = true;
		hw.m_channel_shuffle_fbmsk = 0x00FFFFFFu;
		hw.m_channel_shuffle_fbp = 0;
		hw.m_channel_shuffle_tbp = 0;
		hw.m_channel_shuffle_end_block = 0x1000;
		hw.m_channel_shuffle_width = 8;
		hw.m_channel_shuffle_target = t;

		// Seven batches stepping a page each, eight sprites eight pixels wide over the page.
		Gif g = Base(Frame(1, 8, PSMCT32, 0x00FFFFFFu));
		g.prim(PRIM_SPRITE | TME | FST);
		g.rgbaq(0x80808080);
		for (u32 page = 1; page <= 7; page++)
		{
			g.ad(GIF_A_D_REG_FRAME_1, Frame(page, 8, PSMCT32, 0x00FFFFFFu));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(page * 32, 8, PSMT8, 9, 9));
			for (int x = 0; x < 64; x += 8)
				g.xyz2(x, 0).xyz2(x + 8, 32);
		}
		// Then something else altogether.
		g.prim(PRIM_SPRITE);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(100, 8));
		g.xyz2(0, 0).xyz2(64, 64);
		Run(g);

		const std::vector<Exit> want = {
			Exit::Plain, Exit::Plain, Exit::Plain, Exit::Plain, Exit::Plain, Exit::Plain, Exit::Plain, Exit::Stage2};
		EXPECT_EQ(Exits(), want);
		// One GPU draw for the run: 64 x 8 pixels by one page row, at the target's scale.
		ASSERT_EQ(dev->draws.size(), 1u);
		EXPECT_EQ(dev->Count("RenderHW"), 1u);
		EXPECT_TRUE(dev->draws[0].config.scissor.eq(GSVector4i(0, 0, 1024, 64)));
		EXPECT_TRUE(t->m_valid_rect.rintersect(GSVector4i(0, 0, 512, 32)).eq(GSVector4i(0, 0, 512, 32)));
		EXPECT_FALSE(hw.m_channel_shuffle);
		EXPECT_EQ(hw.m_channel_shuffle_target, nullptr);
		EXPECT_EQ(hw.m_channel_shuffle_width, 0u);
		EXPECT_EQ(hw.m_channel_shuffle_skipped, 0u);
		EXPECT_EQ(hw.m_channel_shuffle_fbp, 0xFFFFu);
		EXPECT_EQ(hw.m_channel_shuffle_end_block, 0xFFFFu);
	}

	TEST_P(DrawAdmissionTest, AColourClipTargetOfAnotherFrameGoesBackIntoItsFrameFirst)
	{
		for (const bool target_there : {true, false})
		{
			SCOPED_TRACE(target_there ? "the recorded frame has a target" : "no target holds the recorded frame");
			Hw().ended.clear();
			GSTexture*& held = g_gs_device->ColclipTarget();
			held = g_gs_device->CreateRenderTarget(64, 64, GSTexture::Format::RGBA16, false);
			ASSERT_NE(held, nullptr);
			const int held_id = GSDeviceCPU::IdOf(held);
			// The colour-clip target was last drawn for frame page 20.
			GIFRegFRAME cf = {};
			cf.FBP = 20;
			cf.FBW = 1;
			std::memcpy(&Hw().m_conf.colclip_frame, &cf, sizeof(cf));
			Hw().m_conf.colclip_update_area = GSVector4i(0, 0, 32, 16);
			if (target_there)
			{
				GIFRegTEX0 tex = {};
				tex.TBP0 = 20 * 32;
				tex.TBW = 1;
				tex.PSM = PSMCT32;
				GSTextureCache::Target* t = GSTextureCache::Target::Create(tex, 64, 64, 1.0f, GSTextureCache::ColorTarget, true);
				ASSERT_NE(t, nullptr);
				t->UpdateValidity(GSVector4i(0, 0, 64, 64));
			}
			dev->ClearCalls();

			// A draw into frame page 0.
			Gif g = Base(Frame(0, 10));
			g.prim(PRIM_SPRITE);
			g.rgbaq(0x80402010);
			g.xyz2(8, 8).xyz2(64, 64);
			const std::string log = CaptureLog([&] { Run(g); });

			EXPECT_EQ(Exits(), (std::vector<Exit>{Exit::Stage2}));
			// The copies out of the colour-clip target (the lookup may bring the target up to date first).
			std::vector<std::string> stretches;
			for (const std::string& c : dev->CallsNamed("DoStretchRect"))
				if (c.rfind("DoStretchRect " + std::to_string(held_id) + " ", 0) == 0)
					stretches.push_back(c);
			if (target_there)
			{
				EXPECT_EQ(held, nullptr);
				ASSERT_EQ(stretches.size(), 1u);
				// The recorded rectangle, onto the texture the frame's target holds.
				const GSTextureCache::Target* now = g_texture_cache->GetExactTarget(20 * 32, 1, GSTextureCache::ColorTarget, 0);
				ASSERT_NE(now, nullptr);
				const std::string want = "DoStretchRect " + std::to_string(held_id) + " 0,0,0.5,0.25 " +
					std::to_string(GSDeviceCPU::IdOf(now->m_texture)) + " 0,0,32,16 ";
				EXPECT_EQ(stretches[0].rfind(want, 0), 0u) << stretches[0];
				EXPECT_EQ(log.find("Error resolving colclip"), std::string::npos);
			}
			else
			{
				// The draw goes on; the device keeps the colour-clip target.
				EXPECT_NE(held, nullptr);
				EXPECT_TRUE(stretches.empty());
				EXPECT_NE(log.find("HW: Error resolving colclip texture for pre-draw resolve"), std::string::npos) << log;
				g_gs_device->Recycle(held);
				held = nullptr;
			}
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	INSTANTIATE_TEST_SUITE_P(Profiles, DrawAdmissionTest,
		testing::Values(
			Profile{"Metal", &MetalProfile}, Profile{"FetchAA1", &FetchAA1Profile}, Profile{"Minimal", &MinimalProfile}),
		[](const testing::TestParamInfo<Profile>& p) { return std::string(p.param.name); });
} // namespace
