// What the SPU2 core uses of the IOP around it: the cycle counter, the scheduler record it may lower,
// the DMA channel registers and IOP RAM, and the host's entries it calls: the interrupt requests and
// the output stage. The library's IOP provides the names and registers its interrupt requests; the
// main program's SPU2 worker provides its own (with IOP RAM and the hardware registers as its exported
// images). Each host hands the core its
// entries as a table at start-up (SPU2SetHost). The core reaches IOP memory only through the helpers
// at the end.
#pragma once

#include "spu2/Defs.h"

#include <cstring>

#ifdef QUOREL_SPU2_MAIN_BUILD
// The main program's SPU2 worker keeps the IOP time of its own.
struct psxRegisters
{
	u64 cycle;             // IOP cycles since start
	u64 iopNextEventCycle; // the IOP's next event, in IOP cycles
	s32 iopCycleEE;        // EE cycles left of the IOP's current run
	s32 iopBreak;          // EE cycles cut from its runs, owed back
};
extern psxRegisters psxRegs;

// Its scheduler: the next event, and per slot a start cycle and a delta from it; slot 6 is the SPU2's,
// whose delta the core may shorten to the end of a DMA transfer it paces.
struct psxCounter
{
	u64 startCycle;
	s32 deltaCycles;
};
extern psxCounter psxCounters[8];
extern u64 psxNextStartCounter;
extern s32 psxNextDeltaCounter;
#else
// The library's SPU2 reads the IOP's own register record and memory, and moves record 6 of the IOP's
// root counters, the SPU2's tick, and the next counter event.
#include "wexlo/emu/IOP/IopCounters.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"
#endif

// The host's entries the core calls.
struct Spu2HostTable
{
	// Sets the SPU2 bit of the IOP interrupt status and lets the interrupt controller test it.
	void (*Irq)();
	// Complete the SPU2's DMA transfer on channel 4 / 7 and raise the channel's interrupt.
	void (*Dma4Irq)();
	void (*Dma7Irq)();
	// The output stage: one stereo sample of the mixer.
	void (*Output)(StereoOut32 out);
};

// Hands the core its host's entries, at the host's start-up; an entry left null does nothing. Until
// a host registered its table, the core raises nothing and drops its output.
void SPU2SetHost(const Spu2HostTable& host);
// Replaces the output stage only: the library's host layer takes the output while the interrupt
// requests stay those the library's IOP registered at its reset.
void SPU2SetOutput(void (*output)(StereoOut32 out));

#ifdef QUOREL_SPU2_MAIN_BUILD
extern "C" u8 jxo_spu2_iopRam[0x200000];
extern "C" u8 jxo_spu2_iopHw[0x10000];

namespace Spu2Iop
{
	inline u8* RamBase()
	{
		return jxo_spu2_iopRam;
	}
	inline constexpr u32 RamSize()
	{
		return 0x200000;
	}
	inline u8* Hw()
	{
		return jxo_spu2_iopHw;
	}
} // namespace Spu2Iop
#else
namespace Spu2Iop
{
	inline u8* RamBase()
	{
		return iopMem ? iopMem->Main : nullptr;
	}
	// The exposed size, so that no transfer leaves the RAM the machine has (8 MiB in the extra-memory
	// mode); a power of two, which the core masks by.
	inline u32 RamSize()
	{
		return Ps2MemSize::ExposedIopRam;
	}
	inline u8* Hw()
	{
		return iopHw;
	}
} // namespace Spu2Iop
#endif

namespace Spu2Iop
{
	// The table the host registered, which the core calls through.
	extern Spu2HostTable s_host;

	inline void Irq()
	{
		s_host.Irq();
	}
	inline void Dma4Irq()
	{
		s_host.Dma4Irq();
	}
	inline void Dma7Irq()
	{
		s_host.Dma7Irq();
	}
	inline void Output(StereoOut32 out)
	{
		s_host.Output(out);
	}

	// DMA channel registers in the hardware image: channel 4 serves core 0, channel 7 core 1.
	inline constexpr u32 Dma4Madr = 0x10C0;
	inline constexpr u32 Dma4Chcr = 0x10C8;
	inline constexpr u32 Dma4Tadr = 0x10CC;
	inline constexpr u32 Dma7Madr = 0x1500;
	inline constexpr u32 Dma7Chcr = 0x1508;
	inline constexpr u32 Dma7Tadr = 0x150C;
	inline constexpr u32 IntcStat = 0x1070;

	inline u32 HwRead32(u32 offset)
	{
		u32 v;
		std::memcpy(&v, Hw() + offset, 4);
		return v;
	}

	inline void HwWrite32(u32 offset, u32 v)
	{
		std::memcpy(Hw() + offset, &v, 4);
	}

	inline u32 Madr(int core)
	{
		return core == 0 ? Dma4Madr : Dma7Madr;
	}
	inline u32 Tadr(int core)
	{
		return core == 0 ? Dma4Tadr : Dma7Tadr;
	}
} // namespace Spu2Iop
