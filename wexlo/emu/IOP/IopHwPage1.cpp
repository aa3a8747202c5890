// The IOP hardware register page 1 (0x1F801000 to 0x1F801FFF): serial port 0, the interrupt
// controller, the DMA channels with their start test, the root counters, the CD-ROM, the PlayStation
// GPU and MDEC ports, USB, SPU2, DEV9 and the SBUS configuration register. In this page a 16-bit image
// store writes the whole word at its offset, zero-extended, so that it can never set a control
// word's start bit.
#include "common/Console.h"
#include "spu2/Spu2.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/CDVD/CdRom.h"
#include "wexlo/emu/DEV9/DEV9.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/IOP/IopCounters.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopDma.h"
#include "wexlo/emu/IOP/IopHw.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/emu/USB/USB.h"

#include <cstring>

namespace
{
	constexpr const char* kReadName = "_HwRead_16or32_Page1";
	constexpr const char* kWriteName = "_HwWrite_16or32_Page1";

	// Page-1 offsets.
	constexpr u32 kSio0Data = 0x040;
	constexpr u32 kSio0Stat = 0x044;
	constexpr u32 kSio0Mode = 0x048;
	constexpr u32 kSio0Ctrl = 0x04A;
	constexpr u32 kSio0Baud = 0x04E;
	constexpr u32 kIStat = 0x070;
	// The high halves have labels of their own because 16-bit accesses reach them directly; 32-bit
	// reads align the offset first and do not see them.
	constexpr u32 kIStatHigh = 0x072;
	constexpr u32 kIMask = 0x074;
	constexpr u32 kIMaskHigh = 0x076;
	constexpr u32 kICtrl = 0x078;
	constexpr u32 kICtrlHigh = 0x07A;
	constexpr u32 kChcr0 = 0x088;
	constexpr u32 kChcr1 = 0x098;
	constexpr u32 kDicr = 0x0F4;
	constexpr u32 kDicrHigh = 0x0F6;
	constexpr u32 kIcfg = 0x450;
	constexpr u32 kDev9 = 0x46E;
	constexpr u32 kDicr2 = 0x574;
	constexpr u32 kDicr2High = 0x576;
	constexpr u32 kGp0 = 0x810;
	constexpr u32 kGp1 = 0x814;
	constexpr u32 kMdec0 = 0x820;
	constexpr u32 kMdec1 = 0x824;
	// ICFG's bit that signals the EE's SBUS line.
	constexpr u32 kIcfgSbus = 1u << 1;
	constexpr int kEeSbusLine = 1;

	// The image is indexed by the low 16 bits of the address, while decoding uses the low 12:
	// 0x1F801070 decodes as 0x070 and is stored at 0x1070.
	u32 Image(u32 mem)
	{
		return mem & 0xFFFF;
	}

	// Copied bytewise, so an offset that is not a multiple of four, such as 0x1072, is allowed.
	u32 Word(u32 offset)
	{
		u32 v;
		std::memcpy(&v, &iopHw[offset], 4);
		return v;
	}

	// Stores four bytes whatever the width of the access; a 16-bit caller passes its value
	// zero-extended.
	void SetWord(u32 offset, u32 v)
	{
		std::memcpy(&iopHw[offset], &v, 4);
	}

	// ---- the ranges, decoded before the single registers ----

	bool IsCounter16(u32 off)
	{
		// Three counters, 16 bytes apart.
		return off >= 0x100 && off < 0x130;
	}
	bool IsCounter32(u32 off)
	{
		// Counters 3 to 5, again 16 bytes apart.
		return off >= 0x480 && off < 0x4B0;
	}
	bool IsUsb(u32 off)
	{
		return off >= 0x600 && off < 0x700;
	}
	bool IsSpu2(u32 off)
	{
		return off >= 0xC00 && off < 0xE00;
	}
	bool IsDma2(u32 off)
	{
		return off >= 0x0A0 && off < 0x0B0;
	}
	bool IsCdrom(u32 off)
	{
		return off >= 0x800 && off < 0x804;
	}
	// Bits 4 to 7 number the counter: 0x1F801110 is counter 1.
	int Counter16(u32 mem)
	{
		return static_cast<int>((mem >> 4) & 0xF);
	}
	// The 32-bit counters begin at 0x480, so 8 - 5 = 3 for the first and 10 - 5 = 5 for the last.
	int Counter32(u32 mem)
	{
		return static_cast<int>((mem >> 4) & 0xF) - 5;
	}

	// The channel whose control word sits at `off`, for the channels the start test serves; -1 else.
	int StartTestChannel(u32 off)
	{
		// Channels 0 and 1 are run directly by WriteCommon, and channel 2's range is taken by the
		// GPU functions before this lookup.
		switch (off)
		{
			case 0x0B8: return 3;
			case 0x0C8: return 4;
			case 0x0E8: return 6;
			default: break;
		}
		// Channels 7 to 12, one every 16 bytes: 0x538 gives 7 + 3 = 10.
		if (off >= 0x508 && off <= 0x558 && (off & 0xF) == 8)
			return 7 + static_cast<int>((off - 0x508) >> 4);
		return -1;
	}

	using ChannelFunction = void (*)(u32 madr, u32 bcr, u32 chcr);
	// Indexed by channel. The null entries are exactly the channels StartTestChannel does not
	// return, so the two must change together.
	constexpr ChannelFunction kChannels[13] = {
		nullptr, nullptr, nullptr, psxDma3, psxDma4, nullptr, psxDma6, psxDma7, psxDma8, psxDma9, psxDma10, psxDma11, psxDma12};

	// After the control word was stored: the channel starts when its start bit and its enable are set.
	void StartTest(int channel)
	{
		// Works from the image, so the control word must be stored before the call. The enable for
		// channel 4 is bit 19 of DPCR, and for channel 10 bit 15 of DPCR2. Storing DPCR later does
		// not repeat the test.
		const u32 chcr = Word(IopDma::Chcr(channel));
		if (!(chcr & IopDma::Busy) || !IopDma::Enabled(Word(IopDma::Dpcr), Word(IopDma::Dpcr2), channel))
			return;
		kChannels[channel](Word(IopDma::Madr(channel)), Word(IopDma::Bcr(channel)), chcr);
	}

	// Applies no start or enable test of its own; the channel function gets the control word and
	// is called on every 16- or 32-bit write of it.
	void RunMdecChannel(int channel)
	{
		const u32 madr = Word(IopDma::Madr(channel)), bcr = Word(IopDma::Bcr(channel)), chcr = Word(IopDma::Chcr(channel));
		if (channel == 0)
			psxDma0(madr, bcr, chcr);
		else
			psxDma1(madr, bcr, chcr);
	}

	// ---- the root counters ----

	// A counter read of width T; `Wide` picks the 32-bit counters, whose halves can also be read
	// on their own with 16-bit accesses.
	template <typename T, bool Wide>
	T ReadCounter(u32 mem)
	{
		const int n = Wide ? Counter32(mem) : Counter16(mem);
		// A 16-bit read keeps bit 1 of the offset, so the upper halves can be told apart; a 32-bit
		// read rounds down to its register.
		const u32 k = sizeof(T) == 2 ? (mem & 0xE) : (mem & 0xC);
		switch (k)
		{
			case 0x0: return static_cast<T>(Wide ? psxRcntRcount32(n) : psxRcntRcount16(n));
			case 0x4:
			{
				// The mode is copied before psxRcntSetNewIntrMode runs, so the caller gets it as
				// it stood at the read.
				const T mode = static_cast<T>(psxCounters[n].mode);
				psxRcntSetNewIntrMode(n);
				return mode;
			}
			case 0x8: return static_cast<T>(psxCounters[n].target);
			default: break;
		}
		// Upper halves exist for the 32-bit counters alone: a count of 0x12345678 reads as 0x1234
		// at offset 2.
		if constexpr (Wide && sizeof(T) == 2)
		{
			if (k == 0x2)
				return static_cast<T>(psxRcntRcount32(n) >> 16);
			if (k == 0xA)
				return static_cast<T>(psxCounters[n].target >> 16);
		}
		// Any other offset is logged and answered from the image.
		DevCon.Warning(Wide ? "Unknown 32bit counter read %x" : "Unknown 16bit counter read %x", mem);
		T v;
		std::memcpy(&v, &iopHw[Image(mem)], sizeof(T));
		return v;
	}

	// A 16- or 32-bit counter write; false when the register is none of the counter's, so that the
	// image takes it.
	bool WriteCounter(u32 mem, u32 value)
	{
		const u32 off = mem & 0xFFF;
		// Picks the register inside the counter's 16 bytes; the caller has already checked that
		// the address lies in one of the two counter ranges.
		const u32 k = mem & 0xF;
		if (IsCounter16(off))
		{
			const int n = Counter16(mem);
			switch (k)
			{
				case 0x0: psxRcntWcount16(n, static_cast<u16>(value)); return true;
				case 0x4: psxRcntWmode16(n, value); return true;
				case 0x8: psxRcntWtarget16(n, value); return true;
				default: return false;
			}
		}
		const int n = Counter32(mem);
		switch (k)
		{
			case 0x0: psxRcntWcount32(n, value); return true;
			// The written half moves to the top and the low half is passed as zero: 0x1234 becomes
			// 0x12340000.
			case 0x2: psxRcntWcount32(n, value << 16); return true;
			case 0x4: psxRcntWmode32(n, value); return true;
			case 0x8: psxRcntWtarget32(n, value); return true;
			case 0xA: psxRcntWtarget32(n, value << 16); return true;
			default: return false;
		}
	}

	// Reading I_CTRL clears it.
	u32 TakeIctrl()
	{
		// The value must be taken before the clear, since the image holds the sole copy.
		const u32 value = Word(IopIntc::I_CTRL);
		SetWord(IopIntc::I_CTRL, 0);
		return value;
	}
} // namespace

// ---- reads ----

u8 IopMemory::iopHwRead8_Page1(u32 mem)
{
	const u32 off = mem & 0xFFF;
	const u8 image = iopHw[Image(mem)];
	// Byte reads do not reach the counters: they return the image, so reading a mode byte does not
	// call psxRcntSetNewIntrMode.
	if (IsCounter16(off))
	{
		DevCon.Warning("HwRead8 from Counter16 [ignored] @ 0x%08x = 0x%02x", mem, image);
		return image;
	}
	if (IsCounter32(off))
	{
		// Counter 5, from 0x4A0 up, is answered the same way but without a warning.
		if (off < 0x4A0)
			DevCon.Warning("HwRead8 from Counter32 [ignored] @ 0x%08x = 0x%02x", mem, image);
		return image;
	}
	if (IsUsb(off))
		return USBread8(mem);
	if (IsCdrom(off))
	{
		// Four byte-wide ports, each with its own handler.
		switch (off & 3)
		{
			case 0: return cdrRead0();
			case 1: return cdrRead1();
			case 2: return cdrRead2();
			default: return cdrRead3();
		}
	}
	switch (off)
	{
		case kSio0Data: return g_Sio0.GetRxData();
		// The other serial registers answer 0 to a byte read; just the data register has a byte
		// path.
		case kSio0Stat:
		case kSio0Mode:
		case kSio0Ctrl:
		case kSio0Baud: return 0;
		case kDev9: return DEV9read8(mem);
		// This also covers I_CTRL, so a byte read leaves it set, unlike the wider reads.
		default: return image;
	}
}

u16 IopMemory::iopHwRead16_Page1(u32 mem)
{
	const u32 off = mem & 0xFFF;
	// The ranges come first because the switch below knows single offsets only; anything missed
	// here would be read from the image.
	if (IsCounter16(off))
		return ReadCounter<u16, false>(mem);
	if (IsCounter32(off))
		return ReadCounter<u16, true>(mem);
	if (IsUsb(off))
		return USBread16(mem);
	if (IsSpu2(off))
		return SPU2read(mem);
	if (IsDma2(off))
	{
		DevCon.Warning("HwRead16 from PS1 GPU? @ 0x%08X .. What manner of trickery is this?!", mem);
		return static_cast<u16>(psxDma2GpuR(mem));
	}
	switch (off)
	{
		case kSio0Data:
		{
			Console.Warning("%s(%08X) Unexpected 16 or 32 bit access to SIO0 data register!", kReadName, mem);
			// Two separate statements fix the order of the two reads: the first byte received is
			// the low one.
			const u16 first = g_Sio0.GetRxData();
			return static_cast<u16>(first | (g_Sio0.GetRxData() << 8));
		}
		case kSio0Stat: return static_cast<u16>(g_Sio0.GetStat());
		case kSio0Mode: return g_Sio0.GetMode();
		case kSio0Ctrl: return g_Sio0.GetCtrl();
		case kSio0Baud: return g_Sio0.GetBaud();
		case kICtrl:
		case kICtrlHigh:
		{
			// The half is copied out first, because TakeIctrl clears the whole word whichever half
			// was read.
			u16 half;
			std::memcpy(&half, &iopHw[Image(mem)], 2);
			TakeIctrl();
			return half;
		}
		case kDev9: return DEV9read16(mem);
		case kGp0:
		case kGp1: return static_cast<u16>(psxGPUr(mem));
		case kMdec0: return static_cast<u16>(mdecRead0());
		case kMdec1: return static_cast<u16>(mdecRead1());
		default:
		{
			u16 v;
			std::memcpy(&v, &iopHw[Image(mem)], 2);
			return v;
		}
	}
}

u32 IopMemory::iopHwRead32_Page1(u32 mem)
{
	// The offset and the image index are both rounded down to a word, so a read at 0x07A acts on
	// I_CTRL at 0x078. The device functions still get the address as given.
	const u32 off = mem & 0xFFC;
	const u32 image = Image(mem) & ~3u;
	if (IsCounter16(off))
		return ReadCounter<u32, false>(mem);
	if (IsCounter32(off))
		return ReadCounter<u32, true>(mem);
	if (IsUsb(off))
		return USBread32(mem);
	if (IsSpu2(off))
	{
		// SPU2 is reached with 16-bit accesses; a 32-bit read returns the image word.
		DevCon.Warning("HwRead32 from SPU2? @ 0x%08X .. What manner of trickery is this?!", mem);
		return Word(image);
	}
	if (IsDma2(off))
		return psxDma2GpuR(mem);
	switch (off)
	{
		case kSio0Data:
		{
			Console.Warning("%s(%08X) Unexpected 16 or 32 bit access to SIO0 data register!", kReadName, mem);
			u32 v = 0;
			// Four reads, the first in the lowest byte: 01, 02, 03, 04 give 0x04030201.
			for (int i = 0; i < 4; i++)
				v |= static_cast<u32>(g_Sio0.GetRxData()) << (8 * i);
			return v;
		}
		case kSio0Stat: return g_Sio0.GetStat();
		case kSio0Mode:
		{
			const u32 v = g_Sio0.GetMode();
			Console.Warning("%s(%08X) Unexpected 32 bit access to SIO0 MODE register!", kReadName, mem);
			return v;
		}
		case kICtrl: return TakeIctrl();
		case kGp0:
		case kGp1: return psxGPUr(mem);
		case kMdec0: return mdecRead0();
		case kMdec1: return mdecRead1();
		default: return Word(image);
	}
}

// ---- writes ----

void IopMemory::iopHwWrite8_Page1(u32 mem, u8 value)
{
	// Counters and DMA control words have no case here: a byte written to them changes the image
	// and starts nothing.
	const u32 off = mem & 0xFFF;
	if (IsUsb(off))
	{
		USBwrite8(mem, value);
		return;
	}
	if (IsCdrom(off))
	{
		switch (off & 3)
		{
			case 0: cdrWrite0(value); return;
			case 1: cdrWrite1(value); return;
			case 2: cdrWrite2(value); return;
			default: cdrWrite3(value); return;
		}
	}
	switch (off)
	{
		case kSio0Data: g_Sio0.SetTxData(value); return;
		// Byte writes to the other serial registers are dropped and do not touch the image.
		case kSio0Stat:
		case kSio0Mode:
		case kSio0Ctrl:
		case kSio0Baud: return;
		case kDev9: DEV9write8(mem, value); return;
		default: iopHw[Image(mem)] = value; return;
	}
}

namespace
{
	// The registers 16- and 32-bit writes share once the width's own cases are done; `value` is the
	// written value (zero-extended for 16 bits), `half` whether it was a 16-bit write.
	void WriteCommon(u32 mem, u32 value, bool half)
	{
		// Reached once the counter, USB, SPU2, channel 2 and serial port cases have been taken by
		// the callers.
		const u32 off = mem & 0xFFF;
		const u32 image = Image(mem);
		switch (off)
		{
			case kIStat:
				// Writing acknowledges: a 0 bit clears its request and a 1 bit keeps it, so 0x0D
				// written with 0xFFFFFFFE leaves 0x0C. A 32-bit write of all ones is a case of its
				// own and sets bits 2 and 3.
				if (!half && value == 0xFFFFFFFF)
					SetWord(image, Word(image) | 0xC);
				else
					SetWord(image, Word(image) & value);
				return;
			case kIStatHigh: SetWord(image, Word(image) & value); return;
			case kIMask:
			case kIMaskHigh:
			case kICtrl:
			case kICtrlHigh:
				// The store comes first so that iopTestIntc works with the new mask or control
				// value.
				SetWord(image, value);
				iopTestIntc();
				return;
			case kChcr0:
			case kChcr1:
				// The control word has to be in the image first, because RunMdecChannel reads all
				// three registers from there.
				SetWord(image, value);
				RunMdecChannel(off == kChcr0 ? 0 : 1);
				return;
			case kDicr:
				// A 16-bit write changes the low half under its own rule, so it must not go
				// through the whole-register write.
				if (half)
					IopIntc::WriteDicrLow(IopIntc::DICR, static_cast<u16>(value));
				else
					IopIntc::WriteDicr(IopIntc::DICR, value);
				return;
			case kDicrHigh: IopIntc::WriteDicrHigh(IopIntc::DICR, value); return;
			case kDicr2:
				if (half)
					IopIntc::WriteDicrLow(IopIntc::DICR2, static_cast<u16>(value));
				else
					IopIntc::WriteDicr(IopIntc::DICR2, value);
				return;
			case kDicr2High: IopIntc::WriteDicrHigh(IopIntc::DICR2, value); return;
			case kIcfg:
				// The value is kept in the image, and each write with bit 1 set signals the EE
				// again, even if the bit was already set.
				SetWord(image, value);
				if (value & kIcfgSbus)
					hwIntcIrq(kEeSbusLine);
				return;
			case kDev9:
				// The device gets a 16-bit write for either width; the image keeps the value as
				// passed.
				DEV9write16(mem, static_cast<u16>(value));
				SetWord(image, value);
				return;
			case kGp0:
			case kGp1:
				// The image keeps the last word written, but reads of these ports ask the GPU
				// instead.
				SetWord(image, value);
				psxGPUw(mem, value);
				return;
			case kMdec0:
				SetWord(image, value);
				mdecWrite0(value);
				return;
			case kMdec1:
				SetWord(image, value);
				mdecWrite1(value);
				return;
			default: break;
		}
		// Everything else is plain storage, with a start test if it was a control word. Writing
		// 0x01000201 to 0x1F8010B8 stores it at 0x10B8, finds channel 3, and with bit 15 of DPCR
		// set calls psxDma3 with the words at 0x10B0 and 0x10B4.
		SetWord(image, value);
		if (const int channel = StartTestChannel(off); channel >= 0)
			StartTest(channel);
	}
} // namespace

void IopMemory::iopHwWrite16_Page1(u32 mem, u16 value)
{
	const u32 off = mem & 0xFFF;
	if ((IsCounter16(off) || IsCounter32(off)))
	{
		// Offsets that are no counter register fall back to the image.
		if (!WriteCounter(mem, value))
			SetWord(Image(mem), value);
		return;
	}
	if (IsUsb(off))
	{
		USBwrite16(mem, value);
		return;
	}
	if (IsSpu2(off))
	{
		SPU2write(mem, value);
		return;
	}
	if (IsDma2(off))
	{
		DevCon.Warning("HwWrite16 to PS1 GPU? @ 0x%08X .. What manner of trickery is this?!", mem);
		// Channel 2's registers are kept by the GPU side, so the image is not written.
		psxDma2GpuW(mem, value);
		return;
	}
	switch (off)
	{
		case kSio0Data:
			// Data is sent with byte writes; a wider one is logged and dropped.
			Console.Error("%s(%08X, %08X) Unexpected 16 or 32 bit write to SIO0 DATA!", kWriteName, mem, value);
			return;
		case kSio0Stat: Console.Error("%s(%08X, %08X) Write issued to read-only SIO0 STAT!", kWriteName, mem, value); return;
		case kSio0Mode: g_Sio0.SetMode(value); return;
		case kSio0Ctrl: g_Sio0.SetCtrl(value); return;
		case kSio0Baud: g_Sio0.SetBaud(value); return;
		// The true tells WriteCommon that the upper 16 bits were not written, which matters for
		// I_STAT and the DICR registers.
		default: WriteCommon(mem, value, true); return;
	}
}

void IopMemory::iopHwWrite32_Page1(u32 mem, u32 value)
{
	const u32 off = mem & 0xFFF;
	if ((IsCounter16(off) || IsCounter32(off)))
	{
		if (!WriteCounter(mem, value))
			SetWord(Image(mem), value);
		return;
	}
	if (IsUsb(off))
	{
		USBwrite32(mem, value);
		return;
	}
	// A 32-bit write to SPU2 is dropped: neither the device nor the image sees it.
	if (IsSpu2(off))
		return;
	if (IsDma2(off))
	{
		psxDma2GpuW(mem, value);
		return;
	}
	switch (off)
	{
		case kSio0Data:
			Console.Error("%s(%08X, %08X) Unexpected 16 or 32 bit write to SIO0 DATA!", kWriteName, mem, value);
			return;
		case kSio0Stat: Console.Error("%s(%08X, %08X) Write issued to read-only SIO0 STAT!", kWriteName, mem, value); return;
		case kSio0Mode:
			// The low 16 bits still take effect; the message is just a notice.
			g_Sio0.SetMode(static_cast<u16>(value));
			Console.Error("%s(%08X, %08X) 32 bit write to 16 bit SIO0 MODE register!", kWriteName, mem, value);
			return;
		// Cut to 16 bits like MODE, but without a message.
		case kSio0Ctrl: g_Sio0.SetCtrl(static_cast<u16>(value)); return;
		case kSio0Baud: g_Sio0.SetBaud(static_cast<u16>(value)); return;
		default: WriteCommon(mem, value, false); return;
	}
}
