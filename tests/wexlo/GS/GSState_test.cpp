// GS state: handler tables, construction, reset and settings changes.
#include "GS.h"
#include "GifStream.h"
#include "RecordingRenderer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	using PackedH = RecordingRenderer::GIFPackedRegHandler;
	using RegH = RecordingRenderer::GIFRegHandler;
	using RunH = RecordingRenderer::GIFPackedRegHandlerC;

	void SendWhole(GSState& gs, const GifStream& s)
	{
		const auto mem = Aligned(s);
		gs.Transfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));
	}

	GifStream AD1(u32 addr, u64 data)
	{
		return {Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({0xe})}), AD(addr, data)};
	}

	// Process-wide settings are restored after each test.
	class GSStateTest : public testing::Test
	{
	protected:
		void TearDown() override
		{
			GSConfig = WexloConfig::GSOptions();
			GSCurrentRenderer = GSRendererType::Auto;
		}
	};

	struct PackedEntry
	{
		u32 nibble;
		PackedH handler;
	};
	struct RegEntry
	{
		u32 reg;
		RegH handler;
	};

	std::vector<RegEntry> ExpectedRegTable(bool even_sprites)
	{
		return {
			{0x00, &GSState::GIFRegHandlerPRIM},
			{0x01, &GSState::GIFRegHandlerRGBAQ},
			{0x02, &GSState::GIFRegHandlerST},
			{0x03, even_sprites ? &GSState::GIFRegHandlerUV_Hack : &GSState::GIFRegHandlerUV},
			{0x06, &GSState::GIFRegHandlerTEX0<0>},
			{0x07, &GSState::GIFRegHandlerTEX0<1>},
			{0x08, &GSState::GIFRegHandlerCLAMP<0>},
			{0x09, &GSState::GIFRegHandlerCLAMP<1>},
			{0x0a, &GSState::GIFRegHandlerFOG},
			{0x0f, &GSState::GIFRegHandlerNOP},
			{0x11, &GSState::GIFRegHandlerRGBAQ},
			{0x14, &GSState::GIFRegHandlerTEX1<0>},
			{0x15, &GSState::GIFRegHandlerTEX1<1>},
			{0x16, &GSState::GIFRegHandlerTEX2<0>},
			{0x17, &GSState::GIFRegHandlerTEX2<1>},
			{0x18, &GSState::GIFRegHandlerXYOFFSET<0>},
			{0x19, &GSState::GIFRegHandlerXYOFFSET<1>},
			{0x1a, &GSState::GIFRegHandlerPRMODECONT},
			{0x1b, &GSState::GIFRegHandlerPRMODE},
			{0x1c, &GSState::GIFRegHandlerTEXCLUT},
			{0x22, &GSState::GIFRegHandlerSCANMSK},
			{0x34, &GSState::GIFRegHandlerMIPTBP1<0>},
			{0x35, &GSState::GIFRegHandlerMIPTBP1<1>},
			{0x36, &GSState::GIFRegHandlerMIPTBP2<0>},
			{0x37, &GSState::GIFRegHandlerMIPTBP2<1>},
			{0x3b, &GSState::GIFRegHandlerTEXA},
			{0x3d, &GSState::GIFRegHandlerFOGCOL},
			{0x3f, &GSState::GIFRegHandlerTEXFLUSH},
			{0x40, &GSState::GIFRegHandlerSCISSOR<0>},
			{0x41, &GSState::GIFRegHandlerSCISSOR<1>},
			{0x42, &GSState::GIFRegHandlerALPHA<0>},
			{0x43, &GSState::GIFRegHandlerALPHA<1>},
			{0x44, &GSState::GIFRegHandlerDIMX},
			{0x45, &GSState::GIFRegHandlerDTHE},
			{0x46, &GSState::GIFRegHandlerCOLCLAMP},
			{0x47, &GSState::GIFRegHandlerTEST<0>},
			{0x48, &GSState::GIFRegHandlerTEST<1>},
			{0x49, &GSState::GIFRegHandlerPABE},
			{0x4a, &GSState::GIFRegHandlerFBA<0>},
			{0x4b, &GSState::GIFRegHandlerFBA<1>},
			{0x4c, &GSState::GIFRegHandlerFRAME<0>},
			{0x4d, &GSState::GIFRegHandlerFRAME<1>},
			{0x4e, &GSState::GIFRegHandlerZBUF<0>},
			{0x4f, &GSState::GIFRegHandlerZBUF<1>},
			{0x50, &GSState::GIFRegHandlerBITBLTBUF},
			{0x51, &GSState::GIFRegHandlerTRXPOS},
			{0x52, &GSState::GIFRegHandlerTRXREG},
			{0x53, &GSState::GIFRegHandlerTRXDIR},
			{0x54, &GSState::GIFRegHandlerHWREG},
		};
	}

	std::vector<PackedEntry> ExpectedPackedTable(bool even_sprites)
	{
		const PackedH null = &GSState::GIFPackedRegHandlerNull;
		return {
			{0x0, &GSState::GIFPackedRegHandlerAsReg<&GSState::GIFRegHandlerPRIM>},
			{0x1, &GSState::GIFPackedRegHandlerRGBA},
			{0x2, &GSState::GIFPackedRegHandlerSTQ},
			{0x3, even_sprites ? &GSState::GIFPackedRegHandlerUV_Hack : &GSState::GIFPackedRegHandlerUV},
			{0x4, null},
			{0x5, null},
			{0x6, &GSState::GIFPackedRegHandlerAsReg<&GSState::GIFRegHandlerTEX0<0>>},
			{0x7, &GSState::GIFPackedRegHandlerAsReg<&GSState::GIFRegHandlerTEX0<1>>},
			{0x8, &GSState::GIFPackedRegHandlerAsReg<&GSState::GIFRegHandlerCLAMP<0>>},
			{0x9, &GSState::GIFPackedRegHandlerAsReg<&GSState::GIFRegHandlerCLAMP<1>>},
			{0xa, &GSState::GIFPackedRegHandlerFOG},
			{0xb, null},
			{0xc, null},
			{0xd, null},
			{0xe, &GSState::GIFPackedRegHandlerA_D},
			{0xf, &GSState::GIFPackedRegHandlerNOP},
		};
	}

	void ExpectTables(const RecordingRenderer& gs, bool even_sprites)
	{
		for (const PackedEntry& e : ExpectedPackedTable(even_sprites))
			EXPECT_TRUE(gs.m_packed_reg_handlers[e.nibble] == e.handler) << "packed nibble " << e.nibble;
		RegH expected[256];
		for (RegH& h : expected)
			h = &GSState::GIFRegHandlerNull;
		for (const RegEntry& e : ExpectedRegTable(even_sprites))
			expected[e.reg] = e.handler;
		for (u32 r = 0; r < 256; r++)
			EXPECT_TRUE(gs.m_reg_handlers[r] == expected[r]) << "register 0x" << std::hex << r;
	}
} // namespace

TEST_F(GSStateTest, HandlerTablesAfterConstruction)
{
	RecordingRenderer gs;
	ExpectTables(gs, false);
	EXPECT_EQ(gs.m_packed_run_handlers[0], nullptr);
	EXPECT_EQ(gs.m_packed_run_handlers[1], nullptr);

	GSConfig.UserHacks_ForceEvenSpritePosition = true;
	RecordingRenderer hack;
	ExpectTables(hack, true);
}

TEST_F(GSStateTest, AutomaticFlushInstancesByRendererAndSettings)
{
	struct Case
	{
		GSRendererType renderer;
		bool autoflush_sw;
		u8 level;
		bool auto_flush;
	};
	const Case cases[] = {
		{GSRendererType::Metal, true, 0, false},
		{GSRendererType::Metal, false, 1, true},
		{GSRendererType::Null, false, 2, true},
		{GSRendererType::SW, true, 0, true},
		{GSRendererType::SW, false, 2, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "renderer " << static_cast<int>(c.renderer) << " sw " << c.autoflush_sw << " level " << int(c.level));
		GSCurrentRenderer = c.renderer;
		GSConfig.autoflush_sw = c.autoflush_sw;
		GSConfig.UserHacks_AutoFlushLevel = c.level;
		RecordingRenderer gs;

		const PackedH tri_f2 = c.auto_flush ? &GSState::GIFPackedRegHandlerXYZF2<GS_TRIANGLELIST, 0, true> : &GSState::GIFPackedRegHandlerXYZF2<GS_TRIANGLELIST, 0, false>;
		const PackedH tri_3 = c.auto_flush ? &GSState::GIFPackedRegHandlerXYZ2<GS_TRIANGLELIST, 1, true> : &GSState::GIFPackedRegHandlerXYZ2<GS_TRIANGLELIST, 1, false>;
		const RegH spr_f3 = c.auto_flush ? &GSState::GIFRegHandlerXYZF2<GS_SPRITE, 1, true> : &GSState::GIFRegHandlerXYZF2<GS_SPRITE, 1, false>;
		const RunH fan_run = c.auto_flush ? &GSState::GIFPackedRegHandlerSTQRGBAXYZ2<GS_TRIANGLEFAN, true> : &GSState::GIFPackedRegHandlerSTQRGBAXYZ2<GS_TRIANGLEFAN, false>;
		EXPECT_TRUE(gs.m_packed_xyz_handlers[GS_TRIANGLELIST][0] == tri_f2);
		EXPECT_TRUE(gs.m_packed_xyz_handlers[GS_TRIANGLELIST][3] == tri_3);
		EXPECT_TRUE(gs.m_reg_xyz_handlers[GS_SPRITE][1] == spr_f3);
		EXPECT_TRUE(gs.m_packed_stq_rgba_xyz2_handlers[GS_TRIANGLEFAN] == fan_run);
		// Points always take the instances with the automatic flush.
		const PackedH point_2 = &GSState::GIFPackedRegHandlerXYZ2<GS_POINTLIST, 0, true>;
		const RegH point_f2 = &GSState::GIFRegHandlerXYZF2<GS_POINTLIST, 0, true>;
		const RunH point_run = &GSState::GIFPackedRegHandlerSTQRGBAXYZF2<GS_POINTLIST, true>;
		EXPECT_TRUE(gs.m_packed_xyz_handlers[GS_POINTLIST][2] == point_2);
		EXPECT_TRUE(gs.m_reg_xyz_handlers[GS_POINTLIST][0] == point_f2);
		EXPECT_TRUE(gs.m_packed_stq_rgba_xyzf2_handlers[GS_POINTLIST] == point_run);
	}
}

TEST_F(GSStateTest, VertexWritesBeforeTheFirstPrimAreIgnored)
{
	RecordingRenderer gs;
	SendWhole(gs, AD1(GIF_A_D_REG_XYZ2, 0x0000'0005'0020'0010ull));
	SendWhole(gs, {Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({GIF_REG_XYZF2})}), {0x0000'0020'0000'0010ull, 0}});
	EXPECT_EQ(gs.m_vertex_regs.XYZ.X, 0);
	EXPECT_EQ(gs.m_vertex_regs.XYZ.Y, 0);

	// A PRIM write installs the type's vertex-kick handlers in both tables and the run handlers.
	SendWhole(gs, AD1(GIF_A_D_REG_PRIM, GS_TRIANGLESTRIP));
	EXPECT_TRUE(gs.m_reg_handlers[GIF_A_D_REG_XYZ2] == gs.m_reg_xyz_handlers[GS_TRIANGLESTRIP][2]);
	EXPECT_TRUE(gs.m_reg_handlers[GIF_A_D_REG_XYZF3] == gs.m_reg_xyz_handlers[GS_TRIANGLESTRIP][1]);
	EXPECT_TRUE(gs.m_packed_reg_handlers[GIF_REG_XYZ3] == gs.m_packed_xyz_handlers[GS_TRIANGLESTRIP][3]);
	EXPECT_TRUE(gs.m_packed_run_handlers[0] == gs.m_packed_stq_rgba_xyzf2_handlers[GS_TRIANGLESTRIP]);
	SendWhole(gs, AD1(GIF_A_D_REG_XYZ2, 0x0000'0005'0020'0010ull));
	EXPECT_EQ(gs.m_vertex_regs.XYZ.X, 0x10);
	EXPECT_EQ(gs.m_vertex_regs.XYZ.Y, 0x20);
	EXPECT_EQ(gs.m_vertex_regs.XYZ.Z, 5u);
}

TEST_F(GSStateTest, ResetClearsRegistersAndKeepsLocalMemory)
{
	struct Case
	{
		GSRendererType renderer;
		bool hardware_reset;
		GSVector4i subpixel_scissor;
	};
	const Case cases[] = {
		// A soft reset on a hardware renderer culls every primitive until the scissor changes.
		{GSRendererType::Metal, false, GSVector4i(-1, -1, -1, -1)},
		{GSRendererType::Metal, true, GSVector4i(-8, -8, 8, 8)},
		{GSRendererType::SW, false, GSVector4i(-8, -8, 8, 8)},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "renderer " << static_cast<int>(c.renderer) << " hardware reset " << c.hardware_reset);
		GSCurrentRenderer = c.renderer;
		RecordingRenderer gs;
		gs.m_local_memory.vm8()[0x1234] = 0x5a;
		SendWhole(gs, AD1(GIF_A_D_REG_PRMODECONT, 1));
		SendWhole(gs, AD1(GIF_A_D_REG_FRAME_2, 0x0000'0000'0001'0005ull));
		SendWhole(gs, AD1(GIF_A_D_REG_SCISSOR_1, 0x0010'0000'0010'0000ull));
		SendWhole(gs, {Tag({.nloop = 1, .flg = 0, .nreg = 2, .regs = RegList({GIF_REG_STQ, 0xf})}), {0, 0x40000000}});
		ASSERT_EQ(gs.m_packed_q, 2.0f);
		ASSERT_EQ(gs.m_gif_paths[3].nloop, 1u);

		gs.Reset(c.hardware_reset);

		EXPECT_EQ(gs.m_live_env.PRMODECONT.AC, 0u);
		EXPECT_EQ(gs.m_live_env.CTXT[1].FRAME.FBP, 0u);
		EXPECT_EQ(gs.m_live_env.CTXT[0].SCISSOR.SCAX1, 0u);
		EXPECT_EQ(gs.m_batch_context, -1);
		EXPECT_EQ(gs.m_dirty_regs, 0u);
		EXPECT_EQ(gs.m_gif_paths[3].nloop, 0u);
		EXPECT_EQ(gs.m_vertex_regs.RGBAQ.Q, 0.0f);
		EXPECT_EQ(gs.m_packed_q, 2.0f) << "the packed Q survives a reset";
		EXPECT_EQ(gs.m_local_memory.vm8()[0x1234], 0x5a);
		EXPECT_EQ(std::memcmp(&gs.m_draw_env, &gs.m_live_env, sizeof(GSDrawingEnvironment)), 0);
		for (const GSDrawingContext& ctx : gs.m_live_env.CTXT)
			EXPECT_TRUE(ctx.subpixel_scissor.eq(c.subpixel_scissor));
		EXPECT_TRUE(gs.m_reg_handlers[GIF_A_D_REG_XYZ2] == gs.m_reg_xyz_handlers[GS_POINTLIST][2]) << "reset installs the point handlers";
	}
}

TEST_F(GSStateTest, SettingsChangeRebuildsTheTables)
{
	RecordingRenderer gs;
	SendWhole(gs, AD1(GIF_A_D_REG_PRIM, GS_SPRITE));
	ASSERT_FALSE(gs.m_reg_handlers[GIF_A_D_REG_XYZ2] == RegH(&GSState::GIFRegHandlerNull));

	// An unrelated change keeps the tables, and takes the new mipmap setting.
	const WexloConfig::GSOptions before = GSConfig;
	GSConfig.mipmap = false;
	GSConfig.filter = 0;
	gs.UpdateSettings(before);
	EXPECT_FALSE(gs.m_mipmap);
	EXPECT_FALSE(gs.m_reg_handlers[GIF_A_D_REG_XYZ2] == RegH(&GSState::GIFRegHandlerNull));

	// The UV hack swaps both UV handlers and empties the vertex-kick slots until the next PRIM.
	const WexloConfig::GSOptions before_hack = GSConfig;
	GSConfig.UserHacks_ForceEvenSpritePosition = true;
	gs.UpdateSettings(before_hack);
	ExpectTables(gs, true);
	SendWhole(gs, AD1(GIF_A_D_REG_PRIM, GS_SPRITE));
	EXPECT_TRUE(gs.m_reg_handlers[GIF_A_D_REG_XYZ2] == gs.m_reg_xyz_handlers[GS_SPRITE][2]);
}

namespace
{
	class BareState : public GSState
	{
	public:
		void Draw() override {}
	};
} // namespace

TEST_F(GSStateTest, BaseCoverageAlphaQueryAborts)
{
	testing::FLAGS_gtest_death_test_style = "threadsafe";
	EXPECT_DEATH(
		{
			BareState s;
			s.IsCoverageAlphaSupported();
		},
		"assertion failed in function .*: Not implemented");
}
