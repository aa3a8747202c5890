// Random GIF streams (uploads, draws sampling earlier targets, read-backs, field ends) through the
// front API: every worker count gives the same local memory, read-backs and display images, and a
// local-memory snapshot taken while workers draw is the memory they leave.
#include "SwScene.h"
#include "common/Fnv1a.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace swscene;
using gstest::Gif;

namespace
{
	u64 Fnv(const void* p, size_t n)
	{
		return Fnv1a::Hash64(p, n, 1469598103934665603ull);
	}

	struct Op
	{
		enum Kind
		{
			Stream,
			ReadBack,
			FieldEnd,
		} kind;
		Gif gif;
		u32 qwords = 0;
	};

	// Buffers: the 640x448 frame at page 0, depth at page 150, a 64x64 target at page 200 and an
	// uploaded 64x64 texture at block 0x3000, all 32-bit.
	constexpr u32 kTextures[3] = {0x3000, 200 * 32, 0};

	float Coord(std::mt19937& rng, int range)
	{
		return static_cast<float>(rng() % static_cast<u32>(range * 16)) / 16.0f;
	}

	Gif RandomDraw(std::mt19937& rng)
	{
		Gif g;
		const bool to_target = rng() % 4 == 0;
		g.ad(GIF_A_D_REG_FRAME_1, to_target ? Frame(200, 1) : Frame(0, 10, 0, rng() % 6 == 0 ? 0xFF000000u : 0));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, to_target || rng() % 3 == 0));
		g.ad(GIF_A_D_REG_TEST_1, to_target ? 0 : swscene::Test(1 + rng() % 3));
		g.ad(GIF_A_D_REG_ALPHA_1, rng() & 0xFF);
		const u32 type = rng() % 7 == 6 ? 6 : rng() % 6;
		const bool tme = rng() % 2;
		const bool abe = rng() % 3 == 0;
		const bool aa1 = (type >= 1 && type <= 5) && rng() % 4 == 0;
		const bool iip = rng() % 2;
		if (tme)
		{
			const u32 tex = kTextures[rng() % (to_target ? 2 : 3)];
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(tex, tex == 0 ? 10 : 1, 0x00, 6, 6, rng() % 4));
			g.ad(GIF_A_D_REG_TEX1_1, (rng() % 2) << 5 | (rng() % 2) << 6);
		}
		g.prim(Prim(type, iip, tme, abe, aa1, true));
		const int vertices = type == 0 ? 1 + static_cast<int>(rng() % 8)
			: type == 6                ? 2 * (1 + static_cast<int>(rng() % 3))
									   : 2 + static_cast<int>(rng() % 6);
		const int w = to_target ? 64 : 640, h = to_target ? 64 : 448;
		for (int k = 0; k < vertices; k++)
		{
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(rng() & 0xFF, rng() & 0xFF, rng() & 0xFF, rng() & 0xFF));
			g.ad(GIF_A_D_REG_UV, Uv(Coord(rng, 64), Coord(rng, 64)));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(Coord(rng, w), Coord(rng, h), rng() % 100000));
		}
		return g;
	}

	std::vector<Op> RandomStream(u32 seed, int ops)
	{
		std::mt19937 rng(seed);
		std::vector<Op> stream;
		Op setup{Op::Stream, SceneSetup()};
		Sprite(setup.gif, 0, 0, 640, 448, Rgba(0, 0, 0, 0x80));
		stream.push_back(setup);
		for (int i = 0; i < ops; i++)
		{
			const u32 pick = rng() % 20;
			if (pick < 3)
			{
				// An upload into the texture, the target or the frame.
				Op op{Op::Stream, Gif()};
				const u32 dbp = kTextures[rng() % 3];
				const u32 w = 8 * (1 + rng() % 8), h = 1 + rng() % 32, x = 8 * (rng() % 8), y = rng() % 32;
				std::vector<u32> px(w * h);
				for (u32& p : px)
					p = rng();
				Upload(op.gif, dbp, dbp == 0 ? 10 : 1, 0x00, x, y, w, h, px.data(), px.size() * 4);
				stream.push_back(std::move(op));
			}
			else if (pick < 4)
			{
				// A read-back of a 32x8 piece of the frame or the target.
				Op op{Op::ReadBack, Gif()};
				const u32 sbp = kTextures[1 + rng() % 2];
				op.gif.ad(GIF_A_D_REG_BITBLTBUF, sbp | (u64(sbp == 0 ? 10 : 1) << 16));
				op.gif.ad(GIF_A_D_REG_TRXPOS, (rng() % 32) | (u64(rng() % 56) << 16));
				op.gif.ad(GIF_A_D_REG_TRXREG, 32 | (8ull << 32));
				op.gif.ad(GIF_A_D_REG_TRXDIR, 1);
				op.qwords = 32 * 8 * 4 / 16;
				stream.push_back(std::move(op));
			}
			else if (pick < 5)
			{
				stream.push_back(Op{Op::FieldEnd, Gif()});
			}
			else
			{
				stream.push_back(Op{Op::Stream, RandomDraw(rng)});
			}
		}
		stream.push_back(Op{Op::FieldEnd, Gif()});
		return stream;
	}

	struct Outcome
	{
		std::vector<u64> log;
		std::vector<u8> memory;
	};

	Outcome Play(const std::vector<Op>& stream, int threads)
	{
		FrontRun run(threads);
		EXPECT_TRUE(run.opened);
		Outcome o;
		for (const Op& op : stream)
		{
			switch (op.kind)
			{
				case Op::Stream: FrontRun::Send(op.gif); break;
				case Op::ReadBack:
				{
					FrontRun::Send(op.gif);
					std::vector<u8> back(static_cast<size_t>(op.qwords) * 16);
					GSInitAndReadFIFO(back.data(), op.qwords);
					o.log.push_back(Fnv(back.data(), back.size()));
					break;
				}
				case Op::FieldEnd:
				{
					const std::vector<u32> image = run.Field(0);
					o.log.push_back(Fnv(image.data(), image.size() * 4));
					break;
				}
			}
		}
		o.memory = run.Memory();
		return o;
	}
} // namespace

TEST(SwRandomStreams, EveryWorkerCountGivesTheSameMemoryReadBacksAndImages)
{
	for (u32 seed : {11u, 12u, 13u})
	{
		const std::vector<Op> stream = RandomStream(seed, 400);
		const Outcome base = Play(stream, 0);
		ASSERT_GT(base.log.size(), 10u);
		size_t drawn = 0;
		for (size_t i = 0; i < 640u * 448u; i++)
			drawn += base.memory[i * 4] != 0;
		ASSERT_GT(drawn, 10000u) << "the stream draws";
		for (int threads : {1, 4})
		{
			const Outcome o = Play(stream, threads);
			EXPECT_EQ(o.log, base.log) << "seed " << seed << ", " << threads << " workers";
			EXPECT_TRUE(o.memory == base.memory) << "seed " << seed << ", " << threads << " workers: local memory differs";
		}
	}
}

TEST(SwRandomStreams, ASnapshotTakenWhileWorkersDrawIsTheMemoryTheyLeave)
{
	// Many large overlapping draws, then the snapshot at once: the workers are still busy.
	std::mt19937 rng(99);
	Gif g = SceneSetup();
	for (int i = 0; i < 300; i++)
	{
		g.ad(GIF_A_D_REG_TEST_1, swscene::Test(1 + rng() % 3));
		g.prim(Prim(3, true));
		for (int k = 0; k < 3; k++)
		{
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(rng() & 0xFF, rng() & 0xFF, rng() & 0xFF, 0x80));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(Coord(rng, 640), Coord(rng, 448), rng() % 100000));
		}
		// A context change between triangles ends each batch: one queued draw per triangle.
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, 0, i & 1));
	}
	std::vector<u8> reference;
	{
		FrontRun run(0);
		FrontRun::Send(g);
		reference = run.Memory();
	}
	FrontRun run(4);
	FrontRun::Send(g);
	std::vector<u8> snap(GSLocalMemory::m_vmsize);
	ASSERT_TRUE(GSSnapshotLocalMemory(snap.data(), snap.size()));
	EXPECT_TRUE(snap == reference);
	g_gs_renderer->JxoSyncRasterizer();
	EXPECT_EQ(std::memcmp(snap.data(), g_gs_renderer->LocalMemoryImage(), snap.size()), 0);
}
