// The sound-data input stream: one input pair per output sample from the core's input buffers,
// which auto-DMA refills block by block as the read position passes them.

#include "spu2/Defs.h"
#include "spu2/Host.h"

#include <algorithm>

namespace
{
	// Adds the input bytes moved since the last report to the channel's memory address; the last
	// report of a finished stream completes its DMA.
	void ReportInputProgress(V_Core& core)
	{
		if (core.AdmaWordsUnreported == 0)
			return;
		const u32 m = std::min<u32>(core.AdmaWordsUnreported, 0x180);
		const bool last = core.AdmaWordsUnreported <= 0x180;
		core.AdmaWordsUnreported -= m;
		const u32 madr = Spu2Iop::Madr(static_cast<int>(core.Index));
		Spu2Iop::HwWrite32(madr, Spu2Iop::HwRead32(madr) + m);
		if (last && core.AdmaWordsLeft == 0)
		{
			if (core.Index == 0)
				Spu2Iop::Dma4Irq();
			else
				Spu2Iop::Dma7Irq();
		}
	}

	void Refill(V_Core& core)
	{
		if (core.AdmaWordsLeft >= 256)
		{
			core.AutoDMAReadBuffer(0);
			core.AdmaActive = 1;
			if (core.AdmaWordsLeft < 256)
				core.AdmaWordsLeft = 0;
		}
		else if (core.AdmaControl & (core.Index + 1))
		{
			core.AdmaControl |= 0xFFFC;
		}
	}

	void RefillAt(V_Core& core, u32 q)
	{
		if (q == 0)
		{
			core.AdmaFillPos = 0x100;
			Refill(core);
		}
		else if (q == 256)
		{
			core.AdmaFillPos = 0;
			Refill(core);
		}
		else if (q == 128 || q == 384)
		{
			Refill(core);
		}
	}
} // namespace

StereoOut32 V_Core::ReadInput()
{
	const u32 p = OutPos;
	const u32 left = Spu2Area::InputLeft + 0x400 * Index + p;
	for (int k = 0; k < 2; k++)
	{
		if (Cores[k].IrqEnable && (Cores[k].IRQA & ~0x200u) == left)
			SetIrqCall(k);
	}
	StereoOut32 in = StereoOut32::Empty;
	if (!(Index == 0 && (PlayMode & 2)))
	{
		in.Left = static_cast<s16>(_spu2mem[left]);
		in.Right = static_cast<s16>(_spu2mem[left + 0x200]);
	}
	ReportInputProgress(*this);
	const u32 q = (PlayMode == 2 && Index == 0) ? (p & 0xFF) << 1 : p;
	RefillAt(*this, q);
	return in;
}

StereoOut32 V_Core::ReadInput_HiFi()
{
	const u32 p = (OutPos & 0xFF) * 2;
	const u32 left = Spu2Area::InputLeft + 0x400 * Index + p;
	const u32 right = Spu2Area::InputRight + 0x400 * Index + p;
	StereoOut32 in{static_cast<s32>(_spu2mem[left] | (static_cast<u32>(_spu2mem[left + 1]) << 16)),
		static_cast<s32>(_spu2mem[right] | (static_cast<u32>(_spu2mem[right + 1]) << 16))};
	if (Index == 1)
	{
		in.Left >>= 16;
		in.Right >>= 16;
	}
	ReportInputProgress(*this);
	if ((OutPos & 0x7F) == 0x40)
	{
		if (p == 0x100)
			AdmaFillPos = 0;
		else if (p == 0)
			AdmaFillPos = 0x100;
		Refill(*this);
	}
	else if (p == 0)
	{
		AdmaFillPos = 0x100;
		Refill(*this);
	}
	else if (p == 0x100)
	{
		AdmaFillPos = 0;
		Refill(*this);
	}
	return in;
}
