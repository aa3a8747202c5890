// The EE's sixteen decode tables: a record per slot, with the classification bits and costs the
// debugger's code analysis and the interpreter read and the disassembler's printer (wexlo/debugger/disasm).
// Generated from one list of slots per table.
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/R5900OpcodeImpl.h"
#include "wexlo/debugger/disasm/R5900Disasm.h"

namespace R5900
{
	namespace OpcodeTables
	{
		// Each selector function below indexes one of these tables, and the tables in turn hold
		// pointers to the selector functions, so neither group can be fully defined first.
		// Declaring the tables here breaks that circle. The extern matters as well: a const object
		// at namespace scope has internal linkage by default and needs an initialiser, so without
		// extern these lines would be read as incomplete definitions. tbl_Standard needs no entry
		// in this list for the code below, because GetInstruction uses it only after its
		// definition.
		extern const OpcodeRecord tbl_Special[64];
		// Each bound follows from the width of the instruction field that picks the slot: a
		// five-bit field gives 32 records and a six-bit field gives 64. The definition further
		// down has to repeat the same bound, since redeclaring an array with a different one does
		// not compile. Resizing a table therefore touches three places: this declaration, the
		// definition and the mask in its selector.
		extern const OpcodeRecord tbl_Regimm[32];
		extern const OpcodeRecord tbl_Mmi[64];
		// These four form a third level of decoding. A word reaches them from tbl_Standard through
		// slot 28 to tbl_Mmi, and from there through a class record to one of the four, which the
		// five bits above the low six then index.
		extern const OpcodeRecord tbl_Mmi0[32];
		extern const OpcodeRecord tbl_Mmi1[32];
		extern const OpcodeRecord tbl_Mmi2[32];
		extern const OpcodeRecord tbl_Mmi3[32];
		// The COP0 group is split by two different fields after this table: the branch table is
		// indexed from bit 16 upwards, and the C0 table from the low six bits. A record moved from
		// one to the other would need a new slot number, because the two indexes come from
		// different parts of the word.
		extern const OpcodeRecord tbl_Cop0[32];
		extern const OpcodeRecord tbl_Cop0Bc0[32];
		extern const OpcodeRecord tbl_Cop0C0[64];
		// The COP1 group has the same shape as the COP0 one, with a first table on bits 21 to 25
		// that holds a few direct operations and hands the rest to one branch table and two
		// operation tables.
		extern const OpcodeRecord tbl_Cop1[32];
		extern const OpcodeRecord tbl_Cop1Bc1[32];
		extern const OpcodeRecord tbl_Cop1S[64];
		extern const OpcodeRecord tbl_Cop1W[64];
	} // namespace OpcodeTables

	namespace Opcodes
	{
		// Selector for words whose top six bits are 0. Like the other selectors here, it is a pure
		// function of the word: it reads no CPU state, changes nothing and returns a reference
		// into a constant table, so it can be applied to a word that is not being executed. It
		// does not check that the word belongs to its class. That is settled by the record that
		// led here, and a word of another class would simply yield an unrelated record.
		const OpcodeRecord& Class_SPECIAL(u32 word)
		{
			// The low six bits choose the operation and the mask keeps the index within 0 to 63.
			// For example 0x00851021 has 0x21 there, which is 33, and slot 33 is ADDU. The
			// all-zero word gives slot 0, SLL, so a MIPS no-operation decodes as an ordinary shift
			// and needs no special case.
			return OpcodeTables::tbl_Special[word & 0x3F];
		}
		// Selector for words whose top six bits are 1. The operation number sits where other
		// instruction formats keep the rt register, because these instructions compare rs with
		// zero or with an immediate and have no second source register to name.
		const OpcodeRecord& Class_REGIMM(u32 word)
		{
			// Bits 16 to 20 form the index. For 0x04110003 the shift gives 0x0411, the mask leaves
			// 0x11, which is 17, and slot 17 is BGEZAL. The shift has to come before the mask, as
			// the mask describes the field after it has been moved down to bit 0.
			return OpcodeTables::tbl_Regimm[(word >> 16) & 0x1F];
		}
		// Selector for words whose top six bits are 28. Its result may itself be a class record,
		// so a caller that uses it directly has to keep following classify, as the loop in
		// GetInstruction does, before it reads a cost or an operation pointer.
		const OpcodeRecord& Class_MMI(u32 word)
		{
			// The same low six bits as for SPECIAL, applied to a different table, so one value
			// means different things in the two: 8 is JR in tbl_Special but leads on to tbl_Mmi0
			// here.
			return OpcodeTables::tbl_Mmi[word & 0x3F];
		}
		// Selector for MMI words whose low six bits are 8. Those bits are already used up by
		// tbl_Mmi, so the next five bits, where SPECIAL shifts keep their shift amount, tell the
		// operations apart.
		const OpcodeRecord& Class_MMI0(u32 word)
		{
			// Bits 6 to 10 form the index. For 0x70851488 the low six bits are 8, which led here.
			// Shifting by 6 and masking then leaves 0x12, which is 18, and slot 18 is PEXTLW. The
			// register fields above bit 10 are removed by the mask and do not affect the result.
			return OpcodeTables::tbl_Mmi0[(word >> 6) & 0x1F];
		}
		// Selector for MMI words whose low six bits are 40. The table numbers do not follow those
		// values in order: 8 leads to tbl_Mmi0, 9 to tbl_Mmi2, 40 to tbl_Mmi1 and 41 to tbl_Mmi3.
		const OpcodeRecord& Class_MMI1(u32 word)
		{
			// For example 0x700006E8 has 0x28, or 40, in its low six bits and 27 in bits 6 to 10,
			// so it ends at slot 27, QFSRV.
			return OpcodeTables::tbl_Mmi1[(word >> 6) & 0x1F];
		}
		// Selector for MMI words whose low six bits are 9. It uses the same field as the MMI0
		// selector, so only the choice of table separates, say, PADDW and PMADDW, which both sit
		// in slot 0.
		const OpcodeRecord& Class_MMI2(u32 word)
		{
			// For example 0x70000389 has 9 in its low six bits and 14 in bits 6 to 10, which gives
			// slot 14, PCPYLD.
			return OpcodeTables::tbl_Mmi2[(word >> 6) & 0x1F];
		}
		// Selector for MMI words whose low six bits are 41, the last of the four that share bits 6
		// to 10 as their index.
		const OpcodeRecord& Class_MMI3(u32 word)
		{
			// For example 0x700004A9 has 0x29, or 41, in its low six bits and 18 in bits 6 to 10,
			// which gives slot 18, POR.
			return OpcodeTables::tbl_Mmi3[(word >> 6) & 0x1F];
		}
		// Selector for words whose top six bits are 16. The field it reads is the one that holds
		// rs in other formats. For a coprocessor word it says whether the instruction is a
		// register move, a branch or an operation of the unit, so it has to be decoded before the
		// low bits mean anything.
		const OpcodeRecord& Class_COP0(u32 word)
		{
			// Bits 21 to 25 form the index. For 0x40806000 the shift by 21 gives 0x204 and the
			// mask leaves 4, the slot of MTC0. For 0x42000018 the same steps leave 16, which is
			// the class record that passes the word on to Class_COP0_C0.
			return OpcodeTables::tbl_Cop0[(word >> 21) & 0x1F];
		}
		// Selector for COP0 words with 8 in bits 21 to 25, the branches on the coprocessor's
		// condition. The low 16 bits of such a word are the branch offset, so the kind of branch
		// is taken from the field just above them.
		const OpcodeRecord& Class_COP0_BC0(u32 word)
		{
			// Two bits are kept here, so the index runs from 0 to 3, the slots that hold the four
			// branches. For 0x41010000 the shift gives 0x4101 and the mask leaves 1, which is
			// BC0T.
			return OpcodeTables::tbl_Cop0Bc0[(word >> 16) & 0x03];
		}
		// Selector for COP0 words with 16 in bits 21 to 25. These operations name no general
		// register, and the low six bits alone tell them apart.
		const OpcodeRecord& Class_COP0_C0(u32 word)
		{
			// For example 0x42000018 leaves 0x18, or 24, the slot of ERET, and 0x42000038 leaves
			// 0x38, or 56, the slot of EI.
			return OpcodeTables::tbl_Cop0C0[word & 0x3F];
		}
		// Selector for words whose top six bits are 17. The floating-point loads and stores do not
		// pass through here: LWC1 and SWC1 have major opcodes of their own, 49 and 57, and are
		// plain records in tbl_Standard.
		const OpcodeRecord& Class_COP1(u32 word)
		{
			// Bits 21 to 25 again. Values 0, 2, 4 and 6 are the register moves, 8 the branches,
			// and 16 and 20 the two operand formats. For 0x46800020 the shift gives 0x234 and the
			// mask leaves 0x14, which is 20, so the word continues to Class_COP1_W.
			return OpcodeTables::tbl_Cop1[(word >> 21) & 0x1F];
		}
		// Selector for COP1 words with 8 in bits 21 to 25, the branches on the floating-point
		// condition.
		const OpcodeRecord& Class_COP1_BC1(u32 word)
		{
			// The whole five-bit field is used. For 0x45030000 it holds 3, which gives BC1TL,
			// while a value of 4 or more lands on a COP1_Unknown record, since this table defines
			// branches in its first four slots only.
			return OpcodeTables::tbl_Cop1Bc1[(word >> 16) & 0x1F];
		}
		// Selector for COP1 words with 16 in bits 21 to 25, the single-precision format. The rest
		// of the word holds register numbers, so the operation comes from the low six bits.
		const OpcodeRecord& Class_COP1_S(u32 word)
		{
			// For example 0x46000002 leaves 2, the slot of MUL_S, and 0x46000024 leaves 0x24, or
			// 36, the slot of CVT_W.
			return OpcodeTables::tbl_Cop1S[word & 0x3F];
		}
		// Selector for COP1 words with 20 in bits 21 to 25, the format whose source operand is a
		// 32-bit integer. It needs a table apart from the single-precision one because the same
		// low six bits may be defined in one format and reserved in the other.
		const OpcodeRecord& Class_COP1_W(u32 word)
		{
			// For example 0x46800020 leaves 0x20, or 32, the slot of CVT_S. The same low bits
			// under format 16 would reach slot 32 of tbl_Cop1S, which is COP1_Unknown.
			return OpcodeTables::tbl_Cop1W[word & 0x3F];
		}
	} // namespace Opcodes

	namespace
	{
		using namespace OpcodeFlags;
		namespace Impl = Interpreter::OpcodeImpl;

		// Builds a leaf record, the end of a decode. It is constexpr and its arguments in the
		// tables are literals, flag constants and function addresses, so the tables can be
		// initialised as constants before any dynamic initialisation runs, and code in other
		// static constructors can decode words. The two function pointers have different
		// signatures, so swapping them does not compile, but pairing one operation's interpret
		// with another's disasm does, and shows up only when the record is used.
		constexpr OpcodeRecord Op(const char* name, u8 cycles, u32 flags, void (*interpret)(), void (*disasm)(std::string&))
		{
			// Value initialisation comes first so that every member has a defined value. A
			// constant expression may not read an indeterminate one, and the name copy below
			// relies on the characters it does not write being zero.
			OpcodeRecord r{};
			// Copies characters one by one because library string copies such as strcpy are not
			// usable in a constant expression. The loop ends at the terminator or after 15
			// characters, whichever is first, and does not write a terminator itself. The zero
			// after the text comes from r{}, so Name needs room for a sixteenth character for a
			// full-length name to end properly. The longest names used here, such as COP0_Unknown,
			// have 12 characters; anything past 15 would be cut without a diagnostic.
			for (int i = 0; i < 15 && name[i]; i++)
				r.Name[i] = name[i];
			// The cost arrives as u8, so a table value has to stay within 0 to 255; a larger
			// literal would be reduced modulo 256 on the call. The highest cost in the tables is
			// 176, which already lies beyond what a signed 8-bit type can hold.
			r.cycles = cycles;
			// Several classification bits can be set at once and zero means that none applies. A
			// zero does not mark a reserved encoding: ordinary operations such as ANDI and SLL
			// carry zero too, just as Unknown does.
			r.flags = flags;
			// A null classify is what marks a leaf. GetInstruction keeps walking while this
			// pointer is set, so the null here is what makes the walk stop and hand out this
			// record.
			r.classify = nullptr;
			r.interpret = interpret;
			// No record built here has a recompile function, so code that uses this member has to
			// test it for null before calling through it.
			r.recompile = nullptr;
			r.disasm = disasm;
			return r;
		}

		// Builds an inner node of the decode tree: a record that stands for a whole group of words
		// and names the function that picks the next record. It takes no cost, flags or operation
		// pointers because those depend on bits that have not been looked at yet.
		constexpr OpcodeRecord Class(const char* name, const OpcodeRecord& (*classify)(u32))
		{
			// The members not set below keep what r{} gives them, which is zero and null unless
			// the record type declares defaults of its own. A class record is therefore not
			// something to execute or print; GetInstruction always steps past it to a leaf.
			OpcodeRecord r{};
			// The same bounded copy as in Op, with the same 15-character limit. The name belongs
			// to the group and is useful when the tables are inspected, since GetInstruction never
			// returns a record of this kind.
			for (int i = 0; i < 15 && name[i]; i++)
				r.Name[i] = name[i];
			// A non-null pointer is required here. With null the record would look like a leaf to
			// GetInstruction, which would then return it without an operation to run.
			r.classify = classify;
			return r;
		}

	} // namespace

	namespace OpcodeTables
	{
		// Root of the decode tree, indexed by the top six bits of the word. Position is the key:
		// the numbers in the comments are not checked, so a dropped row shifts every later
		// operation by one slot, and the array still compiles with a value-initialised last
		// record. Groups that need more bits are class records (slots 0, 1, 16, 17 and 28). COP2
		// in slot 18 is a leaf, so every word with that major opcode gets the same cost and flags.
		// Flag names and Impl resolve through the unnamed namespace above.
		const OpcodeRecord tbl_Standard[64] = {
			Class("SPECIAL", Opcodes::Class_SPECIAL),                                                  // 0
			Class("REGIMM", Opcodes::Class_REGIMM),                                                    // 1
			Op("J", 9, Branch | Jump, Impl::J, OpcodeDisasm::J),                                       // 2
			Op("JAL", 9, Branch | Jump | Link, Impl::JAL, OpcodeDisasm::JAL),                          // 3
			Op("BEQ", 11, Branch | CondBranch | CondEq, Impl::BEQ, OpcodeDisasm::BEQ),                 // 4
			Op("BNE", 11, Branch | CondBranch | CondNe, Impl::BNE, OpcodeDisasm::BNE),                 // 5
			Op("BLEZ", 11, Branch | CondBranch | CondLez, Impl::BLEZ, OpcodeDisasm::BLEZ),             // 6
			Op("BGTZ", 11, Branch | CondBranch | CondGtz, Impl::BGTZ, OpcodeDisasm::BGTZ),             // 7
			Op("ADDI", 9, Alu | AddImm, Impl::ADDI, OpcodeDisasm::ADDI),                               // 8
			Op("ADDIU", 9, Alu | AddImm, Impl::ADDIU, OpcodeDisasm::ADDIU),                            // 9
			Op("SLTI", 9, 0, Impl::SLTI, OpcodeDisasm::SLTI),                                          // 10
			Op("SLTIU", 9, 0, Impl::SLTIU, OpcodeDisasm::SLTIU),                                       // 11
			Op("ANDI", 9, 0, Impl::ANDI, OpcodeDisasm::ANDI),                                          // 12
			Op("ORI", 9, 0, Impl::ORI, OpcodeDisasm::ORI),                                             // 13
			Op("XORI", 9, 0, Impl::XORI, OpcodeDisasm::XORI),                                          // 14
			Op("LUI", 9, 0, Impl::LUI, OpcodeDisasm::LUI),                                             // 15
			Class("COP0", Opcodes::Class_COP0),                                                        // 16
			Class("COP1", Opcodes::Class_COP1),                                                        // 17
			Op("COP2", 9, 0, Impl::COP2, OpcodeDisasm::COP2),                                          // 18
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                 // 19
			Op("BEQL", 11, Branch | CondBranch | CondEq | Likely, Impl::BEQL, OpcodeDisasm::BEQL),     // 20
			Op("BNEL", 11, Branch | CondBranch | CondNe | Likely, Impl::BNEL, OpcodeDisasm::BNEL),     // 21
			Op("BLEZL", 11, Branch | CondBranch | CondLez | Likely, Impl::BLEZL, OpcodeDisasm::BLEZL), // 22
			Op("BGTZL", 11, Branch | CondBranch | CondGtz | Likely, Impl::BGTZL, OpcodeDisasm::BGTZL), // 23
			Op("DADDI", 9, Alu | AddImm | Is64, Impl::DADDI, OpcodeDisasm::DADDI),                     // 24
			Op("DADDIU", 9, Alu | AddImm | Is64, Impl::DADDIU, OpcodeDisasm::DADDIU),                  // 25
			Op("LDL", 14, MemAccess | Load | Double | Left, Impl::LDL, OpcodeDisasm::LDL),             // 26
			Op("LDR", 14, MemAccess | Load | Double | Right, Impl::LDR, OpcodeDisasm::LDR),            // 27
			Class("MMI", Opcodes::Class_MMI),                                                          // 28
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                 // 29
			Op("LQ", 14, MemAccess | Load | Quad, Impl::LQ, OpcodeDisasm::LQ),                         // 30
			Op("SQ", 14, MemAccess | Store | Quad, Impl::SQ, OpcodeDisasm::SQ),                        // 31
			Op("LB", 14, MemAccess | Load | Byte, Impl::LB, OpcodeDisasm::LB),                         // 32
			Op("LH", 14, MemAccess | Load | Half, Impl::LH, OpcodeDisasm::LH),                         // 33
			Op("LWL", 14, MemAccess | Load | Word | Left, Impl::LWL, OpcodeDisasm::LWL),               // 34
			Op("LW", 14, MemAccess | Load | Word, Impl::LW, OpcodeDisasm::LW),                         // 35
			Op("LBU", 14, MemAccess | Load | Byte, Impl::LBU, OpcodeDisasm::LBU),                      // 36
			Op("LHU", 14, MemAccess | Load | Half, Impl::LHU, OpcodeDisasm::LHU),                      // 37
			Op("LWR", 14, MemAccess | Load | Word | Right, Impl::LWR, OpcodeDisasm::LWR),              // 38
			Op("LWU", 14, MemAccess | Load | Word, Impl::LWU, OpcodeDisasm::LWU),                      // 39
			Op("SB", 14, MemAccess | Store | Byte, Impl::SB, OpcodeDisasm::SB),                        // 40
			Op("SH", 14, MemAccess | Store | Half, Impl::SH, OpcodeDisasm::SH),                        // 41
			Op("SWL", 14, MemAccess | Store | Word | Left, Impl::SWL, OpcodeDisasm::SWL),              // 42
			Op("SW", 14, MemAccess | Store | Word, Impl::SW, OpcodeDisasm::SW),                        // 43
			Op("SDL", 14, MemAccess | Store | Double | Left, Impl::SDL, OpcodeDisasm::SDL),            // 44
			Op("SDR", 14, MemAccess | Store | Double | Right, Impl::SDR, OpcodeDisasm::SDR),           // 45
			Op("SWR", 14, MemAccess | Store | Word | Right, Impl::SWR, OpcodeDisasm::SWR),             // 46
			Op("CACHE", 9, 0, Impl::CACHE, OpcodeDisasm::CACHE),                                       // 47
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                 // 48
			Op("LWC1", 14, MemAccess | Load | Word, Impl::LWC1, OpcodeDisasm::LWC1),                   // 49
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                 // 50
			Op("PREF", 9, 0, Impl::PREF, OpcodeDisasm::PREF),                                          // 51
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                 // 52
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                 // 53
			Op("LQC2", 14, MemAccess | Load | Quad, Impl::LQC2, OpcodeDisasm::LQC2),                   // 54
			Op("LD", 14, MemAccess | Load | Double, Impl::LD, OpcodeDisasm::LD),                       // 55
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                 // 56
			Op("SWC1", 14, MemAccess | Store | Word, Impl::SWC1, OpcodeDisasm::SWC1),                  // 57
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                 // 58
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                 // 59
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                 // 60
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                 // 61
			Op("SQC2", 14, MemAccess | Store | Quad, Impl::SQC2, OpcodeDisasm::SQC2),                  // 62
			Op("SD", 14, MemAccess | Store | Double, Impl::SD, OpcodeDisasm::SD),                      // 63
		};

		// Indexed by the low six bits. The flags do not cover every property: DADD and DSUB carry
		// Is64 while the 64-bit shifts such as DSLL carry none, and ADD and ADDU have identical
		// flags, so telling them apart takes the name or the interpret pointer. MOVZ and MOVN
		// differ in their flags only by the literals 1 and 2. Costs are 9 for most rows, 11 for
		// the traps, 16 for multiplies and 112 for divides. SYSCALL is marked as a Branch, but
		// BREAK and the traps are not.
		const OpcodeRecord tbl_Special[64] = {
			Op("SLL", 9, 0, Impl::SLL, OpcodeDisasm::SLL),                            // 0
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                // 1
			Op("SRL", 9, 0, Impl::SRL, OpcodeDisasm::SRL),                            // 2
			Op("SRA", 9, 0, Impl::SRA, OpcodeDisasm::SRA),                            // 3
			Op("SLLV", 9, 0, Impl::SLLV, OpcodeDisasm::SLLV),                         // 4
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                // 5
			Op("SRLV", 9, 0, Impl::SRLV, OpcodeDisasm::SRLV),                         // 6
			Op("SRAV", 9, 0, Impl::SRAV, OpcodeDisasm::SRAV),                         // 7
			Op("JR", 9, Branch | RegJump, Impl::JR, OpcodeDisasm::JR),                // 8
			Op("JALR", 9, Branch | RegJump | Link, Impl::JALR, OpcodeDisasm::JALR),   // 9
			Op("MOVZ", 9, Alu | CondMove | 1, Impl::MOVZ, OpcodeDisasm::MOVZ),        // 10
			Op("MOVN", 9, Alu | CondMove | 2, Impl::MOVN, OpcodeDisasm::MOVN),        // 11
			Op("SYSCALL", 9, Branch | Syscall, Impl::SYSCALL, OpcodeDisasm::SYSCALL), // 12
			Op("BREAK", 9, 0, Impl::BREAK, OpcodeDisasm::BREAK),                      // 13
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                // 14
			Op("SYNC", 9, 0, Impl::SYNC, OpcodeDisasm::SYNC),                         // 15
			Op("MFHI", 9, 0, Impl::MFHI, OpcodeDisasm::MFHI),                         // 16
			Op("MTHI", 9, 0, Impl::MTHI, OpcodeDisasm::MTHI),                         // 17
			Op("MFLO", 9, 0, Impl::MFLO, OpcodeDisasm::MFLO),                         // 18
			Op("MTLO", 9, 0, Impl::MTLO, OpcodeDisasm::MTLO),                         // 19
			Op("DSLLV", 9, 0, Impl::DSLLV, OpcodeDisasm::DSLLV),                      // 20
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                // 21
			Op("DSRLV", 9, 0, Impl::DSRLV, OpcodeDisasm::DSRLV),                      // 22
			Op("DSRAV", 9, 0, Impl::DSRAV, OpcodeDisasm::DSRAV),                      // 23
			Op("MULT", 16, 0, Impl::MULT, OpcodeDisasm::MULT),                        // 24
			Op("MULTU", 16, 0, Impl::MULTU, OpcodeDisasm::MULTU),                     // 25
			Op("DIV", 112, 0, Impl::DIV, OpcodeDisasm::DIV),                          // 26
			Op("DIVU", 112, 0, Impl::DIVU, OpcodeDisasm::DIVU),                       // 27
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                // 28
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                // 29
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                // 30
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                // 31
			Op("ADD", 9, Alu | AddReg, Impl::ADD, OpcodeDisasm::ADD),                 // 32
			Op("ADDU", 9, Alu | AddReg, Impl::ADDU, OpcodeDisasm::ADDU),              // 33
			Op("SUB", 9, Alu | Sub, Impl::SUB, OpcodeDisasm::SUB),                    // 34
			Op("SUBU", 9, Alu | Sub, Impl::SUBU, OpcodeDisasm::SUBU),                 // 35
			Op("AND", 9, 0, Impl::AND, OpcodeDisasm::AND),                            // 36
			Op("OR", 9, 0, Impl::OR, OpcodeDisasm::OR),                               // 37
			Op("XOR", 9, 0, Impl::XOR, OpcodeDisasm::XOR),                            // 38
			Op("NOR", 9, 0, Impl::NOR, OpcodeDisasm::NOR),                            // 39
			Op("MFSA", 9, 0, Impl::MFSA, OpcodeDisasm::MFSA),                         // 40
			Op("MTSA", 9, 0, Impl::MTSA, OpcodeDisasm::MTSA),                         // 41
			Op("SLT", 9, 0, Impl::SLT, OpcodeDisasm::SLT),                            // 42
			Op("SLTU", 9, 0, Impl::SLTU, OpcodeDisasm::SLTU),                         // 43
			Op("DADD", 9, Alu | AddReg | Is64, Impl::DADD, OpcodeDisasm::DADD),       // 44
			Op("DADDU", 9, Alu | AddReg | Is64, Impl::DADDU, OpcodeDisasm::DADDU),    // 45
			Op("DSUB", 9, Alu | Sub | Is64, Impl::DSUB, OpcodeDisasm::DSUB),          // 46
			Op("DSUBU", 9, Alu | Sub | Is64, Impl::DSUBU, OpcodeDisasm::DSUBU),       // 47
			Op("TGE", 11, 0, Impl::TGE, OpcodeDisasm::TGE),                           // 48
			Op("TGEU", 11, 0, Impl::TGEU, OpcodeDisasm::TGEU),                        // 49
			Op("TLT", 11, 0, Impl::TLT, OpcodeDisasm::TLT),                           // 50
			Op("TLTU", 11, 0, Impl::TLTU, OpcodeDisasm::TLTU),                        // 51
			Op("TEQ", 11, 0, Impl::TEQ, OpcodeDisasm::TEQ),                           // 52
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                // 53
			Op("TNE", 11, 0, Impl::TNE, OpcodeDisasm::TNE),                           // 54
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                // 55
			Op("DSLL", 9, 0, Impl::DSLL, OpcodeDisasm::DSLL),                         // 56
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                // 57
			Op("DSRL", 9, 0, Impl::DSRL, OpcodeDisasm::DSRL),                         // 58
			Op("DSRA", 9, 0, Impl::DSRA, OpcodeDisasm::DSRA),                         // 59
			Op("DSLL32", 9, 0, Impl::DSLL32, OpcodeDisasm::DSLL32),                   // 60
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                // 61
			Op("DSRL32", 9, 0, Impl::DSRL32, OpcodeDisasm::DSRL32),                   // 62
			Op("DSRA32", 9, 0, Impl::DSRA32, OpcodeDisasm::DSRA32),                   // 63
		};

		// Indexed by bits 16 to 20. The branch slots follow a bit pattern that helps to check an
		// edit: bit 0 chooses CondGez over CondLtz, bit 1 adds Likely and bit 4 adds Link. Slot 18
		// is binary 10010, so it has Link, Likely and CondLtz, which is BLTZALL. Link is set
		// whether or not the branch would be taken, because it describes the instruction and not
		// one execution of it. The immediate traps in slots 8 to 12 and 14 cost 11 like the
		// branches but carry no flags.
		const OpcodeRecord tbl_Regimm[32] = {
			Op("BLTZ", 11, Branch | CondBranch | CondLtz, Impl::BLTZ, OpcodeDisasm::BLTZ),                          // 0
			Op("BGEZ", 11, Branch | CondBranch | CondGez, Impl::BGEZ, OpcodeDisasm::BGEZ),                          // 1
			Op("BLTZL", 11, Branch | CondBranch | CondLtz | Likely, Impl::BLTZL, OpcodeDisasm::BLTZL),              // 2
			Op("BGEZL", 11, Branch | CondBranch | CondGez | Likely, Impl::BGEZL, OpcodeDisasm::BGEZL),              // 3
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 4
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 5
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 6
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 7
			Op("TGEI", 11, 0, Impl::TGEI, OpcodeDisasm::TGEI),                                                      // 8
			Op("TGEIU", 11, 0, Impl::TGEIU, OpcodeDisasm::TGEIU),                                                   // 9
			Op("TLTI", 11, 0, Impl::TLTI, OpcodeDisasm::TLTI),                                                      // 10
			Op("TLTIU", 11, 0, Impl::TLTIU, OpcodeDisasm::TLTIU),                                                   // 11
			Op("TEQI", 11, 0, Impl::TEQI, OpcodeDisasm::TEQI),                                                      // 12
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 13
			Op("TNEI", 11, 0, Impl::TNEI, OpcodeDisasm::TNEI),                                                      // 14
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 15
			Op("BLTZAL", 11, Branch | CondBranch | CondLtz | Link, Impl::BLTZAL, OpcodeDisasm::BLTZAL),             // 16
			Op("BGEZAL", 11, Branch | CondBranch | CondGez | Link, Impl::BGEZAL, OpcodeDisasm::BGEZAL),             // 17
			Op("BLTZALL", 11, Branch | CondBranch | CondLtz | Likely | Link, Impl::BLTZALL, OpcodeDisasm::BLTZALL), // 18
			Op("BGEZALL", 11, Branch | CondBranch | CondGez | Likely | Link, Impl::BGEZALL, OpcodeDisasm::BGEZALL), // 19
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 20
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 21
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 22
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 23
			Op("MTSAB", 9, 0, Impl::MTSAB, OpcodeDisasm::MTSAB),                                                    // 24
			Op("MTSAH", 9, 0, Impl::MTSAH, OpcodeDisasm::MTSAH),                                                    // 25
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 26
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 27
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 28
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 29
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 30
			Op("Unknown", 9, 0, Impl::Unknown, OpcodeDisasm::Unknown),                                              // 31
		};

		// Indexed by the low six bits. Slots 16 to 19 and 24 to 27 mirror the same slots of
		// tbl_Special with the names ending in 1, at the same costs: MULT1 is 16 like MULT, and
		// DIV1 is 112 like DIV. Slots 8, 9, 40 and 41 are class records and lead to another table.
		// Reserved slots use MMI_Unknown in place of Unknown, so the record still tells which
		// group a bad word was decoded in.
		const OpcodeRecord tbl_Mmi[64] = {
			Op("MADD", 16, 0, Impl::MADD, OpcodeDisasm::MADD),                     // 0
			Op("MADDU", 16, 0, Impl::MADDU, OpcodeDisasm::MADDU),                  // 1
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 2
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 3
			Op("PLZCW", 14, 0, Impl::PLZCW, OpcodeDisasm::PLZCW),                  // 4
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 5
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 6
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 7
			Class("MMI0", Opcodes::Class_MMI0),                                    // 8
			Class("MMI2", Opcodes::Class_MMI2),                                    // 9
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 10
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 11
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 12
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 13
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 14
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 15
			Op("MFHI1", 9, 0, Impl::MFHI1, OpcodeDisasm::MFHI1),                   // 16
			Op("MTHI1", 9, 0, Impl::MTHI1, OpcodeDisasm::MTHI1),                   // 17
			Op("MFLO1", 9, 0, Impl::MFLO1, OpcodeDisasm::MFLO1),                   // 18
			Op("MTLO1", 9, 0, Impl::MTLO1, OpcodeDisasm::MTLO1),                   // 19
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 20
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 21
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 22
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 23
			Op("MULT1", 16, 0, Impl::MULT1, OpcodeDisasm::MULT1),                  // 24
			Op("MULTU1", 16, 0, Impl::MULTU1, OpcodeDisasm::MULTU1),               // 25
			Op("DIV1", 112, 0, Impl::DIV1, OpcodeDisasm::DIV1),                    // 26
			Op("DIVU1", 112, 0, Impl::DIVU1, OpcodeDisasm::DIVU1),                 // 27
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 28
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 29
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 30
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 31
			Op("MADD1", 16, 0, Impl::MADD1, OpcodeDisasm::MADD1),                  // 32
			Op("MADDU1", 16, 0, Impl::MADDU1, OpcodeDisasm::MADDU1),               // 33
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 34
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 35
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 36
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 37
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 38
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 39
			Class("MMI1", Opcodes::Class_MMI1),                                    // 40
			Class("MMI3", Opcodes::Class_MMI3),                                    // 41
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 42
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 43
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 44
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 45
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 46
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 47
			Op("PMFHL", 14, 0, Impl::PMFHL, OpcodeDisasm::PMFHL),                  // 48
			Op("PMTHL", 14, 0, Impl::PMTHL, OpcodeDisasm::PMTHL),                  // 49
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 50
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 51
			Op("PSLLH", 14, 0, Impl::PSLLH, OpcodeDisasm::PSLLH),                  // 52
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 53
			Op("PSRLH", 14, 0, Impl::PSRLH, OpcodeDisasm::PSRLH),                  // 54
			Op("PSRAH", 14, 0, Impl::PSRAH, OpcodeDisasm::PSRAH),                  // 55
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 56
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 57
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 58
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 59
			Op("PSLLW", 14, 0, Impl::PSLLW, OpcodeDisasm::PSLLW),                  // 60
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 61
			Op("PSRLW", 14, 0, Impl::PSRLW, OpcodeDisasm::PSRLW),                  // 62
			Op("PSRAW", 14, 0, Impl::PSRAW, OpcodeDisasm::PSRAW),                  // 63
		};

		// Indexed by bits 6 to 10 of words that have 8 in their low six bits. The rows come in
		// groups of four, which makes a misplaced one easy to spot: the PADD names stand in slots
		// 0, 4, 8, 16, 20 and 24, and each is followed directly by its PSUB partner. Every defined
		// operation costs 14 and each reserved slot 9. None has flags, so these records look alike
		// to code that goes by flags alone.
		const OpcodeRecord tbl_Mmi0[32] = {
			Op("PADDW", 14, 0, Impl::PADDW, OpcodeDisasm::PADDW),                  // 0
			Op("PSUBW", 14, 0, Impl::PSUBW, OpcodeDisasm::PSUBW),                  // 1
			Op("PCGTW", 14, 0, Impl::PCGTW, OpcodeDisasm::PCGTW),                  // 2
			Op("PMAXW", 14, 0, Impl::PMAXW, OpcodeDisasm::PMAXW),                  // 3
			Op("PADDH", 14, 0, Impl::PADDH, OpcodeDisasm::PADDH),                  // 4
			Op("PSUBH", 14, 0, Impl::PSUBH, OpcodeDisasm::PSUBH),                  // 5
			Op("PCGTH", 14, 0, Impl::PCGTH, OpcodeDisasm::PCGTH),                  // 6
			Op("PMAXH", 14, 0, Impl::PMAXH, OpcodeDisasm::PMAXH),                  // 7
			Op("PADDB", 14, 0, Impl::PADDB, OpcodeDisasm::PADDB),                  // 8
			Op("PSUBB", 14, 0, Impl::PSUBB, OpcodeDisasm::PSUBB),                  // 9
			Op("PCGTB", 14, 0, Impl::PCGTB, OpcodeDisasm::PCGTB),                  // 10
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 11
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 12
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 13
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 14
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 15
			Op("PADDSW", 14, 0, Impl::PADDSW, OpcodeDisasm::PADDSW),               // 16
			Op("PSUBSW", 14, 0, Impl::PSUBSW, OpcodeDisasm::PSUBSW),               // 17
			Op("PEXTLW", 14, 0, Impl::PEXTLW, OpcodeDisasm::PEXTLW),               // 18
			Op("PPACW", 14, 0, Impl::PPACW, OpcodeDisasm::PPACW),                  // 19
			Op("PADDSH", 14, 0, Impl::PADDSH, OpcodeDisasm::PADDSH),               // 20
			Op("PSUBSH", 14, 0, Impl::PSUBSH, OpcodeDisasm::PSUBSH),               // 21
			Op("PEXTLH", 14, 0, Impl::PEXTLH, OpcodeDisasm::PEXTLH),               // 22
			Op("PPACH", 14, 0, Impl::PPACH, OpcodeDisasm::PPACH),                  // 23
			Op("PADDSB", 14, 0, Impl::PADDSB, OpcodeDisasm::PADDSB),               // 24
			Op("PSUBSB", 14, 0, Impl::PSUBSB, OpcodeDisasm::PSUBSB),               // 25
			Op("PEXTLB", 14, 0, Impl::PEXTLB, OpcodeDisasm::PEXTLB),               // 26
			Op("PPACB", 14, 0, Impl::PPACB, OpcodeDisasm::PPACB),                  // 27
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 28
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 29
			Op("PEXT5", 14, 0, Impl::PEXT5, OpcodeDisasm::PEXT5),                  // 30
			Op("PPAC5", 14, 0, Impl::PPAC5, OpcodeDisasm::PPAC5),                  // 31
		};

		// Indexed like tbl_Mmi0, for words with 40 in their low six bits. Many rows pair with the
		// same slot of tbl_Mmi0: PMAXW and PMINW share slot 3, PCGTW and PCEQW slot 2, PEXTLW and
		// PEXTUW slot 18. Such pairs differ only in bit 5 of the word: 0x70000488 is PEXTLW and
		// 0x700004A8 is PEXTUW. A row entered in the wrong one of the two tables therefore still
		// decodes, but to its partner's encoding.
		const OpcodeRecord tbl_Mmi1[32] = {
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 0
			Op("PABSW", 14, 0, Impl::PABSW, OpcodeDisasm::PABSW),                  // 1
			Op("PCEQW", 14, 0, Impl::PCEQW, OpcodeDisasm::PCEQW),                  // 2
			Op("PMINW", 14, 0, Impl::PMINW, OpcodeDisasm::PMINW),                  // 3
			Op("PADSBH", 14, 0, Impl::PADSBH, OpcodeDisasm::PADSBH),               // 4
			Op("PABSH", 14, 0, Impl::PABSH, OpcodeDisasm::PABSH),                  // 5
			Op("PCEQH", 14, 0, Impl::PCEQH, OpcodeDisasm::PCEQH),                  // 6
			Op("PMINH", 14, 0, Impl::PMINH, OpcodeDisasm::PMINH),                  // 7
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 8
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 9
			Op("PCEQB", 14, 0, Impl::PCEQB, OpcodeDisasm::PCEQB),                  // 10
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 11
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 12
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 13
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 14
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 15
			Op("PADDUW", 14, 0, Impl::PADDUW, OpcodeDisasm::PADDUW),               // 16
			Op("PSUBUW", 14, 0, Impl::PSUBUW, OpcodeDisasm::PSUBUW),               // 17
			Op("PEXTUW", 14, 0, Impl::PEXTUW, OpcodeDisasm::PEXTUW),               // 18
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 19
			Op("PADDUH", 14, 0, Impl::PADDUH, OpcodeDisasm::PADDUH),               // 20
			Op("PSUBUH", 14, 0, Impl::PSUBUH, OpcodeDisasm::PSUBUH),               // 21
			Op("PEXTUH", 14, 0, Impl::PEXTUH, OpcodeDisasm::PEXTUH),               // 22
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 23
			Op("PADDUB", 14, 0, Impl::PADDUB, OpcodeDisasm::PADDUB),               // 24
			Op("PSUBUB", 14, 0, Impl::PSUBUB, OpcodeDisasm::PSUBUB),               // 25
			Op("PEXTUB", 14, 0, Impl::PEXTUB, OpcodeDisasm::PEXTUB),               // 26
			Op("QFSRV", 14, 0, Impl::QFSRV, OpcodeDisasm::QFSRV),                  // 27
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 28
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 29
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 30
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 31
		};

		// Indexed by bits 6 to 10 of words that have 9 in their low six bits. Unlike tbl_Mmi0 and
		// tbl_Mmi1, the defined rows do not share one cost: the multiply group, PMFHI and PMFLO
		// take 24, the divides PDIVW and PDIVBW take 176, and the remaining operations take 14.
		// The cost of a new row therefore cannot be copied from its neighbour without a check.
		const OpcodeRecord tbl_Mmi2[32] = {
			Op("PMADDW", 24, 0, Impl::PMADDW, OpcodeDisasm::PMADDW),               // 0
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 1
			Op("PSLLVW", 14, 0, Impl::PSLLVW, OpcodeDisasm::PSLLVW),               // 2
			Op("PSRLVW", 14, 0, Impl::PSRLVW, OpcodeDisasm::PSRLVW),               // 3
			Op("PMSUBW", 24, 0, Impl::PMSUBW, OpcodeDisasm::PMSUBW),               // 4
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 5
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 6
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 7
			Op("PMFHI", 24, 0, Impl::PMFHI, OpcodeDisasm::PMFHI),                  // 8
			Op("PMFLO", 24, 0, Impl::PMFLO, OpcodeDisasm::PMFLO),                  // 9
			Op("PINTH", 14, 0, Impl::PINTH, OpcodeDisasm::PINTH),                  // 10
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 11
			Op("PMULTW", 24, 0, Impl::PMULTW, OpcodeDisasm::PMULTW),               // 12
			Op("PDIVW", 176, 0, Impl::PDIVW, OpcodeDisasm::PDIVW),                 // 13
			Op("PCPYLD", 14, 0, Impl::PCPYLD, OpcodeDisasm::PCPYLD),               // 14
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 15
			Op("PMADDH", 24, 0, Impl::PMADDH, OpcodeDisasm::PMADDH),               // 16
			Op("PHMADH", 24, 0, Impl::PHMADH, OpcodeDisasm::PHMADH),               // 17
			Op("PAND", 14, 0, Impl::PAND, OpcodeDisasm::PAND),                     // 18
			Op("PXOR", 14, 0, Impl::PXOR, OpcodeDisasm::PXOR),                     // 19
			Op("PMSUBH", 24, 0, Impl::PMSUBH, OpcodeDisasm::PMSUBH),               // 20
			Op("PHMSBH", 24, 0, Impl::PHMSBH, OpcodeDisasm::PHMSBH),               // 21
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 22
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 23
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 24
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 25
			Op("PEXEH", 14, 0, Impl::PEXEH, OpcodeDisasm::PEXEH),                  // 26
			Op("PREVH", 14, 0, Impl::PREVH, OpcodeDisasm::PREVH),                  // 27
			Op("PMULTH", 24, 0, Impl::PMULTH, OpcodeDisasm::PMULTH),               // 28
			Op("PDIVBW", 176, 0, Impl::PDIVBW, OpcodeDisasm::PDIVBW),              // 29
			Op("PEXEW", 14, 0, Impl::PEXEW, OpcodeDisasm::PEXEW),                  // 30
			Op("PROT3W", 14, 0, Impl::PROT3W, OpcodeDisasm::PROT3W),               // 31
		};

		// Indexed like tbl_Mmi2, for words with 41 in their low six bits. Some rows are the
		// unsigned counterparts of the same slot there, such as PMULTW and PMULTUW in slot 12 or
		// PDIVW and PDIVUW in slot 13, and these keep the same costs. Others are related but cost
		// differently: PMFHI in slot 8 of tbl_Mmi2 takes 24, while PMTHI in slot 8 here takes 14.
		const OpcodeRecord tbl_Mmi3[32] = {
			Op("PMADDUW", 24, 0, Impl::PMADDUW, OpcodeDisasm::PMADDUW),            // 0
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 1
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 2
			Op("PSRAVW", 14, 0, Impl::PSRAVW, OpcodeDisasm::PSRAVW),               // 3
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 4
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 5
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 6
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 7
			Op("PMTHI", 14, 0, Impl::PMTHI, OpcodeDisasm::PMTHI),                  // 8
			Op("PMTLO", 14, 0, Impl::PMTLO, OpcodeDisasm::PMTLO),                  // 9
			Op("PINTEH", 14, 0, Impl::PINTEH, OpcodeDisasm::PINTEH),               // 10
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 11
			Op("PMULTUW", 24, 0, Impl::PMULTUW, OpcodeDisasm::PMULTUW),            // 12
			Op("PDIVUW", 176, 0, Impl::PDIVUW, OpcodeDisasm::PDIVUW),              // 13
			Op("PCPYUD", 14, 0, Impl::PCPYUD, OpcodeDisasm::PCPYUD),               // 14
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 15
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 16
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 17
			Op("POR", 14, 0, Impl::POR, OpcodeDisasm::POR),                        // 18
			Op("PNOR", 14, 0, Impl::PNOR, OpcodeDisasm::PNOR),                     // 19
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 20
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 21
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 22
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 23
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 24
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 25
			Op("PEXCH", 14, 0, Impl::PEXCH, OpcodeDisasm::PEXCH),                  // 26
			Op("PCPYH", 14, 0, Impl::PCPYH, OpcodeDisasm::PCPYH),                  // 27
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 28
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 29
			Op("PEXCW", 14, 0, Impl::PEXCW, OpcodeDisasm::PEXCW),                  // 30
			Op("MMI_Unknown", 9, 0, Impl::MMI_Unknown, OpcodeDisasm::MMI_Unknown), // 31
		};

		// Indexed by bits 21 to 25. Slots 0 and 4 are the register moves, 8 leads to the branches
		// and 16 to the operations of the unit; the others are reserved. Impl::MFC0 is declared in
		// the nested namespace COP0 and is found through the using directives in the header. A
		// function of the same name declared directly in OpcodeImpl would hide it here without a
		// diagnostic, and one in MMI or COP1 would make the name ambiguous.
		const OpcodeRecord tbl_Cop0[32] = {
			Op("MFC0", 7, 0, Impl::MFC0, OpcodeDisasm::MFC0),                         // 0
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 1
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 2
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 3
			Op("MTC0", 7, 0, Impl::MTC0, OpcodeDisasm::MTC0),                         // 4
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 5
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 6
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 7
			Class("COP0_BC0", Opcodes::Class_COP0_BC0),                               // 8
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 9
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 10
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 11
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 12
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 13
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 14
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 15
			Class("COP0_C0", Opcodes::Class_COP0_C0),                                 // 16
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 17
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 18
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 19
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 20
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 21
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 22
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 23
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 24
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 25
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 26
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 27
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 28
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 29
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 30
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 31
		};

		// The branch kind is spread over two bits of the slot number: bit 0 chooses CondTrue over
		// CondFalse and bit 1 adds Likely, so slot 3 has both and is BC0TL. These rows carry
		// Cop0Branch where the conditional branches of tbl_Standard carry CondBranch, because what
		// is tested is the coprocessor's condition and not a comparison of general registers. The
		// cost of 11 is the same as for those branches.
		const OpcodeRecord tbl_Cop0Bc0[32] = {
			Op("BC0F", 11, Branch | Cop0Branch | CondFalse, Impl::BC0F, OpcodeDisasm::BC0F),             // 0
			Op("BC0T", 11, Branch | Cop0Branch | CondTrue, Impl::BC0T, OpcodeDisasm::BC0T),              // 1
			Op("BC0FL", 11, Branch | Cop0Branch | CondFalse | Likely, Impl::BC0FL, OpcodeDisasm::BC0FL), // 2
			Op("BC0TL", 11, Branch | Cop0Branch | CondTrue | Likely, Impl::BC0TL, OpcodeDisasm::BC0TL),  // 3
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 4
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 5
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 6
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 7
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 8
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 9
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 10
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 11
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 12
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 13
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 14
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 15
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 16
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 17
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 18
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 19
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 20
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 21
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 22
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 23
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 24
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 25
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 26
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 27
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 28
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 29
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 30
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown),                    // 31
		};

		// Indexed by the low six bits, and sparsely filled: the TLB operations, ERET, EI and DI
		// are the defined rows, each at a cost of 7. ERET is the one row with flags. It is marked
		// as a Branch because execution continues elsewhere, and Eret separates it from branches
		// whose target can be worked out from the word, as its return address comes from COP0
		// state.
		const OpcodeRecord tbl_Cop0C0[64] = {
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 0
			Op("TLBR", 7, 0, Impl::TLBR, OpcodeDisasm::TLBR),                         // 1
			Op("TLBWI", 7, 0, Impl::TLBWI, OpcodeDisasm::TLBWI),                      // 2
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 3
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 4
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 5
			Op("TLBWR", 7, 0, Impl::TLBWR, OpcodeDisasm::TLBWR),                      // 6
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 7
			Op("TLBP", 7, 0, Impl::TLBP, OpcodeDisasm::TLBP),                         // 8
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 9
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 10
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 11
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 12
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 13
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 14
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 15
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 16
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 17
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 18
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 19
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 20
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 21
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 22
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 23
			Op("ERET", 7, Branch | Eret, Impl::ERET, OpcodeDisasm::ERET),             // 24
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 25
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 26
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 27
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 28
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 29
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 30
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 31
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 32
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 33
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 34
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 35
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 36
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 37
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 38
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 39
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 40
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 41
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 42
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 43
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 44
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 45
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 46
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 47
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 48
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 49
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 50
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 51
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 52
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 53
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 54
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 55
			Op("EI", 7, 0, Impl::EI, OpcodeDisasm::EI),                               // 56
			Op("DI", 7, 0, Impl::DI, OpcodeDisasm::DI),                               // 57
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 58
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 59
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 60
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 61
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 62
			Op("COP0_Unknown", 9, 0, Impl::COP0_Unknown, OpcodeDisasm::COP0_Unknown), // 63
		};

		// Indexed by bits 21 to 25, with the moves in the even slots 0 to 6 and class records in
		// 8, 16 and 20. The two format slots are reached by the operand format and not by the
		// operation, so a word with any other format, for example 17, ends at COP1_Unknown
		// whatever its low bits hold.
		const OpcodeRecord tbl_Cop1[32] = {
			Op("MFC1", 7, 0, Impl::MFC1, OpcodeDisasm::MFC1),                         // 0
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 1
			Op("CFC1", 7, 0, Impl::CFC1, OpcodeDisasm::CFC1),                         // 2
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 3
			Op("MTC1", 7, 0, Impl::MTC1, OpcodeDisasm::MTC1),                         // 4
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 5
			Op("CTC1", 7, 0, Impl::CTC1, OpcodeDisasm::CTC1),                         // 6
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 7
			Class("COP1_BC1", Opcodes::Class_COP1_BC1),                               // 8
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 9
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 10
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 11
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 12
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 13
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 14
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 15
			Class("COP1_S", Opcodes::Class_COP1_S),                                   // 16
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 17
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 18
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 19
			Class("COP1_W", Opcodes::Class_COP1_W),                                   // 20
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 21
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 22
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 23
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 24
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 25
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 26
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 27
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 28
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 29
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 30
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 31
		};

		// Follows the slot pattern of tbl_Cop0Bc0, with bit 0 for CondTrue and bit 1 for Likely,
		// but with Cop1Branch as the mark, so that an analysis can tell which unit's condition
		// decides the branch. For 0x45010000 the slot is 1, which is BC1T with CondTrue and
		// without Likely.
		const OpcodeRecord tbl_Cop1Bc1[32] = {
			Op("BC1F", 11, Branch | Cop1Branch | CondFalse, Impl::BC1F, OpcodeDisasm::BC1F),             // 0
			Op("BC1T", 11, Branch | Cop1Branch | CondTrue, Impl::BC1T, OpcodeDisasm::BC1T),              // 1
			Op("BC1FL", 11, Branch | Cop1Branch | CondFalse | Likely, Impl::BC1FL, OpcodeDisasm::BC1FL), // 2
			Op("BC1TL", 11, Branch | Cop1Branch | CondTrue | Likely, Impl::BC1TL, OpcodeDisasm::BC1TL),  // 3
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 4
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 5
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 6
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 7
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 8
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 9
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 10
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 11
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 12
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 13
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 14
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 15
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 16
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 17
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 18
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 19
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 20
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 21
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 22
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 23
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 24
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 25
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 26
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 27
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 28
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 29
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 30
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown),                    // 31
		};

		// Indexed by the low six bits of single-precision words. Costs fall into a few steps: 7
		// for additions, moves, comparisons and CVT_W, 32 for everything that multiplies, 48 for
		// DIV_S and SQRT_S, and 64 for RSQRT_S. ADDA_S, SUBA_S and MULA_S stand 24 slots above
		// ADD_S, SUB_S and MUL_S and cost the same as those. MADDA_S and MSUBA_S stand two slots
		// above MADD_S and MSUB_S in the same way.
		const OpcodeRecord tbl_Cop1S[64] = {
			Op("ADD_S", 7, 0, Impl::ADD_S, OpcodeDisasm::ADD_S),                      // 0
			Op("SUB_S", 7, 0, Impl::SUB_S, OpcodeDisasm::SUB_S),                      // 1
			Op("MUL_S", 32, 0, Impl::MUL_S, OpcodeDisasm::MUL_S),                     // 2
			Op("DIV_S", 48, 0, Impl::DIV_S, OpcodeDisasm::DIV_S),                     // 3
			Op("SQRT_S", 48, 0, Impl::SQRT_S, OpcodeDisasm::SQRT_S),                  // 4
			Op("ABS_S", 7, 0, Impl::ABS_S, OpcodeDisasm::ABS_S),                      // 5
			Op("MOV_S", 7, 0, Impl::MOV_S, OpcodeDisasm::MOV_S),                      // 6
			Op("NEG_S", 7, 0, Impl::NEG_S, OpcodeDisasm::NEG_S),                      // 7
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 8
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 9
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 10
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 11
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 12
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 13
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 14
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 15
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 16
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 17
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 18
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 19
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 20
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 21
			Op("RSQRT_S", 64, 0, Impl::RSQRT_S, OpcodeDisasm::RSQRT_S),               // 22
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 23
			Op("ADDA_S", 7, 0, Impl::ADDA_S, OpcodeDisasm::ADDA_S),                   // 24
			Op("SUBA_S", 7, 0, Impl::SUBA_S, OpcodeDisasm::SUBA_S),                   // 25
			Op("MULA_S", 32, 0, Impl::MULA_S, OpcodeDisasm::MULA_S),                  // 26
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 27
			Op("MADD_S", 32, 0, Impl::MADD_S, OpcodeDisasm::MADD_S),                  // 28
			Op("MSUB_S", 32, 0, Impl::MSUB_S, OpcodeDisasm::MSUB_S),                  // 29
			Op("MADDA_S", 32, 0, Impl::MADDA_S, OpcodeDisasm::MADDA_S),               // 30
			Op("MSUBA_S", 32, 0, Impl::MSUBA_S, OpcodeDisasm::MSUBA_S),               // 31
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 32
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 33
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 34
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 35
			Op("CVT_W", 7, 0, Impl::CVT_W, OpcodeDisasm::CVT_W),                      // 36
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 37
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 38
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 39
			Op("MAX_S", 7, 0, Impl::MAX_S, OpcodeDisasm::MAX_S),                      // 40
			Op("MIN_S", 7, 0, Impl::MIN_S, OpcodeDisasm::MIN_S),                      // 41
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 42
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 43
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 44
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 45
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 46
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 47
			Op("C_F", 7, 0, Impl::C_F, OpcodeDisasm::C_F),                            // 48
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 49
			Op("C_EQ", 7, 0, Impl::C_EQ, OpcodeDisasm::C_EQ),                         // 50
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 51
			Op("C_LT", 7, 0, Impl::C_LT, OpcodeDisasm::C_LT),                         // 52
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 53
			Op("C_LE", 7, 0, Impl::C_LE, OpcodeDisasm::C_LE),                         // 54
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 55
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 56
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 57
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 58
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 59
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 60
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 61
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 62
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 63
		};

		// Indexed by the low six bits of words in the integer format, where slot 32 is the one
		// defined operation. CVT_S belongs here and CVT_W in tbl_Cop1S because the table is chosen
		// by the format of the source, while the name gives the format of the result: 0x46800020
		// turns an integer into a float and 0x46000024 a float into an integer. Placing the two by
		// their names would swap them.
		const OpcodeRecord tbl_Cop1W[64] = {
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 0
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 1
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 2
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 3
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 4
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 5
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 6
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 7
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 8
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 9
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 10
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 11
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 12
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 13
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 14
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 15
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 16
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 17
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 18
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 19
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 20
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 21
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 22
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 23
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 24
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 25
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 26
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 27
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 28
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 29
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 30
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 31
			Op("CVT_S", 7, 0, Impl::CVT_S, OpcodeDisasm::CVT_S),                      // 32
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 33
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 34
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 35
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 36
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 37
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 38
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 39
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 40
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 41
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 42
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 43
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 44
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 45
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 46
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 47
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 48
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 49
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 50
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 51
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 52
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 53
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 54
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 55
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 56
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 57
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 58
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 59
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 60
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 61
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 62
			Op("COP1_Unknown", 9, 0, Impl::COP1_Unknown, OpcodeDisasm::COP1_Unknown), // 63
		};

	} // namespace OpcodeTables

	// Decodes any 32-bit word into its leaf record by walking down from tbl_Standard. There is no
	// failure result: a reserved encoding gives one of the Unknown records, so callers need no
	// null check. The reference points into a constant table and stays valid for the life of the
	// program. Reserved slots are separate objects, so comparing record addresses does not show
	// whether two words are both unknown; the interpret pointer or the name does.
	const OpcodeRecord& GetInstruction(u32 word)
	{
		// Since the word is unsigned, the shift brings in zeros and leaves 0 to 63, which matches
		// the table without a mask. 0x70851488 gives 28, the MMI class record, and 0x8C820000
		// gives 35, LW, which is already a leaf.
		const OpcodeRecord* record = &OpcodeTables::tbl_Standard[word >> 26];
		// Each pass hands the whole word to the current record's selector, which picks its own
		// bits from it. 0x70851488 goes from the MMI record to MMI0 and then to PEXTLW, two
		// passes; LW needs none. The loop ends because class records only point to tables further
		// from the root, with two passes as the longest path. An entry that pointed back to an
		// earlier table could make it run forever, since the word does not change between passes.
		while (record->classify)
			record = &record->classify(word);
		// At this point classify is null, so the record came from Op and has an interpret and a
		// disasm function. Its recompile pointer is still null.
		return *record;
	}

	// Shorthand for decoding the instruction that the interpreter's operations are working on, for
	// code that has no word at hand. The table walk is repeated on each call, as nothing is
	// cached, so a caller that needs several members should keep the reference.
	const OpcodeRecord& GetCurrentInstruction()
	{
		// The result is only as current as cpuRegs.opcodeWord, so the word has to be stored there
		// before this call. A reference taken earlier does not follow later changes: it goes on
		// describing the word that was there when it was decoded.
		return GetInstruction(cpuRegs.opcodeWord);
	}
} // namespace R5900
