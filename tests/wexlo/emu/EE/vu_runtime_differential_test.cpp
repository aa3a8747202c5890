// VU1 of the emulator against the runtime's VU1 interpreter on random programs of ADD, SUB and MUL
// in their broadcast, Q, I and full-vector forms: after each pair, every VF register the same bits.
//
// Both run as the product configures them for this comparison: the runtime with its denormal
// switch and operand clamp on, the emulator with "vu0Overflow" on (its operand clamp, for both
// units), both rounding toward zero. Where the two differ by design, the programs stay out:
// - MADD, MSUB and OPMSUB: fused here, a rounded product there; OPMSUB's ACC is conditioned here.
// - MAX and MINI: integer order here, a float comparison there.
// - Infinite, NaN and denormal Q and I values: conditioned here only, so Q and I are drawn from
//   ordinary values (the VF registers and ACC hold every kind).
// - The flags: committed through the pipeline here, at once there; they are not compared.
// - The pair that loads I (its I bit): here its upper operation still reads the old I, there the
//   new one; such a pair carries no I-form upper operation.
#include "tests/runtime/vu/vu_machine.h"
#include "tests/support/vu_registers_fixture.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

namespace
{
	constexpr u32 kLowerNop = 0x8000033Cu; // MOVE with an empty mask: nothing
	constexpr u32 kIBit = 1u << 31;

	// The opcodes drawn, and whether the form reads I.
	struct Form
	{
		u32 opcode;
		bool reads_i;
	};
	const Form kForms[] = {
		{0x00, false}, {0x01, false}, {0x02, false}, {0x03, false}, // ADDx..w
		{0x04, false}, {0x05, false}, {0x06, false}, {0x07, false}, // SUBx..w
		{0x18, false}, {0x19, false}, {0x1A, false}, {0x1B, false}, // MULx..w
		{0x1C, false}, {0x20, false}, {0x24, false},                // MULq, ADDq, SUBq
		{0x1E, true}, {0x22, true}, {0x26, true},                   // MULi, ADDi, SUBi
		{0x28, false}, {0x2A, false}, {0x2C, false},                // ADD, MUL, SUB
	};

	u32 Ordinary(std::mt19937& rng)
	{
		return (rng() & 0x80000000) | (100 + rng() % 54) << 23 | (rng() & 0x7FFFFF);
	}

	// Zeros, denormals, infinities, NaNs, the largest finite values, values near the top and bottom
	// of the range and values near 1.
	u32 AnyKind(std::mt19937& rng)
	{
		const u32 sign = rng() & 0x80000000;
		const u32 mantissa = rng() & 0x7FFFFF;
		switch (rng() % 10)
		{
			case 0: return sign;
			case 1: return sign | mantissa | 1;
			case 2: return sign | 0x7F800000;
			case 3: return sign | 0x7F800000 | mantissa | 1;
			case 4: return sign | 0x7F7FFFFF;
			case 5: return sign | (0xF0 + rng() % 15) << 23 | mantissa;
			case 6: return sign | (1 + rng() % 12) << 23 | mantissa;
			default: return Ordinary(rng);
		}
	}

	u32 Upper(u32 opcode, u32 dest, u32 fd, u32 fs, u32 ft)
	{
		return opcode | fd << 6 | fs << 11 | ft << 16 | dest << 21;
	}

	// A program of `pairs` pairs; registers from a small range, so results feed later pairs and fd
	// often equals fs, ft or 0.
	std::vector<u32> Program(std::mt19937& rng, int pairs)
	{
		std::vector<u32> words;
		for (int k = 0; k < pairs; k++)
		{
			const bool loads_i = rng() % 6 == 0;
			Form form;
			do
				form = kForms[rng() % std::size(kForms)];
			while (loads_i && form.reads_i);
			u32 upper = Upper(form.opcode, rng() & 15, rng() % 8, rng() % 8, rng() % 8);
			u32 lower = kLowerNop;
			if (loads_i)
			{
				upper |= kIBit;
				lower = Ordinary(rng);
			}
			words.push_back(lower);
			words.push_back(upper);
		}
		return words;
	}

	std::string Hex(const u32* words)
	{
		std::ostringstream s;
		s << std::hex << words[0] << ' ' << words[1] << ' ' << words[2] << ' ' << words[3];
		return s.str();
	}

	TEST(VURuntimeDifferential, AddSubAndMulGiveTheRuntimesResultsBitForBit)
	{
		// The runtime reads its switches once per process, at its first run.
		setenv("JXO_VU_DENORM", "1", 1);
		setenv("JXO_VU_OPCLAMP", "1", 1);
		setenv("JXO_VU_AOT", "0", 1);
		ASSERT_TRUE(jxo::vu::settings().denormals && jxo::vu::settings().opClamp) << "switches read before this test";

		HwTest::ResetMachine();
		quorel::testing::ClearVuRegisters();
		vuMemReset();
		CpuVU0 = &CpuIntVU0;
		CpuVU1 = &CpuIntVU1;
		EmuConfig.Cpu.VU1.SetRoundMode(FPControlRegister::ChopZero);
		EmuConfig.Cpu.Recompiler.vu0Overflow = true;
		EmuConfig.Gamefixes.VuAddSubHack = false;

		vutest::VuMachine runtime;
		VURegs& vu = vuRegs[1];
		std::mt19937 rng(0xD1FF220);
		constexpr int kPrograms = 300, kPairs = 48;
		int compared = 0, mismatches = 0, changing = 0;
		for (int program = 0; program < kPrograms; program++)
		{
			// Whether results are clamped on VU1 cannot matter: under round toward zero with
			// conditioned operands no result reaches exponent 255.
			EmuConfig.Cpu.Recompiler.vu1Overflow = rng() & 1;
			const std::vector<u32> words = Program(rng, kPairs);
			std::memset(vu.microMem, 0, vu.MicroSize);
			std::memcpy(vu.microMem, words.data(), words.size() * 4);
			runtime.fillNops(0, static_cast<u32>(runtime.code.size()));
			std::memcpy(runtime.code.data(), words.data(), words.size() * 4);

			runtime.vu->resetState();
			VU1State& rs = runtime.vu->state;
			vu.VF[0].UL[0] = vu.VF[0].UL[1] = vu.VF[0].UL[2] = 0;
			vu.VF[0].F[3] = 1.0f;
			for (int r = 1; r < 32; r++)
			{
				for (u32& w : vu.VF[r].UL)
					w = AnyKind(rng);
				std::memcpy(static_cast<void*>(&rs.vf[r]), &vu.VF[r], 16);
			}
			for (u32& w : vu.ACC.UL)
				w = AnyKind(rng);
			std::memcpy(static_cast<void*>(&rs.acc), &vu.ACC, 16);
			vu.VI[VUReg::Q].UL = Ordinary(rng);
			vu.VI[VUReg::I].UL = Ordinary(rng);
			std::memcpy(&rs.q, &vu.VI[VUReg::Q].UL, 4);
			rs.i = vu.VI[VUReg::I].UL;

			vu.VI[VUReg::TPC].UL = 0;
			vuRegs[0].VI[VUReg::VPU_STAT].UL |= VUStat::VU1_RUNNING;
			for (int pair = 0; pair < kPairs; pair++)
			{
				VECTOR before[32];
				std::memcpy(before, vu.VF, sizeof(before));
				CpuVU1->Execute(1);
				changing += std::memcmp(before, vu.VF, sizeof(before)) != 0;
				if (pair == 0)
					runtime.execute(0, 1);
				else
					runtime.resume(1);
				compared++;
				for (int r = 0; r < 32; r++)
				{
					if (std::memcmp(&vu.VF[r], &rs.vf[r], 16) == 0)
						continue;
					if (mismatches++ < 8)
					{
						ADD_FAILURE() << "program " << program << " pair " << pair << " upper 0x" << std::hex
									  << words[pair * 2 + 1] << " VF" << std::dec << r << ": " << Hex(vu.VF[r].UL) << " here, "
									  << Hex(reinterpret_cast<const u32*>(&rs.vf[r])) << " in the runtime";
					}
					// Carry on from the same registers, so one difference is reported once.
					std::memcpy(&vu.VF[r], &rs.vf[r], 16);
				}
			}
			ASSERT_EQ(vu.VI[VUReg::TPC].UL, static_cast<u32>(kPairs)) << "the emulator ran one pair a step";
			ASSERT_EQ(rs.pc, static_cast<u32>(kPairs * 8)) << "the runtime ran one pair a step";
		}
		CpuVU0 = CpuVU1 = nullptr;
		EXPECT_EQ(mismatches, 0) << "register comparisons of " << compared << " pairs";
		// Most pairs write something (an empty mask or fd 0 writes nothing).
		EXPECT_GT(changing, compared * 3 / 4);
	}
} // namespace
