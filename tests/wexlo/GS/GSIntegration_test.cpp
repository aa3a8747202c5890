// A whole-GS run: several frames of uploads, palette loads, render-to-texture sprites, moves,
// read-backs and vertical blanks through the packet entry, deterministic and unchanged by a freeze
// and restore in the middle.
#include "GifBuilder.h"
#include "RecordingRenderer.h"
#include "wexlo/GS/GS.h"
#include "common/Fnv1a.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace gstest;

namespace
{
	u64 Fnv(const void* p, size_t n, u64 h = 1469598103934665603ull)
	{
		return Fnv1a::Hash64(p, n, h);
	}

	class LoggingRenderer : public RecordingRenderer
	{
	public:
		std::vector<std::string>* log = nullptr;
		void Move() override { GSState::Move(); }
		void Draw() override
		{
			draws++;
			const u64 vh = Fnv(m_active_vertices->buff, m_active_vertices->tail * sizeof(GSVertex));
			const u64 ih = Fnv(m_active_indices->buff, m_active_indices->tail * sizeof(u16));
			log->push_back(std::to_string(s_n) + " " + GetFlushReasonString(m_flush_reason) + " prim " +
				std::to_string(m_active_prim->PRIM) + " idx " + std::to_string(m_active_indices->tail) + " " +
				std::to_string(vh ^ ih));
		}
	};

	void Bitblt(Gif& g, u64 blit, u64 pos, u64 reg, u32 xdir)
	{
		g.ad(GIF_A_D_REG_BITBLTBUF, blit).ad(GIF_A_D_REG_TRXPOS, pos).ad(GIF_A_D_REG_TRXREG, reg).ad(GIF_A_D_REG_TRXDIR, xdir);
	}

	// One frame of traffic; frame numbers change the data.
	Gif Frame(int f)
	{
		std::mt19937 rng(1000 + f);
		Gif g = Env();
		// A 64x64 32-bit texture at 0x1000 and an 8-bit one at 0x1800 with its palette at 0x2000.
		std::vector<u8> tex(64 * 64 * 4), idx8(32 * 32), pal(16 * 16 * 4);
		for (auto* v : {&tex, &idx8, &pal})
			for (u8& b : *v)
				b = static_cast<u8>(rng());
		Bitblt(g, u64(0x1000) << 32 | 1ull << 48, 0, 64 | 64ull << 32, 0);
		AppendImage(g, tex.data(), tex.size());
		Bitblt(g, u64(0x1800) << 32 | 1ull << 48 | 0x13ull << 56, 0, 32 | 32ull << 32, 0);
		AppendImage(g, idx8.data(), idx8.size());
		Bitblt(g, u64(0x2000) << 32 | 1ull << 48, 0, 16 | 16ull << 32, 0);
		AppendImage(g, pal.data(), pal.size());
		// Render to texture at 0x2800 (page 0x140) from the paletted texture.
		g.ad(GIF_A_D_REG_TEX0_1, 0x1800 | 1ull << 14 | 0x13ull << 20 | 5ull << 26 | 5ull << 30 | 0x2000ull << 37 | 1ull << 61);
		g.ad(GIF_A_D_REG_FRAME_1, 0x140 | 1ull << 16);
		g.prim(GS_SPRITE | 1u << 4 | 1u << 8);
		for (int k = 0; k < 4; k++)
		{
			g.ad(GIF_A_D_REG_UV, 0).xyz2(k * 16, 0);
			g.ad(GIF_A_D_REG_UV, 32 * 16 | 32 * 16 << 16).xyz2(k * 16 + 16, 32);
		}
		// Back to the frame, sampling the rendered texture and the 32-bit one.
		g.ad(GIF_A_D_REG_FRAME_1, 10ull << 16);
		g.ad(GIF_A_D_REG_TEX0_1, 0x2800 | 1ull << 14 | 6ull << 26 | 6ull << 30);
		for (int k = 0; k < 6; k++)
		{
			g.ad(GIF_A_D_REG_UV, 0).xyz2(100 + k * 20, 50);
			g.ad(GIF_A_D_REG_UV, 64 * 16 | 32 * 16 << 16).xyz2(116 + k * 20, 80);
		}
		g.ad(GIF_A_D_REG_TEX0_1, 0x1000 | 1ull << 14 | 6ull << 26 | 6ull << 30);
		g.prim(GS_TRIANGLESTRIP | 1u << 4);
		for (int k = 0; k < 8; k++)
			g.ad(GIF_A_D_REG_ST, 0x3f000000ull * (k & 1)).rgbaq(0x80808080 + f).xyz2(200 + k * 10, 200 + (k & 1) * 30);
		// Move part of the uploaded texture, then read a piece of the destination back.
		Bitblt(g, 0x1000 | 1ull << 16 | u64(0x3000) << 32 | 1ull << 48, 4 | 2ull << 16 | 8ull << 32 | 8ull << 48,
			24 | 16ull << 32, 2);
		Bitblt(g, 0x3000 | 1ull << 16, 0, 32 | 32ull << 32, 1);
		return g;
	}

	// Runs frames [from, to) on the renderer in g_gs_renderer; read-backs and memory go into the log.
	void RunFrames(int from, int to, std::vector<std::string>& log)
	{
		for (int f = from; f < to; f++)
		{
			const auto mem = Aligned(Frame(f).s);
			GSgifTransfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));
			std::vector<u8> back(32 * 32 * 4);
			g_gs_renderer->InitReadFIFO(back.data(), static_cast<int>(back.size() / 16));
			g_gs_renderer->ReadFIFO(back.data(), static_cast<int>(back.size() / 16));
			log.push_back("read " + std::to_string(Fnv(back.data(), back.size())));
			g_gs_renderer->Flush(GSState::FLUSH_VSYNC);
			log.push_back("vsync");
		}
	}

	std::unique_ptr<LoggingRenderer> Make(std::vector<std::string>* log)
	{
		auto gs = std::make_unique<LoggingRenderer>();
		gs->log = log;
		gs->m_pcrtc.display[0].enabled = true;
		gs->m_pcrtc.display[0].fbw = 10;
		gs->m_pcrtc.display[0].framebufferRect = GSVector4i(0, 0, 640, 448);
		return gs;
	}

	class GSIntegrationTest : public testing::Test
	{
	protected:
		void TearDown() override { g_gs_renderer.reset(); }
	};
} // namespace

TEST_F(GSIntegrationTest, DeterministicAndUnchangedByAFreezeInTheMiddle)
{
	std::vector<std::string> first, second, split;
	u64 first_hash, second_hash, split_hash;

	g_gs_renderer = Make(&first);
	RunFrames(0, 4, first);
	first_hash = Fnv(g_gs_renderer->GetLocalMemory().vm8(), GSLocalMemory::m_vmsize);

	g_gs_renderer = Make(&second);
	RunFrames(0, 4, second);
	second_hash = Fnv(g_gs_renderer->GetLocalMemory().vm8(), GSLocalMemory::m_vmsize);

	// Both renderers are built first: building one restarts the draw numbers.
	auto a = Make(&split);
	auto b = Make(&split);
	g_gs_renderer = std::move(a);
	RunFrames(0, 2, split);
	std::vector<u8> buf(GSState::FREEZE_SIZE);
	freezeData fd{static_cast<int>(buf.size()), buf.data()};
	ASSERT_EQ(g_gs_renderer->Freeze(&fd, false), 0);
	ASSERT_EQ(b->Defrost(&fd), 0);
	g_gs_renderer = std::move(b);
	RunFrames(2, 4, split);
	split_hash = Fnv(g_gs_renderer->GetLocalMemory().vm8(), GSLocalMemory::m_vmsize);

	EXPECT_EQ(first.size(), 20u) << "three draws, a read-back and a vertical blank per frame";
	EXPECT_EQ(first, second);
	EXPECT_EQ(first_hash, second_hash);
	EXPECT_EQ(first, split);
	EXPECT_EQ(first_hash, split_hash);
	// Every kind of flush the stream causes shows up.
	const std::string all = [&]
	{
		std::string s;
		for (const std::string& l : first)
			s += l + "\n";
		return s;
	}();
	EXPECT_NE(all.find("VSYNC"), std::string::npos) << all;
	EXPECT_NE(all.find("CONTEXT CHANGE"), std::string::npos) << all;
	EXPECT_NE(first[2], first[7]) << "each frame reads back its own data";
}
