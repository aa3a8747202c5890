// What the tests of VU0's macro operations share: COP2 words of both macro tables, the modes as the
// configuration holds them, a snapshot of both register files and VU0 data memory with a named
// listing of the words in which two snapshots differ, and the EE's way of issuing a word.
#pragma once

#include "tests/support/vu_registers_fixture.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "platform/fp_control.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/R5900OpcodeImpl.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>

namespace VUMacroSupport
{
	// A COP2 word of the first macro table (funct 0-59) and of the second (position 0-127).
	inline u32 S1(u32 funct, u32 dest, u32 fd, u32 fs, u32 ft)
	{
		return 0x4A000000 | dest << 21 | ft << 16 | fs << 11 | fd << 6 | funct;
	}
	inline u32 S2(u32 position, u32 dest, u32 fs, u32 ft)
	{
		return 0x4A000000 | dest << 21 | ft << 16 | fs << 11 | (position >> 2) << 6 | 0x3C | (position & 3);
	}

	// The modes as the configuration holds them: arm64 control-register images (rounding in bits
	// 22-23: 0 nearest, 1 toward +infinity, 2 toward -infinity, 3 toward zero; bit 24 flush to zero).
	struct Mode
	{
		u64 fpcr;
		bool overflow = true;
		bool hack = false;
	};
	inline constexpr u64 kFz = u64{1} << 24;

	inline void ApplyMode(const Mode& mode)
	{
		EmuConfig.Cpu.Recompiler.vu0Overflow = mode.overflow;
		EmuConfig.Cpu.Recompiler.vu1Overflow = mode.overflow;
		EmuConfig.Gamefixes.VuAddSubHack = mode.hack;
	}

	// A micro-mode test's setting of both units as the configuration holds it: the rounding as the
	// register field numbers it (0 nearest, 3 toward zero), flush to zero, each unit's overflow
	// clamp and the add/sub game fix. The default is the configuration's: toward zero with flush to
	// zero, both clamps on.
	struct Setting
	{
		u32 rounding = 3;
		bool flush = true;
		bool vu0_overflow = true;
		bool vu1_overflow = true;
		bool hack = false;

		u64 ControlWord() const
		{
			FPControlRegister reg{0};
			reg.SetRoundMode(rounding);
			reg.SetFlushToZero(flush);
			return VUFpControlWord(reg);
		}
		void Apply() const
		{
			EmuConfig.Cpu.Recompiler.vu0Overflow = vu0_overflow;
			EmuConfig.Cpu.Recompiler.vu1Overflow = vu1_overflow;
			EmuConfig.Gamefixes.VuAddSubHack = hack;
		}
	};

	// Runs one micro-mode member of `unit` on the word under the setting's control word.
	inline void Execute(int unit, void (*member)(), u32 code, const Setting& s)
	{
		s.Apply();
		vuRegs[unit].code = code;
		const jxo::platform::FpControlScope fp(s.ControlWord());
		member();
	}

	// Both register files (without their memory pointers) and VU0 data memory.
	struct State
	{
		std::array<u8, 2 * sizeof(VURegs)> regs;
		std::array<u8, 4096> mem0;

		static State Take()
		{
			State s;
			std::memcpy(s.regs.data(), vuRegs, sizeof(vuRegs));
			std::memcpy(s.mem0.data(), vuRegs[0].dataMem, 4096);
			return s;
		}
		void Restore() const
		{
			u8* const pointers[2][2] = {{vuRegs[0].dataMem, vuRegs[0].microMem}, {vuRegs[1].dataMem, vuRegs[1].microMem}};
			std::memcpy(static_cast<void*>(vuRegs), regs.data(), sizeof(vuRegs));
			for (int u = 0; u < 2; u++)
			{
				vuRegs[u].dataMem = pointers[u][0];
				vuRegs[u].microMem = pointers[u][1];
			}
			std::memcpy(vuRegs[0].dataMem, mem0.data(), 4096);
		}
	};

	inline std::string Name(size_t offset)
	{
		const size_t unit = offset / sizeof(VURegs), at = offset % sizeof(VURegs);
		std::ostringstream o;
		o << "VU" << unit << ' ';
		if (at < offsetof(VURegs, VI))
			o << "VF" << at / 16 << '.' << "xyzw"[(at / 4) % 4];
		else if (at < offsetof(VURegs, ACC))
			o << "VI" << (at - offsetof(VURegs, VI)) / 16 << " word " << ((at / 4) % 4);
		else if (at < offsetof(VURegs, ACC) + 16)
			o << "ACC."
			  << "xyzw"[(at / 4) % 4];
		else
			o << "record offset " << at;
		return o.str();
	}

	// The 32-bit words in which two snapshots differ, named; empty when they are the same.
	inline std::string Differences(const State& got, const State& want)
	{
		std::ostringstream o;
		o << std::hex;
		for (size_t i = 0; i + 4 <= got.regs.size(); i += 4)
		{
			const size_t in_record = i % sizeof(VURegs);
			if (in_record >= offsetof(VURegs, dataMem) && in_record < offsetof(VURegs, kickAddr))
				continue;
			u32 g, w;
			std::memcpy(&g, got.regs.data() + i, 4);
			std::memcpy(&w, want.regs.data() + i, 4);
			if (g != w)
				o << "  " << Name(i) << ": 0x" << g << " want 0x" << w << '\n';
		}
		for (size_t i = 0; i < got.mem0.size(); i += 4)
		{
			u32 g, w;
			std::memcpy(&g, got.mem0.data() + i, 4);
			std::memcpy(&w, want.mem0.data() + i, 4);
			if (g != w)
				o << "  VU0 memory quad " << i / 16 << '.' << "xyzw"[(i / 4) % 4] << ": 0x" << g << " want 0x" << w << '\n';
		}
		return o.str();
	}

	// One COP2 instruction as the EE's decode reaches it.
	inline void Issue(u32 word)
	{
		cpuRegs.opcodeWord = word;
		R5900::Interpreter::OpcodeImpl::COP2();
	}

	// Both units idle with cleared registers and memories.
	inline void Fresh()
	{
		quorel::testing::StartVuInterpreters();
		std::memset(static_cast<void*>(&RDzero), 0, sizeof(RDzero));
	}
} // namespace VUMacroSupport
