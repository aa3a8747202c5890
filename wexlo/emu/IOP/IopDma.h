// The IOP's DMA channels between its RAM and its devices: the channel registers in the register
// image, the channel functions the register pages start, and the ends the devices report. Channels 0
// and 1 are the MDEC's, channel 3 the CDVD drive's (psxDma3), 9 and 10 the SIF's IOP ends.
#pragma once

#include "common/Types.h"

namespace IopDma
{
	// The channel enables: bit 4c + 3 of DPCR for channels 0 to 6, bit 4(c - 7) + 3 of DPCR2 for 7 to 12.
	inline constexpr u32 Dpcr = 0x10F0;
	inline constexpr u32 Dpcr2 = 0x1570;
	// CHCR's busy/start bit.
	inline constexpr u32 Busy = 1u << 24;

	// A channel's four registers in iopHw.
	inline constexpr u32 Base(int channel)
	{
		return channel < 7 ? 0x1080 + 0x10 * channel : 0x1500 + 0x10 * (channel - 7);
	}
	inline constexpr u32 Madr(int channel)
	{
		return Base(channel);
	}
	inline constexpr u32 Bcr(int channel)
	{
		return Base(channel) + 4;
	}
	inline constexpr u32 Chcr(int channel)
	{
		return Base(channel) + 8;
	}
	inline constexpr u32 Tadr(int channel)
	{
		return Base(channel) + 12;
	}

	inline constexpr bool Enabled(u32 dpcr, u32 dpcr2, int channel)
	{
		return channel < 7 ? (dpcr >> (4 * channel + 3)) & 1 : (dpcr2 >> (4 * (channel - 7) + 3)) & 1;
	}
} // namespace IopDma

// The channel functions, each with the channel's MADR, BCR and CHCR.
void psxDma2(u32 madr, u32 bcr, u32 chcr);
void psxDma4(u32 madr, u32 bcr, u32 chcr);
void psxDma6(u32 madr, u32 bcr, u32 chcr);
void psxDma7(u32 madr, u32 bcr, u32 chcr);
void psxDma8(u32 madr, u32 bcr, u32 chcr);
void psxDma9(u32 madr, u32 bcr, u32 chcr);
void psxDma10(u32 madr, u32 bcr, u32 chcr);
void psxDma11(u32 madr, u32 bcr, u32 chcr);
void psxDma12(u32 madr, u32 bcr, u32 chcr);

// The ends: the SPU2's channels 4 and 7, the DEV9's channel 8, the SIO2's channels 11 and 12 (IOP
// events Dma11 and Dma12). Each clears the channel's busy bit and reports the end once.
void spu2DMA4Irq();
void spu2DMA7Irq();
void psxDMA8Interrupt();
void psxDMA11Interrupt();
void psxDMA12Interrupt();
