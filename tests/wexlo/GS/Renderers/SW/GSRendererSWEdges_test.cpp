// The software renderer's draw submission and display read-back at their edges: bounds, wait points,
// page loopers, the display wrap, merged and feedback outputs, failed resizes, dumps, the staging
// image's limits.
#include "SwScene.h"

#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace swscene;
using gstest::Gif;

namespace
{
	// Keeps every queued draw (so its page uses stay counted) until Sync, which records how many
	// texture blocks had been converted when it was called.
	struct HoldingRasterizer final : IRasterizer
	{
		std::vector<GSRingHeap::SharedPtr<GSRasterizerData>> held;
		// A second reference to the same draws, which Sync leaves alone, so Last() can still read
		// a draw after a wait. A draw's data therefore lives at least until it has left both
		// lists.
		std::vector<GSRingHeap::SharedPtr<GSRasterizerData>> queued;
		std::vector<std::string> events;
		void Queue(const GSRingHeap::SharedPtr<GSRasterizerData>& data) override
		{
			held.push_back(data);
			queued.push_back(data);
			events.push_back("queue");
		}
		void Sync() override
		{
			// Logged before the draws are dropped. The count is part of the text, so a test can
			// compare one exact string to learn both that a wait happened and what had been loaded
			// by then.
			events.push_back("sync unswizzle=" + std::to_string(static_cast<int>(g_perfmon.GetCounter(GSPerfMon::Unswizzle))));
			held.clear();
		}
		// Looks at held alone: after Sync this is true even while queued still refers to the
		// draws.
		bool IsSynced() const override { return held.empty(); }
		int GetPixels(bool) override { return 0; }
		void PrintStats() override {}
	};

	struct HeldRenderer : ::testing::Test
	{
		// Borrowed pointer: SetUp hands ownership to the renderer's unique_ptr, so it is valid
		// from construction until TearDown resets the renderer.
		HoldingRasterizer* fake = new HoldingRasterizer();
		void SetUp() override
		{
			GSVertexSW::InitStatic();
			GSCurrentRenderer = GSRendererType::SW;
			g_gs_renderer.reset(new GSRendererSW(std::unique_ptr<IRasterizer>(fake)));
			// The counters are global, so without this a test would start from whatever an earlier
			// one had counted.
			g_perfmon.Reset();
		}
		void TearDown() override
		{
			// Draws are released while the renderer still exists, because releasing one lowers the
			// page counts in the renderer's targetPageUse. The reset below also destroys the
			// rasterizer, after which fake dangles.
			fake->queued.clear();
			fake->held.clear();
			g_gs_renderer.reset();
		}
		GSRendererSW& R() { return *static_cast<GSRendererSW*>(g_gs_renderer.get()); }
		// The flush pushes buffered vertices out as a draw, so Queue has been called by the time
		// this returns and the tests can look at the result at once.
		void Send(const Gif& g)
		{
			gstest::Send(R(), g);
			R().Flush(GSState::FLUSH_UNKNOWN);
		}
		// Needs at least one queued draw, since back() on an empty vector is undefined. Tests
		// assert the queue size, or check that a draw was expected, before calling it.
		const GSRendererSW::SharedData& Last() const
		{
			return static_cast<const GSRendererSW::SharedData&>(*fake->queued.back());
		}
	};

	// Checks a w by h read-back against a snapshot of local memory, working out each texel's
	// address on its own. The corner (x0, y0) is in buffer coordinates, which wrap at 2048: with
	// x0 = 2000, texture column 48 is compared with buffer column 0. fbp counts pages of 32
	// blocks, so page 150 starts at block 4800. The first mismatch is printed and ends the
	// comparison.
	bool SameTexels(const GSTextureCPU* t, const std::vector<u8>& mem, int x0, int y0, int w, int h, u32 fbp, u32 fbw)
	{
		for (int y = 0; y < h; y++)
			for (int x = 0; x < w; x++)
			{
				u32 v;
				// Addresses wrap at the end of local memory (1 Mi words).
				const u32 a = GSLocalMemory::PixelAddress32((x0 + x) & 2047, (y0 + y) & 2047, fbp * 32, fbw) & 0xFFFFF;
				// The address counts 32-bit words, hence the factor 4 for a byte offset. Copying
				// avoids reading a u32 through a byte pointer.
				std::memcpy(&v, &mem[static_cast<size_t>(a) * 4], 4);
				if (t->PixelRGBA8(x, y) != v)
				{
					std::fprintf(stderr, "first difference at %d,%d: %08x, memory %08x\n", x, y, t->PixelRGBA8(x, y), v);
					return false;
				}
			}
		return true;
	}
} // namespace

TEST_F(HeldRenderer, BoundsRoundByClassWidenForAntiAliasingAndExcludeTheFarSide)
{
	struct Case
	{
		const char* what;
		u64 prim;
		std::vector<std::pair<float, float>> vertices;
		// Left, top, right, bottom, with right and bottom excluded. The near side rounds up and
		// the far side is the pixel after the last one covered: the sprite's x from 0.5 to 4.5
		// gives 1 to 5, its y from 2 to 6 gives 2 to 7. Anti-aliasing then adds one pixel on each
		// side: the triangle's x from 10.25 to 99.5 gives 11 to 100, widened to 10 to 101.
		GSVector4i bounds;
	} cases[] = {
		{"AA vertical line at x 10.0", Prim(1, false, false, false, true), {{10, 5}, {10, 20}}, GSVector4i(9, 4, 12, 22)},
		{"line without AA", Prim(1), {{10, 5}, {10, 20}}, GSVector4i(10, 5, 11, 21)},
		{"point at 99.5", Prim(0), {{99.5f, 99.5f}}, GSVector4i(100, 100, 101, 101)},
		{"triangle to 99.5", Prim(3), {{10, 10}, {99.5f, 10}, {10, 50.5f}}, GSVector4i(10, 10, 100, 51)},
		{"AA triangle", Prim(3, false, false, false, true), {{10.25f, 10}, {99.5f, 10}, {10.25f, 50}},
			GSVector4i(10, 9, 101, 52)},
		{"sprite", Prim(6), {{0.5f, 2}, {4.5f, 6}}, GSVector4i(1, 2, 5, 7)},
	};
	for (const Case& c : cases)
	{
		Gif g = SceneSetup();
		g.prim(c.prim);
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(1, 2, 3, 0x80));
		// Each list holds just enough vertices for one primitive, so each case makes one draw.
		for (auto [x, y] : c.vertices)
			g.ad(GIF_A_D_REG_XYZ2, Xyz(x, y));
		// The queue keeps growing from case to case, so the check is on the difference.
		const size_t before = fake->queued.size();
		Send(g);
		ASSERT_EQ(fake->queued.size(), before + 1) << c.what;
		EXPECT_TRUE(Last().bounds.eq(c.bounds))
			<< c.what << ": " << Last().bounds.x << "," << Last().bounds.y << "," << Last().bounds.z << "," << Last().bounds.w;
		// The clip rectangle stays the whole scissor area for each class, whatever the bounds
		// became.
		EXPECT_TRUE(Last().clipRect.eq(GSVector4i(0, 0, 640, 448))) << c.what;
	}
}

TEST_F(HeldRenderer, ASourceConflictWaitsBeforeTheTextureIsLoaded)
{
	// Draw 1 writes the frame at page 0 and depth at page 150.
	Gif g = SceneSetup();
	Sprite(g, 0, 0, 64, 32, Rgba(9, 9, 9, 0x80));
	Send(g);
	ASSERT_EQ(fake->queued.size(), 1u);
	// Nothing was in flight yet, so there is nothing to wait for.
	EXPECT_EQ(Last().waitPoint, GSRendererSW::SharedData::NoWait);

	// Draw 2 samples draw 1's frame (a source conflict) and writes into its depth pages with a new
	// frame/depth pair (a target conflict).
	Gif h;
	h.ad(GIF_A_D_REG_FRAME_1, Frame(150, 10));
	h.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300));
	// A texture of 2^6 by 2^5 texels at block 0 with the frame's width: exactly the 64 by 32
	// pixels that draw 1 wrote.
	h.ad(GIF_A_D_REG_TEX0_1, Tex0(0, 10, 0x00, 6, 5));
	h.prim(Prim(6, false, true, false, false, true));
	h.ad(GIF_A_D_REG_UV, Uv(0, 0));
	h.ad(GIF_A_D_REG_XYZ2, Xyz(0, 0));
	h.ad(GIF_A_D_REG_UV, Uv(64, 32));
	h.ad(GIF_A_D_REG_XYZ2, Xyz(64, 32));
	// Emptied so that entries 0 and 1 below belong to this draw.
	fake->events.clear();
	// Taken before the draw is sent. If the wait logs this same number, no texel was converted
	// ahead of it; the larger count after Send then shows that the conversion did take place,
	// between the wait and the queueing.
	const int unswizzled = static_cast<int>(g_perfmon.GetCounter(GSPerfMon::Unswizzle));
	Send(h);
	ASSERT_EQ(fake->queued.size(), 2u);
	// The draw has both conflicts, and the earlier of the two wait points must win: waiting just
	// before queueing would be too late for texels that had already been read.
	EXPECT_EQ(Last().waitPoint, GSRendererSW::SharedData::WaitBeforeSources);
	ASSERT_GE(fake->events.size(), 2u);
	EXPECT_EQ(fake->events[0], "sync unswizzle=" + std::to_string(unswizzled)) << "the wait comes before any texel is loaded";
	EXPECT_EQ(fake->events[1], "queue");
	EXPECT_GT(g_perfmon.GetCounter(GSPerfMon::Unswizzle), unswizzled) << "the texture was loaded before queueing";

	// A target conflict alone waits after the sources: draw 3 goes back to the first pair, whose
	// depth pages draw 2 uses as frame pages.
	Gif k;
	k.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
	k.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150));
	Sprite(k, 0, 0, 8, 8, Rgba(1, 1, 1, 0x80));
	fake->events.clear();
	Send(k);
	ASSERT_EQ(fake->queued.size(), 3u);
	EXPECT_EQ(Last().waitPoint, GSRendererSW::SharedData::WaitBeforeQueue);
	// The counter is read after Send, yet has to equal the value logged at the wait, so this draw
	// converted nothing after waiting. Comparing the whole list also rules out a second wait.
	EXPECT_EQ(fake->events,
		(std::vector<std::string>{
			"sync unswizzle=" + std::to_string(static_cast<int>(g_perfmon.GetCounter(GSPerfMon::Unswizzle))), "queue"}));
}

TEST_F(HeldRenderer, PageLoopersOnlyForTheBuffersADrawTouches)
{
	// Each entry of targetPageUse packs two 16-bit counts, frame uses in the low half and depth
	// uses in the high half: 0x00010002 is two frame uses and one depth use. The sums tell whether
	// any page is in use, not how many are.
	const auto frame_uses = [&]
	{
		u32 low = 0, high = 0;
		for (const auto& u : R().targetPageUse)
		{
			low += u.load() & 0xFFFF;
			high += u.load() >> 16;
		}
		return std::make_pair(low, high);
	};
	struct Case
	{
		const char* what;
		// Raw register values. A frame mask of 0xFFFFFFFF blocks all colour bits, and the last
		// Zbuf argument blocks depth writes. The table writes swscene::Test in full because inside
		// a fixture plain Test names the gtest base class.
		u64 frame, zbuf, test;
		bool queued;
		bool frame_pages, depth_pages;
	} cases[] = {
		{"frame only", Frame(0, 10), Zbuf(150, 0x30, true), 0, true, true, false},
		{"depth only", Frame(0, 10, 0, 0xFFFFFFFF), Zbuf(150), swscene::Test(1), true, false, true},
		{"neither: nothing is queued", Frame(0, 10, 0, 0xFFFFFFFF), Zbuf(150, 0x30, true), 0, false, false, false},
	};
	for (const Case& c : cases)
	{
		// Both lists have to be emptied to let go of the previous case's draw; otherwise its page
		// uses would still be counted in this one.
		fake->Sync();
		fake->queued.clear();
		Gif g = SceneSetup();
		g.ad(GIF_A_D_REG_FRAME_1, c.frame);
		g.ad(GIF_A_D_REG_ZBUF_1, c.zbuf);
		g.ad(GIF_A_D_REG_TEST_1, c.test);
		Sprite(g, 0, 0, 64, 32, Rgba(1, 2, 3, 0x80));
		const size_t before = fake->queued.size();
		Send(g);
		EXPECT_EQ(fake->queued.size(), before + (c.queued ? 1 : 0)) << c.what;
		const auto [low, high] = frame_uses();
		EXPECT_EQ(low != 0, c.frame_pages) << c.what;
		EXPECT_EQ(high != 0, c.depth_pages) << c.what;
		// In the last case the queue is empty, so Last() must not be called.
		if (c.queued)
		{
			const GSScanlineSelector sel = Last().constants.selector;
			// The flags that steer the pixel code must agree with the page counts. Testing a
			// buffer counts as touching it even when nothing is written, so either flag of a pair
			// is enough.
			EXPECT_EQ(sel.fwrite || sel.ftest, c.frame_pages) << c.what;
			EXPECT_EQ(sel.zw || sel.ztest, c.depth_pages) << c.what;
		}
	}
	fake->Sync();
	fake->queued.clear();
	// A use that stayed behind would make later draws on that page wait for a draw that has long
	// finished.
	EXPECT_EQ(frame_uses(), std::make_pair(0u, 0u)) << "every use released";
}

TEST(SwOutput, ADisplayAcrossThe2048WrapIsReadInTwoPieces)
{
	FrontRun run(4);
	ASSERT_TRUE(run.opened);
	// From column 2000 there are 48 columns left before 2048; the other 592 of the 640 come from
	// column 0 on. Each texel has its own value, and the top digit tells which piece it came from,
	// so a swapped or shifted piece shows up.
	std::vector<u32> left(48 * 2), right(64 * 2);
	for (size_t i = 0; i < left.size(); i++)
		left[i] = 0xA0000000u + static_cast<u32>(i);
	for (size_t i = 0; i < right.size(); i++)
		right[i] = 0xB0000000u + static_cast<u32>(i);
	Gif g = SceneSetup();
	Upload(g, 0, 10, 0x00, 2000, 0, 48, 2, left.data(), left.size() * 4);
	Upload(g, 0, 10, 0x00, 0, 0, 64, 2, right.data(), right.size() * 4);
	FrontRun::Send(g);
	run.Display(0, 0, 10, 0, 2000, 0, 640, 448);
	GSTextureCPU* t = nullptr;
	run.Field(0, &t);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->GetWidth(), 640);
	for (int y = 0; y < 2; y++)
	{
		for (int x = 0; x < 48; x++)
			ASSERT_EQ(t->PixelRGBA8(x, y), left[static_cast<size_t>(y) * 48 + x]) << x << "," << y;
		for (int x = 0; x < 64; x++)
			ASSERT_EQ(t->PixelRGBA8(48 + x, y), right[static_cast<size_t>(y) * 64 + x])
				<< "column 0 lands at 48: " << x << "," << y;
	}
	// Covers the rest of the picture too, beyond the two uploaded strips.
	EXPECT_TRUE(SameTexels(t, run.Memory(), 2000, 0, 640, 448, 0, 10));
}

TEST(SwOutput, ADisplayOffTheBlockGridReadsItsLastRowsAndNoMore)
{
	// Heights that end inside a block row (32-bit blocks are 8 high): the last rows come in whole,
	// and the read stops at the texture's last row (the rows below hold another picture).
	for (const u32 h : {203u, 441u, 448u})
	{
		// 203 is 25 block rows and 3 lines, 441 is 55 and 1, and 448 is exactly 56, the case on
		// the grid.
		FrontRun run(0);
		ASSERT_TRUE(run.opened);
		std::vector<u32> rows(640 * 16);
		for (size_t i = 0; i < rows.size(); i++)
			rows[i] = 0xC0000000u + static_cast<u32>(i);
		Gif g;
		// Eight of the sixteen rows lie inside the display and eight below it. For a height of 203
		// they are rows 195 to 210, so the last visible row, 202, is index 7 of the upload, which
		// is the one checked below.
		Upload(g, 0, 10, 0x00, 0, h - 8, 640, 16, rows.data(), rows.size() * 4);
		FrontRun::Send(g);
		run.Display(0, 0, 10, 0, 0, 0, 640, h);
		GSTextureCPU* t = nullptr;
		run.Field(0, &t);
		ASSERT_NE(t, nullptr);
		ASSERT_EQ(t->GetHeight(), static_cast<int>(h));
		EXPECT_EQ(t->PixelRGBA8(639, static_cast<int>(h) - 1), rows[7 * 640 + 639]) << h;
		EXPECT_TRUE(SameTexels(t, run.Memory(), 0, 0, 640, static_cast<int>(h), 0, 10)) << h;
	}
}

TEST(SwOutput, MergedAndFeedbackOutputsUseCircuitOne)
{
	FrontRun run(1);
	ASSERT_TRUE(run.opened);
	Gif g = SceneSetup();
	// This sprite fills the buffer at page 0, shown by circuit 0; the next one fills the buffer at
	// page 150, shown by circuit 1.
	Sprite(g, 0, 0, 640, 448, Rgba(0x11, 0x11, 0x11, 0x80));
	g.ad(GIF_A_D_REG_FRAME_1, Frame(150, 10));
	Sprite(g, 0, 0, 640, 448, Rgba(0x22, 0x22, 0x22, 0x80));
	FrontRun::Send(g);
	// The two low bits switch on both read circuits.
	run.regs.PMODE = 3;
	run.Display(1, 150, 10, 0, 0, 0, 640, 448);

	GSTextureCPU* merged = nullptr;
	run.Field(-1, &merged);
	ASSERT_NE(merged, nullptr);
	EXPECT_EQ(merged->PixelRGBA8(10, 10), Colour(0x22, 0x22, 0x22, 0x80)) << "circuit 1's buffer";
	float scale = 0.0f;
	// A marker value: GetOutput has to leave the offset as it was, so 7 must still be there
	// afterwards.
	int y_offset = 7;
	EXPECT_EQ(g_gs_renderer->GetOutput(1, scale, y_offset), merged) << "the same slot as circuit 1";
	EXPECT_EQ(scale, 1.0f);
	EXPECT_EQ(y_offset, 7);
	GSTexture* first = g_gs_renderer->GetOutput(0, scale, y_offset);
	ASSERT_NE(first, nullptr);
	// Circuit 0 has a texture of its own, so fetching it does not replace the merged picture.
	EXPECT_NE(first, merged);
	EXPECT_EQ(static_cast<GSTextureCPU*>(first)->PixelRGBA8(10, 10), Colour(0x11, 0x11, 0x11, 0x80));

	// EXTBUF holds a block address, while Display takes a page, hence the factor 32. The feedback
	// output is the circuit whose buffer starts at that block; 77 matches neither 0 nor 4800.
	run.regs.EXTBUF = 150 * 32;
	EXPECT_EQ(g_gs_renderer->GetFeedbackOutput(scale), merged);
	run.regs.EXTBUF = 0;
	EXPECT_EQ(g_gs_renderer->GetFeedbackOutput(scale), first);
	run.regs.EXTBUF = 77;
	EXPECT_EQ(g_gs_renderer->GetFeedbackOutput(scale), nullptr) << "EXTBUF at neither display buffer";
}

namespace
{
	// Stands in for a device that is out of memory: surface creation fails and everything else
	// behaves as in GSDeviceCPU.
	class RefusingDevice final : public GSDeviceCPU
	{
	public:
		GSTexture* CreateSurface(TextureUsage, int, int, int, GSTexture::Format) override { return nullptr; }
	};

	// The writes of the texture's contents that its device was asked for (a map or an update).
	size_t UpdatesOf(const GSDeviceCPU& device, const GSTextureCPU* t)
	{
		// Recorded calls are text lines that start with the call's name and the texture's id. The
		// space after the id keeps id 1 from matching id 12, and rfind from position 0 tests the
		// start of the line alone.
		size_t n = 0;
		for (const char* call : {"Update", "Map"})
			for (const std::string& line : device.CallsNamed(call))
				n += line.rfind(std::string(call) + " " + std::to_string(t->Id()) + " ", 0) == 0;
		return n;
	}
} // namespace

TEST(SwOutput, AFailedResizeLeavesTheOldTextureUntouched)
{
	// The body reports through its exit code, a different one for each step that can fail, and the
	// parent checks that code and the captured log.
	const auto child = quorel::testing::RunWithLog(
		[]
		{
			FrontRun run(0);
			if (!run.opened)
				return 1;
			// From here on the two devices trade places: g_gs_device is the one in use and real
			// holds the other. The swaps run refusing, working, refusing, and the last one puts
			// the working device back before run is destroyed.
			std::unique_ptr<GSDevice> real = std::move(g_gs_device);
			g_gs_device = std::make_unique<RefusingDevice>();
			if (!run.Field(0).empty())
				return 2; // no texture yet: null
			std::swap(real, g_gs_device);
			GSTextureCPU* t = nullptr;
			run.Field(0, &t);
			if (!t)
				return 3;
			// Refers to the device object, not to the global pointer, so it still reads the
			// working device's call log after the next swap moves that device aside.
			const GSDeviceCPU& device = static_cast<GSDeviceCPU&>(*g_gs_device);
			const size_t updates = UpdatesOf(device, t);
			std::swap(real, g_gs_device);
			run.Display(0, 0, 10, 0, 0, 0, 640, 200); // another height: a resize that fails
			GSTextureCPU* again = nullptr;
			run.Field(0, &again);
			std::swap(real, g_gs_device);
			// The same texture, no write since the count was taken, and still the old 448 lines
			// although 200 were asked for.
			if (again != t || UpdatesOf(device, t) != updates || t->GetHeight() != 448)
				return 4;
			return 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	// The first message comes from the attempt with no texture yet, the second from the failed
	// change of height.
	EXPECT_NE(child.output.find("640x448 texture allocation failed in ResizeTexture()"), std::string::npos) << child.output;
	EXPECT_NE(child.output.find("640x200 texture allocation failed in ResizeTexture()"), std::string::npos) << child.output;
}

TEST(SwOutput, TheWidestAndLowestDisplayWrapsToRowZeroInTheOutputTexture)
{
	// A 4032-pixel-wide buffer (FBW 63) shown from row 1500 and from row 1800 of a 720p display, where
	// the read runs past row 2047 and wraps to row 0. Markers at (5, top) and (7, 0).
	for (const u32 top : {1500u, 1800u})
	{
		FrontRun run(0);
		ASSERT_TRUE(run.opened);
		const u32 a[8] = {0xCAFE0001, 0xCAFE0002, 0xCAFE0003, 0xCAFE0004, 0xCAFE0005, 0xCAFE0006, 0xCAFE0007, 0xCAFE0008};
		Gif g;
		Upload(g, 0, 63, 0x00, 0, top, 8, 1, a, sizeof(a));
		Upload(g, 0, 63, 0x00, 0, 0, 8, 1, a, sizeof(a));
		FrontRun::Send(g);
		run.regs.SMODE1 = 22ull << 3; // 720p
		run.Display(0, 0, 63, 0, 0, top, 2560, 1024);
		GSTextureCPU* t = nullptr;
		run.Field(0, &t);
		ASSERT_NE(t, nullptr);
		// The texture takes the width of the buffer, 63 units of 64 pixels, not the 2560 asked of
		// the display.
		EXPECT_EQ(t->GetWidth(), 63 * 64);
		// The read starts at the block row of the first line (blocks of 32-bit pixels are 8 high).
		const int first = static_cast<int>(top & ~7u);
		// 1500 is not a multiple of 8, so the read starts at 1496 and the marker is in texture row
		// 4. 1800 is a multiple, so its marker is in row 0.
		EXPECT_EQ(t->PixelRGBA8(5, static_cast<int>(top) - first), a[5]) << top;
		// Texture rows left before the wrap: 552 when starting at 1496, 248 when starting at 1800.
		const int wrap = 2048 - first;
		if (t->GetHeight() > wrap)
		{
			EXPECT_EQ(t->PixelRGBA8(7, wrap), a[7]) << "row 2048 of the read is row 0 of local memory";
		}
		else
		{
			// Starting from row 1500 the texture may end before the wrap, which is accepted;
			// starting from 1800 it must reach it.
			EXPECT_EQ(top, 1500u) << "the read from row 1800 wraps (height " << t->GetHeight() << ")";
		}
		// SameTexels wraps its coordinates at 2048, so the comparison is limited to one full turn
		// in each direction.
		EXPECT_TRUE(SameTexels(t, run.Memory(), 0, first, 2048, std::min(t->GetHeight(), 2048), 0, 63)) << top;
	}
}

TEST(SwDumps, ADumpedDrawIsDrawnBeforeDrawReturnsAndEveryFileHasItsName)
{
	// A folder of this run's own: runs side by side must not see, or remove, each other's files.
	const quorel::testing::TempDir tmp;
	const std::string dir = tmp.path().string();
	WexloConfig::GSOptions config;
	config.DumpGSData = true;
	config.SaveRT = true;
	config.SaveDepth = true;
	config.SaveTexture = true;
	config.SaveFrame = true;
	config.SWDumpDirectory = dir;
	std::set<std::string> expected;
	{
		FrontRun run(4, config);
		ASSERT_TRUE(run.opened);
		// The draw counter is static and part of each file name, so it is restarted for this run.
		GSState::s_n = 0;
		// Reads the draw counter at the time of the call, so a name has to be built after its draw
		// was flushed and before the next one is sent. The block address is printed as five hex
		// digits: 150 * 32 is 4800, or 012c0.
		const auto name = [](const char* fmt, u32 bp, u32 psm)
		{
			char buf[128];
			std::snprintf(
				buf, sizeof(buf), fmt, static_cast<long long>(GSState::s_n), 0ll, bp, GSUtil::GetPSMName(static_cast<int>(psm)));
			return std::string(buf);
		};
		// For names that carry a fixed "32bits" instead of the format's name. The shuffle below is
		// dumped under both kinds.
		const auto shuffle_name = [](const char* fmt, u32 bp)
		{
			char buf[128];
			std::snprintf(buf, sizeof(buf), fmt, static_cast<long long>(GSState::s_n), 0ll, bp);
			return std::string(buf);
		};

		// A large sprite on four workers: drawn to completion when the flush returns.
		Gif g = SceneSetup();
		Sprite(g, 0, 0, 640, 448, Rgba(5, 6, 7, 0x80));
		FrontRun::Send(g);
		run.Renderer().Flush(GSState::FLUSH_UNKNOWN);
		// With four workers the flush could return while they still draw. Being idle here shows
		// that a dumped draw is waited for, so its files can hold the finished picture.
		EXPECT_TRUE(run.Renderer().rasterizer->IsSynced());
		for (const char* f : {"%05lld_f%05lld_rt0_%05x_%s.png", "%05lld_f%05lld_rt1_%05x_%s.png"})
			expected.insert(name(f, 0, 0x00));
		for (const char* f : {"%05lld_f%05lld_rz0_%05x_%s.png", "%05lld_f%05lld_rz1_%05x_%s.png"})
			expected.insert(name(f, 150 * 32, 0x30));

		// A texture shuffle: 16-bit frame, 16-bit texture, sprites.
		Gif h;
		h.ad(GIF_A_D_REG_FRAME_1, Frame(250, 1, 0x02));
		h.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		h.ad(GIF_A_D_REG_TEST_1, 0);
		h.ad(GIF_A_D_REG_TEX0_1, Tex0(200 * 32, 1, 0x02, 6, 6));
		h.prim(Prim(6, false, true, false, false, true));
		h.ad(GIF_A_D_REG_UV, Uv(0, 0));
		h.ad(GIF_A_D_REG_XYZ2, Xyz(0, 0));
		h.ad(GIF_A_D_REG_UV, Uv(64, 64));
		h.ad(GIF_A_D_REG_XYZ2, Xyz(64, 64));
		FrontRun::Send(h);
		run.Renderer().Flush(GSState::FLUSH_UNKNOWN);
		expected.insert(shuffle_name("%05lld_f%05lld_itexraw_%05x_32bits.png", 200 * 32));
		expected.insert(name("%05lld_f%05lld_itexraw_%05x_%s.png", 200 * 32, 0x02));
		for (const char* f : {"%05lld_f%05lld_rt0_%05x_32bits.png", "%05lld_f%05lld_rt1_%05x_32bits.png"})
			expected.insert(shuffle_name(f, 250 * 32));
		for (const char* f : {"%05lld_f%05lld_rt0_%05x_%s.png", "%05lld_f%05lld_rt1_%05x_%s.png"})
			expected.insert(name(f, 250 * 32, 0x02));

		run.Field(0);
		char fr[128];
		// Unlike the draws above, which belong to frame 0, this name takes its frame number from
		// the performance monitor, because a field has been shown since.
		std::snprintf(fr, sizeof(fr), "%05lld_f%05lld_fr%d_%05x_%s.png", static_cast<long long>(GSState::s_n),
			static_cast<long long>(g_perfmon.GetFrame()), 0, 0u, GSUtil::GetPSMName(0));
		expected.insert(fr);
	}
	// Read after run has been destroyed at the end of the block above. Files beyond the expected
	// ones are allowed; a missing one fails.
	std::set<std::string> written;
	for (const auto& e : std::filesystem::directory_iterator(dir))
		written.insert(e.path().filename().string());
	for (const std::string& name : expected)
		EXPECT_TRUE(written.count(name)) << name << " missing";
}

TEST(SwDumps, AnOversizedTextureIsDumpedAtTheSizeItIsDrawnWith)
{
	// TW or TH above 10 gives a texture one texel wide or high; the dump of the texture read by the
	// draw has that size, not 2^15 texels a side.
	const quorel::testing::TempDir tmp;
	const std::string dir = tmp.path().string();
	WexloConfig::GSOptions config;
	config.DumpGSData = true;
	config.SaveTexture = true;
	config.SWDumpDirectory = dir;
	{
		FrontRun run(0, config);
		ASSERT_TRUE(run.opened);
		GSState::s_n = 0;
		Gif g = SceneSetup();
		g.ad(GIF_A_D_REG_TEST_1, 0);
		// TW 15 is over the limit and gives a width of 1; TH 3 is within it and gives 2^3 = 8
		// lines. These are the sizes expected in the PNG header.
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(200 * 32, 1, 0x00, 15, 3));
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_UV, Uv(0, 0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(0, 0));
		g.ad(GIF_A_D_REG_UV, Uv(8, 8));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8));
		FrontRun::Send(g);
		run.Renderer().Flush(GSState::FLUSH_UNKNOWN);
	}
	int files = 0;
	for (const auto& e : std::filesystem::directory_iterator(dir))
	{
		if (e.path().filename().string().find("_itexraw_") == std::string::npos)
			continue;
		files++;
		// The PNG header's IHDR chunk: width and height, big-endian, at bytes 16 and 20.
		std::FILE* f = std::fopen(e.path().c_str(), "rb");
		ASSERT_NE(f, nullptr);
		// Just enough for the 8-byte signature, the chunk's length and type, and the two 4-byte
		// sizes.
		unsigned char head[24] = {};
		const size_t got = std::fread(head, 1, sizeof(head), f);
		std::fclose(f);
		ASSERT_EQ(got, sizeof(head));
		// The bytes are widened to u32 before the shift, since a byte of 0x80 or more moved up by
		// 24 would overflow a signed int.
		const auto be = [&](int at)
		{ return (u32(head[at]) << 24) | (u32(head[at + 1]) << 16) | (u32(head[at + 2]) << 8) | head[at + 3]; };
		EXPECT_EQ(be(16), 1u) << e.path();
		EXPECT_EQ(be(20), 8u) << e.path();
	}
	// Without this the test would pass if no texture had been dumped, as the loop would check
	// nothing.
	EXPECT_EQ(files, 1);
}

TEST(SwLifecycle, FieldEndsAndResetsWaitForTheWorkersFirst)
{
	FrontRun run(4);
	ASSERT_TRUE(run.opened);
	std::vector<u32> px(64 * 32, 0x80112233u);
	Gif g = SceneSetup();
	Upload(g, 0x3000, 1, 0x00, 0, 0, 64, 32, px.data(), px.size() * 4);
	// Forty full-screen sprites give the workers enough to still be busy when the field ends. The
	// write mask flips between 0 and 1, so neighbouring sprites do not share the same register
	// state.
	for (int i = 0; i < 40; i++)
	{
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0, static_cast<u32>(i & 1)));
		Sprite(g, 0, 0, 640, 448, Rgba(static_cast<u32>(i), 2, 3, 0x80));
	}
	FrontRun::Send(g);
	// Shows that there was an upload to clear; otherwise the check after the field end would prove
	// nothing.
	EXPECT_FALSE(run.Renderer().GetUploadQueue().empty());
	GSvsync(1, true);
	EXPECT_TRUE(run.Renderer().rasterizer->IsSynced());
	EXPECT_TRUE(run.Renderer().GetUploadQueue().empty()) << "the field end empties the upload queue";

	// The same work is sent again so that the reset, too, finds draws under way.
	FrontRun::Send(g);
	run.Renderer().Flush(GSState::FLUSH_UNKNOWN);
	GSreset(true);
	EXPECT_TRUE(run.Renderer().rasterizer->IsSynced());
	GSclose();
	EXPECT_EQ(g_gs_renderer, nullptr);
	EXPECT_EQ(g_gs_device, nullptr);
}

TEST(SwLifecycle, ARestoredLocalMemoryIsWhatTheNextDrawSamples)
{
	// A texture sampled before a restore must be read again from the restored memory.
	for (const int threads : {0, 4})
	{
		FrontRun run(threads);
		ASSERT_TRUE(run.opened);
		// Named for their place around the restore, not for the order of upload: the texels called
		// after are uploaded and saved first, then overwritten with the ones called before.
		const u32 before = Colour(0x10, 0x20, 0x30, 0x80), after = Colour(0x70, 0x60, 0x50, 0x80);
		std::vector<u32> texels(64 * 64, after);
		Gif up;
		Upload(up, 0x3000, 1, 0x00, 0, 0, 64, 64, texels.data(), texels.size() * 4);
		FrontRun::Send(up);
		const std::vector<u8> saved = run.Memory();

		std::fill(texels.begin(), texels.end(), before);
		const auto textured = []
		{
			Gif g = SceneSetup();
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x3000, 1, 0x00, 6, 6));
			g.prim(Prim(6, false, true, false, false, true));
			g.ad(GIF_A_D_REG_UV, Uv(0, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(0, 0));
			g.ad(GIF_A_D_REG_UV, Uv(64, 64));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(64, 64));
			return g;
		};
		Gif g;
		Upload(g, 0x3000, 1, 0x00, 0, 0, 64, 64, texels.data(), texels.size() * 4);
		FrontRun::Send(g);
		FrontRun::Send(textured());
		std::vector<u32> out = run.Field(0);
		ASSERT_FALSE(out.empty());
		ASSERT_EQ(out[static_cast<size_t>(10) * run.width + 10], before) << threads;

		ASSERT_TRUE(GSRestoreLocalMemory(saved.data(), saved.size()));
		// The same texture registers as in the first draw, so texels kept from then would show up
		// as the old colour.
		FrontRun::Send(textured());
		out = run.Field(0);
		ASSERT_FALSE(out.empty());
		EXPECT_EQ(out[static_cast<size_t>(10) * run.width + 10], after)
			<< "workers " << threads << ": texels cached before the restore";
	}
}

TEST(SwOutput, TwentyFourBitDisplaysReadWithFullAlpha)
{
	// Alpha of the output by display format: 32-bit from memory, 24-bit 0x80 whatever memory holds,
	// 16-bit 0x80 with the A bit set and 0 without.
	std::vector<u32> prefill(16, 0x11223344u);
	const u32 c32[16] = {0x40302010u, 0x40302010u};
	u8 c24[16 * 3] = {};
	c24[0] = 0x10, c24[1] = 0x20, c24[2] = 0x30;
	// Both pixels have red at 31, which widens to 31 * 8 = 0xF8, and differ in the top bit, the
	// one that selects alpha 0x80 or 0.
	u16 c16[16] = {0x801F, 0x001F};
	struct Case
	{
		const char* what;
		u32 psm;
		const void* data;
		size_t bytes;
		u32 first, second;
	} cases[] = {
		{"PSMCT32", 0x00, c32, sizeof(c32), 0x40302010u, 0x40302010u},
		{"PSMCT24", 0x01, c24, sizeof(c24), 0x80302010u, 0x80000000u},
		{"PSMCT16", 0x02, c16, sizeof(c16), 0x800000F8u, 0x000000F8u},
	};
	for (const Case& c : cases)
	{
		FrontRun run(0);
		ASSERT_TRUE(run.opened);
		Gif g;
		// Fills the top byte of each word with 0x11. In the 24-bit case an output that took its
		// alpha from memory would show 0x11 instead of 0x80.
		Upload(g, 0, 10, 0x00, 0, 0, 16, 1, prefill.data(), prefill.size() * 4);
		Upload(g, 0, 10, c.psm, 0, 0, 16, 1, c.data, c.bytes);
		FrontRun::Send(g);
		run.Display(0, 0, 10, c.psm, 0, 0, 640, 448);
		const std::vector<u32> out = run.Field(0);
		ASSERT_FALSE(out.empty()) << c.what;
		EXPECT_EQ(out[0], c.first) << c.what;
		EXPECT_EQ(out[1], c.second) << c.what;
	}
}

TEST(SwLifecycle, TheLargestThreadSettingRunsTheMostWorkers)
{
	// The setting is 16 bits wide; the renderer runs at most the rasteriser's worker limit.
	const auto child = quorel::testing::RunWithLog(
		[]
		{
			FrontRun run(65535);
			if (!run.opened)
				return 1;
			// Null if the renderer did not build the multi-worker rasterizer, which fails with a
			// code of its own.
			const auto* list = dynamic_cast<const GSRasterizerList*>(run.Renderer().rasterizer.get());
			if (!list)
				return 2;
			if (list->WorkerCount() != GSRasterizerList::kMaxWorkers)
				return 3;
			Gif g = SceneSetup();
			Sprite(g, 0, 0, 640, 448, Rgba(1, 2, 3, 0x80));
			FrontRun::Send(g);
			const std::vector<u32> out = run.Field(0);
			// The bottom right pixel, so the picture has to be complete out to its far corner with
			// the full set of workers.
			return !out.empty() && out[static_cast<size_t>(447) * run.width + 639] == Colour(1, 2, 3, 0x80) ? 0 : 4;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_NE(child.output.find("GS-SW: 65535 rasteriser threads asked for, using 64"), std::string::npos) << child.output;
}
