// The IOP interrupt controller's entry points: the lines devices raise, the DMA interrupt registers'
// transfer ends, and the DEV9 and USB events.
#include "common/Console.h"
#include "wexlo/emu/DEV9/DEV9.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopHw.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <cstring>

namespace
{
	IopIrq::UsbRequests s_usb_requests;

	constexpr u32 kMasterEnable = 1u << 23;
	constexpr u32 kMasterFlag = 1u << 31;
	constexpr int kDev9Line = 13;
	constexpr int kSpu2Line = 9;
	constexpr int kFireWireLine = 24;
	constexpr u32 kForce = 1u << 15;
	constexpr u32 kFlags = 0x7F000000;
	constexpr u32 kCauseCode = 0x7C;
	constexpr int kUsbLine = 22;
	// The re-evaluation of a whole DMA interrupt register.
	constexpr int kReevaluate = 33;

	u32 HwWord(u32 offset)
	{
		u32 v;
		std::memcpy(&v, &iopHw[offset], 4);
		return v;
	}

	void SetHwWord(u32 offset, u32 v)
	{
		std::memcpy(&iopHw[offset], &v, 4);
	}

	bool EnabledAndFlagged(u32 dicr, int k)
	{
		return (dicr >> (16 + k)) & (dicr >> (24 + k)) & 1;
	}

	// A transfer of index k ended: its flag, the master flag when enabled, and the DMA line.
	void EndTransfer(u32 reg, int k, bool always)
	{
		u32 dicr = HwWord(reg);
		if (!always && !(dicr & (1u << (16 + k))))
			return;
		dicr |= 1u << (24 + k);
		if (dicr & kMasterEnable)
			dicr |= kMasterFlag;
		SetHwWord(reg, dicr);
		iopIntcIrq(IopIntc::DmaLine);
	}

	void RaiseMaster(u32 reg)
	{
		u32 dicr = HwWord(reg);
		if (dicr & kMasterEnable)
			SetHwWord(reg, dicr | kMasterFlag);
		iopIntcIrq(IopIntc::DmaLine);
	}
} // namespace

void iopIntcIrq(int line)
{
	SetHwWord(IopIntc::I_STAT, HwWord(IopIntc::I_STAT) | (1u << line));
	iopTestIntc();
}

void psxDmaInterrupt(int channel)
{
	if (channel != kReevaluate)
	{
		EndTransfer(IopIntc::DICR, channel, false);
		return;
	}
	const u32 dicr = HwWord(IopIntc::DICR);
	bool any = false;
	for (int k = 0; k < 6; k++)
		any |= EnabledAndFlagged(dicr, k);
	if (!any)
		return;
	psxRegs.CP0[IopCop0::Cause] &= ~0x7Cu;
	RaiseMaster(IopIntc::DICR);
}

void psxDmaInterrupt2(int index)
{
	// The two SIF channels raise their flag whatever their enable says.
	const auto sif = [](int k) { return k == 2 || k == 3; };
	if (index != kReevaluate)
	{
		EndTransfer(IopIntc::DICR2, index, sif(index));
		return;
	}
	const u32 dicr = HwWord(IopIntc::DICR2);
	bool any = false;
	for (int k = 0; k < 6; k++)
		any |= sif(k) ? ((dicr >> (24 + k)) & 1) != 0 : EnabledAndFlagged(dicr, k);
	if (any)
		RaiseMaster(IopIntc::DICR2);
}

void spu2Irq()
{
	iopIntcIrq(kSpu2Line);
}

void fwIrq()
{
	iopIntcIrq(kFireWireLine);
}

namespace
{
	bool IsDicr2(u32 reg)
	{
		return reg == IopIntc::DICR2;
	}

	// A stored value with the force bit raises the DMA line at once; any other is re-evaluated.
	void ForceOrReevaluate(u32 reg, u32 stored)
	{
		if (stored & kForce)
		{
			DevCon.Warning(IsDicr2(reg) ? "Force ICR2 IRQ!" : "Force ICR IRQ!");
			psxRegs.CP0[IopCop0::Cause] &= ~kCauseCode;
			iopIntcIrq(IopIntc::DmaLine);
		}
		else if (IsDicr2(reg))
			psxDmaInterrupt2(kReevaluate);
		else
			psxDmaInterrupt(kReevaluate);
	}
} // namespace

void IopIntc::WriteDicr(u32 reg, u32 value)
{
	const u32 old = HwWord(reg);
	// A flag written as 1 is cleared; the rest of the flags stay.
	u32 dicr = (value & 0x00FFFFFF) | (old & kFlags & ~value);
	const bool pending = ((dicr >> 24) & (value >> 16) & 0x7F) != 0;
	if ((value & kForce) || ((value & kMasterEnable) && pending))
		dicr |= kMasterFlag;
	SetHwWord(reg, dicr);
	ForceOrReevaluate(reg, dicr);
}

void IopIntc::WriteDicrLow(u32 reg, u16 value)
{
	u32 dicr = value | (HwWord(reg) & 0xFF000000);
	if (value & kForce)
		dicr |= kMasterFlag;
	else
		dicr &= ~kMasterFlag;
	SetHwWord(reg, dicr);
	ForceOrReevaluate(reg, dicr);
}

void IopIntc::WriteDicrHigh(u32 reg, u32 value)
{
	DevCon.Warning(IsDicr2(reg) ? "ICR2 high write!" : "High ICR Write!!");
	const u32 high = HwWord(reg) >> 16;
	// Bits 8 to 15 of the value clear their partner flags in bits 24 to 31.
	const u32 flags = high & 0xFF00 & ~(value & 0xFF00);
	// A word store: the halfword after the register is cleared with it.
	SetHwWord(reg + 2, (value & 0xFF) | flags);
}

void dev9Interrupt()
{
	if (DEV9irqHandler() == 1)
		iopIntcIrq(kDev9Line);
}

void usbInterrupt()
{
	iopIntcIrq(kUsbLine);
}

void dev9Irq(int cycles)
{
	PSX_INT(IopEventId::Dev9, cycles);
}

void usbIrq(int cycles)
{
	s_usb_requests.count++;
	s_usb_requests.last_cycles = cycles;
	PSX_INT(IopEventId::Usb, cycles);
}

IopIrq::UsbRequests IopIrq::GetUsbRequests()
{
	return s_usb_requests;
}

void IopIrq::ResetUsbRequests()
{
	s_usb_requests = {};
}
