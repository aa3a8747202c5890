// Draw dumps: the vertex, transfer-list and statistics files of small draws, byte for byte.
#include "GifBuilder.h"
#include "RecordingRenderer.h"
#include "wexlo/GS/GS.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace gstest;

namespace
{
	// A file that can't be opened gives an empty string and no error, so a missing dump fails a
	// comparison with its text but would satisfy a check that some text is absent.
	std::string Read(const std::filesystem::path& p)
	{
		std::ifstream f(p);
		std::stringstream s;
		s << f.rdbuf();
		return s.str();
	}

	class GSDumpTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The process id and the test's name keep tests that run at the same time out of each
			// other's directories; anything left under the same name is removed before use.
			m_dir = std::filesystem::temp_directory_path() /
				("gsdump-" + std::to_string(::getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
			std::filesystem::remove_all(m_dir);
			std::filesystem::create_directories(m_dir);
			GSCurrentRenderer = GSRendererType::SW;
			GSConfig.DumpGSData = true;
			GSConfig.SaveInfo = true;
			GSConfig.SWDumpDirectory = m_dir.string();
		}
		void TearDown() override
		{
			// The options and the renderer type are globals, so both are put back here; otherwise
			// later tests in this process would start with dumping still turned on.
			GSConfig = WexloConfig::GSOptions();
			GSCurrentRenderer = GSRendererType::Auto;
			std::filesystem::remove_all(m_dir);
		}
		std::filesystem::path m_dir;
	};
} // namespace

TEST_F(GSDumpTest, VertexAndTransferFiles)
{
	RecordingRenderer gs;
	Gif g = Env();
	// An 8x8 upload, then a textured STQ sprite and a flat untextured line.
	g.ad(GIF_A_D_REG_BITBLTBUF, 0x123ull << 32 | 1ull << 48)
		.ad(GIF_A_D_REG_TRXPOS, 0)
		.ad(GIF_A_D_REG_TRXREG, 8 | 8ull << 32)
		.ad(GIF_A_D_REG_TRXDIR, 0);
	const std::vector<u8> img(8 * 8 * 4, 0x40);
	AppendImage(g, img.data(), img.size());
	// Both size fields hold 3, which means a texture of 2^3 = 8 texels each way. The expected U
	// and V follow from it: the second vertex has S 1, T 0.5 and Q 2, so U = 1 / 2 * 8 = 4 and V =
	// 0.5 / 2 * 8 = 2.
	g.ad(GIF_A_D_REG_TEX0_1, 3ull << 26 | 3ull << 30);
	g.prim(GS_SPRITE | 1u << 4);
	g.ad(GIF_A_D_REG_ST, 0).rgbaq(0x80402010, 2.0f).xyz2(1, 2, 7);
	g.ad(GIF_A_D_REG_ST, 0x3f800000ull | 0x3f000000ull << 32).rgbaq(0x80402010, 2.0f).xyz2(9, 10, 7);
	Send(gs, g);
	// The sprite stays queued until this flush, and the reason passed here is the one named on the
	// first line of the dump.
	gs.Flush(GSState::FLUSH_RESET);

	EXPECT_EQ(Read(m_dir / "00001_vertex.txt"),
		"flush_reason: \"RESET\"\n"
		"\n"
		"vertex: # SPRITE\n"
		"  - {X:     1.0000, Y:     2.0000, Z:          7, U:               0, V:               0, R:  16, G:  32, B:  64, A: 128} # 0\n"
		"  - {X:     9.0000, Y:    10.0000, Z:          7, U:               4, V:               2, R:  16, G:  32, B:  64, A: 128} # 1\n"
		"\n"
		"vertex_stq: # SPRITE\n"
		"  - {S:               0, T:               0, Q:               2, Si: 0000000000, Ti: 0000000000, Qi: 0x40000000} # 0\n"
		"  - {S:               1, T:             0.5, Q:               2, Si: 0x3f800000, Ti: 0x3f000000, Qi: 0x40000000} # 1\n"
		"\n"
		"vertex_trace:\n"
		"  min_xyz:  {X:     1.0000, Y:     2.0000, Z:          7}\n"
		"  max_xyz:  {X:     9.0000, Y:    10.0000, Z:          7}\n"
		"  min_uvq:  {S:               0, T:               0, Q:               2}\n"
		"  max_uvq:  {S:               4, T:               2, Q:               2}\n"
		"  min_rgba: {R:  16, G:  32, B:  64, A: 128}\n"
		"  max_rgba: {R:  16, G:  32, B:  64, A: 128}\n"
		"\n"
		"  eq_xyz:   {X: 0, Y: 0, Z: 1}\n"
		"  eq_uvq:   {U: 0, V: 0, Q: 1}\n"
		"  eq_rgba:  {R: 1, G: 1, B: 1, A: 1}\n");
	EXPECT_EQ(Read(m_dir / "00001_transfers.txt"),
		"- type: EE_to_GS\n"
		"  BITBLTBUF: {DBP: 0x123, DBW: 1, DPSM: 0x0} # C_32\n"
		"  rect: [0, 0, 8, 8]\n");
	EXPECT_TRUE(std::filesystem::exists(m_dir / "00001_context.txt"));

	// A second draw with no transfer before it, fogged: no transfer list; the fog lines appear.
	Gif l;
	// Bit 5 turns fog on while bit 4, texturing, stays clear, so the dump has fog lines and no STQ
	// section. The fog value 0x33 is the 51 expected below.
	l.prim(GS_LINELIST | 1u << 5).ad(GIF_A_D_REG_FOG, 0x33ull << 56).xyz2(0, 0).xyz2(4, 0);
	Send(gs, l);
	gs.Flush(GSState::FLUSH_RESET);
	EXPECT_FALSE(std::filesystem::exists(m_dir / "00002_transfers.txt"));
	const std::string v2 = Read(m_dir / "00002_vertex.txt");
	EXPECT_NE(v2.find("  min_f:    {F:  51}\n"), std::string::npos) << v2;
	EXPECT_NE(v2.find("  eq_f:     {F: 1}\n"), std::string::npos) << v2;
	EXPECT_EQ(v2.find("vertex_stq"), std::string::npos);
}

TEST_F(GSDumpTest, NeverDepthGetsOnlyItsTransferList)
{
	RecordingRenderer gs;
	Gif g = Env();
	g.ad(GIF_A_D_REG_BITBLTBUF, 0x123ull << 32 | 1ull << 48)
		.ad(GIF_A_D_REG_TRXPOS, 0)
		.ad(GIF_A_D_REG_TRXREG, 2 | 2ull << 32)
		.ad(GIF_A_D_REG_TRXDIR, 0);
	const std::vector<u8> img(16, 1);
	AppendImage(g, img.data(), img.size());
	// Bit 16 enables the depth test and leaves its method at 0, which is NEVER, so no pixel of the
	// sprite can pass. The upload before it must still be listed.
	g.ad(GIF_A_D_REG_TEST_1, 1u << 16).prim(GS_SPRITE).xyz2(0, 0).xyz2(8, 8);
	Send(gs, g);
	gs.Flush(GSState::FLUSH_RESET);
	EXPECT_TRUE(std::filesystem::exists(m_dir / "00001_transfers.txt"));
	EXPECT_FALSE(std::filesystem::exists(m_dir / "00001_vertex.txt"));
	EXPECT_FALSE(std::filesystem::exists(m_dir / "00001_context.txt"));
}
