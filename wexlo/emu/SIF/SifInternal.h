// What the three SIF channels' loops share: the SBUS status word, the IOP channel registers and
// RAM, and the moves between a FIFO ring and either processor's memory.
#pragma once

#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/SIF/Sif.h"

namespace SifInternal
{
	// The SBUS status word the EE sees at 0x1000F240; each channel sets its start bit while its EE
	// side runs and clears it with its busy bit after each loop.
	inline constexpr u32 SBUS_F240 = 0x1000F240;
	inline constexpr u32 SbusSif0Busy = 1u << 5;
	inline constexpr u32 SbusSif1Busy = 1u << 6;
	inline constexpr u32 SbusSif2Busy = 1u << 7;
	inline constexpr u32 SbusSif0Start = 1u << 13;
	inline constexpr u32 SbusSif1Start = 1u << 14;
	inline constexpr u32 SbusSif2Start = 1u << 15;
	void SetSbus(u32 bits);
	void ClearSbus(u32 bits);

	// The IOP channel registers of channels 2, 9 and 10.
	u32 IopMadr(int channel);
	void SetIopMadr(int channel, u32 value);
	u32 IopBcr(int channel);
	u32 IopChcr(int channel);
	u32 IopTadr(int channel);
	void SetIopTadr(int channel, u32 value);
	// Clears CHCR's busy bit of an IOP channel.
	void EndIopChannel(int channel);
	// The IOP register image word at `offset`, for the SIF2 empty flag.
	u32 IopHwWord(u32 offset);
	void SetIopHwWord(u32 offset, u32 value);

	// n words between IOP RAM at `address` (masked to the RAM, wrapping at its end) and the ring.
	void IopRamToFifo(sifChannelState& s, u32 address, s32 n);
	void FifoToIopRam(sifChannelState& s, u32 address, s32 n);
	// The 4 words of IOP RAM at `address`.
	void ReadIopRam(u32 address, u32 (&words)[4]);

	// n quadwords between the ring and EE memory at the channel's MADR, which advances; false when
	// an address cannot be resolved (the controller has stopped the channel then).
	bool FifoToEe(sifChannelState& s, DMACh& ch, u32 channel, s32 n);
	bool EeToFifo(sifChannelState& s, DMACh& ch, u32 channel, s32 n);

	// Reads the EE's destination tag out of the ring into the channel: CHCR's upper half, QWC and
	// MADR.
	tDMA_TAG ProcessEETag(sifChannelState& s, DMACh& ch);

	// D_CTRL's stall source (STS) and stall drain (STD) selections.
	inline constexpr u32 StsSif0 = 1;
	inline constexpr u32 StdSif1 = 3;
	inline u32 dmacSTS()
	{
		return (HwRead32At(DMAC_CTRL) >> 4) & 3;
	}
	inline u32 dmacSTD()
	{
		return (HwRead32At(DMAC_CTRL) >> 6) & 3;
	}
	// D_STADR without its bit 31, and its update that keeps bit 31.
	inline u32 StallAddress()
	{
		return HwRead32At(DMAC_STADR) & 0x7FFFFFFFu;
	}
	inline void SetStallAddress(u32 madr)
	{
		HwWrite32At(DMAC_STADR, (HwRead32At(DMAC_STADR) & 0x80000000u) | (madr & 0x7FFFFFFFu));
	}

	inline constexpr u32 CHCR_TIE = 1u << 7;
	inline constexpr u32 CHCR_TTE = 1u << 6;
	inline bool TagInterruptEnds(const DMACh& ch, const tDMA_TAG& tag)
	{
		return (ch.chcr & CHCR_TIE) && tag.IRQ();
	}
} // namespace SifInternal
