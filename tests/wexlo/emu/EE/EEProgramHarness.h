// Runs the assembled EE test programs: a machine reset, the program's code at 0x00100000 (identity
// mapped), the registers a case sets, and instruction steps from a label to its end label.
#pragma once

#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>

namespace EETest
{
	inline constexpr u32 kProgramBase = 0x00100000;
	inline constexpr u32 kGeneralVector = 0x80000180;
	// Where the cases' data lives in main RAM.
	inline constexpr u32 kData = 0x00200000;

	// A machine reset with the register file as these tests want it: Config 0x440 (bit 18 clear, so
	// costs count double), Status 0 (exceptions at the general vectors of kernel segment 0), pc at the
	// program.
	inline void ResetMachine()
	{
		EmuConfig = WexloConfig();
		memSetExtraMemMode(false);
		SysMemory::Reset();
		cpuRegs = {};
		cop1Regs = {};
		cpuRegs.CP0[COP0Reg::Config] = 0x440;
		cpuRegs.CP0[COP0Reg::Status] = 0;
		cpuRegs.pc = kProgramBase;
		R5900Internal::PendingCycleUnitsForTest() = 0;
		R5900Internal::LastBranchTargetForTest() = 0;
		R5900Internal::ClearEventsForTest();
		R5900Internal::SetEventTestHookForTest(nullptr);
		SetEEBootQueries(nullptr);
		g_eeloadMain = 0;
		g_eeloadExec = 0;
		Cpu = &intCpu;
	}

	inline void Load(std::span<const u8> code, u32 at = kProgramBase)
	{
		std::memcpy(eeMem->Main + at, code.data(), code.size());
	}

	inline void Poke32(u32 at, u32 word)
	{
		std::memcpy(eeMem->Main + at, &word, 4);
	}
	inline u32 Peek32(u32 at)
	{
		u32 v;
		std::memcpy(&v, eeMem->Main + at, 4);
		return v;
	}

	// Steps from `start` until pc reaches `end` or the exception vector; false when neither happened
	// within the step bound.
	inline bool RunCase(u32 start, u32 end, int max_steps = 64)
	{
		cpuRegs.pc = start;
		for (int i = 0; i < max_steps; i++)
		{
			if (cpuRegs.pc == end || cpuRegs.pc == kGeneralVector)
				return true;
			intCpu.Step();
		}
		return cpuRegs.pc == end || cpuRegs.pc == kGeneralVector;
	}

	inline u64 Gpr(int r)
	{
		return cpuRegs.GPR[r].UD[0];
	}
	inline void SetGpr(int r, u64 v)
	{
		cpuRegs.GPR[r].UD[0] = v;
	}
} // namespace EETest
