// The printers of the EE disassembler: one per leaf of the EE decode tables, each appending the text of
// one instruction to a string, with the state they read and the register names they print. The decode
// tables of the EE core point at these printers, so they sit below the core; the entry point that looks a
// word up and calls its printer is the debugger's (wexlo/debugger/R5900Disassembler.h).
//
// One thread at a time: the state below, the scratch buffers behind the register pairs and immediates
// and the dest-suffix buffer are process-wide statics without a lock, so calls must never overlap. The
// name and print tables are constant and may be read from any thread.
#pragma once

#include "common/Types.h"

#include <string>

// Appends text formatted by the printf rules. The whole text is appended, however long it is; a failing
// format appends nothing.
void ssappendf(std::string& output, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace R5900
{
	// The word being printed, the address it was read from (its low 32 bits) and whether the current call
	// prints the shortened forms. Written for each word before its printer runs; nothing resets them.
	extern u64 opcode_addr;
	extern u32 disasmOpcode;
	extern bool disSimplify;

	// Register names by their 5-bit field.
	extern const char* const GPR_REG[32];
	extern const char* const COP0_REG[32];
	extern const char* const COP1_REG_FP[32];
	extern const char* const COP1_REG_FCR[32];
	extern const char* const COP2_REG_FP[32];
	extern const char* const COP2_REG_CTL[32];

	// Appends a code address as "->$0x" and eight upper-case hexadecimal digits.
	void label_decode(std::string& output, unsigned int address);

	// The letters of the set bits of the COP2 dest mask (x, y, z, w), in a buffer of its own that the next
	// call overwrites.
	const char* dest_string();

	using Printer = void (*)(std::string& output);

	// The COP2 print tables: by rs, by the BC2 condition (bits 17..16), by the SPECIAL1 funct and by
	// (funct & 3) | (fd << 2) for SPECIAL2.
	extern const Printer COP2PrintTable[32];
	extern const Printer COP2BC2PrintTable[32];
	extern const Printer COP2SPECIAL1PrintTable[64];
	extern const Printer COP2SPECIAL2PrintTable[128];
	void P_COP2_BC2(std::string& output);
	void P_COP2_SPECIAL(std::string& output);
	void P_COP2_SPECIAL2(std::string& output);

	namespace OpcodeDisasm
	{
		// The sub-mnemonics of PMFHL and PMTHL by sa & 7.
		extern const char* const pmfhl_sub[8];

		// A load or store of rt from offset(base); bank 0 names rt as a general register, 1 as an FPU
		// register, 2 as a VU vector register.
		void disMemAccess(std::string& output, const char* mnemonic, int bank);
		void disAddAddu(std::string& output, const char* mnemonic);
		void disDaddDaddu(std::string& output, const char* mnemonic);

		// The standard table's leaves.
		void J(std::string& output);
		void JAL(std::string& output);
		void BEQ(std::string& output);
		void BNE(std::string& output);
		void BLEZ(std::string& output);
		void BGTZ(std::string& output);
		void ADDI(std::string& output);
		void ADDIU(std::string& output);
		void SLTI(std::string& output);
		void SLTIU(std::string& output);
		void ANDI(std::string& output);
		void ORI(std::string& output);
		void XORI(std::string& output);
		void LUI(std::string& output);
		void COP2(std::string& output);
		void BEQL(std::string& output);
		void BNEL(std::string& output);
		void BLEZL(std::string& output);
		void BGTZL(std::string& output);
		void DADDI(std::string& output);
		void DADDIU(std::string& output);
		void LDL(std::string& output);
		void LDR(std::string& output);
		void LQ(std::string& output);
		void SQ(std::string& output);
		void LB(std::string& output);
		void LH(std::string& output);
		void LWL(std::string& output);
		void LW(std::string& output);
		void LBU(std::string& output);
		void LHU(std::string& output);
		void LWR(std::string& output);
		void LWU(std::string& output);
		void SB(std::string& output);
		void SH(std::string& output);
		void SWL(std::string& output);
		void SW(std::string& output);
		void SDL(std::string& output);
		void SDR(std::string& output);
		void SWR(std::string& output);
		void CACHE(std::string& output);
		void LWC1(std::string& output);
		void PREF(std::string& output);
		void LQC2(std::string& output);
		void LD(std::string& output);
		void SWC1(std::string& output);
		void SQC2(std::string& output);
		void SD(std::string& output);

		// SPECIAL.
		void SLL(std::string& output);
		void SRL(std::string& output);
		void SRA(std::string& output);
		void SLLV(std::string& output);
		void SRLV(std::string& output);
		void SRAV(std::string& output);
		void JR(std::string& output);
		void JALR(std::string& output);
		void MOVZ(std::string& output);
		void MOVN(std::string& output);
		void SYSCALL(std::string& output);
		void BREAK(std::string& output);
		void SYNC(std::string& output);
		void MFHI(std::string& output);
		void MTHI(std::string& output);
		void MFLO(std::string& output);
		void MTLO(std::string& output);
		void DSLLV(std::string& output);
		void DSRLV(std::string& output);
		void DSRAV(std::string& output);
		void MULT(std::string& output);
		void MULTU(std::string& output);
		void DIV(std::string& output);
		void DIVU(std::string& output);
		void ADD(std::string& output);
		void ADDU(std::string& output);
		void SUB(std::string& output);
		void SUBU(std::string& output);
		void AND(std::string& output);
		void OR(std::string& output);
		void XOR(std::string& output);
		void NOR(std::string& output);
		void MFSA(std::string& output);
		void MTSA(std::string& output);
		void SLT(std::string& output);
		void SLTU(std::string& output);
		void DADD(std::string& output);
		void DADDU(std::string& output);
		void DSUB(std::string& output);
		void DSUBU(std::string& output);
		void TGE(std::string& output);
		void TGEU(std::string& output);
		void TLT(std::string& output);
		void TLTU(std::string& output);
		void TEQ(std::string& output);
		void TNE(std::string& output);
		void DSLL(std::string& output);
		void DSRL(std::string& output);
		void DSRA(std::string& output);
		void DSLL32(std::string& output);
		void DSRL32(std::string& output);
		void DSRA32(std::string& output);

		// REGIMM.
		void BLTZ(std::string& output);
		void BGEZ(std::string& output);
		void BLTZL(std::string& output);
		void BGEZL(std::string& output);
		void TGEI(std::string& output);
		void TGEIU(std::string& output);
		void TLTI(std::string& output);
		void TLTIU(std::string& output);
		void TEQI(std::string& output);
		void TNEI(std::string& output);
		void BLTZAL(std::string& output);
		void BGEZAL(std::string& output);
		void BLTZALL(std::string& output);
		void BGEZALL(std::string& output);
		void MTSAB(std::string& output);
		void MTSAH(std::string& output);

		// MMI and its four sub-tables.
		void MADD(std::string& output);
		void MADDU(std::string& output);
		void PLZCW(std::string& output);
		void MFHI1(std::string& output);
		void MTHI1(std::string& output);
		void MFLO1(std::string& output);
		void MTLO1(std::string& output);
		void MULT1(std::string& output);
		void MULTU1(std::string& output);
		void DIV1(std::string& output);
		void DIVU1(std::string& output);
		void MADD1(std::string& output);
		void MADDU1(std::string& output);
		void PMFHL(std::string& output);
		void PMTHL(std::string& output);
		void PSLLH(std::string& output);
		void PSRLH(std::string& output);
		void PSRAH(std::string& output);
		void PSLLW(std::string& output);
		void PSRLW(std::string& output);
		void PSRAW(std::string& output);
		void PADDW(std::string& output);
		void PSUBW(std::string& output);
		void PCGTW(std::string& output);
		void PMAXW(std::string& output);
		void PADDH(std::string& output);
		void PSUBH(std::string& output);
		void PCGTH(std::string& output);
		void PMAXH(std::string& output);
		void PADDB(std::string& output);
		void PSUBB(std::string& output);
		void PCGTB(std::string& output);
		void PADDSW(std::string& output);
		void PSUBSW(std::string& output);
		void PEXTLW(std::string& output);
		void PPACW(std::string& output);
		void PADDSH(std::string& output);
		void PSUBSH(std::string& output);
		void PEXTLH(std::string& output);
		void PPACH(std::string& output);
		void PADDSB(std::string& output);
		void PSUBSB(std::string& output);
		void PEXTLB(std::string& output);
		void PPACB(std::string& output);
		void PEXT5(std::string& output);
		void PPAC5(std::string& output);
		void PABSW(std::string& output);
		void PCEQW(std::string& output);
		void PMINW(std::string& output);
		void PADSBH(std::string& output);
		void PABSH(std::string& output);
		void PCEQH(std::string& output);
		void PMINH(std::string& output);
		void PCEQB(std::string& output);
		void PADDUW(std::string& output);
		void PSUBUW(std::string& output);
		void PEXTUW(std::string& output);
		void PADDUH(std::string& output);
		void PSUBUH(std::string& output);
		void PEXTUH(std::string& output);
		void PADDUB(std::string& output);
		void PSUBUB(std::string& output);
		void PEXTUB(std::string& output);
		void QFSRV(std::string& output);
		void PMADDW(std::string& output);
		void PSLLVW(std::string& output);
		void PSRLVW(std::string& output);
		void PMSUBW(std::string& output);
		void PMFHI(std::string& output);
		void PMFLO(std::string& output);
		void PINTH(std::string& output);
		void PMULTW(std::string& output);
		void PDIVW(std::string& output);
		void PCPYLD(std::string& output);
		void PMADDH(std::string& output);
		void PHMADH(std::string& output);
		void PAND(std::string& output);
		void PXOR(std::string& output);
		void PMSUBH(std::string& output);
		void PHMSBH(std::string& output);
		void PEXEH(std::string& output);
		void PREVH(std::string& output);
		void PMULTH(std::string& output);
		void PDIVBW(std::string& output);
		void PEXEW(std::string& output);
		void PROT3W(std::string& output);
		void PMADDUW(std::string& output);
		void PSRAVW(std::string& output);
		void PMTHI(std::string& output);
		void PMTLO(std::string& output);
		void PINTEH(std::string& output);
		void PMULTUW(std::string& output);
		void PDIVUW(std::string& output);
		void PCPYUD(std::string& output);
		void POR(std::string& output);
		void PNOR(std::string& output);
		void PEXCH(std::string& output);
		void PCPYH(std::string& output);
		void PEXCW(std::string& output);

		// COP0.
		void MFC0(std::string& output);
		void MTC0(std::string& output);
		void BC0F(std::string& output);
		void BC0T(std::string& output);
		void BC0FL(std::string& output);
		void BC0TL(std::string& output);
		void TLBR(std::string& output);
		void TLBWI(std::string& output);
		void TLBWR(std::string& output);
		void TLBP(std::string& output);
		void ERET(std::string& output);
		void EI(std::string& output);
		void DI(std::string& output);

		// COP1.
		void MFC1(std::string& output);
		void CFC1(std::string& output);
		void MTC1(std::string& output);
		void CTC1(std::string& output);
		void BC1F(std::string& output);
		void BC1T(std::string& output);
		void BC1FL(std::string& output);
		void BC1TL(std::string& output);
		void ADD_S(std::string& output);
		void SUB_S(std::string& output);
		void MUL_S(std::string& output);
		void DIV_S(std::string& output);
		void SQRT_S(std::string& output);
		void ABS_S(std::string& output);
		void MOV_S(std::string& output);
		void NEG_S(std::string& output);
		void RSQRT_S(std::string& output);
		void ADDA_S(std::string& output);
		void SUBA_S(std::string& output);
		void MULA_S(std::string& output);
		void MADD_S(std::string& output);
		void MSUB_S(std::string& output);
		void MADDA_S(std::string& output);
		void MSUBA_S(std::string& output);
		void CVT_W(std::string& output);
		void MAX_S(std::string& output);
		void MIN_S(std::string& output);
		void C_F(std::string& output);
		void C_EQ(std::string& output);
		void C_LT(std::string& output);
		void C_LE(std::string& output);
		void CVT_S(std::string& output);

		// The undefined encodings of the standard, SPECIAL and REGIMM tables, of MMI, of COP0 and of COP1.
		void Unknown(std::string& output);
		void MMI_Unknown(std::string& output);
		void COP0_Unknown(std::string& output);
		void COP1_Unknown(std::string& output);
	} // namespace OpcodeDisasm
} // namespace R5900
