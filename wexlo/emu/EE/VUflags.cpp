// The working MAC and status flags of an FMAC result, with the unit's own overflow clamp.
#include "wexlo/emu/EE/VUmicro.h"

#include "wexlo/config/Config.h"

#include <cstring>

namespace
{
	// `bit` is the component's zero bit (x 8, y 4, z 2, w 1); sign, underflow and overflow sit 4, 8
	// and 12 bits above it.
	u32 MacUpdate(VURegs* VU, float f, u32 bit)
	{
		u32 v;
		std::memcpy(&v, &f, sizeof(v));
		const u32 sign = v & 0x80000000u;
		const u32 zero = bit, neg = bit << 4, under = bit << 8, over = bit << 12;
		u32 mac = sign ? (VU->mac | neg) : (VU->mac & ~neg);
		const u32 exponent = (v >> 23) & 0xFF;
		u32 out = v;
		// A comparison, not the bits: under the unit's denormals-are-zero setting a denormal result
		// counts as zero and keeps its bits.
		if (f == 0.0f)
		{
			mac = (mac | zero) & ~(under | over);
		}
		else if (exponent == 255)
		{
			mac = (mac | over) & ~(zero | under);
			const bool clamp = VU == &vuRegs[1] ? EmuConfig.Cpu.Recompiler.vu1Overflow : EmuConfig.Cpu.Recompiler.vu0Overflow;
			if (clamp)
				out = sign | 0x7F7FFFFFu;
		}
		else if (exponent == 0)
		{
			mac = (mac | zero | under) & ~over;
			out = sign;
		}
		else
		{
			mac &= ~(zero | under | over);
		}
		VU->mac = mac;
		return out;
	}

	void MacClear(VURegs* VU, u32 bit)
	{
		VU->mac &= ~(bit * 0x1111u);
	}
} // namespace

u32 VU_MACx_UPDATE(VURegs* VU, float f)
{
	return MacUpdate(VU, f, 8);
}
u32 VU_MACy_UPDATE(VURegs* VU, float f)
{
	return MacUpdate(VU, f, 4);
}
u32 VU_MACz_UPDATE(VURegs* VU, float f)
{
	return MacUpdate(VU, f, 2);
}
u32 VU_MACw_UPDATE(VURegs* VU, float f)
{
	return MacUpdate(VU, f, 1);
}
void VU_MACx_CLEAR(VURegs* VU)
{
	MacClear(VU, 8);
}
void VU_MACy_CLEAR(VURegs* VU)
{
	MacClear(VU, 4);
}
void VU_MACz_CLEAR(VURegs* VU)
{
	MacClear(VU, 2);
}
void VU_MACw_CLEAR(VURegs* VU)
{
	MacClear(VU, 1);
}

void VU_STAT_UPDATE(VURegs* VU)
{
	const u32 mac = VU->mac;
	VU->status =
		((mac & 0x000F) ? 1u : 0u) | ((mac & 0x00F0) ? 2u : 0u) | ((mac & 0x0F00) ? 4u : 0u) | ((mac & 0xF000) ? 8u : 0u);
}
