// The multimedia lane operations' vector forms against their per-lane statements on fixed-seed
// random operands rich in saturation bounds, with the destination aliasing each source; every lane
// operation as the cross tools encode it, through decode to its body; and the funnel shift for every
// byte count against a byte-wise shift of the 256-bit pair.
#include "tests/wexlo/emu/EE/EEProgramHarness.h"

#include "EEPrograms.h"
#include "wexlo/emu/EE/MMILanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

using namespace EETest;
namespace P = EEPrograms::mmi;
namespace L = R5900::MMILanes;

namespace
{
	bool Same(const GPR_reg& a, const GPR_reg& b)
	{
		return std::memcmp(&a, &b, sizeof(a)) == 0;
	}

	std::string Hex(const GPR_reg& r)
	{
		char text[40];
		std::snprintf(text, sizeof(text), "%016llx:%016llx", static_cast<unsigned long long>(r.UD[1]),
			static_cast<unsigned long long>(r.UD[0]));
		return text;
	}

	// Random registers whose lanes are often a bound of some lane width: each 32-bit word is random,
	// or made of bytes, halfwords or the whole word taken from the bounds.
	class Operands
	{
	public:
		explicit Operands(u32 seed)
			: m_rng(seed)
		{
		}

		GPR_reg Next()
		{
			GPR_reg r;
			for (int w = 0; w < 4; w++)
				r.UL[w] = Word();
			return r;
		}

		u32 Sa() { return static_cast<u32>(m_rng() & 31); }

	private:
		u32 Word()
		{
			static constexpr u8 kBytes[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF, 0xFE, 0x64, 0x9C, 0xC8};
			static constexpr u16 kHalves[] = {0x0000, 0x0001, 0x7FFF, 0x8000, 0x8001, 0xFFFF, 0xFFFE, 0x4000};
			static constexpr u32 kWords[] = {0x00000000, 0x00000001, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFFE,
				0x40000000, 0x0000FFFF, 0x00010000};
			switch (m_rng() % 4)
			{
				case 0: return static_cast<u32>(m_rng());
				case 1:
				{
					u32 v = 0;
					for (int b = 0; b < 4; b++)
						v |= static_cast<u32>(kBytes[m_rng() % std::size(kBytes)]) << (8 * b);
					return v;
				}
				case 2:
					return kHalves[m_rng() % std::size(kHalves)] |
						(static_cast<u32>(kHalves[m_rng() % std::size(kHalves)]) << 16);
				default: return kWords[m_rng() % std::size(kWords)];
			}
		}

		std::mt19937 m_rng;
	};

	TEST(MmiLanes, EveryOperationIsListedOnce)
	{
		std::map<std::string, int> names;
		for (const L::LaneOperation& op : L::Operations())
		{
			names[op.name]++;
			EXPECT_EQ(L::Find(op.name), &op);
		}
		for (const auto& [name, count] : names)
			EXPECT_EQ(count, 1) << name;
		EXPECT_EQ(L::Find("PMULTH"), nullptr);
	}

	TEST(MmiLanes, VectorFormsMatchTheirStatements)
	{
		constexpr int kRounds = 4000;
		for (const L::LaneOperation& op : L::Operations())
		{
			SCOPED_TRACE(op.name);
			Operands gen(0x5EED0000u ^ static_cast<u32>(std::hash<std::string>{}(op.name) & 0xFFFF));
			int differences = 0;
			for (int i = 0; i < kRounds && differences < 5; i++)
			{
				const GPR_reg rs = gen.Next(), rt = gen.Next(), rd = gen.Next();
				const u32 sa = gen.Sa();
				GPR_reg want = rd, got = rd;
				op.scalar(want, rs, rt, sa);
				op.vector(got, rs, rt, sa);
				if (!Same(want, got))
				{
					differences++;
					ADD_FAILURE() << "rs " << Hex(rs) << " rt " << Hex(rt) << " sa " << sa << ": vector " << Hex(got)
								  << ", per lane " << Hex(want);
				}
			}
		}
	}

	// rd is rs or rt: both forms read their operands before the result lands.
	TEST(MmiLanes, DestinationAliasingASource)
	{
		Operands gen(0xA11A5u);
		for (const L::LaneOperation& op : L::Operations())
		{
			SCOPED_TRACE(op.name);
			for (int i = 0; i < 64; i++)
			{
				const GPR_reg rs = gen.Next(), rt = gen.Next();
				const u32 sa = gen.Sa();
				GPR_reg want = rs;
				op.scalar(want, rs, rt, sa);
				GPR_reg as_rs = rs, as_rt = rt;
				op.vector(as_rs, as_rs, rt, sa);
				// For rd = rt, the reference's rd before is rt.
				GPR_reg want_rt = rt;
				op.scalar(want_rt, rs, rt, sa);
				op.vector(as_rt, rs, as_rt, sa);
				ASSERT_TRUE(Same(as_rs, want)) << "rd = rs: " << Hex(as_rs) << " vs " << Hex(want);
				ASSERT_TRUE(Same(as_rt, want_rt)) << "rd = rt: " << Hex(as_rt) << " vs " << Hex(want_rt);
				GPR_reg both = rs, both_want = rs;
				op.vector(both, both, both, sa);
				op.scalar(both_want, rs, rs, sa);
				ASSERT_TRUE(Same(both, both_want)) << "rd = rs = rt";
			}
		}
	}

	// Spot values that pin the per-lane statements themselves to the documented results.
	TEST(MmiLanes, StatementsAtTheBounds)
	{
		auto run = [](const char* name, const GPR_reg& rs, const GPR_reg& rt, u32 sa = 0)
		{
			const L::LaneOperation* op = L::Find(name);
			EXPECT_NE(op, nullptr) << name;
			GPR_reg rd{};
			if (op)
				op->scalar(rd, rs, rt, sa);
			return rd;
		};
		auto words = [](u32 a, u32 b, u32 c, u32 d)
		{
			GPR_reg r;
			r.UL[0] = a, r.UL[1] = b, r.UL[2] = c, r.UL[3] = d;
			return r;
		};
		const GPR_reg min_max = words(0x80000000, 0x7FFFFFFF, 0xFFFFFFFF, 0);
		const GPR_reg ones = words(1, 1, 1, 1);
		EXPECT_TRUE(Same(run("PADDSW", min_max, ones), words(0x80000001, 0x7FFFFFFF, 0, 1)));
		EXPECT_TRUE(Same(run("PSUBSW", min_max, ones), words(0x80000000, 0x7FFFFFFE, 0xFFFFFFFE, 0xFFFFFFFF)));
		EXPECT_TRUE(Same(run("PADDUW", min_max, min_max), words(0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF, 0)));
		EXPECT_TRUE(Same(run("PSUBUW", ones, min_max), words(0, 0, 0, 1)));
		EXPECT_TRUE(Same(run("PABSW", {}, min_max), words(0x7FFFFFFF, 0x7FFFFFFF, 1, 0)));
		EXPECT_TRUE(Same(run("PMAXW", min_max, ones), words(1, 0x7FFFFFFF, 1, 1)));
		EXPECT_TRUE(Same(run("PMINW", min_max, ones), words(0x80000000, 1, 0xFFFFFFFF, 0)));
		EXPECT_TRUE(Same(run("PSRAW", {}, min_max, 33), words(0xC0000000, 0x3FFFFFFF, 0xFFFFFFFF, 0)));
		EXPECT_TRUE(Same(run("PSRAVW", words(31, 0, 4, 0), words(0x80000000, 0, 0x7FFFFFF0, 0)),
			words(0xFFFFFFFF, 0xFFFFFFFF, 0x07FFFFFF, 0)));
		EXPECT_TRUE(Same(run("PSLLVW", words(33, 0, 31, 0), words(0x40000000, 0, 1, 0)),
			words(0x80000000, 0xFFFFFFFF, 0x80000000, 0xFFFFFFFF)));
		EXPECT_TRUE(
			Same(run("PADSBH", words(0x00010005, 0x00000000, 0x00010005, 0), words(0x00020001, 0x00000001, 0x00020001, 0)),
				words(0xFFFF0004, 0x0000FFFF, 0x00030006, 0)));
		EXPECT_TRUE(Same(run("PPACH", words(0xAAAA1111, 0xBBBB2222, 0xCCCC3333, 0xDDDD4444), words(0x1, 0x2, 0x3, 0x4)),
			words(0x00020001, 0x00040003, 0x22221111, 0x44443333)));
	}

	// Each lane operation as the cross tools encode it (rd $2, rs $4, rt $5, shifts by 5), run
	// through the decode tables against its statement.
	TEST(MmiLanes, EveryOperationThroughDecode)
	{
		ResetMachine();
		Load(P::kCode);
		Operands gen(0xDEC0DEu);
		std::map<std::string, int> reached;
		for (u32 pc = P::mmi_lanes; pc < P::mmi_lanes_end; pc += 4)
		{
			const u32 word = Peek32(pc);
			const std::string name = R5900::GetInstruction(word).Name;
			const L::LaneOperation* op = L::Find(name.c_str());
			ASSERT_NE(op, nullptr) << name;
			reached[name]++;
			for (int i = 0; i < 16; i++)
			{
				const GPR_reg rs = gen.Next(), rt = gen.Next(), rd = gen.Next();
				cpuRegs.GPR[4] = rs;
				cpuRegs.GPR[5] = rt;
				cpuRegs.GPR[2] = rd;
				GPR_reg want = rd;
				op->scalar(want, rs, rt, (word >> 6) & 0x1F);
				ASSERT_TRUE(RunCase(pc, pc + 4));
				ASSERT_TRUE(Same(cpuRegs.GPR[2], want)) << name << ": " << Hex(cpuRegs.GPR[2]) << " vs " << Hex(want);
				ASSERT_TRUE(Same(cpuRegs.GPR[4], rs)) << name;
				ASSERT_TRUE(Same(cpuRegs.GPR[5], rt)) << name;
			}
		}
		EXPECT_EQ(reached.size(), L::Operations().size());
		Cpu = nullptr;
	}

	TEST(MmiLanes, FunnelShiftForEveryByteCount)
	{
		ResetMachine();
		Load(P::kCode);
		Operands gen(0xF0F0u);
		for (u32 sa = 0; sa < 16; sa++)
		{
			SCOPED_TRACE(testing::Message() << "SA " << sa);
			for (int i = 0; i < 8; i++)
			{
				const GPR_reg rs = gen.Next(), rt = gen.Next();
				// rs : rt as 32 bytes from the least significant; rd byte i is byte i + SA.
				u8 pair[32];
				std::memcpy(pair, rt.UC, 16);
				std::memcpy(pair + 16, rs.UC, 16);
				GPR_reg want;
				std::memcpy(want.UC, pair + sa, 16);
				cpuRegs.GPR[4] = rs;
				cpuRegs.GPR[5] = rt;
				cpuRegs.SA = sa;
				ASSERT_TRUE(RunCase(P::mmi_qfsrv, P::mmi_qfsrv_end));
				ASSERT_TRUE(Same(cpuRegs.GPR[2], want)) << Hex(cpuRegs.GPR[2]) << " vs " << Hex(want);
			}
		}
		Cpu = nullptr;
	}
} // namespace
