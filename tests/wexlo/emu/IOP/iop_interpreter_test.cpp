// The IOP interpreter on assembled cases: one block per case, ended by its taken branch to `done`;
// every handler's rule, the block and budget rules in both clock modes, and the hooks in the stream.
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include "IopPrograms.h"
#include "tests/common/log_capture.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/IOP/PsxBios.h"

#include <vector>

using namespace IopTest;
namespace P = IopPrograms::cases;

namespace
{
	constexpr u32 kData = 0x00080000;

	class IopInterpreter : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			LoadRam(P::kCode, P::_ftext);
			// Exceptions at the RAM vector, where the tests look for them.
			psxRegs.CP0[IopCop0::Status] = 0;
		}
		void TearDown() override
		{
			IopDevicesInternal::SetHandlerHook(nullptr);
			EmuConfig.RuntimeIrxPath.clear();
		}

		// Runs the block at `label` with enough budget for one block.
		void RunCase(u32 label)
		{
			psxRegs.pc = label;
			RunIop(1);
		}
	};

	struct Regs
	{
		u32 r4, r5;
	};

	TEST_F(IopInterpreter, EachHandlerFollowsItsRule)
	{
		struct Row
		{
			const char* name;
			u32 label;
			Regs in;
			u32 r6; // expected r6
		};
		const Row rows[] = {
			{"addu", P::addu, {5, 7}, 12},
			{"subu wraps", P::subu, {5, 7}, 0xFFFFFFFE},
			{"add wraps like addu, no trap", P::add_wraps, {0x7FFFFFFF, 1}, 0x80000000},
			{"addi wraps, no trap", P::addi_wraps, {0x7FFFFFFF, 0}, 0x80000000},
			{"nor", P::nor, {0xF0F0F0F0, 0x0000FFFF}, 0x0F0F0000},
			{"slt signed", P::slt, {0xFFFFFFFF, 1}, 1},
			{"sltu unsigned", P::sltu, {0xFFFFFFFF, 1}, 0},
			{"slti against -1", P::slti, {0xFFFFFFFE, 0}, 1},
			{"sltiu against the sign-extended -1", P::sltiu, {5, 0}, 1},
			{"andi zero-extends", P::andi, {0xFFFFFFFF, 0}, 0xF0F0},
			{"ori zero-extends", P::ori, {0x12340000, 0}, 0x1234F0F0},
			{"xori zero-extends", P::xori, {0xFFFF0000, 0}, 0xFFFFFFFF},
			{"lui", P::lui, {0, 0}, 0x80010000},
			{"sra", P::sra, {0x80000000, 0}, 0xF8000000},
			{"srl", P::srl, {0x80000000, 0}, 0x08000000},
			{"sll", P::sll, {0x0000000F, 0}, 0x000000F0},
			{"srav by rs & 31", P::srav, {0x80000000, 36}, 0xF8000000},
			{"srlv by rs & 31", P::srlv, {0x80000000, 36}, 0x08000000},
			{"sllv by rs & 31", P::sllv, {1, 33}, 2},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			// The assembled operand order puts rs in $4 and rt in $5 for R-type cases; the shifts by
			// a register take rs ($5 in the source) as the amount.
			psxRegs.GPR[4] = row.in.r4;
			psxRegs.GPR[5] = row.in.r5;
			psxRegs.GPR[6] = 0xDEADBEEF;
			RunCase(row.label);
			EXPECT_EQ(psxRegs.GPR[6], row.r6);
			EXPECT_EQ(psxRegs.pc, IopPrograms::cases::done);
		}
	}

	TEST_F(IopInterpreter, MultiplyAndDivideFillHiAndLoWithTheFixedCorners)
	{
		struct Row
		{
			const char* name;
			u32 label;
			u32 rs, rt;
			u32 hi, lo;
		};
		const Row rows[] = {
			{"mult signed", P::mult, 0xFFFFFFFE, 3, 0xFFFFFFFF, 0xFFFFFFFA},
			{"multu unsigned", P::multu, 0xFFFFFFFF, 2, 1, 0xFFFFFFFE},
			{"div truncates toward zero", P::div, static_cast<u32>(-7), 2, static_cast<u32>(-1), static_cast<u32>(-3)},
			{"div by 0, rs positive", P::div, 7, 0, 7, 0xFFFFFFFF},
			{"div by 0, rs negative", P::div, static_cast<u32>(-7), 0, static_cast<u32>(-7), 1},
			{"div overflow", P::div, 0x80000000, 0xFFFFFFFF, 0, 0x80000000},
			{"divu", P::divu, 0xFFFFFFFF, 2, 1, 0x7FFFFFFF},
			{"divu by 0", P::divu, 7, 0, 7, 0xFFFFFFFF},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			psxRegs.GPR[4] = row.rs;
			psxRegs.GPR[5] = row.rt;
			RunCase(row.label);
			EXPECT_EQ(psxRegs.hi, row.hi);
			EXPECT_EQ(psxRegs.lo, row.lo);
		}
		psxRegs.GPR[4] = 0x11;
		psxRegs.GPR[5] = 0x22;
		RunCase(P::hilo_moves);
		EXPECT_EQ(psxRegs.GPR[6], 0x11u);
		EXPECT_EQ(psxRegs.GPR[7], 0x22u);
	}

	TEST_F(IopInterpreter, RegisterZeroIsNeverWrittenButALoadIntoItStillReads)
	{
		psxRegs.GPR[4] = 5;
		psxRegs.GPR[5] = 7;
		RunCase(P::addu_r0);
		EXPECT_EQ(psxRegs.GPR[0], 0u);

		psxRegs.GPR[4] = 0x1F400004; // a CDVD register: the drive sees every read
		RunCase(P::lb_r0);
		EXPECT_EQ(psxRegs.GPR[0], 0u);
		EXPECT_EQ(IopDevicesInternal::Get().cdvd_reads, 1u);
		EXPECT_EQ(IopDevicesInternal::Get().cdvd_last_reg, 4u);
	}

	TEST_F(IopInterpreter, LoadsExtendAndStoresNarrowWithNoLoadDelay)
	{
		PokeRam32(kData, 0x80F1F2F3);
		struct Row
		{
			const char* name;
			u32 label;
			u32 r6;
		};
		const Row rows[] = {
			{"lb sign-extends", P::lb, 0xFFFFFFF3},
			{"lbu zero-extends", P::lbu, 0xF3},
			{"lh sign-extends", P::lh, 0xFFFFF2F3},
			{"lhu zero-extends", P::lhu, 0xF2F3},
			{"lw", P::lw, 0x80F1F2F3},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			psxRegs.GPR[4] = kData;
			RunCase(row.label);
			EXPECT_EQ(psxRegs.GPR[6], row.r6);
		}
		RunCase(P::lw_no_delay);
		EXPECT_EQ(psxRegs.GPR[7], 0x01E3E5E6u) << "the loaded value is visible to the next instruction";

		psxRegs.GPR[4] = kData + 8;
		PokeRam32(kData + 4, 0);
		PokeRam32(kData + 8, 0);
		psxRegs.GPR[5] = 0xAABBCCDD;
		RunCase(P::sb);
		RunCase(P::sh);
		RunCase(P::sw);
		EXPECT_EQ(PeekRam32(kData + 8), 0xCCDDDD00u);
		EXPECT_EQ(PeekRam32(kData + 4), 0xAABBCCDDu);
	}

	TEST_F(IopInterpreter, UnalignedLoadsAndStoresMergeAtEachAlignment)
	{
		constexpr u32 kMemory = 0x44332211;
		constexpr u32 kReg = 0xAABBCCDD;
		struct Row
		{
			u32 label;
			u32 offset;
			u32 result; // rt for the loads, the memory word for the stores
		};
		const Row rows[] = {
			{P::lwl, 0, 0x11BBCCDD},
			{P::lwl, 1, 0x2211CCDD},
			{P::lwl, 2, 0x332211DD},
			{P::lwl, 3, 0x44332211},
			{P::lwr, 0, 0x44332211},
			{P::lwr, 1, 0xAA443322},
			{P::lwr, 2, 0xAABB4433},
			{P::lwr, 3, 0xAABBCC44},
			{P::swl, 0, 0x443322AA},
			{P::swl, 1, 0x4433AABB},
			{P::swl, 2, 0x44AABBCC},
			{P::swl, 3, 0xAABBCCDD},
			{P::swr, 0, 0xAABBCCDD},
			{P::swr, 1, 0xBBCCDD11},
			{P::swr, 2, 0xCCDD2211},
			{P::swr, 3, 0xDD332211},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << (row.label == P::lwl          ? "lwl"
													   : row.label == P::lwr ? "lwr"
													   : row.label == P::swl ? "swl"
																			 : "swr")
											<< " at +" << row.offset);
			PokeRam32(kData, kMemory);
			psxRegs.GPR[4] = kData + row.offset;
			psxRegs.GPR[5] = kReg;
			psxRegs.GPR[6] = kReg;
			RunCase(row.label);
			const bool load = row.label == P::lwl || row.label == P::lwr;
			EXPECT_EQ(load ? psxRegs.GPR[6] : PeekRam32(kData), row.result);
		}
	}

	TEST_F(IopInterpreter, LinksAreWrittenBeforeTheyAreRead)
	{
		// bltzal $31 tests the link it has just written (positive), not the old negative r31.
		psxRegs.GPR[31] = 0xFFFFFFFF;
		RunCase(P::bltzal_r31);
		EXPECT_EQ(psxRegs.GPR[31], P::bltzal_r31 + 8);
		EXPECT_EQ(psxRegs.pc, P::done) << "not taken: the block went on to its own end";

		psxRegs.GPR[4] = 0;
		RunCase(P::bgezal);
		EXPECT_EQ(psxRegs.GPR[31], P::bgezal + 8);
		EXPECT_EQ(psxRegs.pc, P::bgezal + 12) << "the taken branch ends the block at its target";

		// jalr $5, $5 jumps to the link address it has just written to $5: the instruction after
		// its delay slot, which sets r6.
		psxRegs.GPR[5] = 0x1234;
		psxRegs.GPR[6] = 0;
		RunCase(P::jalr_same);
		EXPECT_EQ(psxRegs.GPR[5], P::jalr_same + 8);
		EXPECT_EQ(psxRegs.pc, P::jalr_same + 8);
		RunCase(psxRegs.pc);
		EXPECT_EQ(psxRegs.GPR[6], 1u);

		RunCase(P::jal_link);
		EXPECT_EQ(psxRegs.GPR[31], P::jal_link + 8);
		EXPECT_EQ(psxRegs.pc, P::jal_target);
	}

	TEST_F(IopInterpreter, SystemControlMovesRfeAndTheUnimplementedLine)
	{
		psxRegs.GPR[4] = 0x12345678;
		RunCase(P::cop0_moves);
		EXPECT_EQ(psxRegs.CP0[IopCop0::EPC], 0x12345678u);
		EXPECT_EQ(psxRegs.GPR[6], 0x12345678u);

		psxRegs.CP0[IopCop0::Status] = 0x00400034;
		RunCase(P::rfe);
		EXPECT_EQ(psxRegs.CP0[IopCop0::Status], 0x0040003Du) << "the mode stack pops one level, bits 4-5 stay";

		const auto out = quorel::testing::RunWithLog(
			[]
			{
				const u64 cycle = psxRegs.cycle;
				psxRegs.pc = P::unimplemented;
				RunIop(1);
				// It costs its cycle and the block goes on to its branch.
				return psxRegs.cycle - cycle == 3 && psxRegs.pc == P::done ? 0 : 1;
			});
		EXPECT_EQ(out.exitCode, 0);
		EXPECT_NE(out.output.find("psx: Unimplemented op 4c000000"), std::string::npos) << out.output;
	}

	TEST_F(IopInterpreter, TakenBranchesToTheBootCodesAddressesRunTheirHooks)
	{
		// The boot ROM's code at its RAM-size query ends its block at once.
		const u32 jr_ra = 0x03E00008;
		std::memcpy(eeMem->ROM + 0x4A000, &jr_ra, 4);
		psxRegs.GPR[31] = P::done;
		psxRegs.GPR[4] = 0;
		psxRegs.GPR[5] = 0xBFC4A000;
		RunCase(P::jr_r5);
		EXPECT_EQ(psxRegs.GPR[4], 2u) << "a0 is the IOP RAM size in MiB";
		EXPECT_EQ(psxRegs.pc, 0xBFC4A000u);
		memSetExtraMemMode(true);
		psxRegs.GPR[4] = 0;
		RunCase(P::jr_r5);
		memSetExtraMemMode(false);
		EXPECT_EQ(psxRegs.GPR[4], 8u) << "8 MiB in the extra-memory mode";

		// The module loader's address tells whoever registered for it, once per branch.
		static int s_clears;
		s_clears = 0;
		R3000A::SetIrxModuleClearer([] { s_clears++; });
		psxRegs.GPR[5] = 0x890;
		psxRegs.pc = P::jr_r5;
		RunIop(1);
		R3000A::SetIrxModuleClearer(nullptr);
		EXPECT_EQ(s_clears, 1);

		struct Row
		{
			u32 target;
			const char* line;
		};
		const Row rows[] = {
			{0x890, "R3000 Debugger: Branch to 0x890 (SYSMEM). Clearing modules."},
			{0, "[R3000 Interpreter] Warning: Branch to 0x0!"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.line);
			static u32 s_target;
			s_target = row.target;
			const auto out = quorel::testing::RunWithLog(
				[]
				{
					psxRegs.GPR[5] = s_target;
					psxRegs.pc = P::jr_r5;
					RunIop(1);
					return psxRegs.pc == s_target ? 0 : 1;
				});
			EXPECT_EQ(out.exitCode, 0) << "the branch is taken";
			EXPECT_NE(out.output.find(row.line), std::string::npos) << out.output;
		}
	}

	TEST_F(IopInterpreter, Cop2IsSelectedByFunctAlone)
	{
		// On the reset register file RTPS projects a vertex at depth 0: the division overflows.
		psxRegs.gteData[0] = 0x1234;
		RunCase(P::cop2_funct);
		EXPECT_EQ(psxRegs.gteCtrl[31], 0x80020000u) << "funct 1 runs its command whatever rs says";
		EXPECT_EQ(psxRegs.gteData[0], 0x1234u);
		psxRegs.gteCtrl[31] = 0;
		RunCase(P::cop2_basic);
		EXPECT_EQ(psxRegs.gteData[0], 0u) << "funct 0 goes to the register moves, by rs: r0 into VXY0";
		EXPECT_EQ(psxRegs.gteCtrl[31], 0u);
	}

	TEST_F(IopInterpreter, ABlockCostsEightEeCyclesPerInstructionAndEndsOnlyAtATakenBranch)
	{
		EXPECT_EQ(RunIop(0), 0);
		EXPECT_EQ(RunIop(-5), -5);
		EXPECT_EQ(psxRegs.cycle, 0u) << "no budget: nothing runs";

		psxRegs.pc = P::ten;
		EXPECT_EQ(RunIop(80), 0) << "eight instructions, the branch and its delay slot";
		EXPECT_EQ(psxRegs.cycle, 10u);
		EXPECT_EQ(psxRegs.GPR[6], 8u);

		// A branch that is not taken neither ends the block nor tests events: the event due at
		// once is delivered at the taken branch, with pc at its target.
		static u32 s_pc_at_event;
		s_pc_at_event = 0;
		IopDevicesInternal::SetHandlerHook([](IopEventId) { s_pc_at_event = psxRegs.pc; });
		PSX_INT(IopEventId::Sif0, 0);
		const u64 cycle = psxRegs.cycle;
		psxRegs.pc = P::not_taken;
		EXPECT_EQ(RunIop(1), 1 - 5 * 8);
		EXPECT_EQ(psxRegs.cycle - cycle, 5u);
		EXPECT_EQ(psxRegs.GPR[6], 2u);
		EXPECT_EQ(IopDevicesInternal::Get().handled_count, 1u);
		EXPECT_EQ(s_pc_at_event, P::done);
	}

	TEST_F(IopInterpreter, PlayStationModeChargesWithTheCarry)
	{
		SetHw32(IopIntc::Config, 8);
		struct Row
		{
			s32 returned;
			u32 carry;
		};
		const Row rows[] = {{1 - 17, 61}, {1 - 17, 122}, {1 - 18, 36}};
		psxRegs.pc = P::two;
		for (const Row& row : rows)
		{
			psxRegs.pc = P::two;
			EXPECT_EQ(RunIop(1), row.returned);
			EXPECT_EQ(psxRegs.eeCycleCarry, row.carry);
		}
		// A budget spans blocks until it is spent: 52 = 17 + 17 + 18.
		psxRegs.eeCycleCarry = 0;
		psxRegs.pc = P::spin_case;
		const u64 cycle = psxRegs.cycle;
		EXPECT_EQ(RunIop(52), 0);
		EXPECT_EQ(psxRegs.cycle - cycle, 6u);
		EXPECT_EQ(psxRegs.eeCycleCarry, 36u);
	}

	TEST_F(IopInterpreter, ASystemCallInADelaySlotNamesTheBranchAndDropsItsTarget)
	{
		RunCase(P::syscall_in_slot);
		EXPECT_EQ(psxRegs.pc, 0x80000080u);
		EXPECT_EQ(psxRegs.CP0[IopCop0::EPC], P::syscall_in_slot);
		EXPECT_EQ(psxRegs.CP0[IopCop0::Cause], 0x80000020u);

		psxRegs.CP0[IopCop0::Cause] = 0;
		PokeRam32(0x80, 0x1000FFFF); // b . at the vector, so that the block ends there
		PokeRam32(0x84, 0);
		psxRegs.pc = P::syscall_plain;
		RunIop(1);
		EXPECT_EQ(psxRegs.CP0[IopCop0::EPC], P::syscall_plain);
		EXPECT_EQ(psxRegs.CP0[IopCop0::Cause], 0x20u);
		EXPECT_EQ(psxRegs.pc, 0x80000080u) << "outside a delay slot the block goes on at the vector";
	}

	TEST_F(IopInterpreter, AnImportStubTheHookHandlesSkipsItsDelaySlotAndTheEventTest)
	{
		struct Row
		{
			const char* name;
			u32 stub, ra;
			u32 pc, cycles, events;
		};
		const Row rows[] = {
			// Handled (the kernel's printf): the host routine set pc to ra (the stub's follow-on), where
			// the block goes on to its own branch, the only one with an event test.
			{"handled", P::kprintf_stub, P::kprintf_after, P::done, 3, 1},
			{"not handled: the jump and its delay slot end the block", P::import_stub, P::import_after, P::import_target, 2, 1},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			IopDevicesInternal::Clear();
			IopDevicesInternal::SetHandlerHook([](IopEventId) { PSX_INT(IopEventId::Sif0, 0); });
			PSX_INT(IopEventId::Sif0, 0);
			psxRegs.GPR[31] = row.ra;
			psxRegs.GPR[29] = kData + 0x100;
			psxRegs.GPR[4] = kData;
			psxRegs.GPR[2] = 0x1234;
			const u64 cycle = psxRegs.cycle;
			RunCase(row.stub);
			IopDevicesInternal::SetHandlerHook(nullptr);
			psxRegs.eventMask = 0;
			EXPECT_EQ(psxRegs.pc, row.pc);
			EXPECT_EQ(psxRegs.GPR[2], 0x1234u) << "v0 is the routine's to set";
			EXPECT_EQ(psxRegs.cycle - cycle, row.cycles);
			EXPECT_EQ(IopDevicesInternal::Get().handled_count, row.events) << "one event test per taken branch";
		}
	}

	TEST_F(IopInterpreter, ThePlayStationBiosIsCalledAtABlockStartBeforeTheFetch)
	{
		// The call is seen through the BIOS output watch: putchar('x') through table A.
		PsxBiosInternal::Clear();
		SetHw32(IopIntc::Config, 8);
		PokeRam32(0xA0, 0x03E00008); // jr ra
		PokeRam32(0xA4, 0);
		psxRegs.GPR[31] = P::done;
		psxRegs.GPR[9] = 0x3C;
		psxRegs.GPR[4] = 'x';
		RunCase(P::jump_a0);
		EXPECT_EQ(psxRegs.pc, 0xA0u);
		EXPECT_EQ(PsxBiosInternal::Pending(), "") << "the delay slot ran, the call waits for the block";
		const u64 cycle = psxRegs.cycle;
		RunIop(1);
		EXPECT_EQ(PsxBiosInternal::Pending(), "x");
		EXPECT_EQ(psxRegs.cycle - cycle, 2u);

		// In the EE's mode no call is made.
		SetHw32(IopIntc::Config, 0);
		psxRegs.pc = 0xA0;
		RunIop(1);
		EXPECT_EQ(PsxBiosInternal::Pending(), "x");
		PsxBiosInternal::Clear();
	}

	TEST_F(IopInterpreter, TheBootTablePatchIsArmedByTheExtraImageAndTheTableCount)
	{
		struct Row
		{
			const char* name;
			const char* path;
			u32 count;
			bool patched;
		};
		const Row rows[] = {
			{"armed", "a.irx", 0x1F, true},
			{"a path of 3 characters", "abc", 0x1F, false},
			{"another table count", "a.irx", 0x1E, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			EmuConfig.RuntimeIrxPath = row.path;
			PokeRam32(0x20018, row.count);
			PokeRam32(0x20094, 0);
			PokeRam32(0x1630, 0x03E00008); // jr ra
			PokeRam32(0x1634, 0);
			psxRegs.GPR[31] = P::done;
			psxRegs.pc = 0x1630;
			RunIop(1);
			EXPECT_EQ(PeekRam32(0x20094), row.patched ? 0xBFFC0000u : 0u);
		}
	}
} // namespace
