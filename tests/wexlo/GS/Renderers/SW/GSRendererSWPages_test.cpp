#include "wexlo/GS/Renderers/SW/GSRendererSW.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSPerfMon.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
	struct FakeRasterizer final : IRasterizer
	{
		bool synced = false;
		int syncs = 0;
		void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>&) override {}
		void Sync() override { syncs++; }
		bool IsSynced() const override { return synced; }
		int GetPixels(bool) override { return 5; }
		void PrintStats() override {}
	};

	class PageRenderer final : public GSRendererSW
	{
	public:
		explicit PageRenderer(FakeRasterizer* fake)
			: GSRendererSW(std::unique_ptr<IRasterizer>(fake))
		{
			m_active_prim = &m_live_env.PRIM;
			m_active_context = &m_live_env.CTXT[0];
			SetTargets(0, 64);
		}
		// Frame (32-bit) at page `fbp`, depth (24-bit) at page `zbp`, both 640 pixels wide.
		void SetTargets(u32 fbp, u32 zbp)
		{
			GSDrawingContext& c = m_live_env.CTXT[0];
			c.FRAME.FBP = fbp;
			c.FRAME.FBW = 10;
			c.FRAME.PSM = 0x00;
			c.ZBUF.ZBP = zbp;
			c.ZBUF.PSM = 0x31;
			c.fb_offset = GSLocalMemory::GetOffset(fbp * 32, 10, 0x00);
			c.zb_offset = GSLocalMemory::GetOffset(zbp * 32, 10, 0x31);
			c.fzb_offset = m_local_memory.GetPixelOffset4(c.FRAME, c.ZBUF);
		}
		GSOffset::PageLooper Frame(const GSVector4i& r) const { return m_live_env.CTXT[0].fb_offset.pageLooperForRect(r); }
		GSOffset::PageLooper Depth(const GSVector4i& r) const { return m_live_env.CTXT[0].zb_offset.pageLooperForRect(r); }
		GSLocalMemory& Memory() { return m_local_memory; }
	};

	GIFRegTEX0 TextureAt0x800()
	{
		GIFRegTEX0 t = {};
		t.TBP0 = 0x800;
		t.TBW = 1;
		t.PSM = 0x00;
		t.TW = 6;
		t.TH = 5;
		return t;
	}

	// Page 0 of a buffer: a rectangle inside its first page.
	const GSVector4i kPage0(0, 0, 64, 32);

	struct PageUseTest : public ::testing::Test
	{
		FakeRasterizer* fake = new FakeRasterizer();
		PageRenderer* r = new PageRenderer(fake);
		void SetUp() override { g_gs_renderer.reset(r); }
		void TearDown() override { g_gs_renderer.reset(); }
	};
} // namespace

TEST_F(PageUseTest, NewDrawsWaitOnlyForRealOverlaps)
{
	const GSOffset::PageLooper f = r->Frame(kPage0), z = r->Depth(kPage0);
	// First check with this frame/depth pair: nothing queued, no wait.
	EXPECT_FALSE(r->CheckTargetPages(&f, &z, kPage0));

	// Frame on frame, same pair and rectangle, while the previous draw is queued: no wait.
	r->UsePages(f, GSRendererSW::PageUseFrame);
	EXPECT_FALSE(r->CheckTargetPages(&f, &z, kPage0));
	// Its frame page used as depth by the new draw: wait.
	GSOffset::PageLooper frame_as_depth = GSLocalMemory::GetOffset(0, 10, 0x31).pageLooperForRect(kPage0);
	EXPECT_TRUE(r->CheckTargetPages(nullptr, &frame_as_depth, kPage0));
	r->ReleasePages(f, GSRendererSW::PageUseFrame);

	// A queued draw's depth page as the new draw's frame: wait.
	r->UsePages(z, GSRendererSW::PageUseDepth);
	GSOffset::PageLooper depth_as_frame = GSLocalMemory::GetOffset(64 * 32, 10, 0x00).pageLooperForRect(kPage0);
	EXPECT_TRUE(r->CheckTargetPages(&depth_as_frame, nullptr, kPage0));
	r->ReleasePages(z, GSRendererSW::PageUseDepth);

	// Same pair, the rectangle grows onto a page a queued draw renders to: wait; onto a page only a
	// queued texture reads: no wait.
	const GSVector4i wider(0, 0, 128, 32);
	const GSOffset::PageLooper page1 = r->Frame(GSVector4i(64, 0, 128, 32));
	r->UsePages(page1, GSRendererSW::PageUseTexture);
	EXPECT_FALSE(r->CheckTargetPages(nullptr, nullptr, wider));
	r->ReleasePages(page1, GSRendererSW::PageUseTexture);
	const GSVector4i wider2(0, 0, 192, 32);
	const GSOffset::PageLooper page2 = r->Frame(GSVector4i(128, 0, 192, 32));
	r->UsePages(page2, GSRendererSW::PageUseFrame);
	EXPECT_TRUE(r->CheckTargetPages(nullptr, nullptr, wider2));
	r->ReleasePages(page2, GSRendererSW::PageUseFrame);

	// A new frame/depth pair: any queued use of its pages waits, a texture use included.
	r->SetTargets(128, 192);
	const GSOffset::PageLooper nf = r->Frame(kPage0);
	r->UsePages(nf, GSRendererSW::PageUseTexture);
	EXPECT_TRUE(r->CheckTargetPages(nullptr, nullptr, kPage0));
	EXPECT_EQ(kPage0.x, r->targetBounds.x);
	EXPECT_TRUE(kPage0.eq(r->targetBounds));
	// With the rasteriser idle nothing waits, but the pair still resets the bounds.
	fake->synced = true;
	r->SetTargets(256, 320);
	EXPECT_FALSE(r->CheckTargetPages(nullptr, nullptr, GSVector4i(0, 0, 8, 8)));
	EXPECT_TRUE(GSVector4i(0, 0, 8, 8).eq(r->targetBounds));
	r->ReleasePages(nf, GSRendererSW::PageUseTexture);
	EXPECT_EQ(0, fake->syncs);
}

TEST_F(PageUseTest, TexturesTransfersAndReads)
{
	GSRingHeap& heap = r->drawHeap;
	auto draw = heap.make_shared<GSRendererSW::SharedData>();
	GSTextureCacheSW::Texture* tex = r->textureCache->Lookup(TextureAt0x800(), GIFRegTEXA{});
	draw->textureSources[0] = {GSVector4i(0, 0, 64, 32), tex};
	draw->textureSources[1].texture = nullptr;

	// The texture's page is a queued draw's frame: wait before loading.
	const GSOffset::PageLooper texpage = tex->layout.pageLooperForRect(GSVector4i(0, 0, 64, 32));
	r->UsePages(texpage, GSRendererSW::PageUseFrame);
	EXPECT_TRUE(r->CheckSourcePages(*draw));
	r->ReleasePages(texpage, GSRendererSW::PageUseFrame);
	EXPECT_FALSE(r->CheckSourcePages(*draw));

	// A page only a queued texture reads: a transfer into it waits, a read of it does not.
	r->UsePages(texpage, GSRendererSW::PageUseTexture);
	GIFRegBITBLTBUF blt = {};
	blt.DBP = tex->layout.bp;
	blt.DBW = 1;
	blt.DPSM = 0x00;
	blt.SBP = tex->layout.bp;
	blt.SBW = 1;
	blt.SPSM = 0x00;
	const double fill = g_perfmon.GetCounter(GSPerfMon::Fillrate);
	r->InvalidateLocalMem(blt, GSVector4i(0, 0, 8, 8), false);
	EXPECT_EQ(0, fake->syncs);
	r->InvalidateVideoMem(blt, GSVector4i(0, 0, 8, 8));
	EXPECT_EQ(1, fake->syncs);
	EXPECT_EQ(fill + 5, g_perfmon.GetCounter(GSPerfMon::Fillrate));
	r->ReleasePages(texpage, GSRendererSW::PageUseTexture);
	// A read of a page a queued draw renders to waits.
	r->UsePages(texpage, GSRendererSW::PageUseDepth);
	r->InvalidateLocalMem(blt, GSVector4i(0, 0, 8, 8), false);
	EXPECT_EQ(2, fake->syncs);
	r->ReleasePages(texpage, GSRendererSW::PageUseDepth);
	// Idle: nothing waits.
	fake->synced = true;
	r->UsePages(texpage, GSRendererSW::PageUseFrame);
	r->InvalidateLocalMem(blt, GSVector4i(0, 0, 8, 8), false);
	r->InvalidateVideoMem(blt, GSVector4i(0, 0, 8, 8));
	EXPECT_FALSE(r->CheckSourcePages(*draw));
	EXPECT_EQ(2, fake->syncs);
	r->ReleasePages(texpage, GSRendererSW::PageUseFrame);
}

TEST_F(PageUseTest, DrawsReleaseTheirUsesOnWhicheverThreadDropsThem)
{
	GSScanlineSelector sel;
	sel.fwrite = 1;
	sel.zw = 1;
	std::vector<GSRingHeap::SharedPtr<GSRendererSW::SharedData>> draws;
	for (int i = 0; i < 64; i++)
	{
		auto d = r->drawHeap.make_shared<GSRendererSW::SharedData>();
		d->constants.selector = sel;
		d->framePages = r->Frame(GSVector4i(0, 0, 640, 64));
		d->depthPages = r->Depth(GSVector4i(0, 0, 640, 64));
		d->UsePages();
		d->UsePages(); // counted once
		draws.push_back(d);
	}
	EXPECT_EQ(64u | (64u << 16), r->targetPageUse[0].load() | r->targetPageUse[64].load());
	std::vector<std::thread> workers;
	for (int t = 0; t < 4; t++)
	{
		std::vector<GSRingHeap::SharedPtr<GSRendererSW::SharedData>> mine(draws.begin() + t * 16, draws.begin() + (t + 1) * 16);
		workers.emplace_back([held = std::move(mine)]() mutable { held.clear(); });
	}
	draws.clear();
	for (auto& w : workers)
		w.join();
	for (u32 p = 0; p < 512; p++)
	{
		ASSERT_EQ(0u, r->targetPageUse[p].load()) << p;
		ASSERT_EQ(0u, r->texturePageUse[p].load()) << p;
	}
}

TEST_F(PageUseTest, AFullCountWaitsBeforeItOverflows)
{
	const GSOffset::PageLooper f = r->Frame(kPage0);
	for (int i = 0; i < 0xFFFF; i++)
		r->UsePages(f, GSRendererSW::PageUseFrame);
	EXPECT_EQ(0, fake->syncs);
	EXPECT_EQ(0xFFFFu, r->targetPageUse[0].load());
	// The fake drains nothing, so the count still carries here; a real rasteriser would have
	// released the queued uses during the wait.
	r->UsePages(f, GSRendererSW::PageUseFrame);
	EXPECT_EQ(1, fake->syncs);
	for (int i = 0; i < 0x10000; i++)
		r->ReleasePages(f, GSRendererSW::PageUseFrame);
	EXPECT_EQ(0u, r->targetPageUse[0].load());
}
