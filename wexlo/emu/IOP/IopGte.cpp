// The geometry coprocessor's register moves and memory transfers, and its geometry commands:
// perspective transformation, matrix products, the normal clip, Z averages, squares and the outer
// product.
#include "wexlo/emu/IOP/IopGte.h"

#include "wexlo/emu/IOP/IopMem.h"

#include <bit>

using namespace IopGte;

namespace
{
	// For the moves this is the general register; for LWC2 and SWC2 the same five bits number the
	// GTE data register instead.
	u32 Rt()
	{
		return (psxRegs.code >> 16) & 0x1F;
	}
	u32 Rd()
	{
		return (psxRegs.code >> 11) & 0x1F;
	}
	// Base register plus the sign-extended low half of the instruction word: an offset field of
	// 0xFFFC subtracts 4.
	u32 Address()
	{
		return psxRegs.GPR[(psxRegs.code >> 21) & 0x1F] + static_cast<u32>(static_cast<s32>(static_cast<s16>(psxRegs.code)));
	}

	// ---- the register file ----

	// A read of ORGB recomputes it from IR1..IR3 as they stand, without saturation.
	u32 ReadData(int index)
	{
		if (index == Data::ORGB)
		{
			// Bits 7 to 11 of each IR, so 0xF80 reads as 31, while 0x1000 wraps to 0.
			const auto five = [](int n) { return (D(Data::IR0 + n) >> 7) & 0x1F; };
			D(Data::ORGB) = five(1) | (five(2) << 5) | (five(3) << 10);
		}
		return D(index);
	}

	// MTC2 and LWC2 both store through here, so a register's side effects are the same for either.
	void WriteData(int index, u32 value)
	{
		switch (index)
		{
			case Data::IR0:
			case Data::IR0 + 1:
			case Data::IR0 + 2:
			case Data::IR0 + 3: D(index) = static_cast<u32>(Low(value)); break;
			// A write to SXYP pushes the screen FIFO: the oldest point drops out, and SXY2 and
			// SXYP both hold the new one.
			case Data::SXYP:
				D(Data::SXY0) = D(Data::SXY0 + 1);
				D(Data::SXY0 + 1) = D(Data::SXY0 + 2);
				D(Data::SXY0 + 2) = value;
				D(Data::SXYP) = value;
				break;
			case Data::SZ0:
			case Data::SZ0 + 1:
			case Data::SZ0 + 2:
			case Data::SZ0 + 3: D(index) = value & 0xFFFF; break;
			// Each five-bit field lands in bits 7 to 11 of its IR, which is where a read of ORGB
			// picks it up again.
			case Data::IRGB:
				D(index) = value;
				D(Data::IR0 + 1) = (value << 7) & 0xF80;
				D(Data::IR0 + 2) = (value << 2) & 0xF80;
				D(Data::IR0 + 3) = (value >> 3) & 0xF80;
				break;
			case Data::LZCS:
				// Leading bits equal to the sign bit: 32 for 0 and for all ones.
				D(index) = value;
				// The XOR with the sign fill turns leading ones into zeros: 0xFFFF0000 becomes
				// 0x0000FFFF and counts 16.
				D(Data::LZCR) = static_cast<u32>(std::countl_zero(value ^ static_cast<u32>(static_cast<s32>(value) >> 31)));
				break;
			default: D(index) = value; break;
		}
	}

	// ---- projection ----

	void SetLow(int index, u32 value)
	{
		D(index) = (D(index) & 0xFFFF0000) | (value & 0xFFFF);
	}

	// SZ (a data register) = MAC3 clamped to [0, 0xFFFF].
	void SetDepth(int index)
	{
		SetLow(index, static_cast<u32>(Clamp(MAC(3), 0, 0xFFFF, Flag::Depth)));
	}

	// MAC1..MAC3 = TR + ((RT · Vi) >> 12), with the overflow test.
	void Transform(int i)
	{
		const s32 x = VX(i), y = VY(i), z = VZ(i);
		// RowDot has already wrapped to 32 bits, so the overflow flags can come only from adding
		// TR.
		for (int n = 1; n <= 3; n++)
			SetMACChecked(n, static_cast<s64>(static_cast<s32>(C(Ctrl::TR + n - 1))) + (RowDot(Ctrl::RT, n, x, y, z) >> 12));
	}

	// H × 65536 / z, capped at 0x20000.
	s64 Divide(u32 z)
	{
		const u64 h = C(Ctrl::H) & 0xFFFF;
		if (z == 0)
		{
			FLAG() |= Flag::Divide;
			return 0x20000;
		}
		// The quotient has 16 fraction bits: H equal to z gives 0x10000, or 1.0. Exactly 0x20000
		// passes without the flag.
		const u64 q = (h << 16) / z;
		if (q > 0x20000)
		{
			FLAG() |= Flag::Divide;
			return 0x20000;
		}
		return static_cast<s64>(q);
	}

	// The screen position from q and IR1, IR2 into a data register.
	void Project(int index, s64 q)
	{
		// OFX and q both carry 16 fraction bits. With q = 0x10000, IR1 = 100 and OFX = 160 << 16,
		// x becomes 260.
		const s64 sx = (static_cast<s32>(C(Ctrl::OFX)) + q * IR(1)) >> 16;
		const s64 sy = (static_cast<s32>(C(Ctrl::OFY)) + q * IR(2)) >> 16;
		D(index) = Pack(
			static_cast<s32>(Clamp(sx, -0x400, 0x3FF, Flag::ScreenX)), static_cast<s32>(Clamp(sy, -0x400, 0x3FF, Flag::ScreenY)));
	}

	// MAC0 keeps the low 32 bits of the sum, but IR0 is clamped from the full 64-bit sum, so a
	// wrapped MAC0 does not disturb it.
	void DepthCue(s64 q)
	{
		const s64 mac0 = static_cast<s32>(C(Ctrl::DQB)) + q * Low(C(Ctrl::DQA));
		D(Data::MAC0) = static_cast<u32>(mac0);
		D(Data::IR0) = static_cast<u32>(static_cast<s32>(Clamp(mac0 >> 12, 0, 0xFFFF, Flag::Ir0)));
	}

	// ---- MVMVA's operands ----

	s32 VectorComponent(u32 v, int n)
	{
		if (v == 3)
			return Low(D(Data::IR0 + n));
		return n == 1 ? VX(v) : n == 2 ? VY(v) : VZ(v);
	}

	// The control register of translation cv's first component; cv 3 has none.
	int Translation(u32 cv)
	{
		// Three entries: the caller must handle cv 3 before it asks for a base.
		constexpr int bases[] = {Ctrl::TR, Ctrl::BK, Ctrl::FC};
		return bases[cv];
	}

	int MatrixBase(u32 mx)
	{
		// As with Translation, mx 3 has no entry; gteMVMVA takes the product as 0 instead.
		constexpr int bases[] = {Ctrl::RT, Ctrl::LLM, Ctrl::LCM};
		return bases[mx];
	}

	// AVSZ3 and AVSZ4: MAC0 and OTZ from the sum of the SZ values and a scale factor.
	void AverageZ(u32 sum, int scale)
	{
		FLAG() = 0;
		// The product wraps to 32 bits before the shift. Three depths of 1000 with a scale of 1365
		// give 4095000 >> 12 = 999.
		const s32 mac0 = static_cast<s32>(sum * static_cast<u32>(Low(C(scale)))) >> 12;
		D(Data::MAC0) = static_cast<u32>(mac0);
		if (mac0 < 0 || mac0 > 0xFFFF)
			FLAG() = Flag::Error | Flag::Depth;
		SetLow(Data::OTZ, mac0 < 0 ? 0 : mac0 > 0xFFFF ? 0xFFFF : static_cast<u32>(mac0));
	}

	u32 SZ(int i)
	{
		return D(Data::SZ0 + i) & 0xFFFF;
	}
} // namespace

// ---- register moves and transfers ----

void gteMFC2()
{
	// Register 0 must stay zero, so a move to it is dropped, and ORGB is not recomputed either.
	if (Rt())
		psxRegs.GPR[Rt()] = ReadData(Rd());
}

void gteCFC2()
{
	if (Rt())
		psxRegs.GPR[Rt()] = C(Rd());
}

void gteMTC2()
{
	WriteData(Rd(), psxRegs.GPR[Rt()]);
}

// Control registers take the word as it is, FLAG included; no field is masked or sign-extended.
void gteCTC2()
{
	C(Rd()) = psxRegs.GPR[Rt()];
}

void gteLWC2()
{
	WriteData(Rt(), iopMemRead32(Address()));
}

void gteSWC2()
{
	iopMemWrite32(Address(), ReadData(Rt()));
}

// ---- geometry ----

void gteRTPS()
{
	FLAG() = 0;
	Transform(0);
	SaturateIRs(-0x8000);
	// Ascending order matters: each entry is copied down before it is overwritten, which leaves
	// SZ3 free for the new depth.
	for (int i = 0; i < 3; i++)
		SetLow(Data::SZ0 + i, D(Data::SZ0 + i + 1));
	SetDepth(Data::SZ0 + 3);
	D(Data::SXY0) = D(Data::SXY0 + 1);
	D(Data::SXY0 + 1) = D(Data::SXY0 + 2);
	// Needs the depth just stored in SZ3, and Project needs IR1 and IR2 already saturated.
	const s64 q = Divide(SZ(3));
	Project(Data::SXY0 + 2, q);
	D(Data::SXYP) = D(Data::SXY0 + 2);
	DepthCue(q);
	// The mask leaves out bits 22 and 12, so clamping IR3 or IR0 alone does not set the error bit.
	Summarise(Flag::GeometryErrors);
}

void gteRTPT()
{
	FLAG() = 0;
	// The last depth of the previous command becomes SZ0; the loop then fills SZ1 to SZ3.
	SetLow(Data::SZ0, D(Data::SZ0 + 3));
	s64 q = 0;
	for (int i = 0; i < 3; i++)
	{
		Transform(i);
		SetDepth(Data::SZ0 + i + 1);
		SaturateIR(1, -0x8000);
		SaturateIR(2, -0x8000);
		// IR3 is saturated for the last vertex alone, so the first two cannot raise its flag.
		if (i == 2)
			SaturateIR(3, -0x8000);
		q = Divide(SZ(i + 1));
		Project(Data::SXY0 + i, q);
	}
	D(Data::SXYP) = D(Data::SXY0 + 2);
	// Uses the quotient of the third vertex, the last one the loop left in q.
	DepthCue(q);
	Summarise(Flag::GeometryErrors);
}

void gteMVMVA()
{
	const u32 code = psxRegs.code;
	const u32 mx = Mx(code), v = Vx(code), cv = Cv(code);
	// The vector is read before the loop; with v = 3 it comes from IR1 to IR3, which the command
	// later overwrites.
	const s32 x = VectorComponent(v, 1), y = VectorComponent(v, 2), z = VectorComponent(v, 3);
	FLAG() = 0;
	for (int n = 1; n <= 3; n++)
	{
		s32 p = mx == 3 ? 0 : RowDot(MatrixBase(mx), n, x, y, z);
		if (Sf(code))
			p >>= 12;
		// Without a translation the result already fits 32 bits, so no overflow test is needed.
		if (cv == 3)
			SetMAC(n, p);
		else
			SetMACChecked(n, static_cast<s64>(static_cast<s32>(C(Translation(cv) + n - 1))) + p);
	}
	SaturateIRs(Lm(code) ? 0 : -0x8000);
	Summarise(Flag::GeometryErrors);
}

void gteNCLIP()
{
	FLAG() = 0;
	const auto sx = [](int i) { return static_cast<u32>(Low(D(Data::SXY0 + i))); };
	const auto sy = [](int i) { return static_cast<u32>(High(D(Data::SXY0 + i))); };
	// Twice the signed area, wrapping at 32 bits: (0,0), (10,0), (0,10) give 100, and swapping the
	// last two points gives -100.
	D(Data::MAC0) = sx(0) * (sy(1) - sy(2)) + sx(1) * (sy(2) - sy(0)) + sx(2) * (sy(0) - sy(1));
}

void gteAVSZ3()
{
	// SZ1 to SZ3 are the three depths RTPT leaves; SZ0 belongs to the four-point average.
	AverageZ(SZ(1) + SZ(2) + SZ(3), Ctrl::ZSF3);
}

void gteAVSZ4()
{
	AverageZ(SZ(0) + SZ(1) + SZ(2) + SZ(3), Ctrl::ZSF4);
}

void gteSQR()
{
	const bool sf = Sf(psxRegs.code);
	FLAG() = 0;
	for (int n = 1; n <= 3; n++)
	{
		// An unsigned product, so the shift brings in zeros. With sf, 0x1000 squares to 0x1000;
		// without it, 0x1000000 saturates IR.
		u32 mac = D(Data::IR0 + n) * D(Data::IR0 + n);
		if (sf)
			mac >>= 12;
		D(Data::MAC0 + n) = mac;
		if (mac < 0x8000)
			D(Data::IR0 + n) = mac;
		else
		{
			D(Data::IR0 + n) = 0x7FFF;
			FLAG() |= Flag::Component(n);
		}
	}
	Summarise(Flag::CommandErrors);
}

void gteOP()
{
	const bool sf = Sf(psxRegs.code);
	// The outer product uses just the diagonal of RT, elements 0, 4 and 8, as its first vector.
	const u32 d1 = static_cast<u32>(Element(Ctrl::RT, 0));
	const u32 d2 = static_cast<u32>(Element(Ctrl::RT, 4));
	const u32 d3 = static_cast<u32>(Element(Ctrl::RT, 8));
	const u32 ir1 = D(Data::IR0 + 1), ir2 = D(Data::IR0 + 2), ir3 = D(Data::IR0 + 3);
	const s32 products[] = {
		static_cast<s32>(ir3 * d2 - ir2 * d3), static_cast<s32>(ir1 * d3 - ir3 * d1), static_cast<s32>(ir2 * d1 - ir1 * d2)};
	FLAG() = 0;
	for (int n = 1; n <= 3; n++)
		SetMAC(n, sf ? products[n - 1] >> 12 : products[n - 1]);
	SaturateIRs(-0x8000);
	Summarise(Flag::CommandErrors);
}
