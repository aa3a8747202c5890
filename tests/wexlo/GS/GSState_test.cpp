// GS state: handler tables, construction, reset and settings changes.
#include "wexlo/GS/GS.h"
#include "GifStream.h"
#include "RecordingRenderer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	using PackedH = RecordingRenderer::GIFPackedRegHandler;
	using RegH = RecordingRenderer::GIFRegHandler;
	using RunH = RecordingRenderer::GIFPackedRegHandlerC;

	// Passes the stream to Transfer in a single call. The length is the element count of mem, not
	// a byte count, and mem is a local that stays alive until Transfer has returned.
	void SendWhole(GSState& gs, const GifStream& s)
	{
		const auto mem = Aligned(s);
		gs.Transfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));
	}

	// Builds a one-loop packed tag (flg 0) whose only descriptor is 0xe, followed by one data
	// quadword. Nibble 0xe selects GIFPackedRegHandlerA_D in the packed table, which hands the
	// data to the register table's entry for addr, so a test can reach any general register this
	// way.
	GifStream AD1(u32 addr, u64 data)
	{
		return {Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({0xe})}), AD(addr, data)};
	}

	// Process-wide settings are restored after each test.
	class GSStateTest : public testing::Test
	{
	protected:
		// Assigns default-constructed options and Auto, not values saved when the test began. The
		// tests here change these globals before they build a renderer, so a leftover value would
		// pick different handlers in the next test.
		void TearDown() override
		{
			GSConfig = WexloConfig::GSOptions();
			GSCurrentRenderer = GSRendererType::Auto;
		}
	};

	// One expected slot of the packed table; nibble is the 4-bit descriptor that indexes
	// m_packed_reg_handlers.
	struct PackedEntry
	{
		u32 nibble;
		PackedH handler;
	};
	// One expected slot of the 256-entry register table, with reg as the index.
	struct RegEntry
	{
		u32 reg;
		RegH handler;
	};

	// Lists only the registers that have a handler before any PRIM write; ExpectTables requires
	// the Null handler for every address missing here. The four vertex-kick registers are missing
	// because a PRIM write fills them. The even-sprite option changes only entry 0x03.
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
			{0x60, &GSState::GIFRegHandlerSIGNAL},
			{0x61, &GSState::GIFRegHandlerFINISH},
			{0x62, &GSState::GIFRegHandlerLABEL},
		};
	}

	// Covers all sixteen nibbles, so the empty ones are spelled out. The vertex-kick slots 4, 5, c
	// and d are Null only until a PRIM write. Entries wrapped in GIFPackedRegHandlerAsReg name the
	// register handler they correspond to, while RGBA, STQ, UV and FOG have packed handlers of
	// their own.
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

	// Holds only while no PRIM has been handled since the tables were built, because a PRIM write
	// replaces the vertex-kick slots that are expected to be Null here.
	void ExpectTables(const RecordingRenderer& gs, bool even_sprites)
	{
		for (const PackedEntry& e : ExpectedPackedTable(even_sprites))
			EXPECT_TRUE(gs.m_packed_reg_handlers[e.nibble] == e.handler) << "packed nibble " << e.nibble;
		// Starts with Null everywhere and then overlays the listed handlers, so a handler
		// installed at an unlisted address fails as surely as a missing one.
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
	// The run handlers depend on the primitive type, so they stay null until a PRIM write chooses
	// one.
	EXPECT_EQ(gs.m_packed_run_handlers[0], nullptr);
	EXPECT_EQ(gs.m_packed_run_handlers[1], nullptr);

	// Must be set before the second renderer is built, as construction picks the UV handlers from
	// it.
	GSConfig.UserHacks_ForceEvenSpritePosition = true;
	RecordingRenderer hack;
	ExpectTables(hack, true);
}

TEST_F(GSStateTest, AutomaticFlushInstancesByRendererAndSettings)
{
	// autoflush_sw and level are the two settings; auto_flush is the template argument the
	// installed handlers should then have.
	struct Case
	{
		GSRendererType renderer;
		bool autoflush_sw;
		u8 level;
		bool auto_flush;
	};
	// The software renderer follows autoflush_sw and the others follow the level. The first and
	// last rows switch on only the setting that belongs to the other kind of renderer, so reading
	// the wrong one would give true instead of false.
	const Case cases[] = {
		{GSRendererType::Metal, true, 0, false},
		{GSRendererType::Metal, false, 1, true},
		{GSRendererType::Null, false, 2, true},
		{GSRendererType::SW, true, 0, true},
		{GSRendererType::SW, false, 2, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "renderer " << static_cast<int>(c.renderer) << " sw " << c.autoflush_sw << " level "
										<< int(c.level));
		GSCurrentRenderer = c.renderer;
		GSConfig.autoflush_sw = c.autoflush_sw;
		GSConfig.UserHacks_AutoFlushLevel = c.level;
		RecordingRenderer gs;

		// The expected instances sample each handler family. The second template argument is 0 for
		// the XYZF2 and XYZ2 forms and 1 for XYZF3 and XYZ3, so entries 0 to 3 of a type are XYZF2
		// with 0, XYZF2 with 1, XYZ2 with 0 and XYZ2 with 1.
		const PackedH tri_f2 = c.auto_flush ? &GSState::GIFPackedRegHandlerXYZF2<GS_TRIANGLELIST, 0, true>
											: &GSState::GIFPackedRegHandlerXYZF2<GS_TRIANGLELIST, 0, false>;
		const PackedH tri_3 = c.auto_flush ? &GSState::GIFPackedRegHandlerXYZ2<GS_TRIANGLELIST, 1, true>
										   : &GSState::GIFPackedRegHandlerXYZ2<GS_TRIANGLELIST, 1, false>;
		const RegH spr_f3 =
			c.auto_flush ? &GSState::GIFRegHandlerXYZF2<GS_SPRITE, 1, true> : &GSState::GIFRegHandlerXYZF2<GS_SPRITE, 1, false>;
		const RunH fan_run = c.auto_flush ? &GSState::GIFPackedRegHandlerSTQRGBAXYZ2<GS_TRIANGLEFAN, true>
										  : &GSState::GIFPackedRegHandlerSTQRGBAXYZ2<GS_TRIANGLEFAN, false>;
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
	// The register form holds X in bits 0-15, Y in bits 16-31 and Z in bits 32-63, here 0x10, 0x20
	// and 5. Nothing may be stored yet, since the slot still has the Null handler.
	SendWhole(gs, AD1(GIF_A_D_REG_XYZ2, 0x0000'0005'0020'0010ull));
	// The packed form spreads the same position out: X is in the low word and Y starts at bit 32.
	SendWhole(gs, {Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({GIF_REG_XYZF2})}), {0x0000'0020'0000'0010ull, 0}});
	EXPECT_EQ(gs.m_vertex_regs.XYZ.X, 0);
	EXPECT_EQ(gs.m_vertex_regs.XYZ.Y, 0);

	// A PRIM write installs the type's vertex-kick handlers in both tables and the run handlers:
	// the XYZF2, XYZF3, XYZ2 and XYZ3 slots take entries 0, 1, 2 and 3 of the type.
	SendWhole(gs, AD1(GIF_A_D_REG_PRIM, GS_TRIANGLESTRIP));
	const u32 packed_slots[4] = {GIF_REG_XYZF2, GIF_REG_XYZF3, GIF_REG_XYZ2, GIF_REG_XYZ3};
	const u32 reg_slots[4] = {GIF_A_D_REG_XYZF2, GIF_A_D_REG_XYZF3, GIF_A_D_REG_XYZ2, GIF_A_D_REG_XYZ3};
	for (int k = 0; k < 4; k++)
	{
		EXPECT_TRUE(gs.m_packed_reg_handlers[packed_slots[k]] == gs.m_packed_xyz_handlers[GS_TRIANGLESTRIP][k])
			<< "packed entry " << k;
		EXPECT_TRUE(gs.m_reg_handlers[reg_slots[k]] == gs.m_reg_xyz_handlers[GS_TRIANGLESTRIP][k]) << "register entry " << k;
	}
	// Run handler 0 is the one ending in XYZF2 and run handler 1 the one ending in XYZ2.
	EXPECT_TRUE(gs.m_packed_run_handlers[0] == gs.m_packed_stq_rgba_xyzf2_handlers[GS_TRIANGLESTRIP]);
	EXPECT_TRUE(gs.m_packed_run_handlers[1] == gs.m_packed_stq_rgba_xyz2_handlers[GS_TRIANGLESTRIP]);
	// Repeats the write that was ignored above, so only the PRIM in between can explain the
	// different result.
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
	// With every register 0 the scissor covers just pixel 0, and -8 to 8 is half a pixel, in
	// sixteenths, on either side of it. The rows show that the culling rectangle needs both a
	// hardware renderer and a soft reset.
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
		// A marker byte, looked up again after the reset to show that local memory was not
		// cleared.
		gs.m_local_memory.vm8()[0x1234] = 0x5a;
		SendWhole(gs, AD1(GIF_A_D_REG_PRMODECONT, 1));
		// Gives the second context, CTXT[1], a frame base of 5, so the 0 expected after the reset
		// is a real change. The scissor write below does the same for SCAX1 of the first context,
		// with 0x10.
		SendWhole(gs, AD1(GIF_A_D_REG_FRAME_2, 0x0000'0000'0001'0005ull));
		SendWhole(gs, AD1(GIF_A_D_REG_SCISSOR_1, 0x0010'0000'0010'0000ull));
		// Leaves a transfer half done. The tag announces two registers but only the STQ quadword
		// follows, so path 3 still has one loop open. The 0x40000000 is Q as float bits, 2.0, and
		// it reaches only the packed Q because no RGBA follows.
		SendWhole(gs, {Tag({.nloop = 1, .flg = 0, .nreg = 2, .regs = RegList({GIF_REG_STQ, 0xf})}), {0, 0x40000000}});
		// These two assertions prove the starting state; without them the checks after the reset
		// could pass on values that were never set.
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
		// Compares raw bytes, so padding and the pointers inside the contexts have to agree as
		// well as the register values.
		EXPECT_EQ(std::memcmp(&gs.m_draw_env, &gs.m_live_env, sizeof(GSDrawingEnvironment)), 0);
		for (const GSDrawingContext& ctx : gs.m_live_env.CTXT)
			EXPECT_TRUE(ctx.subpixel_scissor.eq(c.subpixel_scissor));
		// PRIM is 0 after a reset, which is the point list, so the vertex-kick slots are filled.
		// This differs from a newly built renderer, whose slots stay Null until the first PRIM.
		EXPECT_TRUE(gs.m_reg_handlers[GIF_A_D_REG_XYZ2] == gs.m_reg_xyz_handlers[GS_POINTLIST][2])
			<< "reset installs the point handlers";
	}
}

TEST_F(GSStateTest, ConstructionAndResetBuildTheBufferOffsets)
{
	RecordingRenderer gs;
	// Every register is 0 after a reset: both buffers are format 0 (32-bit colour) at block 0 with
	// width 0, and the pair's pixel offset is the local memory's record for those registers.
	auto expect_built = [&](const char* when)
	{
		for (int i = 0; i < 2; i++)
		{
			SCOPED_TRACE(testing::Message() << when << ", context " << i);
			const GSDrawingContext& ctx = gs.m_live_env.CTXT[i];
			for (const GSOffset* off : {&ctx.fb_offset, &ctx.zb_offset})
			{
				EXPECT_EQ(off->bp, 0u);
				EXPECT_EQ(off->bwPages, 0u);
				EXPECT_EQ(off->psm, 0u);
				// Compares the table's address, not its contents: the offset has to refer to the
				// shared 32-bit swizzle table.
				EXPECT_EQ(off->swizzle.blockTable, GSLocalMemory::swizzle32.blockTable);
			}
			// Stops here on null, because the checks below read through the pointer.
			ASSERT_NE(ctx.fzb_offset, nullptr);
			// Pointer equality: asking local memory again with the same registers has to return
			// the very record the context holds.
			EXPECT_EQ(ctx.fzb_offset, gs.m_local_memory.GetPixelOffset4(ctx.FRAME, ctx.ZBUF));
			EXPECT_EQ(ctx.fzb_offset->frameBase, 0u);
			EXPECT_EQ(ctx.fzb_offset->depthBase, 0u);
			EXPECT_EQ(ctx.fzb_offset->framePsm, 0u);
			EXPECT_EQ(ctx.fzb_offset->depthPsm, 0u);
			EXPECT_EQ(ctx.fzb_offset->frameWidth, 0u);
		}
	};
	expect_built("after construction");

	// Offsets of other buffers are replaced by the reset's rebuild.
	for (GSDrawingContext& ctx : gs.m_live_env.CTXT)
	{
		// Plants a different block, width and format in each offset and a null pair, so an offset
		// that the reset leaves alone fails the second round of checks.
		ctx.fb_offset = GSLocalMemory::GetOffset(0x1000, 10, 0x02);
		ctx.zb_offset = GSLocalMemory::GetOffset(0x2000, 10, 0x32);
		ctx.fzb_offset = nullptr;
	}
	gs.Reset(false);
	expect_built("after a reset");
}

TEST_F(GSStateTest, PrimAndPrmodeWrites)
{
	// PRMODECONT.AC decides whether PRIM carries the whole register or only the type, with PRMODE
	// supplying the attributes. Dirty bit 11 follows the live PRIM against the batch's (0 here).
	struct Step
	{
		// prim is the whole live PRIM expected after the write, context the index GetActiveContext
		// should pick, and dirty the expected state of bit 11.
		const char* what;
		u32 reg;
		u64 value;
		u32 prim;
		u32 context;
		bool dirty;
	};
	// The steps build on each other and their order matters. The type is the low three bits and
	// 0x200 selects the context. Step one keeps only 7 of 0x7ff. Step two takes 0x2f8 from PRMODE
	// and drops its type, giving 0x2ff and context 1. Step three clears the type, leaving 0x2f8.
	// Step four's 0x007 has only type bits, so PRIM returns to 0 and the dirty bit clears.
	const Step steps[] = {
		{"PRIM with AC 0 takes only the type", GIF_A_D_REG_PRIM, 0x7ff, 0x007, 0, true},
		{"PRMODE sets the attributes and keeps the type", GIF_A_D_REG_PRMODE, 0x2f8 | GS_LINELIST, 0x2ff, 1, true},
		{"PRIM with AC 0 leaves attributes and context", GIF_A_D_REG_PRIM, 0x200 | GS_POINTLIST, 0x2f8, 1, true},
		{"PRMODE back to the batch's value clears the bit", GIF_A_D_REG_PRMODE, 0x007, 0, 0, false},
		{"AC 1", GIF_A_D_REG_PRMODECONT, 1, 0, 0, false},
		{"PRMODE is ignored with AC 1", GIF_A_D_REG_PRMODE, 0x2f8, 0, 0, false},
		{"PRIM with AC 1 takes the whole register", GIF_A_D_REG_PRIM, 0x210 | GS_TRIANGLELIST, 0x210 | GS_TRIANGLELIST, 1, true},
		{"PRIM back to the batch's value clears the bit", GIF_A_D_REG_PRIM, 0, 0, 0, false},
	};
	// One renderer serves all the steps, so each starts from the PRIM the previous one left.
	RecordingRenderer gs;
	ASSERT_EQ(gs.m_live_env.PRMODECONT.AC, 0u);
	for (const Step& step : steps)
	{
		SCOPED_TRACE(step.what);
		SendWhole(gs, AD1(step.reg, step.value));
		u64 prim;
		// Copies the register's bits out, so a stray bit in any field fails the comparison and not
		// just the fields a test would name.
		std::memcpy(&prim, &gs.m_live_env.PRIM, sizeof(prim));
		EXPECT_EQ(prim, step.prim);
		EXPECT_EQ(gs.GetActiveContext(), &gs.m_live_env.CTXT[step.context]);
		EXPECT_EQ((gs.m_dirty_regs >> 11) & 1, step.dirty ? 1u : 0u);
	}
}

TEST_F(GSStateTest, PrimDropsAnUnfinishedPrimitive)
{
	// kept is the single value that head, tail and next should all have afterwards; indices is the
	// index count, which must not change.
	struct Case
	{
		bool by_pre_tag;
		u32 indices;
		u32 head, tail, next;
		u32 kept;
	};
	// With 3 indices, head 3 and tail 5, vertices 3 and 4 belong to no finished primitive, so tail
	// falls back to 3. Each state is run twice, as a PRIM can arrive by an A+D write or in the tag
	// itself.
	const Case cases[] = {
		// Nothing indexed yet: every stored vertex goes.
		{false, 0, 1, 2, 2, 0},
		{true, 0, 1, 2, 2, 0},
		// The vertices of finished primitives stay, the ones after them go.
		{false, 3, 3, 5, 3, 3},
		{true, 3, 3, 5, 3, 3},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "pre tag " << c.by_pre_tag << " indices " << c.indices);
		RecordingRenderer gs;
		// Sets the counters directly rather than sending vertices, so each row describes its
		// buffer state exactly.
		gs.m_active_indices->tail = c.indices;
		gs.m_active_vertices->head = c.head;
		gs.m_active_vertices->tail = c.tail;
		gs.m_active_vertices->next = c.next;
		// A tag with pre set carries its own PRIM value. The 0xf descriptor is a no-op that
		// consumes the one quadword the tag has to announce.
		if (c.by_pre_tag)
			SendWhole(gs,
				{Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({0xf}), .pre = true, .prim = GS_TRIANGLESTRIP}), {0, 0}});
		else
			SendWhole(gs, AD1(GIF_A_D_REG_PRIM, GS_TRIANGLESTRIP));
		EXPECT_EQ(gs.m_active_vertices->head, c.kept);
		EXPECT_EQ(gs.m_active_vertices->tail, c.kept);
		EXPECT_EQ(gs.m_active_vertices->next, c.kept);
		EXPECT_EQ(gs.m_active_indices->tail, c.indices);
	}
}

TEST_F(GSStateTest, QFixUpsOfTheVertexRegisters)
{
	// A packed STQ puts Q into the packed Q, which the packed RGBA then copies into the vertex; an
	// RGBAQ write carries its own Q. Zero and NaN are replaced, each form with its own value.
	struct Case
	{
		bool packed;
		u32 q;
		u32 stored;
	};
	// Positive zero becomes 0x00800000, the smallest normal float, in the packed form but
	// 0x3f800000, which is 1.0, in the register form. Negative zero passes through unchanged in
	// both. A NaN of either sign becomes 0x7f7fffff, the largest finite float, so 0xffc00001 loses
	// its sign.
	const Case cases[] = {
		{true, 0x00000000, 0x00800000},
		{true, 0x80000000, 0x80000000},
		{true, 0x7fc00000, 0x7f7fffff},
		{true, 0xffc00001, 0x7f7fffff},
		{true, 0x40000000, 0x40000000},
		{false, 0x00000000, 0x3f800000},
		{false, 0x80000000, 0x80000000},
		{false, 0x7fc00000, 0x7f7fffff},
		{false, 0x40000000, 0x40000000},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << (c.packed ? "packed STQ" : "RGBAQ") << " Q 0x" << std::hex << c.q);
		RecordingRenderer gs;
		if (c.packed)
		{
			// Both descriptors are needed: STQ changes only the packed Q, and the RGBA after it
			// carries that value into the vertex register.
			SendWhole(
				gs, {Tag({.nloop = 1, .flg = 0, .nreg = 2, .regs = RegList({GIF_REG_STQ, GIF_REG_RGBA})}), {0, c.q}, {0, 0}});
			u32 packed_q;
			// Compares bits, not floats: as floats, negative zero equals zero and a NaN equals
			// nothing, so a wrong replacement could go unnoticed.
			std::memcpy(&packed_q, &gs.m_packed_q, sizeof(packed_q));
			EXPECT_EQ(packed_q, c.stored);
		}
		else
		{
			// Q is the upper half of the register, hence the shift by 32. The packed Q keeps the
			// 1.0 it has in a new renderer.
			SendWhole(gs, AD1(GIF_A_D_REG_RGBAQ, static_cast<u64>(c.q) << 32));
			EXPECT_EQ(gs.m_packed_q, 1.0f) << "an RGBAQ write leaves the packed Q alone";
		}
		u32 vertex_q;
		std::memcpy(&vertex_q, &gs.m_vertex_regs.RGBAQ.Q, sizeof(vertex_q));
		EXPECT_EQ(vertex_q, c.stored);
	}
}

TEST_F(GSStateTest, UvHackNotesWhetherTheLastUvWasPacked)
{
	// Has to come before construction, which installs the UV handlers that maintain
	// m_packed_uv_seen.
	GSConfig.UserHacks_ForceEvenSpritePosition = true;
	RecordingRenderer gs;
	// U is the low 14 bits of the first word and V the low 14 bits of the second, so the all-ones
	// first word must be masked to 0x3fff while V comes out as 0x2fff.
	const GifStream packed_uv = {
		Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({GIF_REG_UV})}), {0x0000'2fff'ffff'ffffull, 0}};
	// In the register form V starts at bit 16 instead. With all bits set, both coordinates must be
	// cut to 14 bits.
	const GifStream reg_uv = AD1(GIF_A_D_REG_UV, 0xffff'ffff'ffff'ffffull);

	SendWhole(gs, packed_uv);
	EXPECT_TRUE(gs.m_packed_uv_seen);
	EXPECT_EQ(gs.m_vertex_regs.UV.U, 0x3fff);
	EXPECT_EQ(gs.m_vertex_regs.UV.V, 0x2fff);
	SendWhole(gs, reg_uv);
	EXPECT_FALSE(gs.m_packed_uv_seen);
	EXPECT_EQ(gs.m_vertex_regs.UV.U, 0x3fff);
	EXPECT_EQ(gs.m_vertex_regs.UV.V, 0x3fff);
	// Sends the packed form once more to show that the flag follows the latest write and can be
	// set again after a register write cleared it.
	SendWhole(gs, packed_uv);
	EXPECT_TRUE(gs.m_packed_uv_seen);
}

TEST_F(GSStateTest, SettingsChangeOfTheAutomaticFlushRebuildsTheTables)
{
	struct Case
	{
		GSRendererType renderer;
		bool autoflush_sw_before, autoflush_sw_after;
		u8 level_before, level_after;
		bool auto_flush_before, auto_flush_after;
	};
	// Each row changes only the setting its renderer reads and holds the other one still. In the
	// second row the level stays at 2, yet the software renderer starts without the flush, so the
	// level has no say there.
	const Case cases[] = {
		{GSRendererType::SW, true, false, 0, 0, true, false},
		{GSRendererType::SW, false, true, 2, 2, false, true},
		{GSRendererType::Metal, true, true, 0, 2, false, true},
		{GSRendererType::Metal, false, false, 1, 0, true, false},
	};
	const PackedH with_flush = &GSState::GIFPackedRegHandlerXYZF2<GS_TRIANGLELIST, 0, true>;
	const PackedH without_flush = &GSState::GIFPackedRegHandlerXYZF2<GS_TRIANGLELIST, 0, false>;
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << "renderer " << static_cast<int>(c.renderer) << " sw " << c.autoflush_sw_before << "->"
										<< c.autoflush_sw_after << " level " << int(c.level_before) << "->"
										<< int(c.level_after));
		GSCurrentRenderer = c.renderer;
		GSConfig.autoflush_sw = c.autoflush_sw_before;
		GSConfig.UserHacks_AutoFlushLevel = c.level_before;
		RecordingRenderer gs;
		EXPECT_TRUE(gs.m_packed_xyz_handlers[GS_TRIANGLELIST][0] == (c.auto_flush_before ? with_flush : without_flush));

		// Has to be a copy taken before the edits: UpdateSettings gets the old options as its
		// argument and finds the new ones in GSConfig.
		const WexloConfig::GSOptions before = GSConfig;
		GSConfig.autoflush_sw = c.autoflush_sw_after;
		GSConfig.UserHacks_AutoFlushLevel = c.level_after;
		gs.UpdateSettings(before);
		EXPECT_TRUE(gs.m_packed_xyz_handlers[GS_TRIANGLELIST][0] == (c.auto_flush_after ? with_flush : without_flush));
	}
}

TEST_F(GSStateTest, SettingsChangeRebuildsTheTables)
{
	RecordingRenderer gs;
	// Fills the vertex-kick slots first. A rebuild empties them, so whether they are Null
	// afterwards tells if the tables were rebuilt.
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
	// Also confirms that the vertex-kick slots are Null again, as the expected tables leave them
	// out.
	ExpectTables(gs, true);
	// Writes the type that was already live before the settings change. The handlers must be
	// installed even though the PRIM value is the same, or vertices would stay ignored after a
	// rebuild.
	SendWhole(gs, AD1(GIF_A_D_REG_PRIM, GS_SPRITE));
	EXPECT_TRUE(gs.m_reg_handlers[GIF_A_D_REG_XYZ2] == gs.m_reg_xyz_handlers[GS_SPRITE][2]);
}

namespace
{
	// Overrides nothing but Draw, so IsCoverageAlphaSupported resolves to the GSState version.
	class BareState : public GSState
	{
	public:
		void Draw() override {}
	};
} // namespace

TEST_F(GSStateTest, BaseCoverageAlphaQueryAborts)
{
	// The threadsafe style runs the test program afresh for the child process instead of carrying
	// on from a plain fork, which matters if other threads are running.
	testing::FLAGS_gtest_death_test_style = "threadsafe";
	// The state is built inside the statement, so it exists only in the child that aborts. The
	// pattern is matched against the child's standard error and accepts any line number, so edits
	// to the source do not break it.
	EXPECT_DEATH(
		{
			BareState s;
			s.IsCoverageAlphaSupported();
		},
		"GS/GSState:[0-9]+: assertion failed in function [^\n]*IsCoverageAlphaSupported\\(\\): Not implemented");
}
