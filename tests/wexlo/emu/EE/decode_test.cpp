// The EE's decode tables: every slot of the sixteen tables decodes to its operation's name, cost and
// classification, free slots to their table's reserved record, and the names agree with the MIPS
// cross tools' disassembler over the assembled programs.
#include "wexlo/emu/EE/R5900.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using R5900::OpcodeRecord;

namespace
{
	// A table: how a slot index becomes a word that reaches it, its size, its reserved record's name
	// and its occupied slots as "index NAME" pairs.
	struct Table
	{
		const char* name;
		u32 (*word)(u32 index);
		u32 slots;
		const char* unknown;
		const char* occupied;
	};

	const Table kTables[] = {
		{"Standard", [](u32 i) { return i << 26; }, 64, "Unknown",
			"2 J, 3 JAL, 4 BEQ, 5 BNE, 6 BLEZ, 7 BGTZ, 8 ADDI, 9 ADDIU, 10 SLTI, 11 SLTIU, 12 ANDI, 13 ORI, 14 XORI, 15 LUI, "
			"18 COP2, 20 BEQL, 21 BNEL, 22 BLEZL, 23 BGTZL, 24 DADDI, 25 DADDIU, 26 LDL, 27 LDR, 30 LQ, 31 SQ, 32 LB, 33 LH, "
			"34 LWL, 35 LW, 36 LBU, 37 LHU, 38 LWR, 39 LWU, 40 SB, 41 SH, 42 SWL, 43 SW, 44 SDL, 45 SDR, 46 SWR, 47 CACHE, "
			"49 LWC1, 51 PREF, 54 LQC2, 55 LD, 57 SWC1, 62 SQC2, 63 SD"},
		{"SPECIAL", [](u32 i) { return i; }, 64, "Unknown",
			"0 SLL, 2 SRL, 3 SRA, 4 SLLV, 6 SRLV, 7 SRAV, 8 JR, 9 JALR, 10 MOVZ, 11 MOVN, 12 SYSCALL, 13 BREAK, 15 SYNC, "
			"16 MFHI, 17 MTHI, 18 MFLO, 19 MTLO, 20 DSLLV, 22 DSRLV, 23 DSRAV, 24 MULT, 25 MULTU, 26 DIV, 27 DIVU, 32 ADD, "
			"33 ADDU, 34 SUB, 35 SUBU, 36 AND, 37 OR, 38 XOR, 39 NOR, 40 MFSA, 41 MTSA, 42 SLT, 43 SLTU, 44 DADD, 45 DADDU, "
			"46 DSUB, 47 DSUBU, 48 TGE, 49 TGEU, 50 TLT, 51 TLTU, 52 TEQ, 54 TNE, 56 DSLL, 58 DSRL, 59 DSRA, 60 DSLL32, "
			"62 DSRL32, 63 DSRA32"},
		{"REGIMM", [](u32 i) { return (1u << 26) | (i << 16); }, 32, "Unknown",
			"0 BLTZ, 1 BGEZ, 2 BLTZL, 3 BGEZL, 8 TGEI, 9 TGEIU, 10 TLTI, 11 TLTIU, 12 TEQI, 14 TNEI, 16 BLTZAL, 17 BGEZAL, "
			"18 BLTZALL, 19 BGEZALL, 24 MTSAB, 25 MTSAH"},
		{"MMI", [](u32 i) { return (28u << 26) | i; }, 64, "MMI_Unknown",
			"0 MADD, 1 MADDU, 4 PLZCW, 16 MFHI1, 17 MTHI1, 18 MFLO1, 19 MTLO1, 24 MULT1, 25 MULTU1, 26 DIV1, 27 DIVU1, "
			"32 MADD1, 33 MADDU1, 48 PMFHL, 49 PMTHL, 52 PSLLH, 54 PSRLH, 55 PSRAH, 60 PSLLW, 62 PSRLW, 63 PSRAW"},
		{"MMI0", [](u32 i) { return (28u << 26) | (i << 6) | 8; }, 32, "MMI_Unknown",
			"0 PADDW, 1 PSUBW, 2 PCGTW, 3 PMAXW, 4 PADDH, 5 PSUBH, 6 PCGTH, 7 PMAXH, 8 PADDB, 9 PSUBB, 10 PCGTB, 16 PADDSW, "
			"17 PSUBSW, 18 PEXTLW, 19 PPACW, 20 PADDSH, 21 PSUBSH, 22 PEXTLH, 23 PPACH, 24 PADDSB, 25 PSUBSB, 26 PEXTLB, "
			"27 PPACB, 30 PEXT5, 31 PPAC5"},
		{"MMI1", [](u32 i) { return (28u << 26) | (i << 6) | 40; }, 32, "MMI_Unknown",
			"1 PABSW, 2 PCEQW, 3 PMINW, 4 PADSBH, 5 PABSH, 6 PCEQH, 7 PMINH, 10 PCEQB, 16 PADDUW, 17 PSUBUW, 18 PEXTUW, "
			"20 PADDUH, 21 PSUBUH, 22 PEXTUH, 24 PADDUB, 25 PSUBUB, 26 PEXTUB, 27 QFSRV"},
		{"MMI2", [](u32 i) { return (28u << 26) | (i << 6) | 9; }, 32, "MMI_Unknown",
			"0 PMADDW, 2 PSLLVW, 3 PSRLVW, 4 PMSUBW, 8 PMFHI, 9 PMFLO, 10 PINTH, 12 PMULTW, 13 PDIVW, 14 PCPYLD, 16 PMADDH, "
			"17 PHMADH, 18 PAND, 19 PXOR, 20 PMSUBH, 21 PHMSBH, 26 PEXEH, 27 PREVH, 28 PMULTH, 29 PDIVBW, 30 PEXEW, 31 PROT3W"},
		{"MMI3", [](u32 i) { return (28u << 26) | (i << 6) | 41; }, 32, "MMI_Unknown",
			"0 PMADDUW, 3 PSRAVW, 8 PMTHI, 9 PMTLO, 10 PINTEH, 12 PMULTUW, 13 PDIVUW, 14 PCPYUD, 18 POR, 19 PNOR, 26 PEXCH, "
			"27 PCPYH, 30 PEXCW"},
		{"COP0", [](u32 i) { return (16u << 26) | (i << 21); }, 32, "COP0_Unknown", "0 MFC0, 4 MTC0"},
		// Only the two low bits of rt select in this table.
		{"COP0_BC0", [](u32 i) { return (16u << 26) | (8u << 21) | ((i & 3) << 16); }, 4, "COP0_Unknown",
			"0 BC0F, 1 BC0T, 2 BC0FL, 3 BC0TL"},
		{"COP0_C0", [](u32 i) { return (16u << 26) | (16u << 21) | i; }, 64, "COP0_Unknown",
			"1 TLBR, 2 TLBWI, 6 TLBWR, 8 TLBP, 24 ERET, 56 EI, 57 DI"},
		{"COP1", [](u32 i) { return (17u << 26) | (i << 21); }, 32, "COP1_Unknown", "0 MFC1, 2 CFC1, 4 MTC1, 6 CTC1"},
		{"COP1_BC1", [](u32 i) { return (17u << 26) | (8u << 21) | (i << 16); }, 32, "COP1_Unknown",
			"0 BC1F, 1 BC1T, 2 BC1FL, 3 BC1TL"},
		{"COP1_S", [](u32 i) { return (17u << 26) | (16u << 21) | i; }, 64, "COP1_Unknown",
			"0 ADD_S, 1 SUB_S, 2 MUL_S, 3 DIV_S, 4 SQRT_S, 5 ABS_S, 6 MOV_S, 7 NEG_S, 22 RSQRT_S, 24 ADDA_S, 25 SUBA_S, "
			"26 MULA_S, 28 MADD_S, 29 MSUB_S, 30 MADDA_S, 31 MSUBA_S, 36 CVT_W, 40 MAX_S, 41 MIN_S, 48 C_F, 50 C_EQ, "
			"52 C_LT, 54 C_LE"},
		{"COP1_W", [](u32 i) { return (17u << 26) | (20u << 21) | i; }, 64, "COP1_Unknown", "32 CVT_S"},
	};

	// Class slots of each table, which select the next table and so never decode to themselves.
	const std::map<std::string, std::set<u32>> kClassSlots = {
		{"Standard", {0, 1, 16, 17, 28}},
		{"MMI", {8, 9, 40, 41}},
		{"COP0", {8, 16}},
		{"COP1", {8, 16, 20}},
	};

	std::map<u32, std::string> Occupied(const char* list)
	{
		std::map<u32, std::string> slots;
		std::istringstream in(list);
		std::string item;
		while (std::getline(in, item, ','))
		{
			std::istringstream pair(item);
			u32 index;
			std::string name;
			pair >> index >> name;
			slots[index] = name;
		}
		return slots;
	}

	std::set<std::string> Names(const char* list)
	{
		std::set<std::string> names;
		std::istringstream in(list);
		std::string name;
		while (in >> name)
			names.insert(name);
		return names;
	}

	// The cost of every operation not in the default of its table, by cost.
	const std::map<u32, std::set<std::string>> kCosts = {
		{7,
			Names("MFC0 MTC0 TLBR TLBWI TLBWR TLBP ERET EI DI MFC1 CFC1 MTC1 CTC1 ADD_S SUB_S ABS_S MOV_S NEG_S ADDA_S "
				  "SUBA_S CVT_W CVT_S MAX_S MIN_S C_F C_EQ C_LT C_LE")},
		{9, Names("MFHI1 MTHI1 MFLO1 MTLO1 COP2 CACHE PREF SYNC MMI_Unknown COP0_Unknown COP1_Unknown")},
		{11,
			Names("BEQ BNE BLEZ BGTZ BEQL BNEL BLEZL BGTZL BLTZ BGEZ BLTZL BGEZL BLTZAL BGEZAL BLTZALL BGEZALL BC0F BC0T "
				  "BC0FL BC0TL BC1F BC1T BC1FL BC1TL TGE TGEU TLT TLTU TEQ TNE TGEI TGEIU TLTI TLTIU TEQI TNEI")},
		{14,
			Names("LB LH LWL LW LBU LHU LWR LWU SB SH SWL SW SDL SDR SWR LDL LDR LD SD LQ SQ LWC1 SWC1 LQC2 SQC2 PLZCW "
				  "PMFHL PMTHL PSLLH PSRLH PSRAH PSLLW PSRLW PSRAW PMTHI PMTLO")},
		{16, Names("MULT MULTU MADD MADDU MULT1 MULTU1 MADD1 MADDU1")},
		{24, Names("PMADDW PMSUBW PMFHI PMFLO PMULTW PMADDH PHMADH PMSUBH PHMSBH PMULTH PMADDUW PMULTUW")},
		{32, Names("MUL_S MULA_S MADD_S MSUB_S MADDA_S MSUBA_S")},
		{48, Names("DIV_S SQRT_S")},
		{64, Names("RSQRT_S")},
		{112, Names("DIV DIVU DIV1 DIVU1")},
		{176, Names("PDIVW PDIVUW PDIVBW")},
	};

	u32 ExpectedCost(const std::string& table, const std::string& name)
	{
		for (const auto& [cost, names] : kCosts)
		{
			if (names.count(name))
				return cost;
		}
		// The MMI0 .. MMI3 operations not listed cost 14; the rest of the Standard, SPECIAL and
		// REGIMM operations and their reserved records 9.
		if (table.rfind("MMI", 0) == 0 && table != "MMI")
			return 14;
		return 9;
	}

	TEST(EEDecode, EverySlotDecodesToItsOperationOrItsTablesReservedRecord)
	{
		u32 checked = 0;
		for (const Table& t : kTables)
		{
			const auto occupied = Occupied(t.occupied);
			const auto classes = kClassSlots.count(t.name) ? kClassSlots.at(t.name) : std::set<u32>{};
			for (u32 i = 0; i < t.slots; i++)
			{
				if (classes.count(i))
					continue;
				const u32 word = t.word(i);
				const OpcodeRecord& r = R5900::GetInstruction(word);
				const std::string expected = occupied.count(i) ? occupied.at(i) : t.unknown;
				SCOPED_TRACE(std::string(t.name) + " slot " + std::to_string(i));
				EXPECT_EQ(std::string(r.Name), expected);
				EXPECT_EQ(r.cycles, ExpectedCost(t.name, expected));
				EXPECT_EQ(r.classify, nullptr);
				EXPECT_NE(r.interpret, nullptr);
				EXPECT_EQ(r.recompile, nullptr);
				ASSERT_NE(r.disasm, nullptr);
				checked++;
			}
		}
		// Every slot of every table but the class slots.
		EXPECT_EQ(checked, 64u + 64 + 32 + 64 + 4 * 32 + 32 + 4 + 64 + 32 + 32 + 64 + 64 - 5 - 4 - 2 - 3);
	}

	TEST(EEDecode, ClassificationBits)
	{
		struct Row
		{
			u32 word;
			const char* name;
			u32 flags;
		};
		const Row rows[] = {
			{0x08000000, "J", 0x408},
			{0x0C000000, "JAL", 0x1408},
			{0x10000000, "BEQ", 0x411},
			{0x04130000, "BGEZALL", 0x3416},
			{0x04100000, "BLTZAL", 0x1415},
			{0x50000000, "BEQL", 0x2411},
			{0x00000008, "JR", 0x428},
			{0x00000009, "JALR", 0x1428},
			{0x0000000C, "SYSCALL", 0x418},
			{0x42000018, "ERET", 0x420},
			{0x45010000, "BC1T", 0x432},
			{0x41020000, "BC0FL", 0x2441},
			{0x24000000, "ADDIU", 0x20010},
			{0x00000021, "ADDU", 0x20008},
			{0x0000002F, "DSUBU", 0x60018},
			{0x0000000B, "MOVN", 0x20022},
			{0x8C000000, "LW", 0x4103},
			{0x7C000000, "SQ", 0x4205},
			{0x68000000, "LDL", 0x84104},
			{0xB8000000, "SWR", 0x104203},
			{0x00000024, "AND", 0},
			{0x00000018, "MULT", 0},
			{0x70000008, "PADDW", 0},
			{0x40000000, "MFC0", 0},
		};
		for (const Row& row : rows)
		{
			const OpcodeRecord& r = R5900::GetInstruction(row.word);
			EXPECT_STREQ(r.Name, row.name);
			EXPECT_EQ(r.flags, row.flags) << row.name;
		}
	}

	TEST(EEDecode, TheZeroWordIsSllAndNoWordDecodesToAClassRecord)
	{
		EXPECT_STREQ(R5900::GetInstruction(0).Name, "SLL");
		std::mt19937 rng(212);
		for (int i = 0; i < 200000; i++)
		{
			const u32 word = static_cast<u32>(rng());
			const OpcodeRecord& r = R5900::GetInstruction(word);
			ASSERT_EQ(r.classify, nullptr) << std::hex << word;
			ASSERT_NE(r.interpret, nullptr) << std::hex << word;
		}
		cpuRegs.opcodeWord = 0x00851021; // addu v0, a0, a1
		EXPECT_STREQ(R5900::GetCurrentInstruction().Name, "ADDU");
	}

	// The cross tools' name of an operation, as the tables spell it. Their names differ where the
	// disassembler adds a format or an operand variant to the name, and where it names the
	// processor's truncating conversion after what it does.
	std::string FromToolName(const std::string& mnemonic)
	{
		static const std::map<std::string, std::string> differences = {
			{"trunc.w.s", "CVT_W"}, {"cvt.s.w", "CVT_S"}, {"c.f.s", "C_F"}, {"c.eq.s", "C_EQ"}, {"c.lt.s", "C_LT"},
			{"c.le.s", "C_LE"}, {"pmfhl.lw", "PMFHL"}, {"pmfhl.uw", "PMFHL"}, {"pmfhl.slw", "PMFHL"}, {"pmfhl.lh", "PMFHL"},
			{"pmfhl.sh", "PMFHL"}, {"pmthl.lw", "PMTHL"}, {"mfbpc", "MFC0"}, // MFC0 of the Debug register
		};
		if (const auto it = differences.find(mnemonic); it != differences.end())
			return it->second;
		std::string name;
		for (char c : mnemonic)
			name += c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
		return name;
	}

	TEST(EEDecode, NamesAgreeWithTheCrossToolsDisassembler)
	{
		std::ifstream listing(EE_PROGRAMS_LISTING);
		ASSERT_TRUE(listing.is_open()) << EE_PROGRAMS_LISTING;
		std::string line;
		std::set<std::string> seen;
		u32 compared = 0;
		while (std::getline(listing, line))
		{
			// "  100000:\t08040000 \tj\t100000 <...>"
			std::istringstream in(line);
			std::string address, hex, mnemonic;
			if (!(in >> address >> hex >> mnemonic) || address.back() != ':' || hex.size() != 8)
				continue;
			const u32 word = static_cast<u32>(std::stoul(hex, nullptr, 16));
			const OpcodeRecord& r = R5900::GetInstruction(word);
			// The disassembler names no free slot: its ".word" is one of the reserved records.
			if (mnemonic == ".word")
			{
				EXPECT_NE(std::string(r.Name).find("Unknown"), std::string::npos) << line;
				continue;
			}
			// Every COP2-class word is the one record whose body decodes it further.
			if ((word >> 26) == 0x12)
			{
				EXPECT_EQ(std::string(r.Name), "COP2") << line;
				seen.insert(r.Name);
				compared++;
				continue;
			}
			EXPECT_EQ(std::string(r.Name), FromToolName(mnemonic)) << line;
			seen.insert(r.Name);
			compared++;
		}
		EXPECT_GT(compared, 300u);
		// The corpus reaches every named operation.
		u32 named = 0;
		for (const Table& t : kTables)
			named += static_cast<u32>(Occupied(t.occupied).size());
		EXPECT_EQ(seen.size(), named);
	}
} // namespace
