// Whole microprograms on VU1 of the emulator and on the runtime's VU1 interpreter: fixed-seed random
// programs of upper and lower operations, with VI loops, assembled by the test assembler, started with
// vu1ExecMicro on one side and execute on the other. After each program has ended and its pipelines
// have drained, VF, ACC, VI (low 16 bits), Q, P, MAC, the clip flag and the whole data memory agree.
//
// The runtime runs with exact MAC, exact divide, Q latency and exact CLIP on and the EATAN ratio mode
// off; the emulator rounds toward zero, as the runtime does, with vu0Overflow and vu1Overflow on.
//
// The generator keeps to what both units define alike. Each restriction, with its reason:
// - Multiplications (MUL, MADD, MSUB and their ACC forms, OPMULA, OPMSUB) take their vector
//   operands from VF1-VF8, loaded with values of at most 12 significant bits between
//   2^-6 and 2^12 and never overwritten: products are exact, so the runtime's separately rounded MADD
//   equals the fused one here, and nothing overflows or underflows. The I register is loaded with
//   such values too; MADDq and MSUBq are left out, since Q holds a full quotient.
// - VF22 holds zeros of both signs and short values of both signs between 2^-4 and 2, never
//   overwritten: the operands of the divide unit's and the EFU's edge cases.
// - VF9-VF21 hold ordinary floats and what the arithmetic makes of them; VF23-VF29 hold bit
//   patterns (FTOI, MFIR, integer data), which only CLIP, ITOF, ABS, MTIR, moves and stores read:
//   the operand rules for denormals and NaNs differ between the units.
// - MAX and MINI compare VF1-VF8 and I only: ordered by their integer patterns here, as floats there,
//   which agree for non-zero finite values.
// - Q is read only after WAITQ and P only after WAITP (the latencies count cycles here, slots there).
// - No R-register operations (the runtime ignores them), no flag tests (the flags lag by slots there,
//   by cycles here), no XGKICK.
// - ILW and ILWR load one lane: with several, the first lane wins there and the last here.
// - OPMULA and OPMSUB have dest xyz, and the last MAC-writing operation of a program is another one:
//   they keep MAC's w bits here and clear them there.
// - ERSADD, ERCPR and ERLENG take VF1-VF8 (non-zero inputs): the runtime returns the largest value
//   for a zero, the emulator the zero. DIV and RSQRT take VF1-VF8 and VF22 (SQRT also VF9-VF21),
//   so that no product with Q falls below the normal range; RSQRT divides by VF1-VF8 only: for a
//   zero denominator the runtime returns the largest value whatever the signs, the emulator one
//   with the quotient's sign or, for 0/0, a signed zero.
// - EATAN, EATANxy, EATANxz, ESIN and EEXP take VF1-VF3 or VF22 (magnitudes below 2) and agree
//   within EfuUlps: the runtime rounds each polynomial step where the emulator fuses. Their P goes
//   through MFP only into VF30 and VF31, which nothing reads and which are compared within that bound.
// - No slot's lower operation touches the VF register its upper operation writes (here the lower
//   operation reads the register from before the upper one; there after it), and a slot with the I bit
//   carries no upper operation that reads I (here it reads the old I, there the new one).
// - Branches only close VI loops whose counter was last written at least three pairs before the
//   branch: a branch here reads a register as it was before a write of the two preceding pairs.
// - LQI, LQD, SQI and SQD move VI1 (floats, quadwords 0-511) and VI2 (patterns, 512-1023) by at most
//   150 in all, so that each class stays in its half of data memory; ISW and ISWR write through VI2.
// Status is not compared: the runtime's upper operations leave it.
//
// JXO_VU_DIFF_PROGRAMS and JXO_VU_DIFF_SEED run more programs or other seeds.
#include "tests/runtime/vu/vu_machine.h"
#include "tests/support/vu_asm/vu_asm.h"
#include "tests/support/vu_registers_fixture.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"
#include "wexlo/emu/VIF/Vif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	// The largest difference, in units in the last place, of the polynomial EFU results between the
	// two evaluations. Rounding each double step instead of fusing it moves the single-precision
	// result of EATAN and ESIN by one unit at most. EEXP also rounds its first single-precision
	// step there: a unit of that step becomes up to about four through pow(g, 4), and the reciprocal
	// adds its own rounding.
	u32 EfuUlps(const std::string& op)
	{
		return op == "eexp" ? 16 : 2;
	}

	constexpr u32 kFloatRegion = 0, kPatternRegion = 512; // quadwords
	constexpr u32 kTop = 0x2A0, kItop = 0x155;

	const char* const kLanes[] = {"x", "y", "z", "w"};
	const char* const kDests[] = {
		"x", "y", "z", "w", "xy", "xz", "xw", "yz", "yw", "zw", "xyz", "xyw", "xzw", "yzw", "xyzw", "xyzw", "xyzw"};

	// A value of at most 12 significant bits, magnitude in [2^(low+11), 2^(high+12)).
	u32 Short(std::mt19937& rng, int low, int high)
	{
		const float m = static_cast<float>(2048 + rng() % 2048);
		const float v = std::ldexp(m, low + static_cast<int>(rng() % static_cast<u32>(high - low + 1)));
		return std::bit_cast<u32>(v) | (rng() & 0x80000000u);
	}

	// A zero of either sign, or a short value of either sign between 2^-4 and 2.
	u32 Edge(std::mt19937& rng)
	{
		return rng() % 2 ? rng() & 0x80000000u : Short(rng, -15, -11);
	}

	// An ordinary float: magnitude between 2^-20 and 2^21, sometimes a zero.
	u32 Ordinary(std::mt19937& rng)
	{
		if (rng() % 40 == 0)
			return rng() & 0x80000000u;
		return (rng() & 0x80000000u) | (107 + rng() % 41) << 23 | (rng() & 0x7FFFFF);
	}

	class Generator
	{
	public:
		explicit Generator(u32 seed)
			: rng(seed)
		{
		}

		// One program text and what the comparison needs to know of it.
		struct Program
		{
			std::string text;
			bool pTolerant = false; // the last EFU operation is one of the polynomial ones
			std::string pOp;        // that operation
			std::string tOp[2];     // the polynomial operation whose P VF30 and VF31 hold
		};

		Program Make()
		{
			out.str("");
			q_pending = p_pending = false;
			p_kind = PKind::None;
			drift = 0;
			last_mac_op = false;
			result = {};
			const int segments = 18 + static_cast<int>(rng() % 14);
			for (int s = 0; s < segments; s++)
			{
				if (rng() % 5 == 0)
					Loop();
				else
					for (int k = 1 + static_cast<int>(rng() % 6); k > 0; k--)
						Pair(1);
			}
			// The last MAC writer is one whose w bits both units define alike.
			if (last_mac_op)
			{
				const Upper u = UpperArith();
				Count(u.text);
				Emit(u.text, "nop");
			}
			Emit("nop", "nop", " !e");
			Emit("nop", "nop");
			result.text = out.str();
			return result;
		}

		std::map<std::string, int> mix;

	private:
		enum class PKind
		{
			None,
			Exact,
			Tolerant
		};

		struct Upper
		{
			std::string text;
			int writes = 0; // VF register, 0 for none
			bool reads_i = false;
		};

		std::mt19937 rng;
		std::ostringstream out;
		bool q_pending = false, p_pending = false;
		PKind p_kind = PKind::None;
		std::string p_op;
		int drift = 0;
		bool last_mac_op = false;
		int loops = 0;
		Program result;

		u32 Pick(u32 n) { return rng() % n; }
		bool Chance(u32 n) { return Pick(n) == 0; }
		std::string Vf(int r) { return "vf" + std::to_string(r); }
		std::string Vi(int r) { return "vi" + std::to_string(r); }
		int Mul() { return 1 + static_cast<int>(Pick(8)); }
		int Small() { return 1 + static_cast<int>(Pick(3)); }
		int Flt() { return 9 + static_cast<int>(Pick(13)); }
		static constexpr int kEdge = 22;
		int SmallOrEdge() { return Chance(3) ? kEdge : Small(); }
		int Pat() { return 23 + static_cast<int>(Pick(7)); }
		int FltOrMul() { return Chance(3) ? Mul() : Flt(); }
		int Readable() { return 1 + static_cast<int>(Pick(29)); }
		int IntDest() { return Chance(30) ? 0 : 3 + static_cast<int>(Pick(7)); }
		int IntAny() { return static_cast<int>(Pick(13)); }
		std::string Lane() { return kLanes[Pick(4)]; }
		std::string Dest() { return kDests[Pick(std::size(kDests))]; }
		// fd of an arithmetic result: a float register, now and then VF0.
		int FltDest() { return Chance(40) ? 0 : Flt(); }

		void Emit(const std::string& upper, const std::string& lower, const char* bits = "")
		{
			out << upper << " | " << lower << bits << '\n';
		}

		void Count(const std::string& text)
		{
			std::string name = text.substr(0, text.find_first_of(" ."));
			mix[name]++;
		}

		// ---- upper operations ----------------------------------------------------------------------

		// ADD, SUB, MUL, MADD, MSUB and the ACC forms: a MAC writer other than OPMULA and OPMSUB.
		Upper UpperArith()
		{
			Upper u;
			const bool acc = Chance(3);
			static const char* const kAdditive[] = {"add", "sub"};
			static const char* const kMultiplying[] = {"mul", "madd", "msub"};
			const bool additive = Chance(2);
			std::string base = additive ? kAdditive[Pick(2)] : kMultiplying[Pick(3)];
			if (acc)
				base += "a";
			const bool fused = base.rfind("madd", 0) == 0 || base.rfind("msub", 0) == 0;
			const int fs = additive ? FltOrMul() : Mul();
			const int fd = FltDest();
			std::string operand_form;
			std::string ft_text;
			const u32 form = Pick(4);
			std::string mnemonic;
			if (form == 0 && !q_pending && !fused)
			{
				mnemonic = base + "q";
			}
			else if (form == 1)
			{
				mnemonic = base + "i";
				u.reads_i = true;
			}
			else if (form == 2)
			{
				const std::string lane = Lane();
				mnemonic = base + lane;
				ft_text = Vf(additive ? FltOrMul() : Mul()) + lane;
			}
			else
			{
				mnemonic = base;
				ft_text = Vf(additive ? FltOrMul() : Mul());
			}
			const std::string dst = acc ? "acc" : Vf(fd);
			u.text = mnemonic + "." + Dest() + " " + dst + ", " + Vf(fs) + ", " +
				(ft_text.empty() ? (mnemonic.back() == 'q' ? "q" : "i") : ft_text);
			u.writes = acc ? 0 : fd;
			return u;
		}

		Upper MakeUpper()
		{
			Upper u;
			const u32 kind = Pick(20);
			if (kind < 9)
			{
				u = UpperArith();
				last_mac_op = false;
			}
			else if (kind == 9)
			{
				if (Chance(2))
				{
					u.text = "opmula.xyz acc, " + Vf(Mul()) + ", " + Vf(Mul());
				}
				else
				{
					u.writes = FltDest();
					u.text = "opmsub.xyz " + Vf(u.writes) + ", " + Vf(Mul()) + ", " + Vf(Mul());
				}
				last_mac_op = true;
			}
			else if (kind == 10)
			{
				const std::string op = Chance(2) ? "max" : "mini";
				u.writes = FltDest();
				const u32 form = Pick(3);
				if (form == 0)
				{
					u.text = (op == "max" ? "maxi" : "minii") + ("." + Dest()) + " " + Vf(u.writes) + ", " + Vf(Mul()) + ", i";
					u.reads_i = true;
				}
				else if (form == 1)
				{
					const std::string lane = Lane();
					u.text = op + lane + "." + Dest() + " " + Vf(u.writes) + ", " + Vf(Mul()) + ", " + Vf(Mul()) + lane;
				}
				else
				{
					u.text = op + "." + Dest() + " " + Vf(u.writes) + ", " + Vf(Mul()) + ", " + Vf(Mul());
				}
			}
			else if (kind == 11)
			{
				const bool pattern = Chance(3);
				u.writes = pattern ? Pat() : Flt();
				u.text = "abs." + Dest() + " " + Vf(u.writes) + ", " + Vf(pattern ? Pat() : FltOrMul());
			}
			else if (kind == 12)
			{
				static const char* const kItof[] = {"itof0", "itof4", "itof12", "itof15"};
				u.writes = Flt();
				const int fs = Chance(2) ? Pat() : FltOrMul();
				u.text = std::string(kItof[Pick(4)]) + "." + Dest() + " " + Vf(u.writes) + ", " + Vf(fs);
			}
			else if (kind == 13)
			{
				static const char* const kFtoi[] = {"ftoi0", "ftoi4", "ftoi12", "ftoi15"};
				u.writes = Pat();
				u.text = std::string(kFtoi[Pick(4)]) + "." + Dest() + " " + Vf(u.writes) + ", " + Vf(FltOrMul());
			}
			else if (kind <= 15)
			{
				u.text = "clip " + Vf(Readable()) + ", " + Vf(Readable());
			}
			else
			{
				u.text = "nop";
			}
			return u;
		}

		// ---- lower operations ----------------------------------------------------------------------

		// A float register other than `avoid`, for a lower operation to write.
		int FltOther(int avoid)
		{
			int r;
			do
				r = Flt();
			while (r == avoid);
			return r;
		}
		int PatOther(int avoid)
		{
			int r;
			do
				r = Pat();
			while (r == avoid);
			return r;
		}
		int ReadableOther(int avoid)
		{
			int r;
			do
				r = Readable();
			while (r == avoid);
			return r;
		}

		// One post-incrementing or decrementing access, if the address registers have room left.
		bool Drift(int weight)
		{
			if (drift + weight > 150)
				return false;
			drift += weight;
			return true;
		}

		// Never a loop counter: IntDest names none.
		std::string MakeLower(const Upper& u, int weight)
		{
			const int avoid = u.writes;
			for (;;)
			{
				const u32 kind = Pick(30);
				switch (kind)
				{
					case 0:
					case 1:
					case 2: return "nop";
					case 3: // LQ
					{
						const bool pattern = Chance(3);
						const int ft = pattern ? PatOther(avoid) : FltOther(avoid);
						const int imm = static_cast<int>(Pick(81)) - 40;
						return "lq." + Dest() + " " + Vf(ft) + ", " + std::to_string(imm) + "(" + Vi(pattern ? 2 : 1) + ")";
					}
					case 4: // SQ
					{
						const bool pattern = Chance(3);
						int fs;
						do
							fs = pattern ? Pat() : FltOrMul();
						while (fs == avoid);
						const int imm = static_cast<int>(Pick(81)) - 40;
						return "sq." + Dest() + " " + Vf(fs) + ", " + std::to_string(imm) + "(" + Vi(pattern ? 2 : 1) + ")";
					}
					case 5: // LQI, LQD
					{
						if (!Drift(weight))
							break;
						const bool pattern = Chance(3);
						const int ft = pattern ? PatOther(avoid) : FltOther(avoid);
						return std::string(Chance(2) ? "lqi." : "lqd.") + Dest() + " " + Vf(ft) + ", (" + Vi(pattern ? 2 : 1) +
							")";
					}
					case 6: // SQI, SQD
					{
						if (!Drift(weight))
							break;
						const bool pattern = Chance(3);
						int fs;
						do
							fs = pattern ? Pat() : FltOrMul();
						while (fs == avoid);
						return std::string(Chance(2) ? "sqi." : "sqd.") + Dest() + " " + Vf(fs) + ", (" + Vi(pattern ? 2 : 1) +
							")";
					}
					case 7: // ILW, ILWR: one lane
						if (Chance(2))
							return "ilw." + Lane() + " " + Vi(IntDest()) + ", " +
								std::to_string(static_cast<int>(Pick(2047)) - 1023) + "(" + Vi(IntAny()) + ")";
						return "ilwr." + Lane() + " " + Vi(IntDest()) + ", (" + Vi(IntAny()) + ")";
					case 8: // ISW, ISWR into the pattern half
						if (Chance(2))
							return "isw." + Dest() + " " + Vi(IntAny()) + ", " + std::to_string(static_cast<int>(Pick(81)) - 40) +
								"(vi2)";
						return "iswr." + Dest() + " " + Vi(IntAny()) + ", (vi2)";
					case 9:
					case 10:
					{
						static const char* const kOps[] = {"iadd", "isub", "iand", "ior"};
						return std::string(kOps[Pick(4)]) + " " + Vi(IntDest()) + ", " + Vi(IntAny()) + ", " + Vi(IntAny());
					}
					case 11:
						return "iaddi " + Vi(IntDest()) + ", " + Vi(IntAny()) + ", " +
							std::to_string(static_cast<int>(Pick(32)) - 16);
					case 12:
						return std::string(Chance(2) ? "iaddiu " : "isubiu ") + Vi(IntDest()) + ", " + Vi(IntAny()) + ", " +
							std::to_string(Pick(0x8000));
					case 13: // MOVE, MR32 inside a class
					{
						const std::string op = Chance(2) ? "move." : "mr32.";
						if (Chance(3))
						{
							const int fs = PatOther(avoid);
							return op + Dest() + " " + Vf(PatOther(avoid)) + ", " + Vf(fs);
						}
						int fs;
						do
							fs = FltOrMul();
						while (fs == avoid);
						return op + Dest() + " " + Vf(FltOther(avoid)) + ", " + Vf(fs);
					}
					case 14: return "mtir " + Vi(IntDest()) + ", " + Vf(ReadableOther(avoid)) + Lane();
					case 15: return "mfir." + Dest() + " " + Vf(PatOther(avoid)) + ", " + Vi(IntAny());
					case 16: // MFP, after WAITP
						if (p_pending || p_kind == PKind::None)
							break;
						if (p_kind == PKind::Exact)
							return "mfp." + Dest() + " " + Vf(FltOther(avoid)) + ", p";
						{
							const int t = 30 + static_cast<int>(Pick(2));
							result.tOp[t - 30] = p_op;
							return "mfp." + Dest() + " " + Vf(t) + ", p";
						}
					case 17:
					case 18: // the divide unit
					{
						int fs, ft;
						do
							fs = Chance(3) ? kEdge : Mul(), ft = Mul();
						while (fs == avoid || ft == avoid);
						q_pending = true;
						const u32 op = Pick(3);
						if (op == 0)
							return "div q, " + Vf(fs) + Lane() + ", " + Vf(Chance(3) ? kEdge : ft) + Lane();
						if (op == 1)
						{
							int t;
							do
								t = Chance(3) ? kEdge : FltOrMul();
							while (t == avoid);
							return "sqrt q, " + Vf(t) + Lane();
						}
						return "rsqrt q, " + Vf(fs) + Lane() + ", " + Vf(ft) + Lane();
					}
					case 19: q_pending = false; return "waitq";
					case 20: p_pending = false; return "waitp";
					case 21:
					case 22: // exact EFU operations
					{
						static const char* const kVector[] = {"esadd", "ersadd", "eleng", "erleng"};
						std::string text;
						const u32 op = Pick(8);
						if (op < 4)
						{
							int fs;
							do
								fs = Mul();
							while (fs == avoid);
							text = std::string(kVector[op]) + " p, " + Vf(fs);
						}
						else if (op == 4)
						{
							int fs;
							do
								fs = Chance(4) ? kEdge : FltOrMul();
							while (fs == avoid);
							text = "esum p, " + Vf(fs);
						}
						else if (op == 5 || op == 6)
						{
							int fs;
							do
								fs = Chance(3) ? kEdge : FltOrMul();
							while (fs == avoid);
							text = std::string(op == 5 ? "esqrt" : "ersqrt") + " p, " + Vf(fs) + Lane();
						}
						else
						{
							int fs;
							do
								fs = Mul();
							while (fs == avoid);
							text = "ercpr p, " + Vf(fs) + Lane();
						}
						p_pending = true;
						p_kind = PKind::Exact;
						result.pTolerant = false;
						return text;
					}
					case 23: // the polynomial EFU operations
					{
						static const char* const kLaneOps[] = {"eatan", "esin", "eexp"};
						int fs;
						do
							fs = SmallOrEdge();
						while (fs == avoid);
						const u32 op = Pick(5);
						std::string text;
						if (op < 3)
							text = std::string(kLaneOps[op]) + " p, " + Vf(fs) + Lane();
						else
							text = std::string(op == 3 ? "eatanxy" : "eatanxz") + " p, " + Vf(fs);
						p_op = text.substr(0, text.find(' '));
						p_pending = true;
						p_kind = PKind::Tolerant;
						result.pTolerant = true;
						result.pOp = p_op;
						return text;
					}
					case 24: return std::string(Chance(2) ? "xtop " : "xitop ") + Vi(IntDest());
					case 25: // LOI, when the upper operation does not read I
						if (u.reads_i)
							break;
						return "loi 0x" +
							[&]
						{
							std::ostringstream s;
							s << std::hex << Short(rng, -17, -5);
							return s.str();
						}();
					default: return "nop";
				}
			}
		}

		void Pair(int weight)
		{
			const Upper u = MakeUpper();
			const std::string lower = MakeLower(u, weight);
			Count(u.text);
			Count(lower);
			Emit(u.text, lower);
		}

		// A VI loop: its counter is written three pairs or more before the branch that reads it.
		void Loop()
		{
			const int counter = 10 + loops++ % 3;
			const int n = 1 + static_cast<int>(Pick(4));
			const std::string label = "loop" + std::to_string(loops);
			{
				const Upper u = MakeUpper();
				Count(u.text);
				Emit(u.text, "iaddiu " + Vi(counter) + ", vi0, " + std::to_string(n));
			}
			out << label << ":\n";
			// The second and later passes come back with whatever the body left pending.
			q_pending = p_pending = true;
			p_kind = PKind::None;
			for (int k = static_cast<int>(Pick(8)); k > 0; k--)
				Pair(n);
			{
				const Upper u = MakeUpper();
				Count(u.text);
				Emit(u.text, "iaddi " + Vi(counter) + ", " + Vi(counter) + ", -1");
			}
			for (int k = 2 + static_cast<int>(Pick(3)); k > 0; k--)
				Pair(n);
			{
				const Upper u = MakeUpper();
				Count(u.text);
				const std::string branch =
					Chance(2) ? "ibne " + Vi(counter) + ", vi0, " + label : "ibgtz " + Vi(counter) + ", " + label;
				mix[branch.substr(0, branch.find(' '))]++;
				Emit(u.text, branch);
			}
			Pair(n); // the delay slot
		}
	};

	// The distance of two floats in units in the last place (their patterns as one ordered line).
	u32 Ulps(u32 a, u32 b)
	{
		auto ordered = [](u32 v) -> int64_t
		{ return (v & 0x80000000u) ? -static_cast<int64_t>(v & 0x7FFFFFFF) : static_cast<int64_t>(v); };
		const int64_t d = ordered(a) - ordered(b);
		return static_cast<u32>(std::min<int64_t>(d < 0 ? -d : d, 0xFFFFFFFF));
	}

	u32 EnvNumber(const char* name, u32 fallback)
	{
		const char* text = std::getenv(name);
		return text && *text ? static_cast<u32>(std::strtoul(text, nullptr, 10)) : fallback;
	}

	TEST(VURuntimeProgramDifferential, RandomProgramsEndInTheSameStateOnBothUnits)
	{
		// The runtime reads its switches once per process, at its first run.
		vutest::setSwitch("JXO_VU_MAC_EXACT", "1");
		vutest::setSwitch("JXO_VU_DIV_EXACT", "1");
		vutest::setSwitch("JXO_VU_Q_LATENCY", "1");
		vutest::setSwitch("JXO_VU_CLIP_EXACT", "1");
		vutest::setSwitch("JXO_VU_EATAN_MVU", "0");
		vutest::setSwitch("JXO_VU_AOT", "0");
		const jxo::vu::Settings& s = jxo::vu::settings();
		ASSERT_TRUE(s.macExact && s.divExact && s.qLatency && s.clipExact && !s.eatanMvu) << "switches read before this test";

		const u32 programs = EnvNumber("JXO_VU_DIFF_PROGRAMS", 300);
		const u32 seed = EnvNumber("JXO_VU_DIFF_SEED", 0x238D1FF);

		HwTest::ResetMachine();
		quorel::testing::StartVuInterpreters();
		EmuConfig.Cpu.VU1.SetRoundMode(FPControlRegister::ChopZero);
		EmuConfig.Cpu.Recompiler.vu0Overflow = true;
		EmuConfig.Cpu.Recompiler.vu1Overflow = true;
		vifRegWrite(1, VifReg::TOP, kTop);
		vifRegWrite(1, VifReg::ITOP, kItop);

		vutest::VuMachine runtime;
		runtime.top = kTop;
		runtime.itop = kItop;
		VURegs& vu = vuRegs[1];
		Generator gen(seed);
		std::mt19937 rng(seed ^ 0x5A5A5A5A);
		std::map<std::string, u32> largest_efu;
		u64 emulator_cycles = 0;
		int failures = 0;

		for (u32 program = 0; program < programs && failures < 4; program++)
		{
			const Generator::Program p = gen.Make();
			const std::vector<vutest::Slot> slots = vutest::assemble(p.text);
			ASSERT_LE(slots.size() * 8, vu.MicroSize);

			std::memset(vu.microMem, 0, vu.MicroSize);
			vutest::place(vu.microMem, 0, slots);
			runtime.fillNops(0, static_cast<u32>(runtime.code.size()));
			vutest::place(runtime.code.data(), 0, slots);

			// The same registers and data memory on both.
			runtime.vu->resetState();
			VU1State& rs = runtime.vu->state;
			auto set_vf = [&](int r, const u32(&lanes)[4])
			{
				std::memcpy(vu.VF[r].UL, lanes, 16);
				std::memcpy(static_cast<void*>(&rs.vf[r]), lanes, 16);
			};
			for (int r = 1; r < 32; r++)
			{
				u32 lanes[4];
				for (u32& w : lanes)
					w = r <= 3    ? Short(rng, -15, -11)
						: r <= 8  ? Short(rng, -17, 0)
						: r == 22 ? Edge(rng)
						: r <= 21 ? Ordinary(rng)
								  : static_cast<u32>(rng());
				set_vf(r, lanes);
			}
			u32 acc[4];
			for (u32& w : acc)
				w = Ordinary(rng);
			std::memcpy(vu.ACC.UL, acc, 16);
			std::memcpy(static_cast<void*>(&rs.acc), acc, 16);
			for (int r = 1; r < 16; r++)
			{
				const u16 v = r == 1 ? 200 : r == 2 ? 760 : static_cast<u16>(rng());
				vu.VI[r].UL = v;
				rs.vi[r] = static_cast<int16_t>(v);
			}
			const u32 q = Short(rng, -17, 0) & 0x7FFFFFFF, pval = Ordinary(rng), ival = Short(rng, -17, -5);
			const u32 mac = rng() & 0xFFFF, clip = rng() & 0xFFFFFF;
			vu.VI[VUReg::Q].UL = q;
			vu.VI[VUReg::P].UL = pval;
			vu.VI[VUReg::I].UL = ival;
			vu.VI[VUReg::MAC].UL = vu.mac = mac;
			vu.VI[VUReg::CLIP].UL = vu.clip = clip;
			for (int k = 0; k < 4; k++)
			{
				vu.microMac[k] = mac;
				vu.microClip[k] = clip;
			}
			std::memcpy(&rs.q, &q, 4);
			std::memcpy(&rs.p, &pval, 4);
			rs.i = ival;
			rs.mac = mac;
			rs.clip = clip;
			for (u32 a = 0; a < vu.MemSize; a += 4)
			{
				const u32 w = a < kPatternRegion * 16 ? Ordinary(rng) : static_cast<u32>(rng());
				std::memcpy(vu.dataMem + a, &w, 4);
			}
			std::memcpy(runtime.data.data(), vu.dataMem, vu.MemSize);

			cpuRegs.cycleCount = 1000;
			vu1ExecMicro(0);
			vu1Finish(false);
			ASSERT_EQ(vuRegs[0].VI[VUReg::VPU_STAT].UL & VUStat::VU1_RUNNING, 0u) << "program " << program << " ended here";
			emulator_cycles += vu.cycle - 1000;
			runtime.execute(0, 65536);
			ASSERT_TRUE(rs.ended) << "program " << program << " ended in the runtime";

			std::ostringstream diff;
			auto exact = [&](const std::string& what, u32 here, u32 there)
			{
				if (here != there)
					diff << "  " << what << ": 0x" << std::hex << here << " here, 0x" << there << " in the runtime" << std::dec
						 << '\n';
			};
			auto within = [&](const std::string& what, const std::string& op, u32 here, u32 there)
			{
				const u32 d = Ulps(here, there);
				largest_efu[op] = std::max(largest_efu[op], d);
				if (d > EfuUlps(op))
					diff << "  " << what << " (" << op << "): 0x" << std::hex << here << " here, 0x" << there
						 << " in the runtime, " << std::dec << d << " ulps\n";
			};
			for (int r = 0; r < 32; r++)
			{
				u32 there[4];
				std::memcpy(there, &rs.vf[r], 16);
				for (int c = 0; c < 4; c++)
				{
					const std::string what = "VF" + std::to_string(r) + kLanes[c];
					if (r >= 30 && !p.tOp[r - 30].empty())
						within(what, p.tOp[r - 30], vu.VF[r].UL[c], there[c]);
					else
						exact(what, vu.VF[r].UL[c], there[c]);
				}
			}
			u32 acc_there[4];
			std::memcpy(acc_there, &rs.acc, 16);
			for (int c = 0; c < 4; c++)
				exact(std::string("ACC") + kLanes[c], vu.ACC.UL[c], acc_there[c]);
			for (int r = 0; r < 16; r++)
				exact("VI" + std::to_string(r), vu.VI[r].UL & 0xFFFF, static_cast<u32>(rs.vi[r]) & 0xFFFF);
			exact("Q", vu.VI[VUReg::Q].UL, std::bit_cast<u32>(rs.q));
			if (p.pTolerant)
				within("P", p.pOp, vu.VI[VUReg::P].UL, std::bit_cast<u32>(rs.p));
			else
				exact("P", vu.VI[VUReg::P].UL, std::bit_cast<u32>(rs.p));
			exact("MAC", vu.VI[VUReg::MAC].UL & 0xFFFF, rs.mac & 0xFFFF);
			exact("clip", vu.VI[VUReg::CLIP].UL & 0xFFFFFF, rs.clip & 0xFFFFFF);
			for (u32 a = 0; a < vu.MemSize; a += 4)
			{
				u32 here, there;
				std::memcpy(&here, vu.dataMem + a, 4);
				std::memcpy(&there, runtime.data.data() + a, 4);
				std::ostringstream what;
				what << "data 0x" << std::hex << a;
				exact(what.str(), here, there);
			}
			if (!diff.str().empty())
			{
				failures++;
				ADD_FAILURE() << "program " << program << " differs:\n" << diff.str() << "the program:\n" << p.text;
			}
		}
		CpuVU0 = CpuVU1 = nullptr;

		std::ostringstream report;
		report << programs << " programs (seed 0x" << std::hex << seed << std::dec << "), " << emulator_cycles
			   << " cycles of VU1; instruction mix:";
		for (const auto& [name, count] : gen.mix)
			report << ' ' << name << '=' << count;
		report << "\nlargest EFU difference in ulps (bound):";
		for (const auto& [op, d] : largest_efu)
			report << ' ' << op << '=' << d << " (" << EfuUlps(op) << ')';
		std::cout << report.str() << std::endl;
		// The comparison saw each polynomial operation's results.
		for (const char* op : {"eatan", "eatanxy", "eatanxz", "esin", "eexp"})
			EXPECT_TRUE(largest_efu.count(op)) << op << " never reached a compared register";
	}
} // namespace
