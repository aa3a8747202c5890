// Register handlers: what they store, the normalisations, derived state and the dirty-register mask.
#include "wexlo/GS/GS.h"
#include "GifStream.h"
#include "RecordingRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
	// Sends the writes as one GIF packet, so they pass through the same parsing as any transfer.
	// The tag asks for one register per loop, descriptor 0xe (A+D), and as many loops as there are
	// writes; each write then fills one quadword with its address and data. Handlers therefore run
	// in list order, which several tests depend on.
	void Write(GSState& gs, const std::vector<std::pair<u32, u64>>& writes)
	{
		GifStream s;
		s.push_back(Tag({.nloop = static_cast<u32>(writes.size()), .flg = 0, .nreg = 1, .regs = RegList({0xe})}));
		for (auto [r, v] : writes)
			s.push_back(AD(r, v));
		const auto mem = Aligned(s);
		gs.Transfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));
	}

	// Copies the first 8 bytes of a register, which avoids reading a union or struct through an
	// unrelated pointer type. T must be at least 8 bytes long.
	template <class T>
	u64 Bits(const T& r)
	{
		u64 v;
		std::memcpy(&v, &r, sizeof(v));
		return v;
	}

	class GSRegisterHandlersTest : public testing::Test
	{
	protected:
		// g_jxo_fixes is global and outlives the test. With both offsets equal no replacement
		// takes place, so zeros switch it off for the next one.
		void TearDown() override
		{
			g_jxo_fixes.ofy_from = g_jxo_fixes.ofy_to = 0;
			g_jxo_fixes.ofy_canonical_count = 0;
		}
	};
} // namespace

TEST_F(GSRegisterHandlersTest, StoredValuesAfterNormalisation)
{
	struct Case
	{
		const char* what;
		u32 reg;
		u64 value;
		// The readers capture nothing, so each converts to a plain function pointer and can sit in
		// a constant table.
		u64 (*read)(const RecordingRenderer&);
		u64 want;
	};
	// 0xFF in ALPHA is four 2-bit selectors of 3, stored as four 2s, 0xAA, with the upper bits
	// kept. The FRAME formats that live in the high bits of a 32-bit pixel are turned into format
	// 0 plus a mask of the bits they may not touch: 0x00FFFFFF leaves the top 8 bits writable,
	// 0xF0FFFFFF bits 24 to 27, and 0x0FFFFFFF bits 28 to 31. A ZBUF format of 0x02 under a colour
	// frame is stored as 0x32.
	const Case cases[] = {
		{"ALPHA selectors 3 read as 2", GIF_A_D_REG_ALPHA_1, 0x12345600000000FFull,
			[](const RecordingRenderer& gs) { return Bits(gs.m_live_env.CTXT[0].ALPHA); }, 0x12345600000000AAull},
		{"FRAME P_8H becomes C_32 under a mask", GIF_A_D_REG_FRAME_1, (0x1Bull << 24) | 5,
			[](const RecordingRenderer& gs) { return Bits(gs.m_live_env.CTXT[0].FRAME); }, 0x00FFFFFF00000005ull},
		{"FRAME P_4HL", GIF_A_D_REG_FRAME_2, 0x24ull << 24,
			[](const RecordingRenderer& gs) { return Bits(gs.m_live_env.CTXT[1].FRAME); }, 0xF0FFFFFF00000000ull},
		{"FRAME P_4HH", GIF_A_D_REG_FRAME_1, 0x2Cull << 24,
			[](const RecordingRenderer& gs) { return Bits(gs.m_live_env.CTXT[0].FRAME); }, 0x0FFFFFFF00000000ull},
		{"FRAME width above 32", GIF_A_D_REG_FRAME_1, 40ull << 16,
			[](const RecordingRenderer& gs) { return static_cast<u64>(gs.m_live_env.CTXT[0].FRAME.FBW); }, 32},
		{"ZBUF format follows the colour FRAME", GIF_A_D_REG_ZBUF_1, 0x02ull << 24,
			[](const RecordingRenderer& gs) { return static_cast<u64>(gs.m_live_env.CTXT[0].ZBUF.PSM); }, 0x32},
		{"XYOFFSET keeps only its fields", GIF_A_D_REG_XYOFFSET_1, 0xFFFF1234FFFF5678ull,
			[](const RecordingRenderer& gs) { return Bits(gs.m_live_env.CTXT[0].XYOFFSET); }, 0x0000123400005678ull},
		{"UV keeps 14 bits", GIF_A_D_REG_UV, 0xFFFFFFFFFFFFFFFFull,
			[](const RecordingRenderer& gs)
			{ return static_cast<u64>(gs.m_vertex_regs.UV.U) | (static_cast<u64>(gs.m_vertex_regs.UV.V) << 16); },
			0x3FFF3FFF},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		RecordingRenderer gs;
		Write(gs, {{c.reg, c.value}});
		EXPECT_EQ(c.read(gs), c.want);
	}
}

TEST_F(GSRegisterHandlersTest, FrameAndZbufRebuildTheBufferOffsets)
{
	RecordingRenderer gs;
	// ZBUF goes first on purpose: its offset must still end up with the width of 8 that only the
	// later FRAME write supplies, so a FRAME write has to rebuild both offsets.
	Write(gs, {{GIF_A_D_REG_ZBUF_1, 0x40}, {GIF_A_D_REG_FRAME_1, 0x10 | (8ull << 16) | (0x02ull << 24)}});
	const GSDrawingContext& c = gs.m_live_env.CTXT[0];
	// Register bases count pages and offsets count blocks, 32 to a page: 0x10 becomes 512.
	EXPECT_EQ(c.fb_offset.bp, 0x10u * 32);
	EXPECT_EQ(c.fb_offset.psm, 0x02u);
	EXPECT_EQ(c.zb_offset.bp, 0x40u * 32);
	EXPECT_EQ(c.zb_offset.psm, 0x30u);
	EXPECT_EQ(c.zb_offset.bwPages, 8u);
	ASSERT_NE(c.fzb_offset, nullptr);

	// A depth-format frame turns the depth buffer's format into the colour one, and back.
	Write(gs, {{GIF_A_D_REG_ZBUF_1, 0x01ull << 24}, {GIF_A_D_REG_FRAME_1, 0x31ull << 24}});
	EXPECT_EQ(c.ZBUF.PSM, 0x01u);
	// FRAME is written alone here, so the stored ZBUF has to change without a ZBUF write of its
	// own.
	Write(gs, {{GIF_A_D_REG_FRAME_1, 0}});
	EXPECT_EQ(c.ZBUF.PSM, 0x31u);
}

TEST_F(GSRegisterHandlersTest, OffsetReplacementIsCounted)
{
	RecordingRenderer gs;
	g_jxo_fixes.ofy_from = 0x8000;
	g_jxo_fixes.ofy_to = 0x7FF8;
	// Only the vertical offset in the upper word is compared. Context 0 holds 0x8000 and is
	// replaced, with its lower word 0x1000 kept; context 1 holds 0x4000, does not match and is not
	// counted.
	Write(gs, {{GIF_A_D_REG_XYOFFSET_1, 0x0000800000001000ull}, {GIF_A_D_REG_XYOFFSET_2, 0x0000400000001000ull}});
	EXPECT_EQ(Bits(gs.m_live_env.CTXT[0].XYOFFSET), 0x00007FF800001000ull);
	EXPECT_EQ(Bits(gs.m_live_env.CTXT[1].XYOFFSET), 0x0000400000001000ull);
	EXPECT_EQ(g_jxo_fixes.ofy_canonical_count, 1u);

	// With the two settings equal nothing is replaced.
	g_jxo_fixes.ofy_to = 0x8000;
	Write(gs, {{GIF_A_D_REG_XYOFFSET_2, 0x0000800000000000ull}});
	EXPECT_EQ(Bits(gs.m_live_env.CTXT[1].XYOFFSET), 0x0000800000000000ull);
	EXPECT_EQ(g_jxo_fixes.ofy_canonical_count, 1u);
}

TEST_F(GSRegisterHandlersTest, DirtyBitsFollowTheBatchEnvironmentAndItsContext)
{
	// The batch environment is all zero here, in context 0.
	struct Case
	{
		const char* what;
		u32 reg;
		u64 value;
		int bit;
		bool set;
	};
	// A bit is set when the live register differs from the batch's under that register's mask.
	// ZBUF written as 0 is stored with forced format bits, yet the mask leaves them out and the
	// bit stays clear. Bit 51 of TEX0 belongs to CPSM, which does not count for a format without a
	// palette.
	const Case cases[] = {
		{"TEX1 of the batch's context", GIF_A_D_REG_TEX1_1, 0x20, GSState::DIRTY_REG_TEX1, true},
		{"TEX1 outside its mask", GIF_A_D_REG_TEX1_1, 0x2, GSState::DIRTY_REG_TEX1, false},
		{"TEX1 of the other context", GIF_A_D_REG_TEX1_2, 0x20, GSState::DIRTY_REG_TEX1, false},
		{"CLAMP", GIF_A_D_REG_CLAMP_1, 0x10, GSState::DIRTY_REG_CLAMP, true},
		{"TEXA outside its mask", GIF_A_D_REG_TEXA, 0x7F00, GSState::DIRTY_REG_TEXA, false},
		{"FOGCOL", GIF_A_D_REG_FOGCOL, 0x10, GSState::DIRTY_REG_FOGCOL, true},
		{"TEST", GIF_A_D_REG_TEST_1, 0x10000, GSState::DIRTY_REG_TEST, true},
		{"TEST of the other context", GIF_A_D_REG_TEST_2, 0x10000, GSState::DIRTY_REG_TEST, false},
		{"SCANMSK", GIF_A_D_REG_SCANMSK, 3, GSState::DIRTY_REG_SCANMSK, true},
		{"TEX0 outside the non-palette mask", GIF_A_D_REG_TEX0_1, 0x0008000000000000ull, GSState::DIRTY_REG_TEX0, false},
		{"TEX0 CPSM of a palette format", GIF_A_D_REG_TEX0_1, (0x13ull << 20) | (2ull << 51), GSState::DIRTY_REG_TEX0, true},
		{"ZBUF forced format bits are outside the mask", GIF_A_D_REG_ZBUF_1, 0, GSState::DIRTY_REG_ZBUF, false},
		{"ZBUF base", GIF_A_D_REG_ZBUF_1, 5, GSState::DIRTY_REG_ZBUF, true},
		{"XYOFFSET rewritten with its value", GIF_A_D_REG_XYOFFSET_1, 0, GSState::DIRTY_REG_XYOFFSET, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		RecordingRenderer gs;
		Write(gs, {{c.reg, c.value}});
		// The DIRTY_REG values are bit numbers, not masks, hence the shift.
		EXPECT_EQ((gs.m_dirty_regs >> c.bit) & 1, c.set ? 1u : 0u);
	}

	// Writing the batch's value back clears the bit.
	RecordingRenderer gs;
	Write(gs, {{GIF_A_D_REG_FOGCOL, 0x10}});
	EXPECT_NE(gs.m_dirty_regs, 0u);
	// The comparison is with the batch's value and not with the last write, so a change that is
	// undone costs nothing.
	Write(gs, {{GIF_A_D_REG_FOGCOL, 0}});
	EXPECT_EQ(gs.m_dirty_regs, 0u);
}

TEST_F(GSRegisterHandlersTest, TexflushAndAutomaticMipmapAddresses)
{
	{
		SCOPED_TRACE("TEXFLUSH after a TEX0 change is not pending");
		RecordingRenderer gs;
		Write(gs, {{GIF_A_D_REG_TEX0_1, 0x100}, {GIF_A_D_REG_TEXFLUSH, 0}});
		EXPECT_FALSE(gs.m_texflush_pending);
		// TEX0 is back at the batch's value before the flush arrives, so this time the flush is
		// kept as pending.
		Write(gs, {{GIF_A_D_REG_TEX0_1, 0}, {GIF_A_D_REG_TEXFLUSH, 0}});
		EXPECT_TRUE(gs.m_texflush_pending);
		// A new base address cancels it.
		Write(gs, {{GIF_A_D_REG_TEX0_1, 0x200}});
		EXPECT_FALSE(gs.m_texflush_pending);
	}
	struct Case
	{
		const char* what;
		u64 tex0;
		u64 miptbp1;
	};
	// The three levels take 20 bits each, 60 in all. The top four bits lie outside them and must
	// survive the update; the low ones show whether the addresses were replaced.
	const u64 old = 0xF000000000000123ull;
	// Each level starts where the one before ends, in blocks of 256 bytes. For 256x256 at 32 bits,
	// level 0 takes 262144 / 256 = 0x400 blocks, so level 1 is at 0x500; a quarter of that, 0x100,
	// leads to 0x600, and 0x40 more to 0x640. Widths halve in units of 64 pixels and stop at 1.
	const Case cases[] = {
		// 256x256 32-bit at 0x100: levels at 0x500 (width 2), 0x600 (1), 0x640 (1).
		{"32-bit, TW 8", 0x100 | (8ull << 26),
			0xF000000000000000ull | 0x500 | (2ull << 14) | (0x600ull << 20) | (1ull << 34) | (0x640ull << 40) | (1ull << 54)},
		{"32-bit, TW 10 is left alone", 0x100 | (10ull << 26), old},
		{"depth format is left alone", 0x100 | (0x30ull << 20) | (8ull << 26), old},
		// 1024x1024 8-bit at 0: 2 x 4^10 / 512 = 4096 blocks; widths 8, 4, 2.
		{"8-bit, TW 10", (0x13ull << 20) | (10ull << 26),
			0xF000000000000000ull | 0x1000 | (8ull << 14) | (0x1400ull << 20) | (4ull << 34) | (0x1500ull << 40) | (2ull << 54)},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		RecordingRenderer gs;
		// The old addresses are in place first, so a case that is left alone can be seen. Bit 9 of
		// TEX1 asks for automatic addresses and is set before TEX0 brings the base and size.
		Write(gs, {{GIF_A_D_REG_MIPTBP1_1, old}, {GIF_A_D_REG_TEX1_1, 1u << 9}, {GIF_A_D_REG_TEX0_1, c.tex0}});
		EXPECT_EQ(Bits(gs.m_live_env.CTXT[0].MIPTBP1), c.miptbp1);
	}
}

TEST_F(GSRegisterHandlersTest, SignalFinishAndLabelReportThroughThePrivilegedBlock)
{
	constexpr u64 kOldCsr = 0x0000000000002008ull; // FIELD and VSINT, which the handlers leave alone
	constexpr u64 kOldIds = 0xAAAABBBBCCCCDDDDull; // LBLID high, SIGID low
	struct Case
	{
		const char* what;
		std::vector<std::pair<u32, u64>> writes;
		u64 csr;
		u64 siglblid;
	};
	// The upper 32 bits of SIGNAL and LABEL are a mask over the ID in the lower 32. SIGNAL with
	// mask 0x0000FFFF keeps 0xCCCC of the old 0xCCCCDDDD and takes 0x1234. LABEL with mask
	// 0xFF00FF00 mixes 0x12345678 into 0xAAAABBBB as 0x12AA56BB, and raises no CSR bit.
	const Case cases[] = {
		{"SIGNAL takes the masked low bits into SIGID", {{GIF_A_D_REG_SIGNAL, 0x0000FFFF56781234ull}}, kOldCsr | 1,
			0xAAAABBBBCCCC1234ull},
		{"SIGNAL with an empty mask still raises the bit", {{GIF_A_D_REG_SIGNAL, 0x0000000012345678ull}}, kOldCsr | 1, kOldIds},
		{"FINISH raises its bit only", {{GIF_A_D_REG_FINISH, 0xFFFFFFFFFFFFFFFFull}}, kOldCsr | 2, kOldIds},
		{"LABEL takes the masked bits into LBLID", {{GIF_A_D_REG_LABEL, 0xFF00FF0012345678ull}}, kOldCsr, 0x12AA56BBCCCCDDDDull},
		{"all three in one packet",
			{{GIF_A_D_REG_LABEL, 0xFFFFFFFF00000007ull}, {GIF_A_D_REG_SIGNAL, 0xFFFFFFFF00000009ull}, {GIF_A_D_REG_FINISH, 0}},
			kOldCsr | 3, 0x0000000700000009ull},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// The test owns the block and the renderer writes through the pointer, so it is declared
		// first and outlives the renderer.
		GSPrivRegSet regs{};
		regs.CSR = kOldCsr;
		regs.SIGLBLID = kOldIds;
		RecordingRenderer gs;
		gs.SetPrivRegs(&regs);
		Write(gs, c.writes);
		EXPECT_EQ(regs.CSR, c.csr);
		EXPECT_EQ(regs.SIGLBLID, c.siglblid);
		EXPECT_EQ(regs.IMR, 0u);
	}

	// A later SIGNAL replaces the ID even while the first is unacknowledged in CSR.
	GSPrivRegSet regs{};
	RecordingRenderer gs;
	gs.SetPrivRegs(&regs);
	Write(gs, {{GIF_A_D_REG_SIGNAL, 0xFFFFFFFF00000001ull}});
	Write(gs, {{GIF_A_D_REG_SIGNAL, 0xFFFFFFFF00000002ull}});
	EXPECT_EQ(regs.SIGLBLID, 2u);
	EXPECT_EQ(regs.CSR, 1u);

	// Without a block the three registers are ignored.
	RecordingRenderer unbound;
	Write(unbound, {{GIF_A_D_REG_SIGNAL, ~0ull}, {GIF_A_D_REG_FINISH, 0}, {GIF_A_D_REG_LABEL, ~0ull}});
	// Getting this far also shows that the handlers do not write through the null pointer.
	EXPECT_EQ(unbound.GetPrivRegs(), nullptr);
}
