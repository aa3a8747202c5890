// The EE core as the debugger's EE view reads it: a memory reset (32 MiB of main RAM), clear registers
// and hardware page, no BIOS thread table, and a VM that counts as existing.
#pragma once

#include "wexlo/VMManager.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/IOP/BiosTools.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <span>

namespace DebuggerTest
{
	class EECoreTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			EmuConfig = WexloConfig();
			memSetExtraMemMode(false);
			SysMemory::Reset();
			cpuRegs = {};
			cop1Regs = {};
			vuRegs[0].ACC = {};
			std::memset(eeHw, 0, sizeof(eeHw));
			CurrentBiosInformation = {};
			VMManager::Internal::StoreState(VMState::Paused);
		}
		void TearDown() override { VMManager::Internal::StoreState(VMState::Shutdown); }

		static void Poke32(u32 paddr, u32 word) { std::memcpy(eeMem->Main + paddr, &word, sizeof(word)); }
		static void Load(u32 paddr, std::span<const u8> code) { std::memcpy(eeMem->Main + paddr, code.data(), code.size()); }
		static void SetGpr(int n, u64 value) { cpuRegs.GPR[n].UD[0] = value; }
		static u32 FloatBits(float f) { return std::bit_cast<u32>(f); }
	};
} // namespace DebuggerTest
