#include "wexlo/GS/Renderers/SW/GSJobQueue.inl"
#include "wexlo/GS/Renderers/SW/GSRasterizer.h"

#include "wexlo/GS/GSConfig.h"

#include "wexlo/PerformanceMetrics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace
{
	struct Rec
	{
		char kind; // 's' span, 'e' edge
		int n, x, y;
		u32 coverage;
		bool operator<(const Rec& o) const { return std::tie(y, x, kind, n) < std::tie(o.y, o.x, o.kind, o.n); }
	};

	std::mutex g_mu;
	std::vector<Rec> g_recs;
	int g_setups = 0;

	void RecSetup(const GSVertexSW*, const u16*, const GSVertexSW&, GSScanlineLocalData&)
	{
		std::lock_guard<std::mutex> lock(g_mu);
		g_setups++;
	}
	void RecSpan(int n, int x, int y, const GSVertexSW&, GSScanlineLocalData&)
	{
		std::lock_guard<std::mutex> lock(g_mu);
		g_recs.push_back({'s', n, x, y, 0});
	}
	void RecEdge(int n, int x, int y, const GSVertexSW& s, GSScanlineLocalData&)
	{
		std::lock_guard<std::mutex> lock(g_mu);
		g_recs.push_back({'e', n, x, y, s.position.U32[0]});
	}
	void Clear()
	{
		std::lock_guard<std::mutex> lock(g_mu);
		g_recs.clear();
		g_setups = 0;
	}

	GSVertexSW V(float x, float y)
	{
		GSVertexSW v;
		std::memset(static_cast<void*>(&v), 0, sizeof(v));
		v.position.x = x;
		v.position.y = y;
		return v;
	}

	struct Prim
	{
		std::vector<GSVertexSW> v;
		GSRasterizerData data;

		Prim(u32 cls, std::vector<GSVertexSW> verts, bool edge = false, GSVector4i scissor = GSVector4i(0, 0, 2048, 2048))
			: v(std::move(verts))
		{
			data.primitiveClass = cls;
			data.vertexArray = v.data();
			data.vertexCount = static_cast<u32>(v.size());
			data.clipRect = scissor;
			GSVector4 lo(FLT_MAX), hi(-FLT_MAX);
			for (const auto& p : v)
			{
				lo = lo.min(p.position.xyxy());
				hi = hi.max(p.position.xyxy());
			}
			data.bounds = GSVector4i(static_cast<int>(std::floor(lo.x)), static_cast<int>(std::floor(lo.y)),
				static_cast<int>(std::ceil(hi.x)) + 1, static_cast<int>(std::ceil(hi.y)) + 1);
			data.setupPrim = &RecSetup;
			data.drawScanline = &RecSpan;
			data.drawEdge = edge ? &RecEdge : nullptr;
			GSScanlineSelector sel;
			sel.prim = cls;
			sel.tfx = 0; // not a solid sprite
			data.constants.selector = sel;
		}
	};

	// Draws with one rasteriser of `threads` and returns what it emitted.
	std::vector<Rec> Rasterise(GSRasterizerData& data, int id = 0, int threads = 1)
	{
		Clear();
		isa_native::GSRasterizer r(nullptr, id, threads, threads == 1);
		r.Draw(data);
		std::lock_guard<std::mutex> lock(g_mu);
		return g_recs;
	}

	std::set<std::pair<int, int>> Pixels(const std::vector<Rec>& recs, char kind = 's')
	{
		std::set<std::pair<int, int>> out;
		for (const Rec& r : recs)
			if (r.kind == kind)
				for (int i = 0; i < r.n; i++)
					out.insert({r.x + i, r.y});
		return out;
	}
} // namespace

TEST(GSRasterizerTest, PointsTrianglesAndSprites)
{
	{
		Prim p(0, {V(2.5f, 3.5f)});
		const auto recs = Rasterise(p.data);
		ASSERT_EQ(1u, recs.size());
		EXPECT_EQ(3, recs[0].x);
		EXPECT_EQ(4, recs[0].y);
		EXPECT_EQ(1, recs[0].n);
		EXPECT_EQ(1, g_setups);
		EXPECT_EQ(1u, p.data.pixelCount);
	}
	{
		// A point goes to its nearest pixel also left of and above the origin: one nearest to column
		// or row -1 lies outside the scissor and is not pulled onto pixel 0.
		const struct
		{
			float x, y;
			int px, py; // -1: nothing drawn
		} cases[] = {{-0.25f, 2.5f, 0, 3}, {-0.75f, 2.5f, -1, -1}, {2.0f, -0.5625f, -1, -1}, {-0.5f, -0.5f, 0, 0}};
		for (const auto& c : cases)
		{
			Prim p(0, {V(c.x, c.y)});
			const auto recs = Rasterise(p.data);
			if (c.px < 0)
			{
				EXPECT_TRUE(recs.empty()) << c.x << "," << c.y << " drew " << recs[0].x << "," << recs[0].y;
				continue;
			}
			ASSERT_EQ(1u, recs.size()) << c.x << "," << c.y;
			EXPECT_EQ(c.px, recs[0].x);
			EXPECT_EQ(c.py, recs[0].y);
		}
	}
	{
		// Left edge and top in, hypotenuse out: 4, 3, 2, 1 pixels from x = 0.
		Prim p(2, {V(0, 0), V(4, 0), V(0, 4)});
		const auto recs = Rasterise(p.data);
		ASSERT_EQ(4u, recs.size());
		for (int row = 0; row < 4; row++)
		{
			EXPECT_EQ(row, recs[row].y);
			EXPECT_EQ(0, recs[row].x);
			EXPECT_EQ(4 - row, recs[row].n);
		}
		EXPECT_EQ(1, g_setups);
		EXPECT_EQ(10u, p.data.pixelCount);
	}
	for (bool edge : {false, true})
	{
		Prim flat(2, {V(0, 5), V(4, 5), V(9, 5)}, edge);
		EXPECT_TRUE(Rasterise(flat.data).empty());
		Prim line(2, {V(0, 0), V(2, 2), V(4, 4)}, edge);
		EXPECT_TRUE(Rasterise(line.data).empty());
		EXPECT_EQ(0, g_setups);
	}
	{
		Prim p(3, {V(0.5f, 0.5f), V(4.5f, 4.5f)});
		const auto px = Pixels(Rasterise(p.data));
		std::set<std::pair<int, int>> want;
		for (int y = 1; y <= 4; y++)
			for (int x = 1; x <= 4; x++)
				want.insert({x, y});
		EXPECT_EQ(want, px);
		Prim narrow(3, {V(0.2f, 0.5f), V(0.8f, 4.5f)});
		EXPECT_TRUE(Rasterise(narrow.data).empty());
	}
	{
		// Scan mask 2 drops even rows, 3 odd rows.
		for (u8 mask : {2, 3})
		{
			Prim p(2, {V(0, 0), V(40, 0), V(0, 40)});
			p.data.scanMask = mask;
			for (const Rec& r : Rasterise(p.data))
				EXPECT_EQ(mask == 2 ? 1 : 0, r.y & 1);
		}
	}
	{
		// An empty vertex list leaves the pixel count alone.
		Prim p(2, {V(0, 0), V(4, 0), V(0, 4)});
		p.data.vertexCount = 0;
		p.data.pixelCount = 77;
		EXPECT_TRUE(Rasterise(p.data).empty());
		EXPECT_EQ(77u, p.data.pixelCount);
	}
}

TEST(GSRasterizerTest, LinesPickTheirEndPixels)
{
	const struct
	{
		float x0, y0, x1, y1;
		std::vector<int> xs;
	} cases[] = {
		{0, 0, 4, 0, {0, 1, 2, 3}},
		{4, 0, 0, 0, {4, 3, 2, 1}},
		{0.3f, 0.3f, 4, 0.3f, {1, 2, 3}},
		{2, 2, 2, 2, {}},
	};
	for (const auto& c : cases)
	{
		Prim p(1, {V(c.x0, c.y0), V(c.x1, c.y1)});
		const auto recs = Rasterise(p.data);
		std::vector<int> xs;
		for (const Rec& r : recs)
		{
			EXPECT_EQ(1, r.n);
			EXPECT_EQ(0, r.y);
			xs.push_back(r.x);
		}
		EXPECT_EQ(c.xs, xs) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
	}
	{
		// A horizontal line on another worker's row: no set-up, no span.
		Prim p(1, {V(0, 20), V(30, 20)});
		EXPECT_TRUE(Rasterise(p.data, 0, 2).empty());
		EXPECT_EQ(0, g_setups);
		EXPECT_EQ(30u, Pixels(Rasterise(p.data, 1, 2)).size());
	}
	{
		// Anti-aliased: through a sample point, full coverage there and none at the neighbour.
		Prim p(1, {V(0, 3), V(8, 3)}, true);
		const auto recs = Rasterise(p.data);
		ASSERT_EQ(16u, recs.size());
		for (size_t i = 0; i < recs.size(); i += 2)
		{
			EXPECT_EQ(3, recs[i].y);
			EXPECT_EQ(65535u, recs[i].coverage);
			EXPECT_EQ(4, recs[i + 1].y);
			EXPECT_EQ(0u, recs[i + 1].coverage);
		}
	}
	{
		// Off the 1/16 grid and shorter than 1/512 pixel: nothing, and the walk ends.
		Prim p(1, {V(1.3f, 1.0f), V(1.3001f, 1.0f)});
		EXPECT_TRUE(Rasterise(p.data).empty());
	}
}

TEST(GSRasterizerTest, AntiAliasedTriangleEdges)
{
	// Right triangle: left edge x = 0 (V0 -> V2), top edge y = 0, hypotenuse.
	Prim p(2, {V(0, 0), V(8, 0), V(0, 8)}, true);
	const auto recs = Rasterise(p.data);
	const auto spans = Pixels(recs, 's');
	std::map<std::pair<int, int>, u32> edges;
	for (const Rec& r : recs)
		if (r.kind == 'e')
			edges[{r.x, r.y}] = r.coverage;
	ASSERT_FALSE(edges.empty());
	for (const auto& [pt, cov] : edges)
	{
		// Nothing beyond the corners: every edge pixel lies within one pixel of the triangle's box.
		EXPECT_GE(pt.first, -1);
		EXPECT_LE(pt.first, 9);
		EXPECT_GE(pt.second, -1);
		EXPECT_LE(pt.second, 9);
		EXPECT_FALSE(spans.count(pt)) << pt.first << "," << pt.second;
	}
	// Sample points exactly on the hypotenuse (x + y = 8) are outside the filled interior (the edge is
	// exclusive): they come back as edge pixels with full coverage.
	int on_edge = 0;
	for (int x = 1; x < 8; x++)
		if (edges.count({x, 8 - x}))
		{
			EXPECT_EQ(65535u, edges.at({x, 8 - x}));
			on_edge++;
		}
	EXPECT_GT(on_edge, 0);
	// The left edge (x = 0) is inclusive: its points are filled, and the point outward gets 0.
	for (int y = 1; y < 7; y++)
	{
		EXPECT_TRUE(spans.count({0, y}));
		if (edges.count({-1, y}))
		{
			EXPECT_EQ(0u, edges.at({-1, y}));
		}
	}
}

namespace
{
	// The edge function of a -> b times 256 at (px, py), positive inside for a clockwise-on-screen order.
	double Side(float ax, float ay, float bx, float by, int px, int py)
	{
		return (static_cast<double>(bx) - ax) * (py - ay) - (static_cast<double>(by) - ay) * (px - ax);
	}
} // namespace

TEST(GSRasterizerTest, RandomTrianglesCoverTheirSamplePointsOnceAcrossWorkers)
{
	std::mt19937 rng(11);
	std::uniform_int_distribution<int> coord(0, 120 * 16);
	for (int t = 0; t < 300; t++)
	{
		float x[3], y[3];
		for (int k = 0; k < 3; k++)
		{
			x[k] = static_cast<float>(coord(rng)) / 16.0f;
			y[k] = static_cast<float>(coord(rng)) / 16.0f;
		}
		Prim p(2, {V(x[0], y[0]), V(x[1], y[1]), V(x[2], y[2])});
		const auto single = Pixels(Rasterise(p.data));
		const double orient =
			(static_cast<double>(x[1]) - x[0]) * (y[2] - y[0]) - (static_cast<double>(y[1]) - y[0]) * (x[2] - x[0]);
		if (orient == 0)
		{
			EXPECT_TRUE(single.empty());
			continue;
		}
		for (int py = 0; py <= 121; py++)
			for (int px = 0; px <= 121; px++)
			{
				double d = 1e30;
				for (int k = 0; k < 3; k++)
				{
					const int j = (k + 1) % 3;
					const double len = std::hypot(x[j] - x[k], y[j] - y[k]);
					double s = Side(x[k], y[k], x[j], y[j], px, py) / len;
					if (orient < 0)
						s = -s;
					d = std::min(d, s);
				}
				const bool drawn = single.count({px, py}) != 0;
				if (d > 1.0 / 256)
				{
					ASSERT_TRUE(drawn) << "triangle " << t << " misses " << px << "," << py;
				}
				if (d < -1.0 / 256)
				{
					ASSERT_FALSE(drawn) << "triangle " << t << " draws " << px << "," << py;
				}
			}
		for (int workers : {2, 4, 8, 32})
		{
			std::multiset<std::pair<int, int>> all;
			for (int id = 0; id < workers; id++)
				for (const auto& px : Pixels(Rasterise(p.data, id, workers)))
					all.insert(px);
			ASSERT_EQ(single.size(), all.size()) << workers;
			for (const auto& px : single)
				ASSERT_EQ(1u, all.count(px)) << workers;
		}
	}
}

TEST(GSRasterizerTest, LongAntiAliasedLinesAndLargeEdgesOverflowNothing)
{
	{
		Prim p(1, {V(0.5f, 10.25f), V(2047.5f, 30.75f)}, true);
		const auto recs = Rasterise(p.data);
		EXPECT_GT(recs.size(), 4000u); // two records a column, past one buffer's worth
		EXPECT_GT(g_setups, 1);
		for (size_t i = 1; i < recs.size(); i++)
			ASSERT_LE(std::abs(recs[i].x - recs[i - 1].x), 1); // walking order kept across flushes
	}
	{
		Prim p(2, {V(0, 0), V(2047, 3), V(5, 2047)}, true);
		const auto recs = Rasterise(p.data);
		EXPECT_GT(recs.size(), 4000u);
	}
}

namespace
{
	struct RasterizerFronts : public ::testing::Test
	{
		GSRingHeap heap;
		std::unique_ptr<GSLocalMemory> mem = std::make_unique<GSLocalMemory>();
		GSPixelOffset4* offsets = nullptr;

		void SetUp() override
		{
			GIFRegFRAME FRAME = {};
			GIFRegZBUF ZBUF = {};
			FRAME.FBW = 16;
			ZBUF.PSM = 0x30;
			offsets = mem->GetPixelOffset4(FRAME, ZBUF);
		}

		// A flat triangle draw into a 32-bit frame with no depth.
		void Fill(GSRasterizerData& d)
		{
			GSScanlineSelector sel;
			sel.prim = d.primitiveClass;
			sel.fwrite = 1;
			sel.zpsm = 3;
			sel.tfx = 4;
			sel.atst = 1;
			sel.cclamp = 1;
			d.constants.selector = sel;
			d.constants.localMemory = mem->vm8();
			d.constants.rowOffsets = offsets->rowAddress;
			d.constants.columnOffsets = offsets->columnOffset;
			d.constants.frameMask = GSVector4i::zero();
			d.constants.depthMask = GSVector4i::xffffffff();
		}

		GSRingHeap::SharedPtr<GSRasterizerData> Make(std::vector<GSVertexSW>& v, GSVector4i bounds)
		{
			auto d = heap.make_shared<GSRasterizerData>();
			d->primitiveClass = 2;
			d->vertexArray = v.data();
			d->vertexCount = static_cast<u32>(v.size());
			d->clipRect = GSVector4i(0, 0, 2048, 2048);
			d->bounds = bounds;
			Fill(*d);
			return d;
		}
	};
} // namespace

TEST_F(RasterizerFronts, CreateAndQueueToTheOwningWorkers)
{
	EXPECT_NE(nullptr, dynamic_cast<GSSingleRasterizer*>(GSRasterizerList::Create(0).get()));
	EXPECT_NE(nullptr, dynamic_cast<GSSingleRasterizer*>(GSRasterizerList::Create(-3).get()));
	{
		auto one = GSRasterizerList::Create(1);
		auto* list = dynamic_cast<GSRasterizerList*>(one.get());
		ASSERT_NE(nullptr, list);
		EXPECT_EQ(1, list->WorkerCount());
		EXPECT_TRUE(one->IsSynced());
		one->Sync();
	}

	ASSERT_EQ(4, GSConfig.extrathreads_height);
	std::vector<GSVertexSW> tri = {V(0, 20), V(30, 20), V(0, 30)};
	std::vector<GSVertexSW> big = {V(0, 0), V(200, 0), V(0, 200)};
	auto four = GSRasterizerList::Create(4);
	auto d = Make(tri, GSVector4i(0, 20, 31, 31));
	EXPECT_EQ(1u, d.use_count());
	four->Queue(d);
	four->Sync();
	EXPECT_TRUE(four->IsSynced());
	const int pixels = four->GetPixels(true);
	EXPECT_GT(pixels, 0);
	EXPECT_EQ(0, four->GetPixels(true));
	// The draw went to worker 1 (rows 16-31) alone: only it drew, and the record has one owner again.
	EXPECT_EQ(1u, d.use_count());
	auto* list = static_cast<GSRasterizerList*>(four.get());
	four->Queue(d);
	four->Sync();
	for (int w = 0; w < 4; w++)
		EXPECT_EQ(list->WorkerPixels(w), w == 1 ? pixels : 0) << "rows 20-30 on worker " << w;
	four->GetPixels(true);

	// Rows 0-200 span 13 bands: each worker gets the draw once and draws its own rows of it.
	auto all = Make(big, GSVector4i(0, 0, 201, 201));
	four->Queue(all);
	four->Sync();
	EXPECT_EQ(200 * 201 / 2, four->GetPixels(false));
	for (int w = 0; w < 4; w++)
		EXPECT_GT(list->WorkerPixels(w), 0) << "worker " << w;
	EXPECT_EQ(1u, all.use_count());
}

// A draw that fails on a worker (out of memory) does not end the process there: the next Sync, on
// the producer's thread, throws it once every queued draw is done with, and the list goes on drawing.
namespace
{
	std::atomic<int> g_failing_draws{0};
	void FailOnWorkerTwo(int worker)
	{
		if (worker == 2 && g_failing_draws.fetch_sub(1) > 0)
			throw std::bad_alloc();
	}
} // namespace

TEST_F(RasterizerFronts, ADrawThatFailsOnAWorkerFailsTheNextSync)
{
	std::vector<GSVertexSW> big = {V(0, 0), V(200, 0), V(0, 200)};
	g_failing_draws = 1;
	GSRasterizerList::SetWorkerDrawHookForTest(&FailOnWorkerTwo);
	{
		auto four = GSRasterizerList::Create(4);
		auto all = Make(big, GSVector4i(0, 0, 201, 201));
		four->Queue(all);
		four->Queue(all);
		EXPECT_THROW(four->Sync(), std::bad_alloc);
		EXPECT_TRUE(four->IsSynced());
		EXPECT_EQ(1u, all.use_count()) << "the failed draw's record was released";
		EXPECT_NO_THROW(four->Sync()) << "reported once";
		four->GetPixels(true);

		four->Queue(all);
		EXPECT_NO_THROW(four->Sync());
		EXPECT_EQ(200 * 201 / 2, four->GetPixels(true)) << "the workers go on drawing";
	}
	GSRasterizerList::SetWorkerDrawHookForTest(nullptr);
}

TEST_F(RasterizerFronts, WorkersRegisterWithThePerformanceMetrics)
{
	{
		auto three = GSRasterizerList::Create(3);
		EXPECT_EQ(PerformanceMetrics::GetGSSWThreadCount(), 3u);
	}
	EXPECT_EQ(PerformanceMetrics::GetGSSWThreadCount(), 0u) << "destruction drops the threads";
	auto one = GSRasterizerList::Create(0);
	EXPECT_EQ(PerformanceMetrics::GetGSSWThreadCount(), 0u) << "a single rasteriser has no workers";
}

TEST(GSJobQueueTest, AFullRingMakesTheProducerWait)
{
	// A worker held inside its first job: the ring holds 65535 jobs and the next push waits.
	std::atomic<bool> release{false};
	std::atomic<int> done{0};
	{
		isa_native::GSJobQueue<int, 65536> q(
			nullptr,
			[&](int& job)
			{
				if (job == 0)
					while (!release.load())
						std::this_thread::sleep_for(std::chrono::milliseconds(1));
				done++;
			},
			nullptr);
		q.Push(0);
		while (q.IsEmpty() && done.load() == 0 && release.load())
		{
		}
		// Wait until the worker has taken job 0 (the ring is then empty of it only after it ends).
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		for (int i = 1; i < 65535; i++)
			q.Push(i);
		std::atomic<bool> pushed{false};
		std::thread producer(
			[&]
			{
				q.Push(65535);
				pushed = true;
			});
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		EXPECT_FALSE(pushed.load());
		release = true;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (!pushed.load() && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		EXPECT_TRUE(pushed.load());
		producer.join();
		q.Wait();
		EXPECT_TRUE(q.IsEmpty());
	}
	EXPECT_EQ(65536, done.load());
}

TEST_F(RasterizerFronts, DestructionReleasesUndrawnDraws)
{
	const u64 before = heap.UseCount();
	// The vertices outlive the list: its workers may still be drawing when it is destroyed.
	std::vector<GSVertexSW> tri = {V(0, 0), V(30, 0), V(0, 60)};
	{
		auto list = GSRasterizerList::Create(2);
		for (int i = 0; i < 200; i++)
			list->Queue(Make(tri, GSVector4i(0, 0, 31, 61)));
	}
	EXPECT_EQ(before, heap.UseCount());
}

namespace
{
	void TimedDraws(const char* value, int draws)
	{
		if (value)
			setenv("JXO_WEXLO_GS_SW_TIMING", value, 1);
		else
			unsetenv("JXO_WEXLO_GS_SW_TIMING");
		GSLocalMemory mem;
		GIFRegFRAME FRAME = {};
		GIFRegZBUF ZBUF = {};
		FRAME.FBW = 1;
		ZBUF.PSM = 0x30;
		GSPixelOffset4* po = mem.GetPixelOffset4(FRAME, ZBUF);
		std::vector<GSVertexSW> pt = {V(1, 1)};
		GSSingleRasterizer r;
		for (int i = 0; i < draws; i++)
		{
			GSRasterizerData d;
			d.primitiveClass = 0;
			d.vertexArray = pt.data();
			d.vertexCount = 1;
			d.clipRect = GSVector4i(0, 0, 8, 8);
			d.bounds = GSVector4i(1, 1, 2, 2);
			GSScanlineSelector sel;
			sel.fwrite = 1;
			sel.zpsm = 3;
			sel.tfx = 4;
			sel.atst = 1;
			d.constants.selector = sel;
			d.constants.localMemory = mem.vm8();
			d.constants.rowOffsets = po->rowAddress;
			d.constants.columnOffsets = po->columnOffset;
			d.constants.depthMask = GSVector4i::xffffffff();
			r.Draw(d);
		}
		std::exit(0);
	}
} // namespace

TEST(GSRasterizerTimingDeathTest, TheSwitchTimesSingleRasteriserDraws)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const char* line = "\\[wexlo-sw\\] timing draws=4096 pixels=4096 ns=[0-9]+ \\(static\\)\n";
	for (const char* on : {"1", "1x"})
		EXPECT_EXIT(TimedDraws(on, 4096), testing::ExitedWithCode(0), std::string("^") + line + line + "$") << on;
	for (const char* off : {"0", "true", "yes", "", static_cast<const char*>(nullptr)})
		EXPECT_EXIT(TimedDraws(off, 4096), testing::ExitedWithCode(0), "^$") << (off ? off : "(unset)");
}
