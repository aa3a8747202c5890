// The IOP's geometry coprocessor on psxRegs: the register moves and memory transfers with their write
// rule, the commands' corner cases as table rows, vertices and lights worked out by hand, and an
// assembled PlayStation-mode program that transforms a triangle through the interpreter.
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include "IopPrograms.h"

#include <initializer_list>
#include <vector>

using namespace IopTest;

namespace
{
	constexpr u32 kMFC2 = 0x48000000, kCFC2 = 0x48400000, kMTC2 = 0x48800000, kCTC2 = 0x48C00000;
	constexpr u32 kLWC2 = 0xC8000000, kSWC2 = 0xE8000000;

	u32 Move(u32 op, u32 rt, u32 rd)
	{
		return op | rt << 16 | rd << 11;
	}
	u32 Transfer(u32 op, u32 rs, u32 rt, s16 imm)
	{
		return op | rs << 21 | rt << 16 | static_cast<u16>(imm);
	}
	// A command word: COP2 with its command bit, sf (bit 19), lm (bit 10) and MVMVA's fields.
	u32 Command(u32 funct, bool sf = false, bool lm = false, u32 mx = 0, u32 v = 0, u32 cv = 0)
	{
		return 0x4A000000 | funct | (sf ? 1u << 19 : 0) | (lm ? 1u << 10 : 0) | mx << 17 | v << 15 | cv << 13;
	}

	void Exec(void (*handler)(), u32 code)
	{
		psxRegs.code = code;
		handler();
	}

	u32 Pack(s32 low, s32 high)
	{
		return (static_cast<u32>(low) & 0xFFFF) | static_cast<u32>(high) << 16;
	}
	u32 S(s32 v)
	{
		return static_cast<u32>(v);
	}

	// Register numbers used by the tables below.
	enum : int
	{
		VXY0 = 0,
		VZ0 = 1,
		VXY1 = 2,
		VZ1 = 3,
		VXY2 = 4,
		VZ2 = 5,
		RGB = 6,
		OTZ = 7,
		IR0 = 8,
		IR1 = 9,
		IR2 = 10,
		IR3 = 11,
		SXY0 = 12,
		SXY1 = 13,
		SXY2 = 14,
		SXYP = 15,
		SZ0 = 16,
		SZ1 = 17,
		SZ2 = 18,
		SZ3 = 19,
		RGB0 = 20,
		RGB1 = 21,
		RGB2 = 22,
		MAC0 = 24,
		MAC1 = 25,
		MAC2 = 26,
		MAC3 = 27,
		IRGB = 28,
		ORGB = 29,
		LZCS = 30,
		LZCR = 31
	};
	enum : int
	{
		R11R12 = 0,
		R13R21 = 1,
		R22R23 = 2,
		R31R32 = 3,
		R33 = 4,
		TRX = 5,
		TRY = 6,
		TRZ = 7,
		L11L12 = 8,
		L13L21 = 9,
		L22L23 = 10,
		L31L32 = 11,
		L33 = 12,
		RBK = 13,
		GBK = 14,
		BBK = 15,
		LR1LR2 = 16,
		LR3LG1 = 17,
		LG2LG3 = 18,
		LB1LB2 = 19,
		LB3 = 20,
		RFC = 21,
		GFC = 22,
		BFC = 23,
		OFX = 24,
		OFY = 25,
		H = 26,
		DQA = 27,
		DQB = 28,
		ZSF3 = 29,
		ZSF4 = 30,
		FLAG = 31
	};

	// One register of either file.
	struct Reg
	{
		bool ctrl;
		int index;
		u32 value;
	};
	Reg Dr(int index, u32 value)
	{
		return {false, index, value};
	}
	Reg Cr(int index, u32 value)
	{
		return {true, index, value};
	}

	u32& At(const Reg& r)
	{
		return r.ctrl ? psxRegs.gteCtrl[r.index] : psxRegs.gteData[r.index];
	}

	void Load(std::initializer_list<Reg> regs)
	{
		for (const Reg& r : regs)
			At(r) = r.value;
	}

	void Expect(const std::vector<Reg>& regs)
	{
		for (const Reg& r : regs)
			EXPECT_EQ(At(r), r.value) << (r.ctrl ? "control " : "data ") << r.index;
	}

	class IopGte : public testing::Test
	{
	protected:
		void SetUp() override { ResetMachine(); }
	};

	// ---- register moves and transfers ----

	TEST_F(IopGte, WritesFollowTheRuleOfTheirRegister)
	{
		struct Row
		{
			const char* name;
			int index;
			u32 value;
			std::vector<Reg> changed; // every data register that changes
		};
		const Row rows[] = {
			{"IR1 sign-extends", IR1, 0x00008000, {Dr(IR1, 0xFFFF8000)}},
			{"IR0 sign-extends", IR0, 0x1234FFFF, {Dr(IR0, 0xFFFFFFFF)}},
			{"IR3 drops the high half", IR3, 0xABCD7FFF, {Dr(IR3, 0x7FFF)}},
			{"SZ2 keeps 16 bits", SZ2, 0xFFFF8000, {Dr(SZ2, 0x8000)}},
			{"SZ0 keeps 16 bits", SZ0, 0x00018000, {Dr(SZ0, 0x8000)}},
			{"VXY0 unchanged", VXY0, 0x00008000, {Dr(VXY0, 0x00008000)}},
			{"OTZ unchanged", OTZ, 0x12345678, {Dr(OTZ, 0x12345678)}},
			{"ORGB stored as written", ORGB, 0xFFFFFFFF, {Dr(ORGB, 0xFFFFFFFF)}},
			{"LZCR stored as written", LZCR, 0x87654321, {Dr(LZCR, 0x87654321)}},
			// The file holds 0x11 * n in register n: SXY1 and SXY2 are 0xDD and 0xEE before the push.
			{"SXYP pushes the FIFO", SXYP, 0x00400030,
				{Dr(SXY0, 0xDD), Dr(SXY1, 0xEE), Dr(SXY2, 0x00400030), Dr(SXYP, 0x00400030)}},
			{"IRGB 0x7FFF", IRGB, 0x7FFF, {Dr(IRGB, 0x7FFF), Dr(IR1, 0xF80), Dr(IR2, 0xF80), Dr(IR3, 0xF80)}},
			// R 0x14, G 0x11, B 0x04; bit 15 and the high half are kept in IRGB only.
			{"IRGB splits its fields", IRGB, 0xFFFF9234, {Dr(IRGB, 0xFFFF9234), Dr(IR1, 0xA00), Dr(IR2, 0x880), Dr(IR3, 0x200)}},
			{"LZCS 0", LZCS, 0, {Dr(LZCS, 0), Dr(LZCR, 32)}},
			{"LZCS all ones", LZCS, 0xFFFFFFFF, {Dr(LZCS, 0xFFFFFFFF), Dr(LZCR, 32)}},
			{"LZCS 1", LZCS, 1, {Dr(LZCS, 1), Dr(LZCR, 31)}},
			{"LZCS -2", LZCS, 0xFFFFFFFE, {Dr(LZCS, 0xFFFFFFFE), Dr(LZCR, 31)}},
			{"LZCS 0x00400000", LZCS, 0x00400000, {Dr(LZCS, 0x00400000), Dr(LZCR, 9)}},
			{"LZCS 0xF0000000", LZCS, 0xF0000000, {Dr(LZCS, 0xF0000000), Dr(LZCR, 4)}},
		};
		constexpr u32 kAt = 0x3000;
		for (const bool viaMemory : {false, true})
		{
			for (const Row& row : rows)
			{
				SCOPED_TRACE(std::string(row.name) + (viaMemory ? " (LWC2)" : " (MTC2)"));
				// A file of distinct words, so that any stray write shows.
				u32 before[32];
				for (int i = 0; i < 32; i++)
					before[i] = psxRegs.gteData[i] = 0x11 * static_cast<u32>(i);
				psxRegs.gteCtrl[FLAG] = 0x5A5A;
				if (viaMemory)
				{
					PokeRam32(kAt, row.value);
					psxRegs.GPR[7] = kAt + 0x10;
					Exec(gteLWC2, Transfer(kLWC2, 7, static_cast<u32>(row.index), -0x10));
				}
				else
				{
					psxRegs.GPR[3] = row.value;
					Exec(gteMTC2, Move(kMTC2, 3, static_cast<u32>(row.index)));
				}
				u32 expected[32];
				std::memcpy(expected, before, sizeof(expected));
				for (const Reg& r : row.changed)
					expected[r.index] = r.value;
				for (int i = 0; i < 32; i++)
					EXPECT_EQ(psxRegs.gteData[i], expected[i]) << "data " << i;
				EXPECT_EQ(psxRegs.gteCtrl[FLAG], 0x5A5Au) << "a move sets no flag";
			}
		}
	}

	TEST_F(IopGte, OrgbIsComputedWhenReadAndNotForR0)
	{
		psxRegs.GPR[3] = 0x7FFF;
		Exec(gteMTC2, Move(kMTC2, 3, IRGB));
		Exec(gteMFC2, Move(kMFC2, 8, ORGB));
		EXPECT_EQ(psxRegs.GPR[8], 0x7FFFu);
		EXPECT_EQ(psxRegs.gteData[ORGB], 0x7FFFu) << "the read stores what it computed";

		// IR1 -0x8000 gives 0 (bits 7..11 of 0xFFFF8000), IR2 0x100 gives 2, IR3 -1 gives 0x1F: the
		// registers' bits as they stand, not saturated values.
		Load({Dr(IR1, 0xFFFF8000), Dr(IR2, 0x100), Dr(IR3, 0xFFFFFFFF), Dr(ORGB, 0xDEAD)});
		Exec(gteMFC2, Move(kMFC2, 0, ORGB));
		EXPECT_EQ(psxRegs.gteData[ORGB], 0xDEADu) << "MFC2 to r0 does nothing";
		EXPECT_EQ(psxRegs.GPR[0], 0u);
		psxRegs.GPR[9] = 0x2000;
		Exec(gteSWC2, Transfer(kSWC2, 9, ORGB, 4));
		EXPECT_EQ(PeekRam32(0x2004), 0x7C40u) << "SWC2 of ORGB stores it computed";
		EXPECT_EQ(psxRegs.gteData[ORGB], 0x7C40u);
	}

	TEST_F(IopGte, ReadsAndControlMovesTakeWordsAsTheyStand)
	{
		Load({Dr(SZ1, 0x1234), Dr(IR2, 0xFFFFF000), Dr(LZCR, 7)});
		Exec(gteMFC2, Move(kMFC2, 4, IR2));
		EXPECT_EQ(psxRegs.GPR[4], 0xFFFFF000u);
		psxRegs.GPR[10] = 0x4000;
		Exec(gteSWC2, Transfer(kSWC2, 10, SZ1, -4));
		EXPECT_EQ(PeekRam32(0x3FFC), 0x1234u);

		// Control registers: no sign extension, and FLAG takes any bits, those no command sets
		// included.
		for (const auto& [index, value] : {std::pair{H, 0xFFFF8000u}, {FLAG, 0x4001FFFFu}, {DQB, 0x80000001u}})
		{
			psxRegs.GPR[5] = value;
			Exec(gteCTC2, Move(kCTC2, 5, static_cast<u32>(index)));
			EXPECT_EQ(psxRegs.gteCtrl[index], value);
			Exec(gteCFC2, Move(kCFC2, 6, static_cast<u32>(index)));
			EXPECT_EQ(psxRegs.GPR[6], value);
		}
		Exec(gteCFC2, Move(kCFC2, 0, FLAG));
		EXPECT_EQ(psxRegs.GPR[0], 0u);
	}

	// ---- commands: corner cases ----

	struct Step
	{
		void (*handler)();
		u32 code;
	};

	struct CommandRow
	{
		const char* name;
		std::vector<Reg> in;
		std::vector<Step> steps;
		std::vector<Reg> out;
	};

	void RunRows(const std::vector<CommandRow>& rows)
	{
		for (const CommandRow& row : rows)
		{
			SCOPED_TRACE(row.name);
			ResetMachine();
			// A stale FLAG that every command must clear.
			psxRegs.gteCtrl[FLAG] = 0x7FFFFFFF;
			for (const Reg& r : row.in)
				At(r) = r.value;
			for (const Step& s : row.steps)
				Exec(s.handler, s.code);
			Expect(row.out);
		}
	}

	TEST_F(IopGte, GeometryCornerCases)
	{
		// RT = identity where a row needs a vertex through unchanged.
		const std::vector<Reg> identity = {Cr(R11R12, 0x1000), Cr(R22R23, 0x1000), Cr(R33, 0x1000)};
		auto with = [](std::vector<Reg> a, const std::vector<Reg>& b)
		{
			a.insert(a.end(), b.begin(), b.end());
			return a;
		};
		RunRows({
			// Depth 0: q = 0x20000, seen through MAC0 = q * DQA.
			{"RTPS at depth 0", {Cr(DQA, 0x100)}, {{gteRTPS, Command(1)}},
				{Cr(FLAG, 0x80020000), Dr(SZ3, 0), Dr(MAC0, 0x2000000), Dr(IR0, 0x2000)}},
			// 0x100 * 65536 / 1 = 0x1000000, capped at 0x20000 (not 0x1FFFF).
			{"RTPS with H 0x100 over SZ3 1", {Cr(TRZ, 1), Cr(H, 0x100), Cr(DQA, 1)}, {{gteRTPS, Command(1)}},
				{Cr(FLAG, 0x80020000), Dr(SZ3, 1), Dr(MAC0, 0x20000), Dr(IR0, 0x20)}},
			{"RTPS with H 0x100 over SZ3 0x200", {Cr(TRZ, 0x200), Cr(H, 0x100), Cr(DQA, 1)}, {{gteRTPS, Command(1)}},
				{Cr(FLAG, 0), Dr(SZ3, 0x200), Dr(MAC0, 0x8000), Dr(IR0, 8)}},
			// H is unsigned: 0xFFFF * 65536 / 0x8000 = 0x1FFFE, under the cap.
			{"RTPS reads H unsigned", {Cr(TRZ, 0x8000), Cr(H, 0xFFFF), Cr(DQA, 1)}, {{gteRTPS, Command(1)}},
				// IR3 = 0x8000 saturates: bit 22 alone is no error
				{Cr(FLAG, 0x00400000), Dr(MAC0, 0x1FFFE)}},
			{"RTPS with MAC3 -5", {Cr(TRZ, S(-5))}, {{gteRTPS, Command(1)}},
				{Cr(FLAG, 0x80060000), Dr(MAC3, S(-5)), Dr(SZ3, 0), Dr(IR3, S(-5))}},
			// The SZ FIFO moves low halves; SXY moves whole words, and SXYP mirrors the new SXY2.
			{"RTPS moves both FIFOs", {Dr(SZ1, 0x11), Dr(SZ2, 0x22), Dr(SZ3, 0x33), Dr(SXY1, 0x00050006), Dr(SXY2, 0x00070008)},
				{{gteRTPS, Command(1)}},
				{Dr(SZ0, 0x11), Dr(SZ1, 0x22), Dr(SZ2, 0x33), Dr(SXY0, 0x00050006), Dr(SXY1, 0x00070008), Dr(SXY2, 0),
					Dr(SXYP, 0)}},
			// The screen clamps: OFX and OFY far out.
			{"RTPS clamps the screen position", {Cr(TRZ, 0x100), Cr(OFX, 0x7FFFFFFF), Cr(OFY, 0x80000000)},
				{{gteRTPS, Command(1)}}, {Cr(FLAG, 0x80006000), Dr(SXY2, Pack(0x3FF, -0x400))}},
			// Depth cue beyond 0xFFFF: DQB 0x7FFFFFFF with q 0; IR0 clamps to 0xFFFF, not 0x1000.
			{"RTPS clamps IR0 at 0xFFFF", {Cr(TRZ, 0x100), Cr(DQB, 0x7FFFFFFF)}, {{gteRTPS, Command(1)}},
				{Cr(FLAG, 0x00001000), Dr(MAC0, 0x7FFFFFFF), Dr(IR0, 0xFFFF)}},
			{"RTPS clamps IR0 at 0", {Cr(TRZ, 0x100), Cr(DQB, 0xFFFFF000)}, {{gteRTPS, Command(1)}},
				{Cr(FLAG, 0x00001000), Dr(IR0, 0)}},
			// MAC overflow: TRX + the shifted product leaves s32; TR is added after the shift.
			{"RTPS overflows MAC1 and MAC2",
				with(identity, {Cr(TRX, 0x7FFFFFFF), Cr(TRY, 0x80000000), Cr(TRZ, 0x100), Dr(VXY0, Pack(1, -1))}),
				{{gteRTPS, Command(1)}},
				{Cr(FLAG, 0x80000000 | 1u << 28 | 1u << 26 | 1u << 24 | 1u << 23), Dr(MAC1, 0x80000000), Dr(MAC2, 0x7FFFFFFF),
					Dr(IR1, S(-0x8000)), Dr(IR2, 0x7FFF)}},
			// Vertices 0 and 1 at depth 0x10000 (R33 = 4.0): SZ saturates, IR3 would, but IR3 comes
			// from vertex 2 only. SZ0 takes the old SZ3 first.
			{"RTPT's IR3 and SZ0",
				{Cr(R33, 0x4000), Dr(VZ0, 0x4000), Dr(VZ1, 0x4000), Dr(VZ2, 0x100), Dr(SZ3, 0x777), Dr(IR3, 0x123)},
				{{gteRTPT, Command(48)}},
				{Cr(FLAG, 0x80040000), Dr(IR3, 0x400), Dr(MAC3, 0x400), Dr(SZ0, 0x777), Dr(SZ1, 0xFFFF), Dr(SZ2, 0xFFFF),
					Dr(SZ3, 0x400)}},
			{"MVMVA mx 3 gives the translation", {Cr(TRX, 1), Cr(TRY, 2), Cr(TRZ, S(-3)), Cr(R11R12, 0x1000), Dr(VXY0, 0x100)},
				{{gteMVMVA, Command(18, true, false, 3, 0, 0)}},
				{Cr(FLAG, 0), Dr(MAC1, 1), Dr(MAC2, 2), Dr(MAC3, S(-3)), Dr(IR1, 1), Dr(IR2, 2), Dr(IR3, S(-3))}},
			{"MVMVA mx 3 with cv 3", {Cr(TRX, 1), Dr(MAC1, 9)}, {{gteMVMVA, Command(18, false, false, 3, 1, 3)}},
				{Cr(FLAG, 0), Dr(MAC1, 0), Dr(MAC2, 0), Dr(MAC3, 0), Dr(IR1, 0)}},
			// Row 1 of RT and V0 all -0x8000: 3 * 0x40000000 wraps to -0x40000000, with no overflow test
			// when cv is 3.
			{"MVMVA with cv 3 wraps without overflow bits",
				{Cr(R11R12, 0x80008000), Cr(R13R21, 0x8000), Dr(VXY0, 0x80008000), Dr(VZ0, 0x8000)},
				{{gteMVMVA, Command(18, false, false, 0, 0, 3)}},
				{Cr(FLAG, 0x81000000), Dr(MAC1, 0xC0000000), Dr(IR1, S(-0x8000))}},
			{"NCLIP", {Dr(SXY0, Pack(0, 0)), Dr(SXY1, Pack(10, 0)), Dr(SXY2, Pack(0, 10))}, {{gteNCLIP, Command(6)}},
				{Cr(FLAG, 0), Dr(MAC0, 100)}},
			{"NCLIP reads signed halves", {Dr(SXY0, Pack(-3, -4)), Dr(SXY1, Pack(5, -6)), Dr(SXY2, Pack(-7, 8))},
				{{gteNCLIP, Command(6)}},
				// -3*(-6-8) + 5*(8+4) + -7*(-4+6) = 42 + 60 - 14
				{Cr(FLAG, 0), Dr(MAC0, 88)}},
			{"AVSZ3", {Dr(SZ0, 0xFFFF), Dr(SZ1, 0x100), Dr(SZ2, 0x200), Dr(SZ3, 0x300), Cr(ZSF3, 0x555), Dr(OTZ, 0xABCD0000)},
				{{gteAVSZ3, Command(45)}},
				// 0x600 * 0x555 >> 12; OTZ's high half is left alone
				{Cr(FLAG, 0), Dr(MAC0, 0x1FF), Dr(OTZ, 0xABCD01FF)}},
			{"AVSZ3 with a negative ZSF3", {Dr(SZ1, 1), Dr(SZ2, 2), Dr(SZ3, 3), Cr(ZSF3, 0xF000)}, {{gteAVSZ3, Command(45)}},
				{Cr(FLAG, 0x80040000), Dr(MAC0, S(-6)), Dr(OTZ, 0)}},
			{"AVSZ3 too large", {Dr(SZ1, 0x8000), Dr(SZ2, 0x8000), Dr(SZ3, 0x8000), Cr(ZSF3, 0x2000)}, {{gteAVSZ3, Command(45)}},
				{Cr(FLAG, 0x80040000), Dr(MAC0, 0x30000), Dr(OTZ, 0xFFFF)}},
			// 0x3FFFC * 0x7FFF wraps to 0xFFFA0004 in 32 bits, which is negative.
			{"AVSZ4 wraps its product", {Dr(SZ0, 0xFFFF), Dr(SZ1, 0xFFFF), Dr(SZ2, 0xFFFF), Dr(SZ3, 0xFFFF), Cr(ZSF4, 0x7FFF)},
				{{gteAVSZ4, Command(46)}}, {Cr(FLAG, 0x80040000), Dr(MAC0, S(-0x60)), Dr(OTZ, 0)}},
			{"AVSZ4 reads ZSF4", {Dr(SZ0, 0x1000), Cr(ZSF4, 0x800), Cr(ZSF3, 0x1000)}, {{gteAVSZ4, Command(46)}},
				{Cr(FLAG, 0), Dr(MAC0, 0x800), Dr(OTZ, 0x800)}},
			{"SQR without sf", {Dr(IR1, 0x1000), Dr(IR2, S(-0x10))}, {{gteSQR, Command(40)}},
				{Cr(FLAG, 0x81000000), Dr(MAC1, 0x1000000), Dr(IR1, 0x7FFF), Dr(MAC2, 0x100), Dr(IR2, 0x100)}},
			{"SQR with sf", {Dr(IR1, 0x1000)}, {{gteSQR, Command(40, true)}}, {Cr(FLAG, 0), Dr(MAC1, 0x1000), Dr(IR1, 0x1000)}},
			{"SQR: IR3 alone is no error", {Dr(IR3, 0x1000)}, {{gteSQR, Command(40)}}, {Cr(FLAG, 0x00400000), Dr(IR3, 0x7FFF)}},
			// D = (1.0, 1.0, 1.0) with sf: MAC = (IR3 - IR2, IR1 - IR3, IR2 - IR1).
			{"OP", with(identity, {Dr(IR1, 0x100), Dr(IR2, 0x200), Dr(IR3, 0x300)}), {{gteOP, Command(12, true)}},
				{Cr(FLAG, 0), Dr(MAC1, 0x100), Dr(MAC2, S(-0x200)), Dr(MAC3, 0x100), Dr(IR2, S(-0x200))}},
			{"OP without sf saturates", with(identity, {Dr(IR1, 0x100), Dr(IR2, 0x200), Dr(IR3, 0x300)}),
				{{gteOP, Command(12, false, true)}},
				{Cr(FLAG, 0x81C00000), Dr(MAC1, 0x100000), Dr(IR1, 0x7FFF), Dr(IR2, S(-0x8000)), Dr(IR3, 0x7FFF)}},
		});
	}

	TEST_F(IopGte, LightingCornerCases)
	{
		RunRows({
			// C = BK = (0x1000, 0, 0): R' = 0x100 saturates to 255; a colour flag is no error.
			{"NCS with LLM 0 and BK (0x1000, 0, 0)",
				{Cr(RBK, 0x1000), Dr(VXY0, 0x01230456), Dr(RGB, 0xAB000000), Dr(RGB0, 0x11), Dr(RGB1, 0x22), Dr(RGB2, 0x33)},
				{{gteNCS, Command(30)}},
				{Cr(FLAG, 0x00200000), Dr(MAC1, 0x1000), Dr(IR1, 0x1000), Dr(MAC2, 0), Dr(RGB0, 0x22), Dr(RGB1, 0x33),
					Dr(RGB2, 0xAB0000FF)}},
			// L2 = -0x100 is lit as 0, which LR2 = -1.0 would otherwise turn into R = 0x100.
			{"NCS with a negative light component",
				{Cr(L13L21, 0x10000000), Dr(VXY0, Pack(-0x100, 0)), Cr(LR1LR2, Pack(0, -0x1000))}, {{gteNCS, Command(30)}},
				{Cr(FLAG, 0x80800000), Dr(MAC1, 0), Dr(MAC2, 0), Dr(IR1, 0)}},
			// The light colour's clamp is 0x7FFF000: BK 0x7FFFFFFF gives that, and saturates IR.
			{"NCS clamps the light colour at 0x7FFF000", {Cr(GBK, 0x7FFFFFFF), Cr(BBK, S(-1))}, {{gteNCS, Command(30)}},
				{Cr(FLAG, 0x80D00000), Dr(MAC2, 0x7FFF000), Dr(IR2, 0x7FFF), Dr(MAC3, 0), Dr(RGB2, 0x0000FF00)}},
			{"NCT writes RGB0..RGB2 and takes IR from the third vertex",
				{Cr(L11L12, 0x1000), Cr(LR1LR2, 0x1000), Dr(VXY0, 0x7FFF), Dr(VXY1, 0x80), Dr(VXY2, 0x10), Dr(RGB, 0x77000000),
					Dr(IR1, 0x5555)},
				{{gteNCT, Command(32)}},
				// vertex 0's R = 0x7FFF >> 4 saturates (a colour flag); its IR1 would not.
				{Cr(FLAG, 0x00200000), Dr(RGB0, 0x770000FF), Dr(RGB1, 0x77000008), Dr(RGB2, 0x77000001), Dr(MAC1, 0x10),
					Dr(IR1, 0x10)}},
			{"CC with colour 0", {Cr(RBK, 0x123456), Cr(GBK, 0x7FFFFFFF), Cr(BBK, S(-1)), Dr(RGB, 0x55000000), Dr(IR1, 0x100)},
				{{gteCC, Command(28)}},
				{Cr(FLAG, 0), Dr(MAC1, 0), Dr(MAC2, 0), Dr(MAC3, 0), Dr(IR1, 0), Dr(IR2, 0), Dr(IR3, 0), Dr(RGB2, 0x55000000)}},
			// CC's colour is not clamped: BK = -0x100 gives MAC = -0x100 * 0x10 >> 8.
			{"CC with a negative light colour", {Cr(RBK, S(-0x100)), Dr(RGB, 0x10)}, {{gteCC, Command(28)}},
				{Cr(FLAG, 0x81200000), Dr(MAC1, S(-0x10)), Dr(IR1, 0)}},
			// IR0 = 0: each byte X comes back as (X << 4) >> 4, with CODE from RGB.
			{"DPCT with IR0 0",
				{Dr(RGB0, 0x01020304), Dr(RGB1, 0xFFFEFDFC), Dr(RGB2, 0x80402010), Dr(RGB, 0x9A000000), Cr(RFC, 0x7FFF),
					Cr(GFC, S(-0x8000))},
				{{gteDPCT, Command(42)}},
				{Cr(FLAG, 0), Dr(RGB0, 0x9A020304), Dr(RGB1, 0x9AFEFDFC), Dr(RGB2, 0x9A402010), Dr(MAC1, 0x100), Dr(MAC2, 0x200),
					Dr(MAC3, 0x400), Dr(IR1, 0x100), Dr(IR2, 0x200), Dr(IR3, 0x400)}},
			// IR0 = -1.0: MAC = 2c - FC. The first pass saturates R and G; only the third pass counts.
			{"DPCT reports only its third pass",
				{Dr(RGB0, 0x00009000), Dr(RGB2, 0x00001080), Dr(IR0, 0xFFFFF000), Cr(RFC, 0x100)}, {{gteDPCT, Command(42)}},
				{Cr(FLAG, 0), Dr(RGB0, 0x0000FF00), Dr(RGB2, 0x000020F0), Dr(MAC1, 0xF00), Dr(MAC2, 0x200), Dr(IR1, 0xF00)}},
			{"DPCS", {Dr(RGB, 0x66102030), Dr(IR0, 0x800), Cr(RFC, 0x700), Cr(GFC, 0x200), Cr(BFC, 0x7FFFFFFF)},
				{{gteDPCS, Command(16)}},
				// c = (0x300, 0x200, 0x100); d = (0x400, 0, 0x7FFF clamped); MAC = c + d / 2
				{Cr(FLAG, 0x00080000), Dr(MAC1, 0x500), Dr(MAC2, 0x200), Dr(MAC3, 0x40FF), Dr(IR3, 0x40FF),
					Dr(RGB2, 0x66FF2050)}},
			// IR0 = 1.0: MAC = FC where FC - IR fits, else IR + the clamped difference.
			{"INTPL with IR0 0x1000",
				{Dr(IR0, 0x1000), Dr(IR1, 0x100), Dr(IR2, 0x200), Dr(IR3, S(-0x300)), Cr(RFC, 0x1234), Cr(GFC, S(-0x500)),
					Cr(BFC, 0x7FFF)},
				{{gteINTPL, Command(17)}},
				{Cr(FLAG, 0x00380000), Dr(MAC1, 0x1234), Dr(MAC2, S(-0x500)), Dr(MAC3, 0x7CFF), Dr(IR2, S(-0x500)),
					Dr(IR3, 0x7CFF)}},
			// GPF ignores the old MAC; GPL adds to what GPF left: (IR/2) then + (IR/2)/2.
			{"GPL after GPF",
				{Dr(IR0, 0x800), Dr(IR1, 0x100), Dr(IR2, 0x200), Dr(IR3, 0x300), Dr(MAC1, 0x7FFFFFFF), Dr(MAC2, 0x12345678)},
				{{gteGPF, Command(61, true)}, {gteGPL, Command(62, true)}},
				{Cr(FLAG, 0), Dr(MAC1, 0xC0), Dr(MAC2, 0x180), Dr(MAC3, 0x240), Dr(IR1, 0xC0), Dr(IR3, 0x240),
					Dr(RGB1, 0x00181008), Dr(RGB2, 0x0024180C)}},
			{"GPF without sf", {Dr(IR0, 0x800), Dr(IR1, 0x100)}, {{gteGPF, Command(61, false, true)}},
				{Cr(FLAG, 0x81200000), Dr(MAC1, 0x80000), Dr(IR1, 0x7FFF)}},
			// s1 = LR1 * IR1 = 1.0 * -2 unshifted: -0x2000; MAC1 = s1 * R = -0x6000, so IR1 = 0.
			{"CDP with IR0 0", {Cr(LR1LR2, 0x1000), Dr(IR1, S(-2)), Cr(GBK, 5), Dr(RGB, 0x00000703), Cr(RFC, 0x123456)},
				{{gteCDP, Command(20)}},
				{Cr(FLAG, 0x81200000), Dr(MAC1, S(-0x6000)), Dr(IR1, 0), Dr(MAC2, 35), Dr(IR2, 35), Dr(MAC3, 0),
					Dr(RGB2, 0x00000200)}},
			// p = s * 255 is far past 32 bits; d clamps to -32768 (or 32767) with a component flag, and
			// MAC saturates at the 32-bit limits.
			{"CDP saturates MAC high", {Cr(RBK, 0x7FFFFFFF), Dr(RGB, 0xFF), Dr(IR0, 0xFFFF)}, {{gteCDP, Command(20)}},
				{Cr(FLAG, 0x81200000), Dr(MAC1, 0x7FFFFFFF), Dr(IR1, 0x7FFF), Dr(RGB2, 0xFF)}},
			{"CDP saturates MAC low", {Cr(RBK, 0x80000001), Dr(RGB, 0xFF), Dr(IR0, 0xFFFF)}, {{gteCDP, Command(20)}},
				{Cr(FLAG, 0x81200000), Dr(MAC1, 0x80000000), Dr(IR1, 0), Dr(RGB2, 0)}},
		});
	}

	// ---- vertices and lights by hand ----

	class IopGteScene : public IopGte
	{
	protected:
		void SetUp() override
		{
			IopGte::SetUp();
			// RT = identity, TR = (0, 0, 1.0), screen centre (160, 120), H = 0x200, depth cue
			// DQA = -0x100, DQB = 1.0 in 8.24.
			Load({Cr(R11R12, 0x1000), Cr(R22R23, 0x1000), Cr(R33, 0x1000), Cr(TRZ, 0x1000), Cr(OFX, 160 << 16),
				Cr(OFY, 120 << 16), Cr(H, 0x200), Cr(DQA, S(-0x100)), Cr(DQB, 0x1000000), Cr(ZSF3, 0x555)});
			// Three corners of a cube of side 0x200 about the origin.
			Load({Dr(VXY0, Pack(0x100, 0x100)), Dr(VZ0, 0x100), Dr(VXY1, Pack(-0x100, 0x100)), Dr(VZ1, 0x100),
				Dr(VXY2, Pack(0x100, -0x100)), Dr(VZ2, S(-0x100))});
		}
	};

	TEST_F(IopGteScene, RtpsProjectsACubeCorner)
	{
		Exec(gteRTPS, Command(1));
		// MAC = TR + V0 = (0x100, 0x100, 0x1100); q = 0x200 * 65536 / 0x1100 = 33554432 / 4352 = 7710.
		// SX = (160 * 65536 + 7710 * 256) >> 16 = 12459520 >> 16 = 190; SY = 9838080 >> 16 = 150.
		// MAC0 = 0x1000000 - 7710 * 256 = 14803456; IR0 = 14803456 >> 12 = 3614.
		Expect({Dr(MAC1, 0x100), Dr(MAC2, 0x100), Dr(MAC3, 0x1100), Dr(IR1, 0x100), Dr(IR2, 0x100), Dr(IR3, 0x1100),
			Dr(SZ3, 0x1100), Dr(SXY2, Pack(190, 150)), Dr(SXYP, Pack(190, 150)), Dr(MAC0, 14803456), Dr(IR0, 3614), Cr(FLAG, 0)});
	}

	TEST_F(IopGteScene, RtptProjectsThreeCornersThenAveragesAndClips)
	{
		psxRegs.gteData[SZ3] = 0x55;
		Exec(gteRTPT, Command(48));
		// Vertex 0 as for RTPS: (190, 150) at 0x1100.
		// Vertex 1: MAC = (-0x100, 0x100, 0x1100), q = 7710; SX = (10485760 - 1973760) >> 16 = 129.
		// Vertex 2: MAC = (0x100, -0x100, 0xF00); q = 33554432 / 3840 = 8738; SX = (10485760 + 2236928)
		// >> 16 = 194, SY = (7864320 - 2236928) >> 16 = 85; MAC0 = 16777216 - 2236928 = 14540288,
		// IR0 = 14540288 >> 12 = 3549.
		Expect({Dr(SZ0, 0x55), Dr(SZ1, 0x1100), Dr(SZ2, 0x1100), Dr(SZ3, 0xF00), Dr(SXY0, Pack(190, 150)),
			Dr(SXY1, Pack(129, 150)), Dr(SXY2, Pack(194, 85)), Dr(SXYP, Pack(194, 85)), Dr(MAC1, 0x100), Dr(MAC2, S(-0x100)),
			Dr(MAC3, 0xF00), Dr(IR1, 0x100), Dr(IR2, S(-0x100)), Dr(IR3, 0xF00), Dr(MAC0, 14540288), Dr(IR0, 3549), Cr(FLAG, 0)});

		// (0x1100 + 0x1100 + 0xF00) * 0x555 = 12544 * 1365 = 17122560; >> 12 = 4180.
		Exec(gteAVSZ3, Command(45));
		Expect({Dr(MAC0, 4180), Dr(OTZ, 4180), Cr(FLAG, 0)});
		// 190 * (150 - 85) + 129 * (85 - 150) + 194 * (150 - 150) = 12350 - 8385.
		Exec(gteNCLIP, Command(6));
		Expect({Dr(MAC0, 3965), Cr(FLAG, 0)});
	}

	TEST_F(IopGte, MvmvaSelectsItsMatrixVectorAndTranslation)
	{
		// RT = identity, LLM = 2.0 * identity, LCM = a rotation of the axes (z, x, y).
		Load({Cr(R11R12, 0x1000), Cr(R22R23, 0x1000), Cr(R33, 0x1000), Cr(L11L12, 0x2000), Cr(L22L23, 0x2000), Cr(L33, 0x2000),
			Cr(LR1LR2, 0), Cr(LR3LG1, Pack(0x1000, 0x1000)), Cr(LG2LG3, 0), Cr(LB1LB2, Pack(0, 0x1000)), Cr(LB3, 0)});
		Load({Cr(TRX, 0x1000), Cr(TRY, 0x2000), Cr(TRZ, 0x3000), Cr(RBK, S(-0x100)), Cr(GBK, S(-0x200)), Cr(BBK, S(-0x300)),
			Cr(RFC, 0x7FFFFFFF), Cr(GFC, 0), Cr(BFC, S(-0x7FFFFFFF))});
		Load({Dr(VXY0, Pack(0x10, 0x20)), Dr(VZ0, 0x30), Dr(VXY1, Pack(-0x40, 0x50)), Dr(VZ1, 0x60),
			Dr(VXY2, Pack(0x7FFF, -0x8000)), Dr(VZ2, 0)});
		struct Row
		{
			const char* name;
			u32 code;
			u32 mac[3];
			u32 ir[3];
			u32 flag;
		};
		const Row rows[] = {
			// V0 + TR
			{"RT V0 TR", Command(18, true, false, 0, 0, 0), {0x1010, 0x2020, 0x3030}, {0x1010, 0x2020, 0x3030}, 0},
			// 2 V1 + BK = (-0x80 - 0x100, 0xA0 - 0x200, 0xC0 - 0x300); lm clamps IR at 0
			{"LLM V1 BK lm", Command(18, true, true, 1, 1, 1), {S(-0x180), S(-0x160), S(-0x240)}, {0, 0, 0}, 0x81C00000},
			// (V2z, V2x, V2y) + FC: MAC3 = -0x8000 - 0x7FFFFFFF leaves s32 below (bit 27) and wraps
			{"LCM V2 FC", Command(18, true, false, 2, 2, 2), {0x7FFFFFFF, 0x7FFF, 0x7FFF8001}, {0x7FFF, 0x7FFF, 0x7FFF},
				0x89400000},
			{"none IR none", Command(18, true, false, 3, 3, 3), {0, 0, 0}, {0, 0, 0}, 0},
			{"none V0 TR", Command(18, false, false, 3, 0, 0), {0x1000, 0x2000, 0x3000}, {0x1000, 0x2000, 0x3000}, 0},
			// 1.0 * IR unshifted: (0x111000, 0x222000, -0x333000)
			{"RT IR none, no sf", Command(18, false, false, 0, 3, 3), {0x111000, 0x222000, S(-0x333000)},
				{0x7FFF, 0x7FFF, S(-0x8000)}, 0x81C00000},
			// 0x2000 * V2 unshifted: (0xFFFE000, -0x10000000, 0) + TR
			{"LLM V2 TR, no sf", Command(18, false, false, 1, 2, 0), {0xFFFF000, S(-0x10000000 + 0x2000), 0x3000},
				{0x7FFF, S(-0x8000), 0x3000}, 0x81800000},
			// 2 V0 + FC: MAC1 = 0x7FFFFFFF + 0x20 passes 2^31 - 1 (bit 26)
			{"LLM V0 FC", Command(18, true, false, 1, 0, 2), {0x8000001F, 0x40, S(-0x7FFFFFFF + 0x60)},
				{S(-0x8000), 0x40, S(-0x8000)}, 0x85400000},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			// IR = (0x111, 0x222, -0x333) for v 3; reloaded since each row overwrites it.
			Load({Dr(IR1, 0x111), Dr(IR2, 0x222), Dr(IR3, S(-0x333))});
			Exec(gteMVMVA, row.code);
			for (int n = 0; n < 3; n++)
			{
				EXPECT_EQ(psxRegs.gteData[MAC1 + n], row.mac[n]) << "MAC" << n + 1;
				EXPECT_EQ(psxRegs.gteData[IR1 + n], row.ir[n]) << "IR" << n + 1;
			}
			EXPECT_EQ(psxRegs.gteCtrl[FLAG], row.flag);
		}
	}

	class IopGteLight : public IopGte
	{
	protected:
		void SetUp() override
		{
			IopGte::SetUp();
			// One light along z (row 1 of LLM) and one along x (row 2); its colour (1.0, 0.5, 0.25);
			// background 0x100 in each component; far colour 0x80; colour (0x80, 0x40, 0xFF), CODE 0x2C.
			Load({Cr(L11L12, 0), Cr(L13L21, Pack(0x1000, 0x1000)), Cr(LR1LR2, 0x1000), Cr(LR3LG1, Pack(0, 0x800)),
				Cr(LB1LB2, 0x400), Cr(RBK, 0x100), Cr(GBK, 0x100), Cr(BBK, 0x100), Cr(RFC, 0x80), Cr(GFC, 0x80), Cr(BFC, 0x80),
				Dr(RGB, 0x2CFF4080), Dr(IR0, 0x800)});
			// A normal (-1/16, 1/2, 0.707), one along z, and a zero one.
			Load({Dr(VXY0, Pack(-0x100, 0x800)), Dr(VZ0, 0xB50), Dr(VXY1, 0), Dr(VZ1, 0x1000), Dr(VXY2, 0), Dr(VZ2, 0)});
		}
	};

	TEST_F(IopGteLight, NccsLightsANormal)
	{
		Exec(gteNCCS, Command(27));
		// L = (0xB50, -0x100 lit as 0 with bit 23, 0). C = BK + LCM L >> 12 = (0x100 + 0xB50,
		// 0x100 + 0x5A8, 0x100 + 0x2D4) = (0xC50, 0x6A8, 0x3D4).
		// MAC = colour * C >> 8: 0x80 * 0xC50 = 0x62800 -> 0x628; 0x40 * 0x6A8 = 0x1AA00 -> 0x1AA;
		// 0xFF * 0x3D4 = 0x3D02C -> 0x3D0. The colour is MAC >> 4 = (0x62, 0x1A, 0x3D).
		Expect({Dr(MAC1, 0x628), Dr(MAC2, 0x1AA), Dr(MAC3, 0x3D0), Dr(IR1, 0x628), Dr(IR2, 0x1AA), Dr(IR3, 0x3D0),
			Dr(RGB2, 0x2C3D1A62), Cr(FLAG, 0x80800000)});
	}

	TEST_F(IopGteLight, NcdtLightsThreeNormalsTowardsTheFarColour)
	{
		Load({Dr(RGB0, 0xEEEEEEEE), Dr(RGB1, 0xDDDDDDDD), Dr(RGB2, 0xCCCCCCCC)});
		Exec(gteNCDT, Command(22));
		// Per component: P = colour * C; D = (FC << 8 = 0x8000) - P; MAC = (P + D * IR0 >> 12) >> 8
		// with IR0 = 0.5.
		// Vertex 0, C = (0xC50, 0x6A8, 0x3D4): P = (0x62800, 0x1AA00, 0x3D02C), D = (-0x5A800,
		// -0x12A00, -0x3502C); MAC = ((0x62800 - 0x2D400) >> 8, (0x1AA00 - 0x9500) >> 8,
		// (0x3D02C - 0x1A816) >> 8) = (0x354, 0x115, 0x228): colour (0x35, 0x11, 0x22).
		// Vertex 1, L = (0x1000, 0, 0), C = (0x1100, 0x900, 0x500): P = (0x88000, 0x24000, 0x4FB00);
		// MAC = (0x48000 >> 8, 0x16000 >> 8, 0x2BD80 >> 8) = (0x480, 0x160, 0x2BD): (0x48, 0x16, 0x2B).
		// Vertex 2, C = BK: P = (0x8000, 0x4000, 0xFF00), D = (0, 0x4000, -0x7F00);
		// MAC = (0x80, 0x6000 >> 8, 0xBF80 >> 8) = (0x80, 0x60, 0xBF): (0x8, 0x6, 0xB).
		Expect({Dr(RGB0, 0x2C221135), Dr(RGB1, 0x2C2B1648), Dr(RGB2, 0x2C0B0608), Dr(MAC1, 0x80), Dr(MAC2, 0x60), Dr(MAC3, 0xBF),
			Dr(IR1, 0x80), Dr(IR2, 0x60), Dr(IR3, 0xBF), Cr(FLAG, 0x80800000)});
	}

	// ---- an assembled program ----

	TEST_F(IopGte, APlaystationModeProgramTransformsATriangle)
	{
		namespace G = IopPrograms::gte;
		SetHw32(IopIntc::Config, 8);
		LoadRam(G::kCode, G::gte_start);
		constexpr u32 kVertices = 0x20000, kOut = 0x20100;
		// The cube corners of the scene above; VZ2's high half is not part of VZ2.
		const u32 table[] = {Pack(0x100, 0x100), 0x100, Pack(-0x100, 0x100), 0x100, Pack(0x100, -0x100), 0xABCDFF00};
		for (u32 i = 0; i < 6; i++)
			PokeRam32(kVertices + 4 * i, table[i]);
		psxRegs.GPR[4] = kVertices;
		psxRegs.GPR[5] = kOut;
		psxRegs.CP0[IopCop0::Status] = 0;
		psxRegs.pc = G::gte_start;
		RunIop(2000);

		EXPECT_EQ(psxRegs.pc, G::gte_spin) << "the program reached its spin";
		EXPECT_EQ(PeekRam32(kOut), Pack(190, 150));
		EXPECT_EQ(PeekRam32(kOut + 4), Pack(129, 150));
		EXPECT_EQ(PeekRam32(kOut + 8), Pack(194, 85));
		EXPECT_EQ(PeekRam32(kOut + 12), 4180u) << "OTZ";
		EXPECT_EQ(psxRegs.GPR[10], 4180u) << "MAC0 after AVSZ3";
		EXPECT_EQ(psxRegs.GPR[11], 0u) << "FLAG";
		EXPECT_EQ(psxRegs.gteData[VZ2], 0xABCDFF00u);
		EXPECT_EQ(psxRegs.gteData[SZ3], 0xF00u);
		EXPECT_EQ(psxRegs.gteData[IR0], 3549u);
		EXPECT_EQ(psxRegs.gteCtrl[ZSF3], 0x555u);
	}
} // namespace
