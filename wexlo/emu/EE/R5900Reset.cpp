// The EE's reset: the register files as the processor starts from the BIOS's reset vector.
#include "wexlo/emu/EE/R5900.h"

void cpuReset()
{
	cpuRegs = {};
	cop1Regs = {};
	cpuRegs.pc = 0xBFC00000;
	cpuRegs.CP0[COP0Reg::Status] = 0x70400004;
	cpuRegs.CP0[COP0Reg::PRId] = 0x2E20;
	cpuRegs.CP0[COP0Reg::Config] = 0x440;
	cop1Regs.FCR[0] = 0x2E30;
	cop1Regs.FCR[31] = 0x01000001;
	cpuRegs.nextEventAt = 4;
	g_eeloadMain = 0;
	g_eeloadExec = 0;
	if (Cpu)
		Cpu->Reset();
}
