// The EE's hardware register block, the VU memories and register files, interrupts raised in the
// EE's hardware registers, the GS privileged registers' video mode and non-mirrored reads, and the
// save-state section of the EE's copy of those registers.
#include "spu2/Host.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"

#include <cstring>

namespace
{
	alignas(16) u8 s_vu0_mem[0x1000];
	alignas(16) u8 s_vu0_micro[0x1000];
	alignas(16) u8 s_vu1_mem[0x4000];
	alignas(16) u8 s_vu1_micro[0x4000];

	// A unit as the library loads it: VF00 reads (0, 0, 0, 1.0).
	constexpr VURegs UnitAtLoad(u8* mem, u32 mem_size, u8* micro, u32 micro_size)
	{
		VURegs r{};
		r.VF[0] = VECTOR{.UL = {0, 0, 0, 0x3F800000}};
		r.dataMem = mem;
		r.microMem = micro;
		r.MemSize = mem_size;
		r.MicroSize = micro_size;
		return r;
	}
} // namespace

alignas(16) u8 eeHw[Ps2MemSize::Hardware];

constinit VURegs vuRegs[2] = {
	UnitAtLoad(s_vu0_mem, sizeof(s_vu0_mem), s_vu0_micro, sizeof(s_vu0_micro)),
	UnitAtLoad(s_vu1_mem, sizeof(s_vu1_mem), s_vu1_micro, sizeof(s_vu1_micro)),
};

u8 vpuStat[2];

void hwIntcIrq(int n)
{
	u32 stat;
	std::memcpy(&stat, &eeHw[INTC_STAT & 0xFFFF], sizeof(stat));
	stat |= 1u << n;
	std::memcpy(&eeHw[INTC_STAT & 0xFFFF], &stat, sizeof(stat));
	u32 mask;
	std::memcpy(&mask, &eeHw[INTC_MASK & 0xFFFF], sizeof(mask));
	// An unmasked interrupt is taken at the next event test, which must come soon.
	if (mask & (1u << n))
		cpuTestINTCInts();
}

void gsIrq()
{
	hwIntcIrq(INTC_GS);
}

void gsSetVideoMode(GS_VideoMode mode)
{
	gsVideoMode = mode;
	UpdateVSyncRate(false);
}

u64 gsNonMirroredRead(u32 mem)
{
	u64 value;
	std::memcpy(&value, &g_RealGSMem[(mem & GS_REG_MASK) & ~7u], sizeof(value));
	return value;
}

bool SaveStateBase::gsFreeze()
{
	if (!FreezeTag("gsRegs"))
		return false;
	// Through a copy, so that a short section changes nothing.
	alignas(16) u8 regs[sizeof(g_RealGSMem)];
	u32 mode = static_cast<u32>(gsVideoMode);
	if (IsSaving())
		std::memcpy(regs, g_RealGSMem, sizeof(regs));
	FreezeMem(regs, static_cast<int>(sizeof(regs)));
	Freeze(mode);
	if (IsSaving() || !IsOkay())
		return IsOkay();
	std::memcpy(g_RealGSMem, regs, sizeof(regs));
	gsVideoMode = static_cast<GS_VideoMode>(mode);
	return IsOkay();
}
