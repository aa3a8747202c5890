// The printers of the COP2 instructions the EE issues to VU0 in macro mode, and the four tables that
// reach them from the COP2 record.
#include "wexlo/debugger/disasm/R5900Disasm.h"
#include "wexlo/debugger/disasm/R5900DisasmFields.h"

namespace R5900
{
	namespace
	{
		using namespace R5900::DisasmFields;

		// COP2 fields: ft (also it) bits 20..16, fs (also is) bits 15..11, fd (also id) bits 10..6.
		const char* Ft()
		{
			// The three vector operands reuse the general register field readers, since the bits
			// coincide: ft is read through Rt(), fs through Rd() and fd through Sa(). What makes
			// the operand a vector register is the name table, so a printer that picks the wrong
			// helper still compiles and prints a plausible but wrong name.
			return COP2_REG_FP[Rt()];
		}
		const char* Fs()
		{
			return COP2_REG_FP[Rd()];
		}
		const char* Fd()
		{
			return COP2_REG_FP[Sa()];
		}
		// Same bits as Ft(), but named from the control and integer register table. Whether a
		// field means a vector or an integer register depends on the instruction, so each printer
		// chooses between Ft() and It(), Fs() and Is(), Fd() and Id().
		const char* It()
		{
			return COP2_REG_CTL[Rt()];
		}
		const char* Is()
		{
			return COP2_REG_CTL[Rd()];
		}
		const char* Id()
		{
			return COP2_REG_CTL[Sa()];
		}
		// Component selector of fs, bits 22..21. Together with Ftf() it occupies the same four
		// bits as the dest mask, so a printer uses either the selectors or dest_string(), not
		// both. With bits 24..21 equal to 1001, Ftf() gives z (2) and Fsf() gives y (1), while
		// dest_string() would give "xw".
		char Fsf()
		{
			return "xyzw"[(disasmOpcode >> 21) & 3];
		}
		// Component selector of ft, bits 24..23, where 0 is x and 3 is w.
		char Ftf()
		{
			return "xyzw"[(disasmOpcode >> 23) & 3];
		}
		// The moves' interlock bit.
		const char* Interlock()
		{
			// The result goes straight after the mnemonic, before the tab, so a move with bit 0
			// set reads "qmfc2.i".
			return (disasmOpcode & 1) ? ".i" : "";
		}
	} // namespace

	const char* dest_string()
	{
		// Four letters and the terminator fill the buffer exactly. The pointer stays valid after
		// the return, but the text lasts only until the next call; the printers here pass it
		// directly to ssappendf, which has formatted it by the time it returns.
		static char str[5];
		char* p = str;
		// Runs from bit 24 down to bit 21 so that the letters come out in x, y, z, w order; the
		// lookup string is reversed to match. Bits 24 and 22 set give "wzyx"[3] and then
		// "wzyx"[1], which is "xz". With no bit set the text is empty, and a printer that writes a
		// dot before it leaves the dot standing alone.
		for (int bit = 24; bit >= 21; bit--)
		{
			if (disasmOpcode & (1u << bit))
				*p++ = "wzyx"[bit - 21];
		}
		*p = '\0';
		return str;
	}

	namespace
	{
		// The four moves print the general register first whichever way the data goes; only the
		// mnemonic tells the direction. The quadword moves name the other side as a vector
		// register, cfc2 and ctc2 as a control register.
		void P_QMFC2(std::string& o)
		{
			ssappendf(o, "qmfc2%s\t%s, %s", Interlock(), GPR_REG[Rt()], Fs());
		}
		void P_QMTC2(std::string& o)
		{
			ssappendf(o, "qmtc2%s\t%s, %s", Interlock(), GPR_REG[Rt()], Fs());
		}
		void P_CFC2(std::string& o)
		{
			ssappendf(o, "cfc2%s\t%s, %s", Interlock(), GPR_REG[Rt()], Is());
		}
		void P_CTC2(std::string& o)
		{
			ssappendf(o, "ctc2%s\t%s, %s", Interlock(), GPR_REG[Rt()], Is());
		}

		// Shared body of the four COP2 branches. Both calls append, so the mnemonic and its tab
		// have to go in before label_decode adds the arrow and the target address.
		void Bc2(std::string& o, const char* mnemonic)
		{
			ssappendf(o, "%s\t", mnemonic);
			label_decode(o, BranchTarget());
		}
		void P_BC2F(std::string& o)
		{
			Bc2(o, "bc2f");
		}
		void P_BC2T(std::string& o)
		{
			Bc2(o, "bc2t");
		}
		void P_BC2FL(std::string& o)
		{
			Bc2(o, "bc2fl");
		}
		void P_BC2TL(std::string& o)
		{
			Bc2(o, "bc2tl");
		}

		// Fills every undefined slot of the four tables, so that a lookup always yields a callable
		// printer and the dispatchers need no null check. It reads nothing from the word.
		void P_COP2_Unknown(std::string& o)
		{
			o += "COP2 ??";
		}

// The four broadcast forms of one instruction, the component in the mnemonic and after ft.
#define COP2_BROADCAST(NAME, MNEMONIC, FORMAT, ...)                                                                              \
	void P_##NAME##x(std::string& o)                                                                                             \
	{                                                                                                                            \
		ssappendf(o, MNEMONIC "x" FORMAT "x", __VA_ARGS__);                                                                      \
	}                                                                                                                            \
	void P_##NAME##y(std::string& o)                                                                                             \
	{                                                                                                                            \
		ssappendf(o, MNEMONIC "y" FORMAT "y", __VA_ARGS__);                                                                      \
	}                                                                                                                            \
	void P_##NAME##z(std::string& o)                                                                                             \
	{                                                                                                                            \
		ssappendf(o, MNEMONIC "z" FORMAT "z", __VA_ARGS__);                                                                      \
	}                                                                                                                            \
	void P_##NAME##w(std::string& o)                                                                                             \
	{                                                                                                                            \
		ssappendf(o, MNEMONIC "w" FORMAT "w", __VA_ARGS__);                                                                      \
	}

		// The adjacent literals join into one format: VADD's x form becomes "vaddx.%s %s, %s,
		// %sx", with the last x directly behind the name of ft. The operand helpers are expanded
		// into each function body, so they read the word when the printer runs. The accumulator
		// forms write ACC as literal text and therefore pass one argument fewer.
		COP2_BROADCAST(VADD, "vadd", ".%s %s, %s, %s", dest_string(), Fd(), Fs(), Ft())
		COP2_BROADCAST(VSUB, "vsub", ".%s %s, %s, %s", dest_string(), Fd(), Fs(), Ft())
		COP2_BROADCAST(VMADD, "vmadd", ".%s %s, %s, %s", dest_string(), Fd(), Fs(), Ft())
		COP2_BROADCAST(VMSUB, "vmsub", ".%s %s, %s, %s", dest_string(), Fd(), Fs(), Ft())
		COP2_BROADCAST(VMAX, "vmax", ".%s %s, %s, %s", dest_string(), Fd(), Fs(), Ft())
		COP2_BROADCAST(VMINI, "vmini", ".%s %s, %s, %s", dest_string(), Fd(), Fs(), Ft())
		COP2_BROADCAST(VMUL, "vmul", ".%s %s,%s,%s", dest_string(), Fd(), Fs(), Ft())
		COP2_BROADCAST(VADDA, "vadda", ".%s ACC,%s,%s", dest_string(), Fs(), Ft())
		COP2_BROADCAST(VSUBA, "vsuba", ".%s ACC,%s,%s", dest_string(), Fs(), Ft())
		COP2_BROADCAST(VMADDA, "vmadda", ".%s ACC,%s,%s", dest_string(), Fs(), Ft())
		COP2_BROADCAST(VMSUBA, "vmsuba", ".%s ACC,%s,%s", dest_string(), Fs(), Ft())
		COP2_BROADCAST(VMULA, "vmula", ".%s ACC,%s,%s", dest_string(), Fs(), Ft())
#undef COP2_BROADCAST

		// Q and I as the second source.
		void P_VMULq(std::string& o)
		{
			ssappendf(o, "vmulq.%s %s,%s,Q", dest_string(), Fd(), Fs());
		}
		void P_VADDq(std::string& o)
		{
			ssappendf(o, "vaddq.%s %s,%s,Q", dest_string(), Fd(), Fs());
		}
		void P_VMADDq(std::string& o)
		{
			ssappendf(o, "vmaddq.%s %s,%s,Q", dest_string(), Fd(), Fs());
		}
		void P_VSUBq(std::string& o)
		{
			ssappendf(o, "vsubq.%s %s,%s,Q", dest_string(), Fd(), Fs());
		}
		void P_VMSUBq(std::string& o)
		{
			ssappendf(o, "vmsubq.%s %s,%s,Q", dest_string(), Fd(), Fs());
		}
		void P_VMAXi(std::string& o)
		{
			ssappendf(o, "vmaxi.%s %s,%s,I", dest_string(), Fd(), Fs());
		}
		void P_VMULi(std::string& o)
		{
			ssappendf(o, "vmuli.%s %s,%s,I", dest_string(), Fd(), Fs());
		}
		void P_VMINIi(std::string& o)
		{
			ssappendf(o, "vminii.%s %s,%s,I", dest_string(), Fd(), Fs());
		}
		void P_VADDi(std::string& o)
		{
			ssappendf(o, "vaddi.%s %s,%s,I", dest_string(), Fd(), Fs());
		}
		void P_VMADDi(std::string& o)
		{
			ssappendf(o, "vmaddi.%s %s,%s,I", dest_string(), Fd(), Fs());
		}
		void P_VSUbi(std::string& o)
		{
			ssappendf(o, "vsubi.%s %s,%s,I", dest_string(), Fd(), Fs());
		}
		void P_VMSUBi(std::string& o)
		{
			ssappendf(o, "vmsubi.%s %s,%s,I", dest_string(), Fd(), Fs());
		}

		// Three vectors.
		void P_VADD(std::string& o)
		{
			ssappendf(o, "vadd.%s %s, %s, %s", dest_string(), Fd(), Fs(), Ft());
		}
		void P_VMADD(std::string& o)
		{
			ssappendf(o, "vmadd.%s %s, %s, %s", dest_string(), Fd(), Fs(), Ft());
		}
		void P_VMUL(std::string& o)
		{
			ssappendf(o, "vmul.%s %s, %s, %s", dest_string(), Fd(), Fs(), Ft());
		}
		void P_VMAX(std::string& o)
		{
			ssappendf(o, "vmax.%s %s, %s, %s", dest_string(), Fd(), Fs(), Ft());
		}
		void P_VSUB(std::string& o)
		{
			ssappendf(o, "vsub.%s %s, %s, %s", dest_string(), Fd(), Fs(), Ft());
		}
		void P_VMSUB(std::string& o)
		{
			ssappendf(o, "vmsub.%s %s, %s, %s", dest_string(), Fd(), Fs(), Ft());
		}
		void P_VMINI(std::string& o)
		{
			ssappendf(o, "vmini.%s %s, %s, %s", dest_string(), Fd(), Fs(), Ft());
		}
		void P_VOPMSUB(std::string& o)
		{
			// The suffix is fixed text, so the dest mask of the word has no effect on what is
			// printed.
			ssappendf(o, "vopmsub.xyz %s, %s, %s", Fd(), Fs(), Ft());
		}

		// Integer arithmetic.
		void P_VIADD(std::string& o)
		{
			// All three operands are integer registers, and no dest mask is printed.
			ssappendf(o, "viadd %s, %s, %s", Id(), Is(), It());
		}
		void P_VISUB(std::string& o)
		{
			ssappendf(o, "visub %s, %s, %s", Id(), Is(), It());
		}
		void P_VIAND(std::string& o)
		{
			ssappendf(o, "viand %s, %s, %s", Id(), Is(), It());
		}
		void P_VIOR(std::string& o)
		{
			ssappendf(o, "vior %s, %s, %s", Id(), Is(), It());
		}
		void P_VIADDI(std::string& o)
		{
			// The destination is it rather than id, because the bits that hold id in the other
			// integer forms carry the immediate here. They are printed as they stand, in
			// hexadecimal: a field of 31 reads 0x1f.
			ssappendf(o, "viaddi %s, %s, 0x%x", It(), Is(), Sa());
		}

		void P_VCALLMS(std::string& o)
		{
			o += "vcallms";
		}
		void P_CALLMSR(std::string& o)
		{
			o += "callmsr";
		}
		void P_VNOP(std::string& o)
		{
			o += "vnop";
		}
		void P_VWAITQ(std::string& o)
		{
			o += "vwaitq";
		}

		// The accumulator forms.
		void P_VMULAq(std::string& o)
		{
			// From here to the random-number printers the instructions are reached through the
			// SPECIAL2 table, apart from none that print fd: the fd bits are part of that table's
			// index and cannot name a register. The accumulator is literal text.
			ssappendf(o, "vmulaq.%s ACC %s, Q", dest_string(), Fs());
		}
		void P_VADDAq(std::string& o)
		{
			ssappendf(o, "vaddaq.%s ACC %s, Q", dest_string(), Fs());
		}
		void P_VMADDAq(std::string& o)
		{
			ssappendf(o, "vmaddaq.%s ACC %s, Q", dest_string(), Fs());
		}
		void P_VSUBAq(std::string& o)
		{
			ssappendf(o, "vsubaq.%s ACC %s, Q", dest_string(), Fs());
		}
		void P_VMSUBAq(std::string& o)
		{
			ssappendf(o, "vmsubaq.%s ACC %s, Q", dest_string(), Fs());
		}
		void P_VMULAi(std::string& o)
		{
			ssappendf(o, "vmulai.%s ACC %s, I", dest_string(), Fs());
		}
		void P_VADDAi(std::string& o)
		{
			ssappendf(o, "vaddai.%s ACC %s, I", dest_string(), Fs());
		}
		void P_VMADDAi(std::string& o)
		{
			ssappendf(o, "vmaddai.%s ACC %s, I", dest_string(), Fs());
		}
		void P_VSUBAi(std::string& o)
		{
			ssappendf(o, "vsubai.%s ACC %s, I", dest_string(), Fs());
		}
		void P_VMSUBAi(std::string& o)
		{
			ssappendf(o, "vmsubai.%s ACC %s, I", dest_string(), Fs());
		}
		void P_VADDA(std::string& o)
		{
			ssappendf(o, "vadda.%s ACC %s, %s", dest_string(), Fs(), Ft());
		}
		void P_VMADDA(std::string& o)
		{
			ssappendf(o, "vmadda.%s ACC %s, %s", dest_string(), Fs(), Ft());
		}
		void P_VMULA(std::string& o)
		{
			ssappendf(o, "vmula.%s ACC %s, %s", dest_string(), Fs(), Ft());
		}
		void P_VSUBA(std::string& o)
		{
			ssappendf(o, "vsuba.%s ACC %s, %s", dest_string(), Fs(), Ft());
		}
		void P_VMSUBA(std::string& o)
		{
			ssappendf(o, "vmsuba.%s ACC %s, %s", dest_string(), Fs(), Ft());
		}
		void P_VOPMULA(std::string& o)
		{
			ssappendf(o, "vopmula.xyz %sxyz, %sxyz", Fs(), Ft());
		}

		// Conversions and the absolute value.
		void P_VITOF0(std::string& o)
		{
			// With fd taken up by the table index, the conversions write to ft, so ft is printed
			// first and fs, the source, second. This is the reverse of the order in the
			// three-operand forms, where ft comes last.
			ssappendf(o, "vitof0.%s %s, %s", dest_string(), Ft(), Fs());
		}
		void P_VITOF4(std::string& o)
		{
			ssappendf(o, "vitof4.%s %s, %s", dest_string(), Ft(), Fs());
		}
		void P_VITOF12(std::string& o)
		{
			ssappendf(o, "vitof12.%s %s, %s", dest_string(), Ft(), Fs());
		}
		void P_VITOF15(std::string& o)
		{
			ssappendf(o, "vitof15.%s %s, %s", dest_string(), Ft(), Fs());
		}
		void P_VFTOI0(std::string& o)
		{
			ssappendf(o, "vftoi0.%s %s, %s", dest_string(), Ft(), Fs());
		}
		void P_VFTOI4(std::string& o)
		{
			ssappendf(o, "vftoi4.%s %s, %s", dest_string(), Ft(), Fs());
		}
		void P_VFTOI12(std::string& o)
		{
			ssappendf(o, "vftoi12.%s %s, %s", dest_string(), Ft(), Fs());
		}
		void P_VFTOI15(std::string& o)
		{
			ssappendf(o, "vftoi15.%s %s, %s", dest_string(), Ft(), Fs());
		}
		void P_VABS(std::string& o)
		{
			ssappendf(o, "vabs.%s %s, %s", dest_string(), Ft(), Fs());
		}

		void P_VCLIPw(std::string& o)
		{
			// The components are fixed text behind the register names: xyz of fs is tested against
			// w of ft. The dest mask is not read.
			ssappendf(o, "vclip %sxyz, %sw", Fs(), Ft());
		}

		// Moves within VU0: the suffix is followed by a comma.
		void P_VMONE(std::string& o)
		{
			// Prints "vmove" despite the function's name; the table refers to it by that name.
			ssappendf(o, "vmove.%s, %s, %s", dest_string(), Ft(), Fs());
		}
		void P_VMR32(std::string& o)
		{
			ssappendf(o, "vmr32.%s, %s, %s", dest_string(), Ft(), Fs());
		}

		// Vector loads and stores through an integer register that is moved on.
		void P_VLQI(std::string& o)
		{
			// A load names its vector register from ft and its address register from is; the
			// stores swap the roles, taking the data from fs and the address from it. The forms
			// ending in i print a post-increment, those ending in d a pre-decrement. The dest
			// letters follow the vector register without a dot.
			ssappendf(o, "vlqi %s%s, (%s++)", Ft(), dest_string(), Is());
		}
		void P_VSQI(std::string& o)
		{
			ssappendf(o, "vsqi %s%s, (%s++)", Fs(), dest_string(), It());
		}
		void P_VLQD(std::string& o)
		{
			ssappendf(o, "vlqd %s%s, (--%s)", Ft(), dest_string(), Is());
		}
		void P_VSQD(std::string& o)
		{
			ssappendf(o, "vsqd %s%s, (--%s)", Fs(), dest_string(), It());
		}

		void P_VDIV(std::string& o)
		{
			// Each source is a single component, so its letter comes from Fsf() or Ftf() as a %c
			// behind the register name. Bits 24..21 hold the two selectors here, not a dest mask.
			ssappendf(o, "vdiv Q, %s%c, %s%c", Fs(), Fsf(), Ft(), Ftf());
		}
		void P_VRSQRT(std::string& o)
		{
			ssappendf(o, "vrsqrt Q, %s%c, %s%c", Fs(), Fsf(), Ft(), Ftf());
		}
		void P_VSQRT(std::string& o)
		{
			// Only ft and its selector are operands; the fs field and its selector are ignored.
			ssappendf(o, "vsqrt Q, %s%c", Ft(), Ftf());
		}

		void P_VMTIR(std::string& o)
		{
			// One component of fs goes to an integer register, hence the Fsf() selector; vmfir
			// goes the other way and can write several components, hence the dest letters.
			ssappendf(o, "vmtir %s, %s%c", It(), Fs(), Fsf());
		}
		void P_VMFIR(std::string& o)
		{
			ssappendf(o, "vmfir %s%s, %s", Ft(), dest_string(), Is());
		}
		void P_VILWR(std::string& o)
		{
			// The dest letters follow the closing parenthesis of the address instead of a register
			// name, since the data register is an integer one.
			ssappendf(o, "vilwr %s, (%s)%s", It(), Is(), dest_string());
		}
		void P_VISWR(std::string& o)
		{
			ssappendf(o, "viswr %s, (%s)%s", It(), Is(), dest_string());
		}

		// The random-number unit's registers print under their integer-table names.
		void P_VRNEXT(std::string& o)
		{
			ssappendf(o, "vrnext %s%s, R", It(), dest_string());
		}
		void P_VRGET(std::string& o)
		{
			ssappendf(o, "vrget %s%s, R", It(), dest_string());
		}
		void P_VRINIT(std::string& o)
		{
			ssappendf(o, "vrinit R, %s%s", Is(), dest_string());
		}
		void P_VRXOR(std::string& o)
		{
			ssappendf(o, "vrxor R, %s%s", Is(), dest_string());
		}
	} // namespace

// Short name for the undefined slots, to keep the tables readable by position; it is undefined
// again right after the last table.
#define U P_COP2_Unknown
	// Indexed by rs. Slots 16 to 31 are all the same printer because bit 25 of the word alone
	// marks a SPECIAL instruction; the other four bits of rs are then its dest mask, and each mask
	// value must land on the same printer. The header declares the bounds of all four tables, so
	// an initialiser list with a missing or extra entry does not compile.
	const Printer COP2PrintTable[] = {U, P_QMFC2, P_CFC2, U, U, P_QMTC2, P_CTC2, U, //
		P_COP2_BC2, U, U, U, U, U, U, U,                                            //
		P_COP2_SPECIAL, P_COP2_SPECIAL, P_COP2_SPECIAL, P_COP2_SPECIAL,             //
		P_COP2_SPECIAL, P_COP2_SPECIAL, P_COP2_SPECIAL, P_COP2_SPECIAL,             //
		P_COP2_SPECIAL, P_COP2_SPECIAL, P_COP2_SPECIAL, P_COP2_SPECIAL,             //
		P_COP2_SPECIAL, P_COP2_SPECIAL, P_COP2_SPECIAL, P_COP2_SPECIAL};

	// P_COP2_BC2 masks its index to two bits and so reaches only the first four slots.
	const Printer COP2BC2PrintTable[] = {P_BC2F, P_BC2T, P_BC2FL, P_BC2TL, U, U, U, U, //
		U, U, U, U, U, U, U, U,                                                        //
		U, U, U, U, U, U, U, U,                                                        //
		U, U, U, U, U, U, U, U};

	// Eight entries per row, so the row is funct >> 3 and the column funct & 7: funct 0x2A is row
	// 5, column 2, P_VMUL. The last four slots, 0x3C to 0x3F, lead on to the SPECIAL2 table. A
	// slot moved by one shifts every mnemonic behind it.
	const Printer COP2SPECIAL1PrintTable[] = {P_VADDx, P_VADDy, P_VADDz, P_VADDw, P_VSUBx, P_VSUBy, P_VSUBz, P_VSUBw, //
		P_VMADDx, P_VMADDy, P_VMADDz, P_VMADDw, P_VMSUBx, P_VMSUBy, P_VMSUBz, P_VMSUBw,                               //
		P_VMAXx, P_VMAXy, P_VMAXz, P_VMAXw, P_VMINIx, P_VMINIy, P_VMINIz, P_VMINIw,                                   //
		P_VMULx, P_VMULy, P_VMULz, P_VMULw, P_VMULq, P_VMAXi, P_VMULi, P_VMINIi,                                      //
		P_VADDq, P_VMADDq, P_VADDi, P_VMADDi, P_VSUBq, P_VMSUBq, P_VSUbi, P_VMSUBi,                                   //
		P_VADD, P_VMADD, P_VMUL, P_VMAX, P_VSUB, P_VMSUB, P_VOPMSUB, P_VMINI,                                         //
		P_VIADD, P_VISUB, P_VIADDI, U, P_VIAND, P_VIOR, U, U,                                                         //
		P_VCALLMS, P_CALLMSR, U, U, P_COP2_SPECIAL2, P_COP2_SPECIAL2, P_COP2_SPECIAL2, P_COP2_SPECIAL2};

	// The first nine rows hold eight entries each, and each group of four shares one fd value,
	// with the low two funct bits choosing within it. That is why broadcast forms sit together as
	// x, y, z, w. Everything from index 72 up is undefined.
	const Printer COP2SPECIAL2PrintTable[] = {P_VADDAx, P_VADDAy, P_VADDAz, P_VADDAw, P_VSUBAx, P_VSUBAy, P_VSUBAz, P_VSUBAw, //
		P_VMADDAx, P_VMADDAy, P_VMADDAz, P_VMADDAw, P_VMSUBAx, P_VMSUBAy, P_VMSUBAz, P_VMSUBAw,                               //
		P_VITOF0, P_VITOF4, P_VITOF12, P_VITOF15, P_VFTOI0, P_VFTOI4, P_VFTOI12, P_VFTOI15,                                   //
		P_VMULAx, P_VMULAy, P_VMULAz, P_VMULAw, P_VMULAq, P_VABS, P_VMULAi, P_VCLIPw,                                         //
		P_VADDAq, P_VMADDAq, P_VADDAi, P_VMADDAi, P_VSUBAq, P_VMSUBAq, P_VSUBAi, P_VMSUBAi,                                   //
		P_VADDA, P_VMADDA, P_VMULA, U, P_VSUBA, P_VMSUBA, P_VOPMULA, P_VNOP,                                                  //
		P_VMONE, P_VMR32, U, U, P_VLQI, P_VSQI, P_VLQD, P_VSQD,                                                               //
		P_VDIV, P_VSQRT, P_VRSQRT, P_VWAITQ, P_VMTIR, P_VMFIR, P_VILWR, P_VISWR,                                              //
		P_VRNEXT, P_VRGET, P_VRINIT, P_VRXOR, U, U, U, U,                                                                     //
		U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U,                                                                       //
		U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U,                                                                       //
		U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U,                                                                       //
		U, U, U, U, U, U, U, U};
#undef U

	void P_COP2_BC2(std::string& output)
	{
		// Bit 16 chooses true over false and bit 17 the likely form: a value of 2 prints bc2fl, 3
		// prints bc2tl.
		COP2BC2PrintTable[(disasmOpcode >> 16) & 3](output);
	}
	void P_COP2_SPECIAL(std::string& output)
	{
		// Funct is six bits wide and the table has 64 entries, so the index needs no range check.
		COP2SPECIAL1PrintTable[DisasmFields::Funct()](output);
	}
	void P_COP2_SPECIAL2(std::string& output)
	{
		// Reached only with funct 0x3C to 0x3F, so just its low two bits still tell instructions
		// apart; the five fd bits supply the rest. Funct 0x3F with fd 11 gives 3 | 44 = 47,
		// P_VNOP. The largest index is 3 | 124 = 127, the last slot.
		COP2SPECIAL2PrintTable[(DisasmFields::Funct() & 3) | (DisasmFields::Sa() << 2)](output);
	}

	namespace OpcodeDisasm
	{
		// Entry for every COP2 word, which then takes one to three table lookups: a move is
		// printed at once, a branch or SPECIAL1 instruction after a second, a SPECIAL2 one after a
		// third. Each stage reads disasmOpcode again instead of receiving the word, so it must be
		// set before the call and stay unchanged until it returns.
		void COP2(std::string& output)
		{
			COP2PrintTable[DisasmFields::Rs()](output);
		}
	} // namespace OpcodeDisasm
} // namespace R5900
