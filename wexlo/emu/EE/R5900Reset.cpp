// The EE's reset: the register files and the TLB as the processor starts from the BIOS's reset
// vector, with the state of the boot hooks and of the units reset beside it.
#include "wexlo/emu/EE/R5900.h"

#include "wexlo/debugger/breakpoints/Breakpoints.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/EE/TLB.h"
#include "wexlo/emu/SaveStateComponents.h"

#include <cstring>

void cpuReset()
{
	cpuRegs = {};
	cop1Regs = {};
	std::memset(tlb, 0, sizeof(tlb));
	// The cacheable halves recorded after the count are dead without it.
	cachedTlbs.count = 0;
	cpuRegs.pc = 0xBFC00000;
	cpuRegs.CP0[COP0Reg::Status] = 0x70400004;
	cpuRegs.CP0[COP0Reg::PRId] = 0x2E20;
	cpuRegs.CP0[COP0Reg::Config] = 0x440;
	cop1Regs.FCR[0] = 0x2E30;
	cop1Regs.FCR[31] = 0x01000001;
	cpuRegs.nextEventAt = 4;
	EEsCycle = 0;
	EEoCycle = 0;
	psxReset();
	pgifInit();
	Deci2Reset();
	const EEBootQueries* q = GetEEBootQueries();
	const bool fast_boot = q && q->fast_boot_in_progress && q->fast_boot_in_progress();
	AllowParams1 = !fast_boot;
	AllowParams2 = !fast_boot;
	ParamsRead = false;
	g_eeloadMain = 0;
	g_eeloadExec = 0;
	g_osdsys_str = 0;
	CBreakPoints::ClearSkipFirst(BREAKPOINT_IOP_AND_EE);
	if (Cpu)
		Cpu->Reset();
}
