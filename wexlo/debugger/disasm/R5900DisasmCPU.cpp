// The printers of the CPU, MMI, COP0 and FPU instructions.
#include "wexlo/debugger/disasm/R5900Disasm.h"
#include "wexlo/debugger/disasm/R5900DisasmFields.h"

#include <cstdio>

namespace R5900::OpcodeDisasm
{
	using namespace R5900::DisasmFields;

	namespace
	{
		// Reused by every call, as the lines are: one signed immediate or offset, one register pair.
		char s_immediate[32];
		// Kept apart from s_immediate because ADDIU puts a pair and an immediate into the same
		// line. With one shared buffer, the helper that ran second would overwrite the first text
		// before ssappendf could read it.
		char s_pair[64];

		// The field indexes GPR_REG without a bounds check, so it has to be a five-bit value from
		// 0 to 31, as Rs(), Rt() and Rd() deliver. The result points at the table's own text, so
		// several calls may stand in one argument list, unlike the helpers that write to a shared
		// buffer.
		const char* Gpr(u32 field)
		{
			return GPR_REG[field];
		}

		// Two general registers joined by "," without a space; one alone when the shortened forms are on
		// and both name the same register.
		const char* Pair(u32 first, u32 second)
		{
			// The registers are compared by number, and callers pass the destination first. With
			// rd = 4 and rs = 4 an instruction prints as if it worked in place on register 4; with
			// 4 and 5 both names stay.
			if (disSimplify && first == second)
				std::snprintf(s_pair, sizeof(s_pair), "%s", Gpr(first));
			else
				std::snprintf(s_pair, sizeof(s_pair), "%s,%s", Gpr(first), Gpr(second));
			// The text lasts until the next call of Pair, so a line can hold one pair at most and
			// the caller has to format it at once.
			return s_pair;
		}

		// The sign-extended imm16 as "0x" and its hexadecimal digits, a negative value as "-0x" and its
		// magnitude, the digits right-aligned in `width` characters.
		const char* SignedImmediate(int width)
		{
			// The field 0xFFFC becomes -4, printed as "-0x4" for width 0 and as "-0x   4" for
			// width 4, since the padding is blanks and not zeros. The lowest value, 0x8000, is
			// -32768; its negation still fits in s32 and prints as "-0x8000".
			const s32 value = SImm16();
			if (value >= 0)
				std::snprintf(s_immediate, sizeof(s_immediate), "0x%*X", width, static_cast<unsigned>(value));
			else
				std::snprintf(s_immediate, sizeof(s_immediate), "-0x%*X", width, static_cast<unsigned>(-value));
			// As with Pair, the next call overwrites this text, so use one signed immediate per
			// line.
			return s_immediate;
		}

		// Serves the branches that compare rs with zero. Rt is not printed: in the REGIMM
		// encodings that field selects the operation and names no register.
		void Branch(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s, ", mnemonic, Gpr(Rs()));
			// The mnemonic and operands have to be in the string first, because label_decode is
			// handed the same string to finish the line. An offset field of 0xFFFF at address
			// 0x00100008 gives 0x00100008 + 4 - 4, a branch to itself.
			label_decode(output, BranchTarget());
		}

		// For the coprocessor condition branches, which test a condition and not a general
		// register, so the target follows the tab directly.
		void BranchNoRegister(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t", mnemonic);
			label_decode(output, BranchTarget());
		}

		// The three mnemonics are the unconditional form, the comparison with zero and the full
		// comparison. The two short ones are used only while disSimplify is on.
		void BranchEqual(std::string& output, const char* always, const char* zero, const char* full)
		{
			// Equality has to be tested first. When rs and rt are both 0, the later tests would
			// also match and print a comparison with zero for a branch that is taken every time.
			// The word 0x10000003 therefore prints as "b", with a target 12 bytes past the delay
			// slot's address.
			if (disSimplify && Rs() == Rt())
				ssappendf(output, "%s\t", always);
			else if (disSimplify && Rs() == 0)
				ssappendf(output, "%s\t%s, ", zero, Gpr(Rt()));
			else if (disSimplify && Rt() == 0)
				ssappendf(output, "%s\t%s, ", zero, Gpr(Rs()));
			else
				ssappendf(output, "%s\t%s, %s, ", full, Gpr(Rs()), Gpr(Rt()));
			label_decode(output, BranchTarget());
		}

		// Comparing two zero registers never branches, so that form is kept whole.
		void BranchNotEqual(std::string& output, const char* zero, const char* full)
		{
			// The short form needs exactly one of the registers to be register 0, and the other
			// one is named. Two equal registers other than 0 keep the full form as well, so there
			// is no counterpart to the unconditional form of BranchEqual.
			if (disSimplify && Rs() == 0 && Rt() != 0)
				ssappendf(output, "%s\t%s, ", zero, Gpr(Rt()));
			else if (disSimplify && Rs() != 0 && Rt() == 0)
				ssappendf(output, "%s\t%s, ", zero, Gpr(Rs()));
			else
				ssappendf(output, "%s\t%s, %s, ", full, Gpr(Rs()), Gpr(Rt()));
			label_decode(output, BranchTarget());
		}

		void Jump(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t", mnemonic);
			// The 26-bit field counts words, so the shift by 2 yields the low 28 bits of the
			// target and the instruction's address supplies the top four. The word 0x0C040000 at
			// 0x20001000 has the field 0x00040000, which becomes 0x00100000 and then 0x20100000.
			label_decode(output, (Pc() & 0xF0000000u) | ((disasmOpcode & 0x03FFFFFFu) << 2));
		}

		// Adding register 0 is a plain copy, so such an instruction is printed with the move
		// mnemonic the caller supplies. The caller chooses it because the 32-bit and the 64-bit
		// additions use different ones.
		void Add(std::string& output, const char* mnemonic, const char* move)
		{
			if (disSimplify)
			{
				// The tests for register 0 come before those for a repeated destination. With rd =
				// rs = 5 and rt = 0 the line becomes a move from 5 to 5 and not an addition of the
				// zero register. If both sources are 0, this first test wins and register 0 is
				// named as the source.
				if (Rs() == 0)
					return ssappendf(output, "%s\t%s, %s", move, Gpr(Rd()), Gpr(Rt()));
				if (Rt() == 0)
					return ssappendf(output, "%s\t%s, %s", move, Gpr(Rd()), Gpr(Rs()));
				// Addition commutes, so the destination may repeat either source and be dropped
				// from the sources. Both rd = 4, rs = 4, rt = 5 and rd = 4, rs = 5, rt = 4 print
				// the operands 4 and 5.
				if (Rd() == Rs())
					return ssappendf(output, "%s\t%s, %s", mnemonic, Gpr(Rd()), Gpr(Rt()));
				if (Rd() == Rt())
					return ssappendf(output, "%s\t%s, %s", mnemonic, Gpr(Rd()), Gpr(Rs()));
			}
			ssappendf(output, "%s\t%s, %s, %s", mnemonic, Gpr(Rd()), Gpr(Rs()), Gpr(Rt()));
		}

		// Rt is the destination and rs the source here. The immediate is the raw field in four
		// digits, so -1 shows as 0xFFFF even for mnemonics whose operation extends the sign.
		void ImmediatePair(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s, 0x%04X", mnemonic, Pair(Rt(), Rs()), Imm16());
		}

		// The value shifted is in rt, not rs, so the pair is rd with rt. The amount is the
		// five-bit sa field, 0x00 to 0x1F.
		void ShiftPair(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s, 0x%02X", mnemonic, Pair(Rd(), Rt()), Sa());
		}

		// The amount register rs comes last and takes no part in the shortening: if rs equals rd
		// while rt differs, all three names are printed.
		void VariableShift(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s, %s", mnemonic, Pair(Rd(), Rt()), Gpr(Rs()));
		}

		// Only rs is compared with rd, because subtraction and "set if less" do not commute. With
		// rd = rt = 4 and rs = 5, a shortened "sub" would read as 4 - 5 while the instruction
		// computes 5 - 4. The commutative logical operations come through here too, and so also
		// keep three names in that case.
		void ArithmeticPair(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s, %s", mnemonic, Pair(Rd(), Rs()), Gpr(Rt()));
		}

		// Ignores disSimplify: repeated registers and register 0 are printed in full, in the order
		// rd, rs, rt.
		void ThreeRegisters(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s, %s, %s", mnemonic, Gpr(Rd()), Gpr(Rs()), Gpr(Rt()));
		}

		// Puts rt ahead of rs. Swapping this with ThreeRegisters at a call still compiles and
		// silently exchanges the two sources in the listing.
		void ThreeRegistersRtFirst(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s, %s, %s", mnemonic, Gpr(Rd()), Gpr(Rt()), Gpr(Rs()));
		}

		// For instructions that write no general register: the divisions leave their results in HI
		// and LO, and the conditional traps just compare.
		void TwoSources(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s, %s", mnemonic, Gpr(Rs()), Gpr(Rt()));
		}

		// For operations with a single source, which these encodings hold in rt; rs is left out of
		// the line.
		void DestinationAndRt(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s, %s", mnemonic, Gpr(Rd()), Gpr(Rt()));
		}

		void DestinationOnly(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s", mnemonic, Gpr(Rd()));
		}

		// For moves into a special register, which the mnemonic names; the general register being
		// read is in rs, while the opposite moves write to rd.
		void SourceOnly(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s", mnemonic, Gpr(Rs()));
		}

		// There is no second register to show, since rt selects the operation in this encoding
		// group. The immediate is printed unsigned, so a comparison with -1 shows 0xFFFF.
		void RegisterImmediate(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s, 0x%04X", mnemonic, Gpr(Rs()), Imm16());
		}

		// Takes the same fields as RegisterImmediate but prints no blank after the comma. Merging
		// the two would change the text of the mnemonics that use this one.
		void RegisterImmediateTight(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s,0x%04X", mnemonic, Gpr(Rs()), Imm16());
		}

		// The three blanks before the tab are part of the output. Unlike ShiftPair, this keeps
		// both register names when rd and rt are equal.
		void MmiShift(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s   \t%s, %s, 0x%02X", mnemonic, Gpr(Rd()), Gpr(Rt()), Sa());
		}

		// FPU fields: fd is the sa field, fs the rd field, ft the rt field.
		const char* Fd()
		{
			return COP1_REG_FP[Sa()];
		}
		const char* Fs()
		{
			return COP1_REG_FP[Rd()];
		}
		const char* Ft()
		{
			return COP1_REG_FP[Rt()];
		}

		// Prints the destination first. For the multiply-add forms the accumulator also takes
		// part, but it is implied by the mnemonic and not listed.
		void FpuThree(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s, %s, %s", mnemonic, Fd(), Fs(), Ft());
		}

		// No fd appears, because these instructions write the accumulator or, for the comparisons,
		// the condition flag.
		void FpuTwoSources(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s, %s", mnemonic, Fs(), Ft());
		}

		void FpuDestinationAndFs(std::string& output, const char* mnemonic)
		{
			ssappendf(output, "%s\t%s, %s", mnemonic, Fd(), Fs());
		}

		// The text is appended as it stands and not used as a format string, so a percent sign in
		// it would need no doubling. None of the word's fields reach the line.
		void Fixed(std::string& output, const char* text)
		{
			output += text;
		}
	} // namespace

	// The bank picks the table that names rt: 0 for general, 1 for FPU and 2 for COP2 registers.
	// It is used as an index without a check, so other values read outside the array. The base
	// register rs comes from the general table whatever the bank.
	void disMemAccess(std::string& output, const char* mnemonic, int bank)
	{
		static const char* const* const banks[3] = {GPR_REG, COP1_REG_FP, COP2_REG_FP};
		const char* reg = banks[bank][Rt()];
		// A zero offset is dropped in the shortened form, which also has no blank after the comma.
		// Otherwise the digits are padded to four characters: an offset of 16 prints as "0x  10"
		// and one of -4 as "-0x   4".
		if (disSimplify && Imm16() == 0)
			ssappendf(output, "%s\t%s,(%s)", mnemonic, reg, Gpr(Rs()));
		else
			ssappendf(output, "%s\t%s, %s(%s)", mnemonic, reg, SignedImmediate(4), Gpr(Rs()));
	}

	// The 32-bit additions ADD and ADDU share this, so once an instruction is shortened to "move"
	// the line no longer tells which of them it was.
	void disAddAddu(std::string& output, const char* mnemonic)
	{
		Add(output, mnemonic, "move");
	}
	// The 64-bit counterpart: its copies print as "dmove", which keeps them distinct from the
	// 32-bit ones.
	void disDaddDaddu(std::string& output, const char* mnemonic)
	{
		Add(output, mnemonic, "dmove");
	}

	// ---- the standard table ---------------------------------------------------------------------

	void J(std::string& output)
	{
		Jump(output, "j");
	}
	void JAL(std::string& output)
	{
		Jump(output, "jal");
	}
	void BEQ(std::string& output)
	{
		BranchEqual(output, "b", "beqz", "beq");
	}
	void BNE(std::string& output)
	{
		BranchNotEqual(output, "bnez", "bne");
	}
	void BLEZ(std::string& output)
	{
		Branch(output, "blez");
	}
	void BGTZ(std::string& output)
	{
		Branch(output, "bgtz");
	}
	void BEQL(std::string& output)
	{
		// The "l" in "bl" stands for the likely form, as in "beql". It is the unconditional form
		// of that branch and does not save a return address.
		BranchEqual(output, "bl", "beqzl", "beql");
	}
	void BNEL(std::string& output)
	{
		BranchNotEqual(output, "bnezl", "bnel");
	}
	void BLEZL(std::string& output)
	{
		Branch(output, "blezl");
	}
	void BGTZL(std::string& output)
	{
		Branch(output, "bgtzl");
	}

	// Stays in full form even with disSimplify on, and prints the raw field: an immediate of -1
	// reads 0xFFFF here but -0x1 in ADDIU.
	void ADDI(std::string& output)
	{
		ssappendf(output, "addi\t%s, %s, 0x%04X", Gpr(Rt()), Gpr(Rs()), Imm16());
	}

	// Adding to register 0 just loads the constant, hence "li". The word 0x2402FFFF has rs = 0, rt
	// = 2 and the field 0xFFFF, so it prints as loading -0x1 into register 2. Width 0 leaves out
	// the padding that memory offsets get.
	void ADDIU(std::string& output)
	{
		if (disSimplify && Rs() == 0)
			ssappendf(output, "li\t%s, %s", Gpr(Rt()), SignedImmediate(0));
		else
			ssappendf(output, "addiu\t%s, %s", Pair(Rt(), Rs()), SignedImmediate(0));
	}

	// The operation extends its immediate with zeros, so the field is printed unsigned. This also
	// separates the two "li" forms: the field 0xFFFF shows as 0xFFFF here and as -0x1 from ADDIU.
	void ORI(std::string& output)
	{
		if (disSimplify && Rs() == 0)
			ssappendf(output, "li\t%s, 0x%X", Gpr(Rt()), Imm16());
		else
			ssappendf(output, "ori\t%s, 0x%X", Pair(Rt(), Rs()), Imm16());
	}

	void SLTI(std::string& output)
	{
		ImmediatePair(output, "slti");
	}
	void SLTIU(std::string& output)
	{
		ImmediatePair(output, "sltiu");
	}
	void ANDI(std::string& output)
	{
		ImmediatePair(output, "andi");
	}
	void XORI(std::string& output)
	{
		ImmediatePair(output, "xori");
	}
	void DADDI(std::string& output)
	{
		ImmediatePair(output, "daddi");
	}
	void DADDIU(std::string& output)
	{
		ImmediatePair(output, "daddiu");
	}
	// The field is shown unshifted although the instruction places it in the upper half: 0x1234
	// stands for the value 0x12340000.
	void LUI(std::string& output)
	{
		ssappendf(output, "lui\t%s, 0x%04X", Gpr(Rt()), Imm16());
	}

	// The loads and stores differ only in the mnemonic and the bank. Both directions print the
	// data register first, so the mnemonic alone tells whether it is read or written.
	void LB(std::string& output)
	{
		disMemAccess(output, "lb", 0);
	}
	void LH(std::string& output)
	{
		disMemAccess(output, "lh", 0);
	}
	void LW(std::string& output)
	{
		disMemAccess(output, "lw", 0);
	}
	void LBU(std::string& output)
	{
		disMemAccess(output, "lbu", 0);
	}
	void LHU(std::string& output)
	{
		disMemAccess(output, "lhu", 0);
	}
	void LWU(std::string& output)
	{
		disMemAccess(output, "lwu", 0);
	}
	void LWL(std::string& output)
	{
		disMemAccess(output, "lwl", 0);
	}
	void LWR(std::string& output)
	{
		disMemAccess(output, "lwr", 0);
	}
	void LD(std::string& output)
	{
		disMemAccess(output, "ld", 0);
	}
	void LDL(std::string& output)
	{
		disMemAccess(output, "ldl", 0);
	}
	void LDR(std::string& output)
	{
		disMemAccess(output, "ldr", 0);
	}
	void LQ(std::string& output)
	{
		disMemAccess(output, "lq", 0);
	}
	void SB(std::string& output)
	{
		disMemAccess(output, "sb", 0);
	}
	void SH(std::string& output)
	{
		disMemAccess(output, "sh", 0);
	}
	void SW(std::string& output)
	{
		disMemAccess(output, "sw", 0);
	}
	void SWL(std::string& output)
	{
		disMemAccess(output, "swl", 0);
	}
	void SWR(std::string& output)
	{
		disMemAccess(output, "swr", 0);
	}
	void SD(std::string& output)
	{
		disMemAccess(output, "sd", 0);
	}
	void SDL(std::string& output)
	{
		disMemAccess(output, "sdl", 0);
	}
	void SDR(std::string& output)
	{
		disMemAccess(output, "sdr", 0);
	}
	void SQ(std::string& output)
	{
		disMemAccess(output, "sq", 0);
	}
	// Bank 1 makes rt name an FPU register; with bank 0 the same field would print as a general
	// register.
	void LWC1(std::string& output)
	{
		disMemAccess(output, "lwc1", 1);
	}
	void SWC1(std::string& output)
	{
		disMemAccess(output, "swc1", 1);
	}
	// Bank 2 does the same for the COP2 registers.
	void LQC2(std::string& output)
	{
		disMemAccess(output, "lqc2", 2);
	}
	void SQC2(std::string& output)
	{
		disMemAccess(output, "sqc2", 2);
	}

	// The dashes stand in for operands that are not decoded, so cache instructions with different
	// operations or addresses give the same line.
	void CACHE(std::string& output)
	{
		Fixed(output, "cache   ---");
	}
	void PREF(std::string& output)
	{
		Fixed(output, "pref ---");
	}

	// ---- SPECIAL --------------------------------------------------------------------------------

	void SLL(std::string& output)
	{
		// The whole word is compared, not just rd, since the all-zero word is the usual encoding
		// of "nop". Another shift into register 0 still prints as "sll". This printer also
		// bypasses ShiftPair, so equal rd and rt are both named.
		if (disasmOpcode == 0)
			Fixed(output, "nop");
		else
			ssappendf(output, "sll\t%s, %s, 0x%02X", Gpr(Rd()), Gpr(Rt()), Sa());
	}

	void SRL(std::string& output)
	{
		ShiftPair(output, "srl");
	}
	void SRA(std::string& output)
	{
		ShiftPair(output, "sra");
	}
	void DSLL(std::string& output)
	{
		ShiftPair(output, "dsll");
	}
	void DSRL(std::string& output)
	{
		ShiftPair(output, "dsrl");
	}
	void DSRA(std::string& output)
	{
		ShiftPair(output, "dsra");
	}
	// The amount is the raw sa field, and the extra 32 is carried by the mnemonic: an sa of 4
	// prints 0x04 for a shift by 36. The same holds for the two right shifts with this suffix.
	void DSLL32(std::string& output)
	{
		ShiftPair(output, "dsll32");
	}
	void DSRL32(std::string& output)
	{
		ShiftPair(output, "dsrl32");
	}
	void DSRA32(std::string& output)
	{
		ShiftPair(output, "dsra32");
	}
	void SLLV(std::string& output)
	{
		VariableShift(output, "sllv");
	}
	void SRLV(std::string& output)
	{
		VariableShift(output, "srlv");
	}
	void SRAV(std::string& output)
	{
		VariableShift(output, "srav");
	}
	void DSLLV(std::string& output)
	{
		VariableShift(output, "dsllv");
	}
	void DSRLV(std::string& output)
	{
		VariableShift(output, "dsrlv");
	}
	void DSRAV(std::string& output)
	{
		VariableShift(output, "dsrav");
	}

	// The arrow marks the register as holding the address jumped to, which cannot be resolved to a
	// label from the word alone.
	void JR(std::string& output)
	{
		ssappendf(output, "jr\t->%s", Gpr(Rs()));
	}

	// Register 31 is the customary link register and is left out, whatever disSimplify says. A
	// different rd has to be shown, because that is where the return address goes.
	void JALR(std::string& output)
	{
		if (Rd() == 31)
			ssappendf(output, "jalr\t->%s", Gpr(Rs()));
		else
			ssappendf(output, "jalr\t%s, ->%s", Gpr(Rd()), Gpr(Rs()));
	}

	void MOVZ(std::string& output)
	{
		ThreeRegisters(output, "movz");
	}
	void MOVN(std::string& output)
	{
		ThreeRegisters(output, "movn");
	}
	void SYSCALL(std::string& output)
	{
		Fixed(output, "syscall ---");
	}
	void BREAK(std::string& output)
	{
		Fixed(output, "break   ---");
	}
	void SYNC(std::string& output)
	{
		Fixed(output, "SYNC");
	}
	void MFHI(std::string& output)
	{
		DestinationOnly(output, "mfhi");
	}
	void MFLO(std::string& output)
	{
		DestinationOnly(output, "mflo");
	}
	void MFSA(std::string& output)
	{
		DestinationOnly(output, "mfsa");
	}
	void MTHI(std::string& output)
	{
		SourceOnly(output, "mthi");
	}
	void MTLO(std::string& output)
	{
		SourceOnly(output, "mtlo");
	}
	void MTSA(std::string& output)
	{
		SourceOnly(output, "mtsa");
	}
	// This processor's multiplication can also write its low result to rd, so rd is listed in
	// addition to the two factors, even when it is register 0.
	void MULT(std::string& output)
	{
		ThreeRegisters(output, "mult");
	}
	void MULTU(std::string& output)
	{
		ThreeRegisters(output, "multu");
	}
	void DIV(std::string& output)
	{
		TwoSources(output, "div");
	}
	void DIVU(std::string& output)
	{
		TwoSources(output, "divu");
	}
	void ADD(std::string& output)
	{
		disAddAddu(output, "add");
	}
	void ADDU(std::string& output)
	{
		disAddAddu(output, "addu");
	}
	void DADD(std::string& output)
	{
		disDaddDaddu(output, "dadd");
	}
	void DADDU(std::string& output)
	{
		disDaddDaddu(output, "daddu");
	}
	void SUB(std::string& output)
	{
		ArithmeticPair(output, "sub");
	}
	void SUBU(std::string& output)
	{
		ArithmeticPair(output, "subu");
	}
	void AND(std::string& output)
	{
		ArithmeticPair(output, "and");
	}
	// A copy written as an "or" with register 0 is not turned into "move"; that shortening belongs
	// to the additions alone.
	void OR(std::string& output)
	{
		ArithmeticPair(output, "or");
	}
	void XOR(std::string& output)
	{
		ArithmeticPair(output, "xor");
	}
	void NOR(std::string& output)
	{
		ArithmeticPair(output, "nor");
	}
	void SLT(std::string& output)
	{
		ArithmeticPair(output, "slt");
	}
	void SLTU(std::string& output)
	{
		ArithmeticPair(output, "sltu");
	}
	void DSUB(std::string& output)
	{
		ArithmeticPair(output, "dsub");
	}
	void DSUBU(std::string& output)
	{
		ArithmeticPair(output, "dsubu");
	}
	// The register traps print just the two values compared; the code field that the encoding also
	// carries is not shown.
	void TGE(std::string& output)
	{
		TwoSources(output, "tge");
	}
	void TGEU(std::string& output)
	{
		TwoSources(output, "tgeu");
	}
	void TLT(std::string& output)
	{
		TwoSources(output, "tlt");
	}
	void TLTU(std::string& output)
	{
		TwoSources(output, "tltu");
	}
	void TEQ(std::string& output)
	{
		TwoSources(output, "teq");
	}
	void TNE(std::string& output)
	{
		TwoSources(output, "tne");
	}

	// ---- REGIMM ---------------------------------------------------------------------------------

	void BLTZ(std::string& output)
	{
		Branch(output, "bltz");
	}
	void BGEZ(std::string& output)
	{
		Branch(output, "bgez");
	}
	void BLTZL(std::string& output)
	{
		Branch(output, "bltzl");
	}
	void BGEZL(std::string& output)
	{
		Branch(output, "bgezl");
	}
	// The linking branches save the return address in register 31 without naming it in the word,
	// so the line differs from that of BLTZ by the mnemonic alone.
	void BLTZAL(std::string& output)
	{
		Branch(output, "bltzal");
	}
	void BGEZAL(std::string& output)
	{
		Branch(output, "bgezal");
	}
	void BLTZALL(std::string& output)
	{
		Branch(output, "bltzall");
	}
	void BGEZALL(std::string& output)
	{
		Branch(output, "bgezall");
	}
	void TGEI(std::string& output)
	{
		RegisterImmediate(output, "tgei");
	}
	void TLTI(std::string& output)
	{
		RegisterImmediate(output, "tlti");
	}
	void TEQI(std::string& output)
	{
		RegisterImmediate(output, "teqi");
	}
	void TNEI(std::string& output)
	{
		RegisterImmediate(output, "tnei");
	}
	void MTSAB(std::string& output)
	{
		RegisterImmediate(output, "mtsab");
	}
	void MTSAH(std::string& output)
	{
		RegisterImmediate(output, "mtsah");
	}
	void TGEIU(std::string& output)
	{
		RegisterImmediateTight(output, "tgeiu");
	}
	void TLTIU(std::string& output)
	{
		RegisterImmediateTight(output, "tltiu");
	}

	// ---- MMI ------------------------------------------------------------------------------------

	void MADD(std::string& output)
	{
		ThreeRegisters(output, "madd");
	}
	void MADDU(std::string& output)
	{
		ThreeRegisters(output, "maddu");
	}
	void MADD1(std::string& output)
	{
		ThreeRegisters(output, "madd1");
	}
	void MADDU1(std::string& output)
	{
		ThreeRegisters(output, "maddu1");
	}
	void MULT1(std::string& output)
	{
		ThreeRegisters(output, "mult1");
	}
	void MULTU1(std::string& output)
	{
		ThreeRegisters(output, "multu1");
	}
	void DIV1(std::string& output)
	{
		TwoSources(output, "div1");
	}
	void DIVU1(std::string& output)
	{
		TwoSources(output, "divu1");
	}
	// Its single source is in rs, unlike the operations printed by DestinationAndRt, so it formats
	// its own line.
	void PLZCW(std::string& output)
	{
		ssappendf(output, "plzcw\t%s, %s", Gpr(Rd()), Gpr(Rs()));
	}
	void MFHI1(std::string& output)
	{
		DestinationOnly(output, "mfhi1");
	}
	void MFLO1(std::string& output)
	{
		DestinationOnly(output, "mflo1");
	}
	void MTHI1(std::string& output)
	{
		SourceOnly(output, "mthi1");
	}
	void MTLO1(std::string& output)
	{
		SourceOnly(output, "mtlo1");
	}

	// The low three bits of sa choose the suffix, and the mask keeps the index within 0 to 7. An
	// sa of 9 therefore prints the same suffix as an sa of 1. The blank before the tab is part of
	// the output.
	void PMFHL(std::string& output)
	{
		ssappendf(output, "pmfhl.%s \t%s", pmfhl_sub[Sa() & 7], Gpr(Rd()));
	}
	// Uses the same suffix table as PMFHL, but the general register is the source here and so
	// comes from rs.
	void PMTHL(std::string& output)
	{
		ssappendf(output, "pmthl.%s \t%s", pmfhl_sub[Sa() & 7], Gpr(Rs()));
	}

	void PSLLH(std::string& output)
	{
		MmiShift(output, "psllh");
	}
	void PSRLH(std::string& output)
	{
		MmiShift(output, "psrlh");
	}
	void PSRAH(std::string& output)
	{
		MmiShift(output, "psrah");
	}
	void PSLLW(std::string& output)
	{
		MmiShift(output, "psllw");
	}
	void PSRLW(std::string& output)
	{
		MmiShift(output, "psrlw");
	}
	void PSRAW(std::string& output)
	{
		MmiShift(output, "psraw");
	}

	// MMI0.
	void PADDW(std::string& output)
	{
		ThreeRegisters(output, "paddw");
	}
	void PSUBW(std::string& output)
	{
		ThreeRegisters(output, "psubw");
	}
	void PCGTW(std::string& output)
	{
		ThreeRegisters(output, "pcgtw");
	}
	void PMAXW(std::string& output)
	{
		ThreeRegisters(output, "pmaxw");
	}
	void PADDH(std::string& output)
	{
		ThreeRegisters(output, "paddh");
	}
	void PSUBH(std::string& output)
	{
		ThreeRegisters(output, "psubh");
	}
	void PCGTH(std::string& output)
	{
		ThreeRegisters(output, "pcgth");
	}
	void PMAXH(std::string& output)
	{
		ThreeRegisters(output, "pmaxh");
	}
	void PADDB(std::string& output)
	{
		ThreeRegisters(output, "paddb");
	}
	void PSUBB(std::string& output)
	{
		ThreeRegisters(output, "psubb");
	}
	void PCGTB(std::string& output)
	{
		ThreeRegisters(output, "pcgtb");
	}
	void PADDSW(std::string& output)
	{
		ThreeRegisters(output, "paddsw");
	}
	void PSUBSW(std::string& output)
	{
		ThreeRegisters(output, "psubsw");
	}
	void PEXTLW(std::string& output)
	{
		ThreeRegisters(output, "pextlw");
	}
	void PPACW(std::string& output)
	{
		ThreeRegisters(output, "ppacw");
	}
	void PADDSH(std::string& output)
	{
		ThreeRegisters(output, "paddsh");
	}
	void PSUBSH(std::string& output)
	{
		ThreeRegisters(output, "psubsh");
	}
	void PEXTLH(std::string& output)
	{
		ThreeRegisters(output, "pextlh");
	}
	void PPACH(std::string& output)
	{
		ThreeRegisters(output, "ppach");
	}
	void PADDSB(std::string& output)
	{
		ThreeRegisters(output, "paddsb");
	}
	void PSUBSB(std::string& output)
	{
		ThreeRegisters(output, "psubsb");
	}
	void PEXTLB(std::string& output)
	{
		ThreeRegisters(output, "pextlb");
	}
	void PPACB(std::string& output)
	{
		ThreeRegisters(output, "ppacb");
	}
	// This and PPAC5 are the MMI0 entries with one source, so they must not go through
	// ThreeRegisters, which would list the unused rs field as an operand.
	void PEXT5(std::string& output)
	{
		DestinationAndRt(output, "pext5");
	}
	void PPAC5(std::string& output)
	{
		DestinationAndRt(output, "ppac5");
	}

	// MMI1.
	void PABSW(std::string& output)
	{
		DestinationAndRt(output, "pabsw");
	}
	void PCEQW(std::string& output)
	{
		ThreeRegisters(output, "pceqw");
	}
	void PMINW(std::string& output)
	{
		ThreeRegisters(output, "pminw");
	}
	void PADSBH(std::string& output)
	{
		ThreeRegisters(output, "padsbh");
	}
	void PABSH(std::string& output)
	{
		DestinationAndRt(output, "pabsh");
	}
	void PCEQH(std::string& output)
	{
		ThreeRegisters(output, "pceqh");
	}
	void PMINH(std::string& output)
	{
		ThreeRegisters(output, "pminh");
	}
	void PCEQB(std::string& output)
	{
		ThreeRegisters(output, "pceqb");
	}
	void PADDUW(std::string& output)
	{
		ThreeRegisters(output, "padduw");
	}
	void PSUBUW(std::string& output)
	{
		ThreeRegisters(output, "psubuw");
	}
	void PEXTUW(std::string& output)
	{
		ThreeRegisters(output, "pextuw");
	}
	void PADDUH(std::string& output)
	{
		ThreeRegisters(output, "padduh");
	}
	void PSUBUH(std::string& output)
	{
		ThreeRegisters(output, "psubuh");
	}
	void PEXTUH(std::string& output)
	{
		ThreeRegisters(output, "pextuh");
	}
	void PADDUB(std::string& output)
	{
		ThreeRegisters(output, "paddub");
	}
	void PSUBUB(std::string& output)
	{
		ThreeRegisters(output, "psubub");
	}
	void PEXTUB(std::string& output)
	{
		ThreeRegisters(output, "pextub");
	}
	void QFSRV(std::string& output)
	{
		ThreeRegisters(output, "qfsrv");
	}

	// MMI2.
	void PMADDW(std::string& output)
	{
		ThreeRegisters(output, "pmaddw");
	}
	// The variable shifts name the shifted register (rt) before the amount (rs), as SLLV does.
	void PSLLVW(std::string& output)
	{
		ThreeRegistersRtFirst(output, "psllvw");
	}
	void PSRLVW(std::string& output)
	{
		ThreeRegistersRtFirst(output, "psrlvw");
	}
	void PMSUBW(std::string& output)
	{
		ThreeRegisters(output, "pmsubw");
	}
	void PMFHI(std::string& output)
	{
		DestinationOnly(output, "pmfhi");
	}
	void PMFLO(std::string& output)
	{
		DestinationOnly(output, "pmflo");
	}
	void PINTH(std::string& output)
	{
		ThreeRegisters(output, "pinth");
	}
	void PMULTW(std::string& output)
	{
		ThreeRegisters(output, "pmultw");
	}
	// The quotients and remainders go to HI and LO, so no rd is printed, unlike the parallel
	// multiplications beside it.
	void PDIVW(std::string& output)
	{
		TwoSources(output, "pdivw");
	}
	void PCPYLD(std::string& output)
	{
		ThreeRegisters(output, "pcpyld");
	}
	void PMADDH(std::string& output)
	{
		ThreeRegisters(output, "pmaddh");
	}
	void PHMADH(std::string& output)
	{
		ThreeRegisters(output, "phmadh");
	}
	void PAND(std::string& output)
	{
		ThreeRegisters(output, "pand");
	}
	void PXOR(std::string& output)
	{
		ThreeRegisters(output, "pxor");
	}
	void PMSUBH(std::string& output)
	{
		ThreeRegisters(output, "pmsubh");
	}
	void PHMSBH(std::string& output)
	{
		ThreeRegisters(output, "phmsbh");
	}
	void PEXEH(std::string& output)
	{
		DestinationAndRt(output, "pexeh");
	}
	void PREVH(std::string& output)
	{
		DestinationAndRt(output, "prevh");
	}
	void PMULTH(std::string& output)
	{
		ThreeRegisters(output, "pmulth");
	}
	void PDIVBW(std::string& output)
	{
		TwoSources(output, "pdivbw");
	}
	void PEXEW(std::string& output)
	{
		DestinationAndRt(output, "pexew");
	}
	void PROT3W(std::string& output)
	{
		DestinationAndRt(output, "prot3w");
	}

	// MMI3.
	void PMADDUW(std::string& output)
	{
		ThreeRegistersRtFirst(output, "pmadduw");
	}
	void PSRAVW(std::string& output)
	{
		ThreeRegistersRtFirst(output, "psravw");
	}
	void PMTHI(std::string& output)
	{
		SourceOnly(output, "pmthi");
	}
	void PMTLO(std::string& output)
	{
		SourceOnly(output, "pmtlo");
	}
	void PINTEH(std::string& output)
	{
		ThreeRegisters(output, "pinteh");
	}
	void PMULTUW(std::string& output)
	{
		ThreeRegisters(output, "pmultuw");
	}
	void PDIVUW(std::string& output)
	{
		TwoSources(output, "pdivuw");
	}
	void PCPYUD(std::string& output)
	{
		ThreeRegisters(output, "pcpyud");
	}
	void POR(std::string& output)
	{
		ThreeRegisters(output, "por");
	}
	void PNOR(std::string& output)
	{
		ThreeRegisters(output, "pnor");
	}
	void PEXCH(std::string& output)
	{
		DestinationAndRt(output, "pexch");
	}
	void PCPYH(std::string& output)
	{
		DestinationAndRt(output, "pcpyh");
	}
	void PEXCW(std::string& output)
	{
		DestinationAndRt(output, "pexcw");
	}

	// ---- COP0 -----------------------------------------------------------------------------------

	void MFC0(std::string& output)
	{
		ssappendf(output, "mfc0\t%s, %s", Gpr(Rt()), COP0_REG[Rd()]);
	}
	// The general register comes first although it is the source here, the same order as in MFC0.
	// The direction of the move has to be read from the mnemonic.
	void MTC0(std::string& output)
	{
		ssappendf(output, "mtc0\t%s, %s", Gpr(Rt()), COP0_REG[Rd()]);
	}
	void BC0F(std::string& output)
	{
		BranchNoRegister(output, "bc0f");
	}
	void BC0T(std::string& output)
	{
		BranchNoRegister(output, "bc0t");
	}
	void BC0FL(std::string& output)
	{
		BranchNoRegister(output, "bc0fl");
	}
	void BC0TL(std::string& output)
	{
		BranchNoRegister(output, "bc0tl");
	}
	void TLBR(std::string& output)
	{
		Fixed(output, "tlbr");
	}
	void TLBWI(std::string& output)
	{
		Fixed(output, "tlbwi");
	}
	void TLBWR(std::string& output)
	{
		Fixed(output, "tlbwr");
	}
	void TLBP(std::string& output)
	{
		Fixed(output, "tlbp");
	}
	void ERET(std::string& output)
	{
		Fixed(output, "eret");
	}
	void EI(std::string& output)
	{
		Fixed(output, "ei");
	}
	void DI(std::string& output)
	{
		Fixed(output, "di");
	}

	// ---- COP1 -----------------------------------------------------------------------------------

	void MFC1(std::string& output)
	{
		ssappendf(output, "mfc1\t%s, %s", Gpr(Rt()), Fs());
	}
	void MTC1(std::string& output)
	{
		ssappendf(output, "mtc1\t%s, %s", Gpr(Rt()), Fs());
	}
	// The rd field is looked up in the control register table, not through Fs(), because the same
	// number names a different register there.
	void CFC1(std::string& output)
	{
		ssappendf(output, "cfc1\t%s, %s", Gpr(Rt()), COP1_REG_FCR[Rd()]);
	}
	void CTC1(std::string& output)
	{
		ssappendf(output, "ctc1\t%s, %s", Gpr(Rt()), COP1_REG_FCR[Rd()]);
	}
	void BC1F(std::string& output)
	{
		BranchNoRegister(output, "bc1f");
	}
	void BC1T(std::string& output)
	{
		BranchNoRegister(output, "bc1t");
	}
	void BC1FL(std::string& output)
	{
		BranchNoRegister(output, "bc1fl");
	}
	void BC1TL(std::string& output)
	{
		BranchNoRegister(output, "bc1tl");
	}

	void ADD_S(std::string& output)
	{
		FpuThree(output, "add.s");
	}
	void SUB_S(std::string& output)
	{
		FpuThree(output, "sub.s");
	}
	void MUL_S(std::string& output)
	{
		FpuThree(output, "mul.s");
	}
	void DIV_S(std::string& output)
	{
		FpuThree(output, "div.s");
	}
	// Takes two operands, fs being divided by the square root of ft, so it needs all three fields
	// while SQRT_S needs two.
	void RSQRT_S(std::string& output)
	{
		FpuThree(output, "rsqrt.s");
	}
	void MADD_S(std::string& output)
	{
		FpuThree(output, "madd.s");
	}
	void MSUB_S(std::string& output)
	{
		FpuThree(output, "msub.s");
	}
	void MAX_S(std::string& output)
	{
		FpuThree(output, "max.s");
	}
	void MIN_S(std::string& output)
	{
		FpuThree(output, "min.s");
	}
	void ADDA_S(std::string& output)
	{
		FpuTwoSources(output, "adda.s");
	}
	void SUBA_S(std::string& output)
	{
		FpuTwoSources(output, "suba.s");
	}
	void MULA_S(std::string& output)
	{
		FpuTwoSources(output, "mula.s");
	}
	void MADDA_S(std::string& output)
	{
		FpuTwoSources(output, "madda.s");
	}
	void MSUBA_S(std::string& output)
	{
		FpuTwoSources(output, "msuba.s");
	}
	// The comparisons set the condition flag that BC1F, BC1T and their likely forms test; that is
	// why neither side names a register for the result.
	void C_F(std::string& output)
	{
		FpuTwoSources(output, "c.f.s");
	}
	void C_EQ(std::string& output)
	{
		FpuTwoSources(output, "c.eq.s");
	}
	void C_LT(std::string& output)
	{
		FpuTwoSources(output, "c.lt.s");
	}
	void C_LE(std::string& output)
	{
		FpuTwoSources(output, "c.le.s");
	}
	void ABS_S(std::string& output)
	{
		FpuDestinationAndFs(output, "abs.s");
	}
	void MOV_S(std::string& output)
	{
		FpuDestinationAndFs(output, "mov.s");
	}
	void NEG_S(std::string& output)
	{
		FpuDestinationAndFs(output, "neg.s");
	}
	// The suffix gives the result format first: "cvt.w.s" turns a single into a word, and
	// "cvt.s.w" does the opposite.
	void CVT_W(std::string& output)
	{
		FpuDestinationAndFs(output, "cvt.w.s");
	}
	void CVT_S(std::string& output)
	{
		FpuDestinationAndFs(output, "cvt.s.w");
	}
	// The operand is in ft and not in fs, so FpuDestinationAndFs would print the wrong register;
	// hence the separate format.
	void SQRT_S(std::string& output)
	{
		ssappendf(output, "sqrt.s\t%s, %s", Fd(), Ft());
	}

	// ---- undefined encodings --------------------------------------------------------------------

	void Unknown(std::string& output)
	{
		// Each group has its own placeholder, so the line still shows which group the word
		// belonged to. The word itself is not printed.
		Fixed(output, "?????");
	}
	void MMI_Unknown(std::string& output)
	{
		Fixed(output, "MMI ??");
	}
	void COP0_Unknown(std::string& output)
	{
		Fixed(output, "COP0 ??");
	}
	void COP1_Unknown(std::string& output)
	{
		Fixed(output, "FPU ??");
	}
} // namespace R5900::OpcodeDisasm
