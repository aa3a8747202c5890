// The IOP hardware register pages 3 (configuration bytes and the IOP console port) and 8 (SIO2 and
// FireWire), the handlers that only reach the image, and the hardware reset. In these pages a 16-bit
// access is one halfword; a 32-bit store to page 3 keeps only its low half.
#include "common/Console.h"
#include "wexlo/ShiftJisToUnicode.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/CDVD/CdRom.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopHw.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/SIO/Sio.h"

#include <cstring>

namespace
{
	constexpr u32 kConsolePort = 0x80C;
	constexpr u32 kSio2DataIn = 0x1F808260;
	constexpr u32 kSio2DataOut = 0x1F808264;

	// The image bytes of an access; one that would run past the image's end is taken aligned.
	template <typename T>
	u8* At(u32 mem)
	{
		const u32 offset = mem & 0xFFFF;
		return &iopHw[offset + sizeof(T) <= sizeof(iopHw) ? offset : offset & ~(sizeof(T) - 1)];
	}

	template <typename T>
	T Load(u32 mem)
	{
		T v;
		std::memcpy(&v, At<T>(mem), sizeof(T));
		return v;
	}

	template <typename T>
	void Store(u32 mem, T value)
	{
		std::memcpy(At<T>(mem), &value, sizeof(T));
	}

	// The SIO2 register word at a page-8 offset from 0x200 to 0x27F, or null.
	u32* Sio2Word(u32 off)
	{
		if (off >= 0x200 && off < 0x240)
			return &g_Sio2.send3[(off - 0x200) / 4];
		if (off >= 0x240 && off < 0x260)
			return (off & 4) ? &g_Sio2.send2[(off - 0x240) / 8] : &g_Sio2.send1[(off - 0x240) / 8];
		switch (off)
		{
			case 0x268: return &g_Sio2.ctrl;
			case 0x26C: return &g_Sio2.recv1;
			case 0x270: return &g_Sio2.recv2;
			case 0x274: return &g_Sio2.recv3;
			case 0x278: return &g_Sio2.unknown1;
			case 0x27C: return &g_Sio2.unknown2;
			case 0x280: return &g_Sio2.iStat;
			default: return nullptr;
		}
	}

	bool IsFireWire(u32 off)
	{
		return off >= 0x400 && off <= 0x550;
	}
} // namespace

// ---- the IOP console port ----

void IopConsole::PutByte(u8 value)
{
	// Kept across resets: a line the IOP began before one is finished after it.
	static char s_line[1024];
	static u32 s_count = 0;
	static bool s_carriage_return = false;

	if (value == 0x0D)
	{
		s_carriage_return = true;
		s_line[s_count++] = 0x0A;
	}
	else if (value == 0x0A && s_carriage_return)
	{
		// The line feed of a CR/LF pair: its line has already ended.
	}
	else
	{
		s_carriage_return = false;
		s_line[s_count++] = static_cast<char>(value);
	}
	if (s_count >= 1023 || (s_count > 0 && s_line[s_count - 1] == 0x0A))
	{
		s_line[s_count] = 0;
		ConsoleLogging.iopConsole.Write(ShiftJIS_ConvertString(s_line));
		s_count = 0;
	}
}

// ---- page 3 ----

u8 IopMemory::iopHwRead8_Page3(u32 mem)
{
	switch (mem & 0xFFF)
	{
		case 0x100: return 0;
		case 0x204: return 0x7C;
		default: return Load<u8>(mem);
	}
}

u16 IopMemory::iopHwRead16_Page3(u32 mem)
{
	return Load<u16>(mem);
}

u32 IopMemory::iopHwRead32_Page3(u32 mem)
{
	return Load<u32>(mem);
}

void IopMemory::iopHwWrite8_Page3(u32 mem, u8 value)
{
	if ((mem & 0xFFF) == kConsolePort && ConsoleLogging.iopConsole.Enabled)
		IopConsole::PutByte(value);
	Store(mem, value);
}

void IopMemory::iopHwWrite16_Page3(u32 mem, u16 value)
{
	Store(mem, value);
}

void IopMemory::iopHwWrite32_Page3(u32 mem, u32 value)
{
	Store(mem, static_cast<u16>(value));
}

// ---- page 8 ----

u8 IopMemory::iopHwRead8_Page8(u32 mem)
{
	if (mem == kSio2DataOut)
		return g_Sio2.Read();
	return Load<u8>(mem);
}

u16 IopMemory::iopHwRead16_Page8(u32 mem)
{
	return Load<u16>(mem);
}

u32 IopMemory::iopHwRead32_Page8(u32 mem)
{
	const u32 off = mem & 0xFFC;
	if (const u32* word = Sio2Word(off))
		return *word;
	if (IsFireWire(off))
		return FWread32(mem);
	return Load<u32>(mem);
}

void IopMemory::iopHwWrite8_Page8(u32 mem, u8 value)
{
	if (mem == kSio2DataIn)
	{
		g_Sio2.Write(value);
		return;
	}
	Store(mem, value);
}

void IopMemory::iopHwWrite16_Page8(u32 mem, u16 value)
{
	Store(mem, value);
}

void IopMemory::iopHwWrite32_Page8(u32 mem, u32 value)
{
	const u32 off = mem & 0xFFF;
	if (off < 0x200)
	{
		Store(mem, value);
		return;
	}
	if (off < 0x240)
	{
		g_Sio2.SetCmd((off - 0x200) / 4, value);
		return;
	}
	if (off == 0x268)
	{
		g_Sio2.SetCtrl(value);
		return;
	}
	if (off == 0x280)
	{
		g_Sio2.iStat &= ~value;
		return;
	}
	if (off < 0x280)
	{
		// Data in and out take no word; the rest of the block is stored.
		if (u32* word = Sio2Word(off))
			*word = value;
		return;
	}
	if (IsFireWire(off))
		FWwrite32(mem, value);
}

// ---- the image alone ----

u8 IopMemory::iopHwRead8_generic(u32 mem)
{
	return Load<u8>(mem);
}
u16 IopMemory::iopHwRead16_generic(u32 mem)
{
	return Load<u16>(mem);
}
u32 IopMemory::iopHwRead32_generic(u32 mem)
{
	return Load<u32>(mem);
}
void IopMemory::iopHwWrite8_generic(u32 mem, u8 value)
{
	Store<u32>(mem, value);
}
void IopMemory::iopHwWrite16_generic(u32 mem, u16 value)
{
	Store<u32>(mem, value);
}
void IopMemory::iopHwWrite32_generic(u32 mem, u32 value)
{
	Store(mem, value);
}

// ---- reset ----

void psxHwReset()
{
	std::memset(iopHw, 0, sizeof(iopHw));
	mdecInit();
	cdrReset();
	cdvdReset();
	psxRcntInit();
}
