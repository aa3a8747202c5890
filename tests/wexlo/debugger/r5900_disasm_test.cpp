// The EE disassembler's lines: a golden table of words, a sweep over every slot of every decode and
// print table, and the text helper's buffers.
#include "wexlo/debugger/R5900Disassembler.h"
#include "wexlo/debugger/disasm/R5900Disasm.h"
#include "wexlo/emu/EE/R5900.h"

#include "tests/wexlo/savestate/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	// Returns the text of one word alone. disR5900Fasm appends to the string it is given, so a new
	// string per call keeps earlier lines out of the result.
	std::string Disasm(u32 word, u32 pc, bool simplify)
	{
		std::string out;
		R5900::disR5900Fasm(out, word, pc, simplify);
		return out;
	}

	// One golden row: the three inputs of a call and the exact text it must give, with tabs,
	// padding spaces and commas included.
	struct Line
	{
		u32 word;
		// The address of the word itself, which decides branch targets: pc + 4 + 4 * offset. The
		// offset 4 at 0x00100000 gives 0x00100014; the offset -2 at 0 gives 4 - 8, which wraps to
		// 0xFFFFFFFC.
		u32 pc;
		// True allows the shortened forms, such as "li" for an addiu from zero. Many words stand
		// in the table twice, once per value, to pin both texts.
		bool simplify;
		const char* text;
	};

	// The address of rows whose text does not depend on it, and the base of most branch rows. The
	// digits shown after "->$" follow from it, so a new value would change those expected texts.
	constexpr u32 kPc = 0x00100000;

	// Tabs are written \t; everything else is literal.
	const Line kCpuLines[] = {
		// All ones is SD with the offset -1, the digits padded to four places with spaces.
		{0xFFFFFFFF, kPc, true, "sd\tra, -0x   1(ra)"},
		{0xFFFFFFFF, kPc, false, "sd\tra, -0x   1(ra)"},
		// The zero word alone is nop, whatever the flag; any other SLL of zero is printed whole.
		{0x00000000, 0x12345678, true, "nop"},
		{0x00000000, 0x12345678, false, "nop"},
		{0x00000040, kPc, true, "sll\tzero, zero, 0x01"},
		// BEQ and BNE with their shortened forms; bne of zero with zero stays whole.
		{0x10000004, kPc, true, "b\t->$0x00100014"},
		{0x10000004, kPc, false, "beq\tzero, zero, ->$0x00100014"},
		{0x10040004, kPc, true, "beqz\ta0, ->$0x00100014"},
		{0x10800004, kPc, true, "beqz\ta0, ->$0x00100014"},
		{0x10850004, kPc, true, "beq\ta0, a1, ->$0x00100014"},
		{0x1000FFFF, kPc, true, "b\t->$0x00100000"},
		{0x14000004, kPc, true, "bne\tzero, zero, ->$0x00100014"},
		{0x14040004, kPc, true, "bnez\ta0, ->$0x00100014"},
		{0x14800004, kPc, true, "bnez\ta0, ->$0x00100014"},
		{0x14040004, kPc, false, "bne\tzero, a0, ->$0x00100014"},
		{0x50840002, kPc, true, "bl\t->$0x0010000C"},
		{0x50040002, kPc, true, "beqzl\ta0, ->$0x0010000C"},
		{0x54800002, kPc, true, "bnezl\ta0, ->$0x0010000C"},
		{0x54850002, kPc, true, "bnel\ta0, a1, ->$0x0010000C"},
		// Targets wrap in 32 bits.
		{0x0481FFFE, 0x00000000, true, "bgez\ta0, ->$0xFFFFFFFC"},
		{0x04920001, 0x00000100, true, "bltzall\ta0, ->$0x00000108"},
		{0x1C80FFFF, kPc, false, "bgtz\ta0, ->$0x00100000"},
		// J and JAL take their upper four bits from their own address.
		{0x08040000, 0x8FFFFFFC, true, "j\t->$0x80100000"},
		{0x0C040000, 0x00000000, true, "jal\t->$0x00100000"},
		{0x03E00008, kPc, true, "jr\t->ra"},
		{0x0320F809, kPc, true, "jalr\t->t9"},
		{0x0320F809, kPc, false, "jalr\t->t9"},
		{0x03201009, kPc, true, "jalr\tv0, ->t9"},
		// Signed immediates without padding, the pair collapsing only with the flag.
		{0x27BDFFF0, kPc, true, "addiu\tsp, -0x10"},
		{0x27BDFFF0, kPc, false, "addiu\tsp,sp, -0x10"},
		{0x24020001, kPc, true, "li\tv0, 0x1"},
		{0x24020001, kPc, false, "addiu\tv0,zero, 0x1"},
		{0x24828000, kPc, true, "addiu\tv0,a0, -0x8000"},
		{0x2082FFFF, kPc, true, "addi\tv0, a0, 0xFFFF"},
		{0x34088000, kPc, true, "li\tt0, 0x8000"},
		{0x34088000, kPc, false, "ori\tt0,zero, 0x8000"},
		{0x34420012, kPc, true, "ori\tv0, 0x12"},
		{0x3042FFF0, kPc, true, "andi\tv0, 0xFFF0"},
		{0x3042FFF0, kPc, false, "andi\tv0,v0, 0xFFF0"},
		{0x2C820001, kPc, true, "sltiu\tv0,a0, 0x0001"},
		{0x3C028000, kPc, true, "lui\tv0, 0x8000"},
		// Loads and stores: offsets in four places padded with spaces; a zero offset drops with the
		// flag; the bank of rt follows the coprocessor.
		{0x8FBF001C, kPc, true, "lw\tra, 0x  1C(sp)"},
		{0x8C820000, kPc, true, "lw\tv0,(a0)"},
		{0x8C820000, kPc, false, "lw\tv0, 0x   0(a0)"},
		{0xAFBFFFF8, kPc, true, "sw\tra, -0x   8(sp)"},
		{0x8C821234, kPc, true, "lw\tv0, 0x1234(a0)"},
		{0x8C828000, kPc, true, "lw\tv0, -0x8000(a0)"},
		{0x7C820010, kPc, true, "sq\tv0, 0x  10(a0)"},
		{0xD8810010, kPc, true, "lqc2\tvf01, 0x  10(a0)"},
		{0xF8810000, kPc, true, "sqc2\tvf01,(a0)"},
		{0xC7A20000, kPc, true, "lwc1\tf02,(sp)"},
		{0xE7A2FFFC, kPc, true, "swc1\tf02, -0x   4(sp)"},
		// ADD and ADDU: move forms, then the two-operand forms where rd repeats a source.
		{0x00801021, kPc, true, "move\tv0, a0"},
		{0x00801021, kPc, false, "addu\tv0, a0, zero"},
		{0x00051021, kPc, true, "move\tv0, a1"},
		{0x00451021, kPc, true, "addu\tv0, a1"},
		{0x00A21021, kPc, true, "addu\tv0, a1"},
		{0x00A61020, kPc, true, "add\tv0, a1, a2"},
		{0x0080102D, kPc, true, "dmove\tv0, a0"},
		{0x00A6102C, kPc, true, "dadd\tv0, a1, a2"},
		{0x00451023, kPc, true, "subu\tv0, a1"},
		{0x00451023, kPc, false, "subu\tv0,v0, a1"},
		{0x00021082, kPc, true, "srl\tv0, 0x02"},
		{0x00021082, kPc, false, "srl\tv0,v0, 0x02"},
		{0x00821004, kPc, true, "sllv\tv0, a0"},
		{0x00821004, kPc, false, "sllv\tv0,v0, a0"},
		{0x00851018, kPc, true, "mult\tv0, a0, a1"},
		{0x0085001A, kPc, true, "div\ta0, a1"},
		{0x00001010, kPc, true, "mfhi\tv0"},
		{0x00800011, kPc, true, "mthi\ta0"},
		{0x04890010, kPc, true, "tgeiu\ta0,0x0010"},
		{0x04880010, kPc, true, "tgei\ta0, 0x0010"},
		// Fixed texts ignore their code fields.
		{0x0001234C, kPc, true, "syscall ---"},
		{0x0000000D, kPc, true, "break   ---"},
		{0xBC000000, kPc, true, "cache   ---"},
		{0xCC000000, kPc, true, "pref ---"},
		{0x0000000F, kPc, true, "SYNC"},
		// MMI.
		{0x700010B0, kPc, true, "pmfhl.slw \tv0"},
		{0x70001170, kPc, true, "pmfhl.?? \tv0"},
		{0x70800031, kPc, true, "pmthl.lw \ta0"},
		{0x700410F4, kPc, true, "psllh   \tv0, a0, 0x03"},
		{0x70801004, kPc, true, "plzcw\tv0, a0"},
		{0x70851029, kPc, true, "pmadduw\tv0, a1, a0"},
		// The variable shifts name the shifted register, rt, before the amount, rs.
		{0x70A41089, kPc, true, "psllvw\tv0, a0, a1"},
		{0x70A410C9, kPc, true, "psrlvw\tv0, a0, a1"},
		{0x70A410E9, kPc, true, "psravw\tv0, a0, a1"},
		{0x70851408, kPc, true, "paddsw\tv0, a0, a1"},
		{0x70051788, kPc, true, "pext5\tv0, a1"},
		// COP0 and COP1.
		{0x40886000, kPc, true, "mtc0\tt0, Status"},
		{0x40087000, kPc, true, "mfc0\tt0, EPC"},
		{0x4448F800, kPc, true, "cfc1\tt0, fcr31"},
		{0x44881000, kPc, true, "mtc1\tt0, f02"},
		{0x42000018, kPc, true, "eret"},
		{0x42000039, kPc, true, "di"},
		{0x41010003, kPc, true, "bc0t\t->$0x00100010"},
		{0x41050003, kPc, true, "bc0t\t->$0x00100010"},
		{0x411F0003, kPc, true, "bc0tl\t->$0x00100010"},
		{0x45020003, kPc, true, "bc1fl\t->$0x00100010"},
		{0x46031040, kPc, true, "add.s\tf01, f02, f03"},
		{0x46031044, kPc, true, "sqrt.s\tf01, f03"},
		{0x46031032, kPc, true, "c.eq.s\tf02, f03"},
		{0x46001045, kPc, true, "abs.s\tf01, f02"},
		{0x46001064, kPc, true, "cvt.w.s\tf01, f02"},
		{0x46801060, kPc, true, "cvt.s.w\tf01, f02"},
		// Undefined encodings of each table.
		{0x4C000000, kPc, true, "?????"},
		{0x00000001, kPc, true, "?????"},
		{0x04040000, kPc, true, "?????"},
		{0x70000002, kPc, true, "MMI ??"},
		{0x700002C8, kPc, true, "MMI ??"},
		{0x40200000, kPc, true, "COP0 ??"},
		{0x42000000, kPc, true, "COP0 ??"},
		{0x44200000, kPc, true, "FPU ??"},
		{0x45040000, kPc, true, "FPU ??"},
		{0x46000008, kPc, true, "FPU ??"},
		{0x46800000, kPc, true, "FPU ??"},
	};

	// The dest suffix comes from bits 24 to 21, read as x, y, z, w. 0x4B231068 has bits 24 and 21
	// set and prints "vadd.xw"; 0x4A031068 has none set and still prints the dot, "vadd.". The
	// register fields of both are 3, 2 and 1 from bit 16 down, printed as vf01, vf02, vf03.
	const Line kCop2Lines[] = {
		{0x4BE31040, kPc, true, "vaddx.xyzw vf01, vf02, vf03x"},
		{0x4BE31043, kPc, true, "vaddw.xyzw vf01, vf02, vf03w"},
		{0x4B831058, kPc, true, "vmulx.xy vf01,vf02,vf03x"},
		{0x4A031068, kPc, true, "vadd. vf01, vf02, vf03"},
		{0x4B231068, kPc, true, "vadd.xw vf01, vf02, vf03"},
		{0x4A43105C, kPc, true, "vmulq.z vf01,vf02,Q"},
		{0x4BE3106E, kPc, true, "vopmsub.xyz vf01, vf02, vf03"},
		{0x4BE3183C, kPc, true, "vaddax.xyzw ACC,vf03,vf03x"},
		{0x4BE311FC, kPc, true, "vmulaq.xyzw ACC vf02, Q"},
		{0x4BE311FE, kPc, true, "vmulai.xyzw ACC vf02, I"},
		{0x4BE312BC, kPc, true, "vadda.xyzw ACC vf02, vf03"},
		{0x4BE3113C, kPc, true, "vitof0.xyzw vf03, vf02"},
		{0x4BE311FF, kPc, true, "vclip vf02xyz, vf03w"},
		{0x4BE312FE, kPc, true, "vopmula.xyz vf02xyz, vf03xyz"},
		{0x4BE1133C, kPc, true, "vmove.xyzw, vf01, vf02"},
		{0x48280801, kPc, true, "qmfc2.i\tt0, vf01"},
		{0x48280800, kPc, true, "qmfc2\tt0, vf01"},
		{0x48A80800, kPc, true, "qmtc2\tt0, vf01"},
		{0x4848E000, kPc, true, "cfc2\tt0, FBRST"},
		{0x48C80801, kPc, true, "ctc2.i\tt0, vi01"},
		{0x4A820BBC, kPc, true, "vdiv Q, vf01x, vf02y"},
		{0x4B820BBD, kPc, true, "vsqrt Q, vf02w"},
		{0x4A211BFC, kPc, true, "vmtir vi01, vf03y"},
		{0x4BE113FD, kPc, true, "vmfir vf01xyzw, vi02"},
		{0x4B01137C, kPc, true, "vlqi vf01x, (vi02++)"},
		{0x4A411B7F, kPc, true, "vsqd vf03z, (--vi01)"},
		{0x4B2113FE, kPc, true, "vilwr vi01, (vi02)xw"},
		{0x4B05043C, kPc, true, "vrnext vi05x, R"},
		{0x4A80143E, kPc, true, "vrinit R, vi02y"},
		{0x4A0117F2, kPc, true, "viaddi vi01, vi02, 0x1f"},
		{0x4A8311B0, kPc, true, "viadd vi06, vi02, vi03"},
		{0x4A0002FF, kPc, true, "vnop"},
		{0x4A0003BF, kPc, true, "vwaitq"},
		// BC2 selects by bits 17..16 alone: rt 5 is the slot of BC2T.
		{0x49050003, 0x00001000, true, "bc2t\t->$0x00001010"},
		{0x4902FFFF, 0x00001000, true, "bc2fl\t->$0x00001000"},
		// The slots without an instruction.
		{0x4A000033, kPc, true, "COP2 ??"},
		{0x4A0002BF, kPc, true, "COP2 ??"},
		{0x4A00033E, kPc, true, "COP2 ??"},
		{0x48000000, kPc, true, "COP2 ??"},
		{0x48600000, kPc, true, "COP2 ??"},
		{0x48800000, kPc, true, "COP2 ??"},
		{0x48E00000, kPc, true, "COP2 ??"},
		{0x49200000, kPc, true, "COP2 ??"},
		{0x49E00000, kPc, true, "COP2 ??"},
		// The immediate of VCALLMS is not shown.
		{0x4A000038, kPc, true, "vcallms"},
		{0x4BFFFFF8, kPc, true, "vcallms"},
		{0x4A000039, kPc, true, "callmsr"},
	};

	// Writes a tab as the two characters \t so that a failure message shows where tabs and spaces
	// differ. Both sides of a comparison have to go through it, or a matching line would be
	// reported as different.
	std::string Shown(const std::string& text)
	{
		std::string out;
		for (char c : text)
			out += c == '\t' ? std::string("\\t") : std::string(1, c);
		return out;
	}

	// Checks rows through EXPECT_EQ, which does not stop the test, so one run reports every row
	// that differs.
	void ExpectLines(const Line* lines, size_t count)
	{
		for (size_t i = 0; i < count; i++)
		{
			const Line& l = lines[i];
			std::ostringstream what;
			// The number base stays hexadecimal for the rest of the stream, so the address is in
			// hex as well. The text identifies the row in a failure, because the two compared
			// strings alone do not tell the word or the flag.
			what << std::hex << "word 0x" << l.word << " at 0x" << l.pc << (l.simplify ? " simplified" : "");
			EXPECT_EQ(Shown(Disasm(l.word, l.pc, l.simplify)), Shown(l.text)) << what.str();
		}
	}

	TEST(EEDisassembler, CpuLines)
	{
		// The count comes from the array itself, so a row added to the table is checked with no
		// other change.
		ExpectLines(kCpuLines, std::size(kCpuLines));
	}

	TEST(EEDisassembler, Cop2Lines)
	{
		ExpectLines(kCop2Lines, std::size(kCop2Lines));
	}

	// Callers may build a longer line around the disassembly, so what the string already holds
	// must survive and nothing may be put between two results.
	TEST(EEDisassembler, AppendsToWhatTheStringHolds)
	{
		std::string out = "> ";
		R5900::disR5900Fasm(out, 0x24020001, kPc, true);
		// The second text follows the first directly: "li\tv0, 0x1" and "nop" run together as
		// "0x1nop", with no separator or line end added.
		R5900::disR5900Fasm(out, 0x00000000, kPc, true);
		EXPECT_EQ(Shown(out), Shown("> li\tv0, 0x1nop"));
	}

	// The order of the calls is the point here: neighbours differ in flag, address or dest bits,
	// so text left over from one call would show up in the next. Sorting or splitting these checks
	// would lose that.
	TEST(EEDisassembler, ConsecutiveCallsKeepNothingOfTheFlagOrTheBuffersBefore)
	{
		// The pair buffer, the immediate buffer and the dest buffer are shared by every call.
		EXPECT_EQ(Disasm(0x27BDFFF0, kPc, true), "addiu\tsp, -0x10");
		// The simplified call just before collapsed the register pair to "sp,"; this one has to
		// write "sp,sp," again, and the next has to collapse it once more.
		EXPECT_EQ(Disasm(0x27BDFFF0, kPc, false), "addiu\tsp,sp, -0x10");
		EXPECT_EQ(Disasm(0x27BDFFF0, kPc, true), "addiu\tsp, -0x10");
		EXPECT_EQ(Disasm(0x10000004, kPc, false), "beq\tzero, zero, ->$0x00100014");
		// The same word with the other flag and another address: 0x00200000 + 4 + 16 is
		// 0x00200014, so neither the mnemonic nor the target may come from the previous call.
		EXPECT_EQ(Disasm(0x10000004, 0x00200000, true), "b\t->$0x00200014");
		EXPECT_EQ(Disasm(0x8C820000, kPc, true), "lw\tv0,(a0)");
		// The offset that the simplified form dropped has to come back in full, padded to four
		// places.
		EXPECT_EQ(Disasm(0x8C820000, kPc, false), "lw\tv0, 0x   0(a0)");
		EXPECT_EQ(Disasm(0x4BE31068, kPc, true), "vadd.xyzw vf01, vf02, vf03");
		// After a full xyzw suffix comes an empty one. A dest buffer that was not ended anew would
		// still show the letters of the line before.
		EXPECT_EQ(Disasm(0x4A031068, kPc, true), "vadd. vf01, vf02, vf03");
	}

	// ---- the sweep ---------------------------------------------------------------------------------

	// One table: the word every slot shares, where the selecting field lies, and the slots' names as
	// the tables are documented; "-" marks a slot of the table's undefined record.
	struct Table
	{
		// Used in the message when the number of names does not match the number of slots.
		const char* name;
		// The bits common to the table's words, with the selecting field left zero so that the
		// slot number can be ORed in. A bit set in that field would make several slots produce the
		// same word.
		u32 base;
		u32 shift;
		// Two to the power of the field's width: 64 for six bits, 32 for five, 4 for two. The list
		// of names must have exactly this many entries, undefined and selector slots included.
		u32 slots;
		// The bits that select the slot and every table above it; the others are random.
		u32 fixed;
		// Names in slot order, separated by white space. The position of a name is its slot
		// number, so leaving one out shifts all that follow it.
		const char* names;
		// The complete text printed for an undefined slot of this table, compared whole and not
		// just by its first word.
		const char* unknown;
	};

	// Splits at any run of white space. The lists are adjacent literals that the compiler joins,
	// so each piece but the last needs its closing space; without it the last name of one piece
	// and the first of the next would become one.
	std::vector<std::string> Split(const char* names)
	{
		std::vector<std::string> out;
		std::istringstream in(names);
		for (std::string s; in >> s;)
			out.push_back(s);
		return out;
	}

	// Names are the records' (CPU) or the printers' mnemonics (COP2); "@" marks a selector slot, swept
	// through its own table.
	const Table kTables[] = {
		{"standard", 0x00000000, 26, 64, 0xFC000000,
			"@ @ J JAL BEQ BNE BLEZ BGTZ ADDI ADDIU SLTI SLTIU ANDI ORI XORI LUI "
			"@ @ @ - BEQL BNEL BLEZL BGTZL DADDI DADDIU LDL LDR @ - LQ SQ "
			"LB LH LWL LW LBU LHU LWR LWU SB SH SWL SW SDL SDR SWR CACHE "
			"- LWC1 - PREF - - LQC2 LD - SWC1 - - - - SQC2 SD",
			"?????"},
		{"SPECIAL", 0x00000000, 0, 64, 0xFC00003F,
			"SLL - SRL SRA SLLV - SRLV SRAV JR JALR MOVZ MOVN SYSCALL BREAK - SYNC "
			"MFHI MTHI MFLO MTLO DSLLV - DSRLV DSRAV MULT MULTU DIV DIVU - - - - "
			"ADD ADDU SUB SUBU AND OR XOR NOR MFSA MTSA SLT SLTU DADD DADDU DSUB DSUBU "
			"TGE TGEU TLT TLTU TEQ - TNE - DSLL - DSRL DSRA DSLL32 - DSRL32 DSRA32",
			"?????"},
		{"REGIMM", 0x04000000, 16, 32, 0xFC1F0000,
			"BLTZ BGEZ BLTZL BGEZL - - - - TGEI TGEIU TLTI TLTIU TEQI - TNEI - "
			"BLTZAL BGEZAL BLTZALL BGEZALL - - - - MTSAB MTSAH - - - - - -",
			"?????"},
		{"MMI", 0x70000000, 0, 64, 0xFC00003F,
			"MADD MADDU - - PLZCW - - - @ @ - - - - - - "
			"MFHI1 MTHI1 MFLO1 MTLO1 - - - - MULT1 MULTU1 DIV1 DIVU1 - - - - "
			"MADD1 MADDU1 - - - - - - @ @ - - - - - - "
			"PMFHL PMTHL - - PSLLH - PSRLH PSRAH - - - - PSLLW - PSRLW PSRAW",
			"MMI ??"},
		{"MMI0", 0x70000008, 6, 32, 0xFC0007FF,
			"PADDW PSUBW PCGTW PMAXW PADDH PSUBH PCGTH PMAXH PADDB PSUBB PCGTB - - - - - "
			"PADDSW PSUBSW PEXTLW PPACW PADDSH PSUBSH PEXTLH PPACH PADDSB PSUBSB PEXTLB PPACB - - PEXT5 PPAC5",
			"MMI ??"},
		{"MMI1", 0x70000028, 6, 32, 0xFC0007FF,
			"- PABSW PCEQW PMINW PADSBH PABSH PCEQH PMINH - - PCEQB - - - - - "
			"PADDUW PSUBUW PEXTUW - PADDUH PSUBUH PEXTUH - PADDUB PSUBUB PEXTUB QFSRV - - - -",
			"MMI ??"},
		{"MMI2", 0x70000009, 6, 32, 0xFC0007FF,
			"PMADDW - PSLLVW PSRLVW PMSUBW - - - PMFHI PMFLO PINTH - PMULTW PDIVW PCPYLD - "
			"PMADDH PHMADH PAND PXOR PMSUBH PHMSBH - - - - PEXEH PREVH PMULTH PDIVBW PEXEW PROT3W",
			"MMI ??"},
		{"MMI3", 0x70000029, 6, 32, 0xFC0007FF,
			"PMADDUW - - PSRAVW - - - - PMTHI PMTLO PINTEH - PMULTUW PDIVUW PCPYUD - "
			"- - POR PNOR - - - - - - PEXCH PCPYH - - PEXCW -",
			"MMI ??"},
		{"COP0", 0x40000000, 21, 32, 0xFFE00000, "MFC0 - - - MTC0 - - - @ - - - - - - - @ - - - - - - - - - - - - - - -",
			"COP0 ??"},
		// Two bits select a COP0 branch: rt's upper three bits stay random.
		{"BC0", 0x41000000, 16, 4, 0xFFE30000, "BC0F BC0T BC0FL BC0TL", "COP0 ??"},
		{"C0", 0x42000000, 0, 64, 0xFFE0003F,
			"- TLBR TLBWI - - - TLBWR - TLBP - - - - - - - - - - - - - - - ERET - - - - - - - "
			"- - - - - - - - - - - - - - - - - - - - - - - - EI DI - - - - - -",
			"COP0 ??"},
		{"COP1", 0x44000000, 21, 32, 0xFFE00000, "MFC1 - CFC1 - MTC1 - CTC1 - @ - - - - - - - @ - - - @ - - - - - - - - - - -",
			"FPU ??"},
		{"BC1", 0x45000000, 16, 32, 0xFFFF0000, "BC1F BC1T BC1FL BC1TL - - - - - - - - - - - - - - - - - - - - - - - - - - - -",
			"FPU ??"},
		{"S", 0x46000000, 0, 64, 0xFFE0003F,
			"ADD_S SUB_S MUL_S DIV_S SQRT_S ABS_S MOV_S NEG_S - - - - - - - - "
			"- - - - - - RSQRT_S - ADDA_S SUBA_S MULA_S - MADD_S MSUB_S MADDA_S MSUBA_S "
			"- - - - CVT_W - - - MAX_S MIN_S - - - - - - "
			"C_F - C_EQ - C_LT - C_LE - - - - - - - - -",
			"FPU ??"},
		{"W", 0x46800000, 0, 64, 0xFFE0003F,
			"- - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - "
			"CVT_S - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - -",
			"FPU ??"},
		{"COP2", 0x48000000, 21, 32, 0xFFE00000, "- qmfc2 cfc2 - - qmtc2 ctc2 - @ - - - - - - - @ @ @ @ @ @ @ @ @ @ @ @ @ @ @ @",
			"COP2 ??"},
		{"BC2", 0x49000000, 16, 4, 0xFFE30000, "bc2f bc2t bc2fl bc2tl", "COP2 ??"},
		{"SPECIAL1", 0x4A000000, 0, 64, 0xFE00003F,
			"vaddx vaddy vaddz vaddw vsubx vsuby vsubz vsubw vmaddx vmaddy vmaddz vmaddw vmsubx vmsuby vmsubz vmsubw "
			"vmaxx vmaxy vmaxz vmaxw vminix vminiy vminiz vminiw vmulx vmuly vmulz vmulw vmulq vmaxi vmuli vminii "
			"vaddq vmaddq vaddi vmaddi vsubq vmsubq vsubi vmsubi vadd vmadd vmul vmax vsub vmsub vopmsub vmini "
			"viadd visub viaddi - viand vior - - vcallms callmsr - - @ @ @ @",
			"COP2 ??"},
	};

	// SPECIAL2 by (funct & 3) | (fd << 2).
	const char* const kSpecial2 =
		"vaddax vadday vaddaz vaddaw vsubax vsubay vsubaz vsubaw vmaddax vmadday vmaddaz vmaddaw vmsubax vmsubay vmsubaz vmsubaw "
		"vitof0 vitof4 vitof12 vitof15 vftoi0 vftoi4 vftoi12 vftoi15 vmulax vmulay vmulaz vmulaw vmulaq vabs vmulai vclip "
		"vaddaq vmaddaq vaddai vmaddai vsubaq vmsubaq vsubai vmsubai vadda vmadda vmula - vsuba vmsuba vopmula vnop "
		"vmove vmr32 - - vlqi vsqi vlqd vsqd vdiv vsqrt vrsqrt vwaitq vmtir vmfir vilwr viswr "
		"vrnext vrget vrinit vrxor";

	// The mnemonic as the printers write it from the record's name.
	std::string CpuMnemonic(const std::string& name)
	{
		// The two conversions name both formats in the text, while the general rule below would
		// give just "cvt.w" and "cvt.s".
		if (name == "CVT_W")
			return "cvt.w.s";
		if (name == "CVT_S")
			return "cvt.s.w";
		// Matches names that begin with "C_". The condition goes through this function again and
		// is then wrapped: C_EQ gives "eq" and then "c.eq.s". This has to come before the general
		// rule, which would stop at "c.eq".
		if (name.rfind("C_", 0) == 0)
			return "c." + CpuMnemonic(name.substr(2)) + ".s";
		// Printed in capitals, unlike the other mnemonics, so it must not reach the lower-casing
		// loop.
		if (name == "SYNC")
			return "SYNC";
		std::string out;
		// Lower case with underscores as dots: ADD_S becomes "add.s". The cast to unsigned char is
		// needed because tolower is undefined for negative values other than EOF.
		for (char c : name)
			out += c == '_' ? '.' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		return out;
	}

	// Up to the first tab or space; COP2 mnemonics also end at the dot of their dest suffix.
	std::string FirstToken(const std::string& text, bool cop2)
	{
		// "vaddx.xyzw vf01" gives "vaddx" for COP2, while "add.s\tf01" keeps its dot as part of
		// the mnemonic. A text without a separator, such as "SYNC", gives npos and is returned
		// whole.
		const size_t end = text.find_first_of(cop2 ? "\t ." : "\t ");
		return text.substr(0, end);
	}

	// One generated word with what is expected of it. The unknown flag tells whether expected is
	// the whole line or the mnemonic alone, and cop2 tells where that mnemonic ends.
	struct SweepCase
	{
		u32 word;
		std::string expected; // the mnemonic, or the whole undefined text
		bool unknown;
		bool cop2;
	};

	// Builds variants words for each slot that holds an instruction or is undefined, with random
	// bits outside the selecting fields. The generator is passed by reference and its sequence is
	// fixed by the seed, so the words repeat from run to run; changing the order of the tables
	// changes them.
	std::vector<SweepCase> SweepCases(std::mt19937& rng, int variants)
	{
		std::vector<SweepCase> cases;
		for (const Table& t : kTables)
		{
			const auto names = Split(t.names);
			// A miscounted list is reported here, and the second condition of the loop below keeps
			// the index inside a list that is too short.
			EXPECT_EQ(names.size(), t.slots) << t.name;
			// The primary opcode is the top six bits, and 18 is COP2: the tables based at
			// 0x48000000, 0x49000000 and 0x4A000000 all give it. Their names are already written
			// as printed and skip CpuMnemonic.
			const bool cop2 = (t.base >> 26) == 18;
			for (u32 slot = 0; slot < t.slots && slot < names.size(); slot++)
			{
				// A selector slot has no text of its own, since further bits choose the
				// instruction. Its words come from the table below it, or from kSpecial2 for the
				// last four slots of SPECIAL1.
				if (names[slot] == "@")
					continue;
				for (int v = 0; v < variants; v++)
				{
					// Random bits are cleared wherever fixed is set, then the base and the slot go
					// in. For MMI0, slot 4 (PADDH) becomes 0x70000008 | 4 << 6, which is
					// 0x70000108, with bits 25 to 11 left random. A selecting bit missing from
					// fixed could turn the word into another slot's.
					const u32 word = (static_cast<u32>(rng()) & ~t.fixed) | t.base | (slot << t.shift);
					const bool unknown = names[slot] == "-";
					cases.push_back({word, unknown ? t.unknown : (cop2 ? names[slot] : CpuMnemonic(names[slot])), unknown, cop2});
				}
			}
		}
		const auto special2 = Split(kSpecial2);
		// Seven bits select here: the two low bits of funct and the five of fd, so there are 128
		// slots.
		for (u32 index = 0; index < 128; index++)
		{
			for (int v = 0; v < variants; v++)
			{
				// Stays within 0x3C to 0x3F, the four slots marked "@" at the end of SPECIAL1.
				const u32 funct = 0x3C | (index & 3);
				// Bits 24 to 11 are random and the rest is set. Index 40 (vadda) has fd 10 and
				// funct 0x3C, so its low eleven bits are 0x280 | 0x3C, which is 0x2BC, as in the
				// golden row 0x4BE312BC.
				const u32 word = (static_cast<u32>(rng()) & 0x01FFF800) | 0x4A000000 | ((index >> 2) << 6) | funct;
				// The list ends after vrxor at index 67. The slots from 68 to 127 count as
				// undefined, just like those marked "-".
				const bool unknown = index >= special2.size() || special2[index] == "-";
				cases.push_back({word, unknown ? "COP2 ??" : special2[index], unknown, true});
			}
		}
		return cases;
	}

	TEST(EEDisassembler, EverySlotPrintsItsInstructionOrItsTablesUndefinedText)
	{
		// A constant seed makes a failing word come up again in the next run. The same generator
		// supplies the addresses once the cases are built.
		std::mt19937 rng(273);
		// A defined slot must print none of these, so a word that lands in the undefined entry of
		// a different table is caught too.
		const std::set<std::string> undefined = {"?????", "MMI ??", "COP0 ??", "FPU ??", "COP2 ??"};
		size_t longest = 0;
		for (const SweepCase& c : SweepCases(rng, 8))
		{
			for (bool simplify : {false, true})
			{
				// The address is any 32-bit value, aligned or not, which is why the sweep compares
				// no operands or targets; the golden rows do that.
				const std::string text = Disasm(c.word, static_cast<u32>(rng()), simplify);
				SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.word << ": " << Shown(text));
				// Ends the test at once, as the checks below have nothing to compare in an empty
				// line.
				ASSERT_FALSE(text.empty());
				longest = std::max(longest, text.size());
				if (c.unknown)
				{
					EXPECT_EQ(text, c.expected);
					continue;
				}
				// Checked for both flags and before the skip below, so the simplified forms are
				// covered by it although their mnemonics are not compared.
				EXPECT_EQ(undefined.count(text), 0u);
				// Only the full forms name the record; the zero word is the one SLL that prints nop.
				if (simplify || c.word == 0)
					continue;
				const std::string mnemonic = FirstToken(text, c.cop2);
				if (c.expected == "pmfhl" || c.expected == "pmthl")
					EXPECT_EQ(mnemonic.substr(0, 6), c.expected + ".");
				else
					EXPECT_EQ(mnemonic, c.expected);
			}
		}
		// The same 126 characters that the text helper is expected below to format without the
		// heap. A longer line would be printed whole but at the cost of an allocation.
		EXPECT_LE(longest, 126u);
	}

	// ---- the text helper ---------------------------------------------------------------------------

	TEST(EEDisassembler, TheTextHelperAppendsLongTextsWholeAndShortOnesWithoutABufferOfItsOwn)
	{
		// The two sides of the limit: 126 characters must need no heap and 127 must. The third
		// text is far beyond it, to show that the length is not capped at some larger size either.
		const std::string fits(126, 'a');
		const std::string longer(127, 'b');
		const std::string longest(5000, 'c');

		std::string out;
		// More than the 126 + 127 + 5002 characters appended below, so the string never has to
		// grow and an allocation counted here belongs to the helper.
		out.reserve(8192);
		// The result is dropped on purpose: the call starts the count afresh, leaving out the
		// allocations made by the strings above.
		test_alloc::TotalSince();
		ssappendf(out, "%s", fits.c_str());
		EXPECT_EQ(test_alloc::TotalSince(), 0u);
		EXPECT_EQ(out, fits);

		// Past the local buffer the text is formatted again on the heap, never cut.
		ssappendf(out, "%s", longer.c_str());
		EXPECT_GT(test_alloc::TotalSince(), 0u);
		ssappendf(out, "[%s]", longest.c_str());
		// All three texts in order, with the brackets around the last showing that neither its
		// start nor its end was lost.
		EXPECT_EQ(out, fits + longer + "[" + longest + "]");
	}

	TEST(EEDisassembler, LinesNeedNoHeapBufferBeyondTheStringsOwnGrowth)
	{
		std::mt19937 rng(126);
		// Built before the count starts, because the vector and its strings allocate.
		const auto cases = SweepCases(rng, 2);
		std::string out;
		out.reserve(64 * 1024);
		test_alloc::TotalSince();
		for (const SweepCase& c : cases)
		{
			// Empties the string but keeps its reserved storage, so no line makes it grow.
			out.clear();
			R5900::disR5900Fasm(out, c.word, 0x00100000, true);
			R5900::disR5900Fasm(out, c.word, 0x00100000, false);
		}
		// One total for all words in both forms, so a single allocation in any of the calls fails
		// the test.
		EXPECT_EQ(test_alloc::TotalSince(), 0u);
	}
} // namespace
