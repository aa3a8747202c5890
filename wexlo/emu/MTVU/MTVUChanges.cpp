// What the VU1 thread reports back through its change flags: the GS signal, finish and label into the
// EE's image of the GS privileged registers and the GIF unit, VU1's busy state, and its interrupt; and
// the packets it hands to the GS through path 1's queue.
#include "wexlo/emu/MTVU/MTVU.h"

#include "bridge/jxo_wexlo_gs_bridge.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/GIF/Gif_Unit.h"

namespace
{
	// CSR bit 0 is the SIGNAL event; IMR bit 8 masks its interrupt.
	constexpr u64 kCsrSignal = 1ull << 0;
	constexpr u64 kImrSignalMask = 1ull << 8;
	// A VU's byte of the VPU status reads 4 while its interrupt is raised.
	constexpr u8 kVpuStatInterrupt = 4;

	GSPrivRegSet& RealGSRegs()
	{
		return *reinterpret_cast<GSPrivRegSet*>(g_RealGSMem);
	}

	u32 MergeMasked(u32 old, u64 value)
	{
		const u32 mask = static_cast<u32>(value >> 32);
		return (old & ~mask) | (static_cast<u32>(value) & mask);
	}
} // namespace

void VU_Thread::Get_MTVUChanges()
{
	if (mtvuInterrupts.load(std::memory_order_acquire) == 0)
		return;

	// Each flag is taken before it is acted on, so that one the consumer sets again meanwhile is kept;
	// the taking exchange acquires, so what the VU thread stored before raising the flag is seen.
	const auto take = [this](u32 flag) { return (mtvuInterrupts.fetch_and(~flag, std::memory_order_acq_rel) & flag) != 0; };

	if (take(InterruptFlagSignal))
	{
		const u64 signal = gsSignal.load(std::memory_order_acquire);
		GSPrivRegSet& regs = RealGSRegs();
		if (regs.CSR & kCsrSignal)
		{
			// The EE has not acknowledged the last SIGNAL: this one waits in the GIF unit.
			gifUnit.held_signal.value_mask[0] = static_cast<u32>(signal);
			gifUnit.held_signal.value_mask[1] = static_cast<u32>(signal >> 32);
			gifUnit.held_signal.held = 1;
		}
		else
		{
			regs.CSR |= kCsrSignal;
			regs.SIGLBLID = (regs.SIGLBLID & 0xFFFFFFFF00000000ull) | MergeMasked(static_cast<u32>(regs.SIGLBLID), signal);
			if (!(regs.IMR & kImrSignalMask))
				gsIrq();
		}
	}

	if (take(InterruptFlagFinish))
	{
		gifUnit.finish.finish_pending = 1;
		if (!gifUnit.HasWork(GIF_PATH_1) && !gifUnit.HasWork(GIF_PATH_2) && !gifUnit.HasWork(GIF_PATH_3))
			Gif_FinishIRQ();
	}

	if (take(InterruptFlagLabel))
	{
		const u64 label = gsLabel.exchange(0, std::memory_order_acq_rel);
		GSPrivRegSet& regs = RealGSRegs();
		regs.SIGLBLID =
			(static_cast<u64>(MergeMasked(static_cast<u32>(regs.SIGLBLID >> 32), label)) << 32) | static_cast<u32>(regs.SIGLBLID);
	}

	if (take(InterruptFlagVUEBit))
	{
		if (EmuConfig.Speedhacks.vu1Instant)
			vpuStat[1] = 0;
	}

	if (take(InterruptFlagVUTBit))
	{
		vpuStat[1] = kVpuStatInterrupt;
		hwIntcIrq(INTC_VU1);
	}
}

void VU_Thread::QueueGSPacket(u32 offset, u32 size, u32 readAmount)
{
	Gif_Path& path = gifUnit.gifPath[GIF_PATH_1];
	Gif_MTVU& queue = *path.mtvu;
	path.outstanding.fetch_add(static_cast<s32>(size + readAmount), std::memory_order_acq_rel);
	const u32 w = queue.writeIndex.load(std::memory_order_relaxed);
	queue.gsPackQueue[w] = GS_MTVU_Packet{offset, size, 0, readAmount};
	queue.writeIndex.store((w + 1) % Gif_MTVU::QueueSize, std::memory_order_release);
	semaXGkick.Post();
}
