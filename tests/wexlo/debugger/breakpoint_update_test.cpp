// A breakpoint change in a program with the VM manager: its run control resets the processor that
// the breakpoint belongs to, and with no machine there is no provider to reset.
#include "wexlo/debugger/breakpoints/Breakpoints.h"

#include "wexlo/VMManager.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <gtest/gtest.h>

namespace
{
	int s_ee_resets = 0;
	int s_iop_resets = 0;

	TEST(BreakPointUpdate, TheVmManagerResetsTheBreakpointsProcessor)
	{
		R5900cpu ee = intCpu;
		ee.Reset = [] { s_ee_resets++; };
		IopCpuProvider iop = psxInt;
		iop.Reset = [] { s_iop_resets++; };
		CBreakPoints::ResetForTest();
		Cpu = &ee;
		psxCpu = &iop;

		VMManager::Internal::StoreState(VMState::Paused);
		CBreakPoints::AddBreakPoint(BREAKPOINT_EE, 0x00100000);
		EXPECT_EQ(s_ee_resets, 1);
		EXPECT_EQ(s_iop_resets, 0);
		CBreakPoints::AddBreakPoint(BREAKPOINT_IOP, 0x00001000);
		EXPECT_EQ(s_ee_resets, 1);
		EXPECT_EQ(s_iop_resets, 1);
		EXPECT_FALSE(CBreakPoints::CorePaused());
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);

		// No VM: nothing to pause, and no provider to reset.
		VMManager::Internal::StoreState(VMState::Shutdown);
		Cpu = nullptr;
		psxCpu = nullptr;
		CBreakPoints::AddBreakPoint(BREAKPOINT_IOP_AND_EE, 0x00200000);
		EXPECT_EQ(CBreakPoints::GetBreakpoints().size(), 3u);
		EXPECT_TRUE(CBreakPoints::CorePaused());
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
		EXPECT_EQ(s_ee_resets, 1);
	}
} // namespace
