// The bodies of the EE's operations, reached only through the decode tables; each reads its operands
// from `cpuRegs.opcodeWord`. See R5900.h for the rule on objects with destructors in these frames.
#pragma once

#include "common/Types.h"

namespace R5900::Interpreter::OpcodeImpl
{
	// Integer, jump and branch operations, the multiply pipelines and the reserved encodings.
	void ADD();
	void ADDI();
	void ADDIU();
	void ADDU();
	void AND();
	void ANDI();
	void BEQ();
	void BEQL();
	void BGEZ();
	void BGEZAL();
	void BGEZALL();
	void BGEZL();
	void BGTZ();
	void BGTZL();
	void BLEZ();
	void BLEZL();
	void BLTZ();
	void BLTZAL();
	void BLTZALL();
	void BLTZL();
	void BNE();
	void BNEL();
	void BREAK();
	void DADD();
	void DADDI();
	void DADDIU();
	void DADDU();
	void DIV();
	void DIV1();
	void DIVU();
	void DIVU1();
	void DSLL();
	void DSLL32();
	void DSLLV();
	void DSRA();
	void DSRA32();
	void DSRAV();
	void DSRL();
	void DSRL32();
	void DSRLV();
	void DSUB();
	void DSUBU();
	void J();
	void JAL();
	void JALR();
	void JR();
	void LB();
	void LBU();
	void LD();
	void LDL();
	void LDR();
	void LH();
	void LHU();
	void LQ();
	void LUI();
	void LW();
	void LWL();
	void LWR();
	void LWU();
	void MADD();
	void MADD1();
	void MADDU();
	void MADDU1();
	void MFHI();
	void MFHI1();
	void MFLO();
	void MFLO1();
	void MFSA();
	void MOVN();
	void MOVZ();
	void MTHI();
	void MTHI1();
	void MTLO();
	void MTLO1();
	void MTSA();
	void MTSAB();
	void MTSAH();
	void MULT();
	void MULT1();
	void MULTU();
	void MULTU1();
	void NOR();
	void OR();
	void ORI();
	void PREF();
	void SB();
	void SD();
	void SDL();
	void SDR();
	void SH();
	void SLL();
	void SLLV();
	void SLT();
	void SLTI();
	void SLTIU();
	void SLTU();
	void SQ();
	void SRA();
	void SRAV();
	void SRL();
	void SRLV();
	void SUB();
	void SUBU();
	void SW();
	void SWL();
	void SWR();
	void SYNC();
	void SYSCALL();
	void TEQ();
	void TEQI();
	void TGE();
	void TGEI();
	void TGEIU();
	void TGEU();
	void TLT();
	void TLTI();
	void TLTIU();
	void TLTU();
	void TNE();
	void TNEI();
	void XOR();
	void XORI();
	void Unknown();
	void MMI_Unknown();
	void COP0_Unknown();
	void COP1_Unknown();

	// COP2, VU0 as the EE's coprocessor (wexlo/emu/EE/COP2.cpp): the class record's body, which
	// decodes the word on rs, the VF loads and stores, the register moves and the dispatchers of the
	// branch group and the two special tables.
	void COP2();
	void LQC2();
	void SQC2();
	void QMFC2();
	void QMTC2();
	void CFC2();
	void CTC2();
	void COP2_BC2();
	void COP2_SPECIAL();
	void COP2_SPECIAL2();
	void COP2_Unknown();

	// The data cache's CACHE instruction (wexlo/emu/EE/Cache.cpp).
	void CACHE();

	// The system control coprocessor (wexlo/emu/EE/COP0.cpp, the TLB's in wexlo/emu/EE/TLB.cpp).
	namespace COP0
	{
		void MFC0();
		void MTC0();
		void BC0F();
		void BC0T();
		void BC0FL();
		void BC0TL();
		void TLBR();
		void TLBWI();
		void TLBWR();
		void TLBP();
		void ERET();
		void EI();
		void DI();
	} // namespace COP0

	// The COP2 branches on VU0's status and the calls of VU0 micro programs (wexlo/emu/EE/COP0.cpp).
	void VCALLMS();
	void VCALLMSR();
	void BC2F();
	void BC2T();
	void BC2FL();
	void BC2TL();

	// The floating-point unit's loads and stores (wexlo/emu/EE/FPU.cpp).
	void LWC1();
	void SWC1();

	// The multimedia operations (wexlo/emu/EE/MMI.cpp).
	namespace MMI
	{
		void PLZCW();
		void PMFHL();
		void PMTHL();
		void PSLLH();
		void PSRLH();
		void PSRAH();
		void PSLLW();
		void PSRLW();
		void PSRAW();
		void PADDW();
		void PSUBW();
		void PCGTW();
		void PMAXW();
		void PADDH();
		void PSUBH();
		void PCGTH();
		void PMAXH();
		void PADDB();
		void PSUBB();
		void PCGTB();
		void PADDSW();
		void PSUBSW();
		void PEXTLW();
		void PPACW();
		void PADDSH();
		void PSUBSH();
		void PEXTLH();
		void PPACH();
		void PADDSB();
		void PSUBSB();
		void PEXTLB();
		void PPACB();
		void PEXT5();
		void PPAC5();
		void PABSW();
		void PCEQW();
		void PMINW();
		void PADSBH();
		void PABSH();
		void PCEQH();
		void PMINH();
		void PCEQB();
		void PADDUW();
		void PSUBUW();
		void PEXTUW();
		void PADDUH();
		void PSUBUH();
		void PEXTUH();
		void PADDUB();
		void PSUBUB();
		void PEXTUB();
		void QFSRV();
		void PMADDW();
		void PSLLVW();
		void PSRLVW();
		void PMSUBW();
		void PMFHI();
		void PMFLO();
		void PINTH();
		void PMULTW();
		void PDIVW();
		void PCPYLD();
		void PMADDH();
		void PHMADH();
		void PAND();
		void PXOR();
		void PMSUBH();
		void PHMSBH();
		void PEXEH();
		void PREVH();
		void PMULTH();
		void PDIVBW();
		void PEXEW();
		void PROT3W();
		void PMADDUW();
		void PSRAVW();
		void PMTHI();
		void PMTLO();
		void PINTEH();
		void PMULTUW();
		void PDIVUW();
		void PCPYUD();
		void POR();
		void PNOR();
		void PEXCH();
		void PCPYH();
		void PEXCW();
	} // namespace MMI

	// The floating-point unit (wexlo/emu/EE/FPU.cpp).
	namespace COP1
	{
		void MFC1();
		void CFC1();
		void MTC1();
		void CTC1();
		void BC1F();
		void BC1T();
		void BC1FL();
		void BC1TL();
		void ADD_S();
		void SUB_S();
		void MUL_S();
		void DIV_S();
		void SQRT_S();
		void ABS_S();
		void MOV_S();
		void NEG_S();
		void RSQRT_S();
		void ADDA_S();
		void SUBA_S();
		void MULA_S();
		void MADD_S();
		void MSUB_S();
		void MADDA_S();
		void MSUBA_S();
		void CVT_W();
		void MAX_S();
		void MIN_S();
		void C_F();
		void C_EQ();
		void C_LT();
		void C_LE();
		void CVT_S();
	} // namespace COP1

	// The decode tables name both groups from here.
	using namespace MMI;
	using namespace COP1;
	using namespace COP0;
} // namespace R5900::Interpreter::OpcodeImpl

// Logs an unaligned access and abandons the instruction through the active provider.
void RaiseAddressError(u32 address, bool store);
