// The IOP interrupt controller's entry points: the lines devices raise, the DMA interrupt registers'
// transfer ends, and the DEV9 and USB events.
#include "wexlo/emu/DEV9/DEV9.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <cstring>

namespace
{
	IopIrq::UsbRequests s_usb_requests;

	constexpr u32 kMasterEnable = 1u << 23;
	constexpr u32 kMasterFlag = 1u << 31;
	constexpr int kDev9Line = 13;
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
