/*
 * Checks that the rasteriser draws the same pixels however the work is split among threads. The
 * first test builds one stream of random draws, replays it from the same starting memory through
 * the front that GSRasterizerList::Create returns for 0, 1 and 4 threads, and compares the whole
 * memory after Sync. The second runs a GSRasterizer by hand for each of two worker ids and checks
 * which rows of a solid sprite it fills. Queued records point into the stream's vertices, so the
 * stream must outlive each front.
 */
#include "ScanlineFixture.h"
#include "wexlo/GS/Renderers/SW/GSRasterizer.h"
#include "wexlo/GS/GSConfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace scanline_model;

namespace
{
	// One random draw: a key (from the tables or random), constants for it on a frame and depth buffer
	// shared by the whole stream, and a few primitives of the key's class.
	struct StreamDraw
	{
		u64 key;
		std::unique_ptr<Draw> draw;
		std::vector<GSVertexSW> vertices;
		u32 cls;
		u8 scanMask;
	};

	// Every key has fpsm 0 because the whole stream shares one 32-bit frame layout. About half
	// come from the static table, picked again until one fits, so the loop needs at least one such
	// entry to end.
	u64 StreamKey(std::mt19937& rng)
	{
		if (rng() & 1)
		{
			for (;;)
			{
				const u64 k = GSDrawScanline::s_jxo_static_ds[rng() % GSDrawScanline::kStaticScanlineCount].key;
				if (GSScanlineSelector(k).fpsm == 0)
					return k;
			}
		}
		GSScanlineSelector s(RandomKey(rng));
		s.fpsm = 0;
		s.zpsm = (rng() & 1) ? 1 : 3;
		s.aa1 = rng() % 4 == 0;
		s.prim = rng() % 4;
		// zpsm 3 means no depth buffer, so depth writes and tests go off with it.
		if (s.zpsm == 3)
			s.zw = s.ztest = 0;
		return s.key;
	}

	GSVertexSW RandomVertex(std::mt19937& rng, bool sprite)
	{
		GSVertexSW v;
		std::memset(static_cast<void*>(&v), 0, sizeof(v));
		// Positions lie on a 1/16 pixel grid, with x below 300 and y below 200; the draw bounds
		// (0, 0, 301, 201) rely on that.
		v.position.x = static_cast<float>(rng() % (300 * 16)) / 16.0f;
		v.position.y = static_cast<float>(rng() % (200 * 16)) / 16.0f;
		std::uniform_real_distribution<float> col(0.0f, 32640.0f), st(0.0f, 64.0f * 65536);
		if (sprite)
		{
			v.position.z = static_cast<float>(rng() & 0xFFFFFF);
			v.position.w = col(rng);
			v.texCoord = GSVector4(st(rng), st(rng), 1.0f, 0.0f);
			// Has to follow the assignment above, which would otherwise overwrite this lane.
			v.texCoord.U32[3] = rng() & 0xFFFFFF;
		}
		else
		{
			// As a double the depth fills both z and w, so the random value that a sprite keeps in
			// w goes into texCoord's last lane instead.
			v.position.F64[1] = static_cast<double>(rng() & 0xFFFFFF);
			v.texCoord = GSVector4(st(rng), st(rng), 1.0f, col(rng));
		}
		v.colour = GSVector4(col(rng), col(rng), col(rng), col(rng));
		return v;
	}

	class StreamTest : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite() { s_mem = new GSLocalMemory(); }
		static void TearDownTestSuite()
		{
			delete s_mem;
			s_mem = nullptr;
		}
		static GSLocalMemory* s_mem;
	};
	GSLocalMemory* StreamTest::s_mem = nullptr;
} // namespace

TEST_F(StreamTest, EveryFrontDrawsTheSameStream)
{
	std::mt19937 rng(8080);
	GIFRegFRAME FRAME = {};
	GIFRegZBUF ZBUF = {};
	FRAME.FBW = 10;
	ZBUF.ZBP = 256;
	ZBUF.PSM = 0x31;
	GSPixelOffset4* po = s_mem->GetPixelOffset4(FRAME, ZBUF);

	std::vector<StreamDraw> stream(300);
	for (StreamDraw& s : stream)
	{
		s.key = StreamKey(rng);
		s.draw = std::make_unique<Draw>(s_mem, s.key, rng);
		GSScanlineConstants& g = s.draw->data->constants;
		g.rowOffsets = po->rowAddress;
		g.columnOffsets = po->columnOffset;
		g.frameLayout = GSLocalMemory::GetOffset(0, 10, 0x00);
		// ZBP counts pages of 32 blocks of 256 bytes, so depth starts at 2 MiB. The frame, 10
		// pages wide and 13 page rows high for 400 lines, ends well below it.
		g.depthLayout = GSLocalMemory::GetOffset(256 * 32, 10, 0x31);
		s.cls = GSScanlineSelector(s.key).prim;
		s.scanMask = static_cast<u8>(rng() % 8 == 0 ? 2 + (rng() & 1) : 0);
		const int per = s.cls == 0 ? 1 : s.cls == 2 ? 3 : 2;
		const int prims = 1 + static_cast<int>(rng() % 4);
		for (int i = 0; i < prims * per; i++)
			s.vertices.push_back(RandomVertex(rng, s.cls == 3));
	}

	std::vector<u8> initial(GSLocalMemory::m_vmsize);
	for (auto& b : initial)
		b = static_cast<u8>(rng());

	std::vector<std::vector<u8>> results;
	for (int threads : {0, 1, 4})
	{
		// Each front starts from the same bytes; otherwise one front's output would feed the next
		// through blending and depth tests.
		std::memcpy(s_mem->vm8(), initial.data(), initial.size());
		GSRingHeap heap;
		{
			auto front = GSRasterizerList::Create(threads);
			for (StreamDraw& s : stream)
			{
				auto d = heap.make_shared<GSRasterizerData>();
				std::memcpy(static_cast<void*>(&d->constants), &s.draw->data->constants, sizeof(d->constants));
				d->primitiveClass = s.cls;
				d->vertexArray = s.vertices.data();
				d->vertexCount = static_cast<u32>(s.vertices.size());
				d->clipRect = GSVector4i(0, 0, 640, 400);
				d->bounds = GSVector4i(0, 0, 301, 201);
				d->scanMask = s.scanMask;
				front->Queue(d);
			}
			front->Sync();
		}
		results.emplace_back(s_mem->vm8(), s_mem->vm8() + GSLocalMemory::m_vmsize);
	}
	EXPECT_NE(0, std::memcmp(initial.data(), results[0].data(), initial.size())); // the stream drew something
	EXPECT_EQ(0, std::memcmp(results[0].data(), results[1].data(), initial.size())) << "Create(1) differs";
	EXPECT_EQ(0, std::memcmp(results[0].data(), results[2].data(), initial.size())) << "Create(4) differs";
}

TEST_F(StreamTest, SolidSpritesAreFilledPerBandByTheirOwners)
{
	// A solid sprite over rows 10 to 39, two workers, 16-row bands: worker 0 owns rows 10-15 and
	// 32-39, worker 1 rows 16-31. Each worker's rows, and no other, change.
	const int saved_height = GSConfig.extrathreads_height;
	GSConfig.extrathreads_height = 4;
	std::mt19937 rng(99);
	GSScanlineSelector sel(0x1800000004000ull);
	sel.prim = 3;
	ASSERT_EQ(0x1800000004000ull, sel.key & 0x18000003879A0ull) << "not a solid-sprite key";
	Draw draw(s_mem, sel.key, rng);
	GIFRegFRAME FRAME = {};
	GIFRegZBUF ZBUF = {};
	FRAME.FBW = 10;
	ZBUF.ZBP = 256;
	ZBUF.PSM = 0x30;
	GSPixelOffset4* po = s_mem->GetPixelOffset4(FRAME, ZBUF);
	GSScanlineConstants& g = draw.data->constants;
	g.rowOffsets = po->rowAddress;
	g.columnOffsets = po->columnOffset;
	g.frameLayout = GSLocalMemory::GetOffset(0, 10, 0x00);
	g.depthLayout = GSLocalMemory::GetOffset(256 * 32, 10, 0x30);
	g.frameMask = GSVector4i::zero();
	g.depthMask = GSVector4i(-1);

	GSVertexSW v[2];
	std::memset(static_cast<void*>(v), 0, sizeof(v));
	v[0].position.x = 0.0f;
	v[0].position.y = 10.0f;
	v[1].position.x = 8.0f;
	v[1].position.y = 40.0f;
	for (GSVertexSW& p : v)
		p.colour = GSVector4(1000.0f, 2000.0f, 3000.0f, 4000.0f);

	const auto pixel = [&](int x, int y) -> u32& { return s_mem->vm32()[GSLocalMemory::PixelAddress32(x, y, 0, 10)]; };
	for (int id = 0; id < 2; id++)
	{
		// Repainted for each worker, so that rows filled by worker 0 are not counted for worker 1.
		for (int y = 0; y < 48; y++)
			for (int x = 0; x < 8; x++)
				pixel(x, y) = 0x5A5A5A5Au;
		GSRasterizerData data;
		std::memcpy(static_cast<void*>(&data.constants), &g, sizeof(g));
		data.primitiveClass = 3;
		data.vertexArray = v;
		data.vertexCount = 2;
		data.clipRect = GSVector4i(0, 0, 640, 400);
		data.bounds = GSVector4i(0, 10, 9, 41);
		// No front is used here, so the test calls SetupDraw itself before Draw.
		GSDrawScanline::SetupDraw(data);
		isa_native::GSRasterizer r(nullptr, id, 2, false);
		r.Draw(data);
		for (int y = 0; y < 48; y++)
		{
			const bool mine = y >= 10 && y < 40 && ((y >= 16 && y < 32) == (id == 1));
			for (int x = 0; x < 8; x++)
				ASSERT_EQ(mine, pixel(x, y) != 0x5A5A5A5Au) << "worker " << id << " at " << x << "," << y;
		}
		// Worker 0 has 6 rows from 10 to 15 and 8 from 32 to 39, so 14 rows of 8 pixels; worker 1
		// has the 16 rows between.
		EXPECT_EQ(id == 0 ? 8 * 14 : 8 * 16, r.GetPixels(false));
	}
	GSConfig.extrathreads_height = saved_height;
}
