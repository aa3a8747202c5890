// An assembled IOP program run whole: a loop storing through the RAM mirror that ends in a system
// call, from the boot ROM and from RAM, by the interpreter and through the EE's event test.
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include "IopPrograms.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/EventServices.h"

#include <span>

using namespace IopTest;
namespace L = IopPrograms::loop;

namespace
{
	// The program's labels as offsets, wherever it is loaded.
	constexpr u32 kSyscall = L::loop_syscall - L::loop_start;
	constexpr u32 kSpin = L::spin - L::loop_start;
	std::span<const u8> SpinCode()
	{
		return std::span<const u8>(L::kCode).subspan(kSpin, 8);
	}

	// What a run with a budget of 250 EE cycles gives: the first block (the four set-up
	// instructions and a pass) is 9 instructions, two more passes 5 each, the last pass (its branch
	// not taken) runs on through the system call into the spin at the vector: 8; then the spin's
	// 2-instruction blocks until the budget is spent. 72 + 40 + 40 + 64 = 216, then three spins:
	// 250 - 216 - 48 = -14.
	constexpr s32 kBudget = 250;
	constexpr s32 kLeft = -14;
	constexpr u64 kInstructions = 9 + 5 + 5 + 8 + 3 * 2;

	void ExpectTheLoopRan(u32 base, u32 vector)
	{
		EXPECT_EQ(psxRegs.GPR[8], 0x00200110u);
		EXPECT_EQ(psxRegs.GPR[9], 0u);
		EXPECT_EQ(psxRegs.GPR[10], 0x55u);
		// Stored through 0x00200100, the first mirror of RAM offset 0x100.
		EXPECT_EQ(PeekRam32(0x100), 0x11u);
		EXPECT_EQ(PeekRam32(0x104), 0x22u);
		EXPECT_EQ(PeekRam32(0x108), 0x33u);
		EXPECT_EQ(PeekRam32(0x10C), 0x44u);
		EXPECT_EQ(psxRegs.CP0[IopCop0::EPC], base + kSyscall);
		EXPECT_EQ(psxRegs.CP0[IopCop0::Cause], 0x20u);
		EXPECT_EQ(psxRegs.pc, vector);
		EXPECT_EQ(psxRegs.cycle, kInstructions);
	}

	class IopProgram : public testing::Test
	{
	protected:
		void SetUp() override { ResetMachine(); }
	};

	TEST_F(IopProgram, TheLoopRunsFromTheBootRom)
	{
		LoadRom(L::kCode, 0);
		LoadRom(SpinCode(), 0x180);
		EXPECT_EQ(psxRegs.pc, 0xBFC00000u);
		EXPECT_EQ(RunIop(kBudget), kLeft);
		ExpectTheLoopRan(0xBFC00000, 0xBFC00180);
		EXPECT_EQ(psxRegs.CP0[IopCop0::Status], 0x00400000u) << "BEV kept, the mode stack pushed zeros";
	}

	TEST_F(IopProgram, TheLoopRunsFromRam)
	{
		LoadRam(L::kCode, 0x10000);
		LoadRam(SpinCode(), 0x80);
		psxRegs.CP0[IopCop0::Status] = 0x00000001; // no BEV: the RAM vector; interrupts on
		psxRegs.pc = 0x80010000;
		EXPECT_EQ(RunIop(kBudget), kLeft);
		ExpectTheLoopRan(0x80010000, 0x80000080);
		EXPECT_EQ(psxRegs.CP0[IopCop0::Status], 0x00000004u) << "the interrupt enable pushed";
	}

	TEST_F(IopProgram, TheEesEventTestLendsTheBalanceAndComesBackForTheNextIopEvent)
	{
		LoadRom(L::kCode, 0);
		LoadRom(SpinCode(), 0x180);
		std::memset(eeHw, 0, sizeof(eeHw));
		nextStartCounter = 0;
		nextDeltaCounter = 0x7FFFFFFF;
		cpuRegs.cycleCount = 10000 + kBudget;
		cpuRegs.lastCop0CountAt = cpuRegs.cycleCount;
		EEoCycle = 10000;
		EEsCycle = 0;
		// An IOP event 100 cycles in: the run ends before it, so the EE must come back for it.
		PSX_INT(IopEventId::Sif1, 100);
		_cpuEventTest_Shared();
		EXPECT_EQ(EEsCycle, kLeft) << "the balance the IOP returns: overrun by less than a block";
		EXPECT_EQ(EEoCycle, cpuRegs.cycleCount);
		ExpectTheLoopRan(0xBFC00000, 0xBFC00180);
		EXPECT_EQ(IopDevicesInternal::Get().handled_count, 0u);
		// (100 - 33) IOP cycles at 8 EE cycles each, and the 14 the IOP is ahead by.
		EXPECT_EQ(cpuRegs.nextEventAt - cpuRegs.cycleCount, (100 - kInstructions) * 8 + 14);
	}
} // namespace
