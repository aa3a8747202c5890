// The IOP's memory map: the page tables, the accessors with their device windows, the SIF register
// window shared with the EE, the safe copies and the string reader.
#include "wexlo/emu/IOP/IopMem.h"

#include "common/Console.h"
#include "spu2/Spu2.h"
#include "wexlo/emu/DEV9/DEV9.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <cstring>

namespace
{
	// Routes each IOP load and store by the 64 KiB page of its address. The public accessors wrap
	// the Read and Write templates, which try the CDVD and hardware pages first, then the page
	// tables, then the windows that have no host memory behind them. The SIF window works on the
	// EE's register image, so both processors share one set of values. iopMemReset has to fill the
	// tables before any mapped page can be reached. The safe copies walk the same tables but stop
	// at an unmapped page instead of trying a device.
	constexpr u32 kPages = 0x2000;
	constexpr u32 kPageSize = 0x10000;

	// Write table first, read table second, for the life of the process.
	u8* s_lut[2 * kPages];

	// Page numbers as Page() returns them: 0x1F80 stands for physical 0x1F800000 to 0x1F80FFFF.
	constexpr u32 kPageSif = 0x1D00;
	constexpr u32 kPageDev9 = 0x1000;
	constexpr u32 kPageCdvd = 0x1F40;
	constexpr u32 kPageHw = 0x1F80;
	constexpr u32 kPageSpu2 = 0x1F90;
	// The isolate-cache bit of COP0 Status: while it is set, stores to mapped pages must not reach
	// memory.
	constexpr u32 kStatusIsolate = 1u << 16;

	// The SIF registers the EE sees at 0x1000F200 onward, by selector.
	constexpr u32 kSifMainSmcom = 0xF200;
	constexpr u32 kSifSubSmcom = 0xF210;
	constexpr u32 kSifMainSmflag = 0xF220;
	constexpr u32 kSifSubSmflag = 0xF230;
	constexpr u32 kSifControl = 0xF240;
	constexpr u32 kSifF260 = 0xF260;

	u32 Page(u32 mem)
	{
		// Dropping the top three address bits makes the cached and uncached segments share an
		// entry: 0xBF801070 gives 0xBF80, then 0x1F80.
		return (mem >> 16) & 0x1FFF;
	}
	u32 Physical(u32 mem)
	{
		return mem & 0x1FFFFFFF;
	}

	// The host bytes of an access of `size` at `offset` in a page. An access running past the page's
	// end (an unaligned word at its last bytes) is taken at the aligned address below, so that it
	// never reaches past the page's storage.
	u32 InPage(u32 mem, u32 size)
	{
		const u32 offset = mem & 0xFFFF;
		// Four bytes at offset 0xFFFE would end at 0x10002, so they are taken at 0xFFFC. The mask
		// needs `size` to be a power of two.
		return offset + size <= kPageSize ? offset : offset & ~(size - 1);
	}

	template <typename T>
	T Load(const u8* p)
	{
		// Copied bytewise because `p` may be unaligned for T.
		T v;
		std::memcpy(&v, p, sizeof(T));
		return v;
	}

	template <typename T>
	void Store(u8* p, T v)
	{
		std::memcpy(p, &v, sizeof(T));
	}

	u32 EeHw32(u32 offset)
	{
		// Goes straight to the register image, so no EE register handler runs.
		return Load<u32>(&eeHw[offset]);
	}
	void SetEeHw32(u32 offset, u32 v)
	{
		Store(&eeHw[offset], v);
	}

	u8* SifArea()
	{
		return iopMem->Main + IopMemLayout::Sif;
	}

	// The SIF control register: the EE-side bits 5 and 7 restart bits 12..15 as 0x2000; the bits of
	// t = value & 0xF0 toggle as a group.
	u32 SifControl(u32 reg, u32 value)
	{
		const u32 t = value & 0xF0;
		if (value & 0xA0)
		{
			reg &= ~0xF000u;
			reg |= 0x2000;
		}
		// One set bit among those of t clears them all. With reg 0x10 and value 0x30, the restart
		// gives 0x2010; bit 4 is set, so the result is 0x2000 and bit 5 stays clear. With t = 0
		// the register passes through unchanged.
		return (reg & t) ? (reg & ~t) : (reg | t);
	}

	// ---- the hardware page, by 4 KiB sub-page ----

	template <typename T>
	T HwPageRead(u32 mem)
	{
		const u32 phys = Physical(mem);
		switch (mem & 0xF000)
		{
			case 0x1000:
				if constexpr (sizeof(T) == 1)
					return IopMemory::iopHwRead8_Page1(phys);
				else if constexpr (sizeof(T) == 2)
					return IopMemory::iopHwRead16_Page1(phys);
				else
					return IopMemory::iopHwRead32_Page1(phys);
			case 0x3000:
				if constexpr (sizeof(T) == 1)
					return IopMemory::iopHwRead8_Page3(phys);
				else if constexpr (sizeof(T) == 2)
					return IopMemory::iopHwRead16_Page3(phys);
				else
					return IopMemory::iopHwRead32_Page3(phys);
			case 0x8000:
				if constexpr (sizeof(T) == 1)
					return IopMemory::iopHwRead8_Page8(phys);
				else if constexpr (sizeof(T) == 2)
					return IopMemory::iopHwRead16_Page8(phys);
				else
					return IopMemory::iopHwRead32_Page8(phys);
			// The other sub-pages have no handler: the register image alone answers.
			default: return Load<T>(&iopHw[InPage(mem, sizeof(T))]);
		}
	}

	template <typename T>
	void HwPageWrite(u32 mem, T value)
	{
		const u32 phys = Physical(mem);
		switch (mem & 0xF000)
		{
			case 0x1000:
				if constexpr (sizeof(T) == 1)
					IopMemory::iopHwWrite8_Page1(phys, value);
				else if constexpr (sizeof(T) == 2)
					IopMemory::iopHwWrite16_Page1(phys, value);
				else
					IopMemory::iopHwWrite32_Page1(phys, value);
				return;
			case 0x3000:
				if constexpr (sizeof(T) == 1)
					IopMemory::iopHwWrite8_Page3(phys, value);
				else if constexpr (sizeof(T) == 2)
					IopMemory::iopHwWrite16_Page3(phys, value);
				else
					IopMemory::iopHwWrite32_Page3(phys, value);
				return;
			case 0x8000:
				if constexpr (sizeof(T) == 1)
					IopMemory::iopHwWrite8_Page8(phys, value);
				else if constexpr (sizeof(T) == 2)
					IopMemory::iopHwWrite16_Page8(phys, value);
				else
					IopMemory::iopHwWrite32_Page8(phys, value);
				return;
			default: Store(&iopHw[InPage(mem, sizeof(T))], value);
		}
	}

	// ---- the SIF window ----

	u32 SifRead32(u32 mem)
	{
		// The mask keeps bit 11, so offset 0x810 is not taken for register 0x10, while bits 8 to
		// 10 are ignored and 0x110 is.
		switch (mem & 0x8F0)
		{
			case 0x00: return EeHw32(kSifMainSmcom);
			case 0x10: return EeHw32(kSifSubSmcom);
			case 0x20: return EeHw32(kSifMainSmflag);
			case 0x30: return EeHw32(kSifSubSmflag);
			// The extra bits exist only in the value returned; the stored register does not gain
			// them.
			case 0x40: return EeHw32(kSifControl) | 0xF0000002;
			case 0x60: return 0;
			default: return Load<u32>(&iopHw[InPage(mem, 4)]);
		}
	}

	u16 SifRead16(u32 mem)
	{
		switch (mem & 0xF0)
		{
			case 0x00: return static_cast<u16>(EeHw32(kSifMainSmcom));
			case 0x10: return static_cast<u16>(EeHw32(kSifSubSmcom));
			case 0x40: return static_cast<u16>(EeHw32(kSifControl) | 2);
			case 0x60: return 0;
			default: return Load<u16>(&iopHw[InPage(mem, 2)]);
		}
	}

	void SifWrite32(u32 mem, u32 value)
	{
		switch (mem & 0x8F0)
		{
			// The IOP can only read this register, so its writes are dropped.
			case 0x00: return;
			case 0x10: SetEeHw32(kSifSubSmcom, value); return;
			// A 1 bit clears here and sets in the next register: writing 0x1 over 0x5 leaves 0x4
			// in the main flags, and writing 0x2 over 0x5 leaves 0x7 in the sub flags.
			case 0x20: SetEeHw32(kSifMainSmflag, EeHw32(kSifMainSmflag) & ~value); return;
			case 0x30: SetEeHw32(kSifSubSmflag, EeHw32(kSifSubSmflag) | value); return;
			case 0x40: SetEeHw32(kSifControl, SifControl(EeHw32(kSifControl), value)); return;
			case 0x60: SetEeHw32(kSifF260, 0); return;
			// A word stored at 0xFF runs three bytes past the 256-byte area, which the full page
			// reserved behind it absorbs.
			default: Store(SifArea() + (mem & 0xFF), value); return;
		}
	}

	void SifWrite16(u32 mem, u16 value)
	{
		switch (mem & 0x8F0)
		{
			case 0x10: SetEeHw32(kSifSubSmcom, (EeHw32(kSifSubSmcom) & 0xFFFF0000u) | value); return;
			case 0x40:
			{
				const u32 reg = EeHw32(kSifControl);
				// Only the low half goes through the toggle rules; the high half is put back as it
				// was.
				SetEeHw32(kSifControl, (reg & 0xFFFF0000u) | (SifControl(reg & 0xFFFF, value) & 0xFFFF));
				return;
			}
			case 0x60: SetEeHw32(kSifF260, 0); return;
			default: Store(SifArea() + (mem & 0xFF), value); return;
		}
	}

	void SifWrite8(u32 mem, u8 value)
	{
		Console.WriteLn("sw8 [0x%08X]=0x%08X", Physical(mem), value);
		SifArea()[mem & 0xFF] = value;
	}

	// ---- the accessors ----

	template <typename T>
	T Read(u32 mem)
	{
		const u32 page = Page(mem);
		if constexpr (sizeof(T) == 1)
		{
			// The CDVD registers answer bytes only. Wider reads go on to the tables, where this
			// page is unmapped, and end as 0.
			if (page == kPageCdvd)
				return psxHw4Read8(Physical(mem));
		}
		// Has to precede the table lookup: the page is mapped to the raw image, and taking it from
		// there would bypass the register handlers.
		if (page == kPageHw)
			return HwPageRead<T>(mem);
		if (const u8* base = psxMemRLUT[page])
		{
			// Only halfword and word reads see the SIF registers; a byte read takes the SIF area's
			// own bytes through the table.
			if constexpr (sizeof(T) == 4)
			{
				if (page == kPageSif)
					return SifRead32(mem);
			}
			else if constexpr (sizeof(T) == 2)
			{
				if (page == kPageSif)
					return SifRead16(mem);
			}
			return Load<T>(base + InPage(mem, sizeof(T)));
		}
		if (page == kPageDev9)
		{
			if constexpr (sizeof(T) == 1)
				return DEV9read8(Physical(mem));
			else if constexpr (sizeof(T) == 2)
				return DEV9read16(Physical(mem));
			else
				return DEV9read32(Physical(mem));
		}
		if constexpr (sizeof(T) == 2)
		{
			// Reached by halfword reads alone; other widths on this page return 0.
			if (page == kPageSpu2)
				return SPU2read(Physical(mem));
		}
		return 0;
	}

	template <typename T>
	void Write(u32 mem, T value)
	{
		const u32 page = Page(mem);
		if constexpr (sizeof(T) == 1)
		{
			if (page == kPageCdvd)
			{
				psxHw4Write8(Physical(mem), value);
				return;
			}
		}
		if (page == kPageHw)
		{
			HwPageWrite(mem, value);
			return;
		}
		u8* const base = psxMemWLUT[page];
		// An isolated store to RAM falls through to the window tests below, matches none of them
		// and is lost.
		if (base && !(psxRegs.CP0[IopCop0::Status] & kStatusIsolate))
		{
			Store(base + InPage(mem, sizeof(T)), value);
			// The replayer's shutdown leaves no engine to tell.
			if (psxCpu)
				psxCpu->Clear(Physical(mem) & 0x1FFFFFFC, 1);
			return;
		}
		if (page == kPageDev9)
		{
			if constexpr (sizeof(T) == 1)
				DEV9write8(Physical(mem), value);
			else if constexpr (sizeof(T) == 2)
				DEV9write16(Physical(mem), value);
			else
				DEV9write32(Physical(mem), value);
		}
		else if (page == kPageSif)
		{
			// Reached because the SIF page has no write table entry; mapping it writable would
			// send these stores to plain memory.
			if constexpr (sizeof(T) == 1)
				SifWrite8(mem, value);
			else if constexpr (sizeof(T) == 2)
				SifWrite16(mem, value);
			else
				SifWrite32(mem, value);
		}
		else if constexpr (sizeof(T) == 2)
		{
			if (page == kPageSpu2)
				SPU2write(Physical(mem), value);
		}
	}

	void MapPages(u32 first, u32 count, u8* base, bool writable)
	{
		for (u32 i = 0; i < count; i++)
		{
			psxMemRLUT[first + i] = base + i * kPageSize;
			// A read-only page leaves its write entry untouched, so the null there comes from the
			// clearing in iopMemReset.
			if (writable)
				psxMemWLUT[first + i] = base + i * kPageSize;
		}
	}

	// Walks [address, address + size) in pieces that stay inside one 4 KiB page; false at the first
	// piece whose 64 KiB page is unmapped in `table`.
	template <typename Piece>
	bool ForEachPiece(u8* const* table, u32 address, u32 size, Piece piece)
	{
		u32 done = 0;
		while (done < size)
		{
			const u32 at = address + done;
			// From 0x0FF0, a size of 0x30 is split into 0x10 bytes up to 0x1000 and then 0x20. A
			// size of 0 never enters the loop and counts as success.
			const u32 length = std::min<u32>(size - done, 0x1000 - (at & 0xFFF));
			u8* const base = table[Page(at)];
			if (!base || !piece(base + (at & 0xFFFF), done, length))
				return false;
			done += length;
		}
		return true;
	}
} // namespace

u8** const psxMemWLUT = s_lut;
u8** const psxMemRLUT = s_lut + kPages;

u8 iopMemRead8(u32 mem)
{
	return Read<u8>(mem);
}
u16 iopMemRead16(u32 mem)
{
	return Read<u16>(mem);
}
u32 iopMemRead32(u32 mem)
{
	return Read<u32>(mem);
}
void iopMemWrite8(u32 mem, u8 value)
{
	Write(mem, value);
}
void iopMemWrite16(u32 mem, u16 value)
{
	Write(mem, value);
}
void iopMemWrite32(u32 mem, u32 value)
{
	Write(mem, value);
}

void iopMemReset()
{
	// Cleared first so that no entry of an earlier map survives. The memory blocks must already be
	// reserved, as their pointers are used below.
	std::memset(s_lut, 0, sizeof(s_lut));
	u8* const ram = iopMem->Main;
	// Works as a mask because the RAM size is a power of two: 2 MiB gives 0x1F, so page 0x20 lands
	// on page 0 again; 8 MiB gives 0x7F and no page repeats.
	const u32 mirror = Ps2MemSize::ExposedIopRam / kPageSize - 1;
	for (u32 page = 0; page < 0x80; page++)
	{
		psxMemRLUT[page] = ram + (page & mirror) * kPageSize;
		psxMemWLUT[page] = psxMemRLUT[page];
	}
	MapPages(kPageSif, 1, ram + IopMemLayout::Sif, false);
	MapPages(0x1E00, 0x40, eeMem->ROM1, false);
	MapPages(0x1E40, 0x40, eeMem->ROM2, false);
	MapPages(0x1F00, 1, ram + IopMemLayout::Exp, true);
	// Read and Write never use this entry, as they branch off earlier; it lets the safe copies see
	// the register image without touching a device.
	MapPages(kPageHw, 1, iopHw, true);
	MapPages(0x1FC0, 0x40, eeMem->ROM, false);
	// Released to the memory file rather than written: most of the reserved RAM is never touched.
	SysMemory::ClearData(SysMemory::IOPMemoryOffset, IopMemLayout::BlockSize);
}

bool iopMemSafeReadBytes(u32 address, void* destination, u32 size)
{
	u8* const out = static_cast<u8*>(destination);
	return ForEachPiece(psxMemRLUT, address, size,
		[out](const u8* host, u32 done, u32 length)
		{
			std::memcpy(out + done, host, length);
			return true;
		});
}

bool iopMemSafeWriteBytes(u32 address, const void* source, u32 size)
{
	const u8* const in = static_cast<const u8*>(source);
	return ForEachPiece(psxMemWLUT, address, size,
		[in](u8* host, u32 done, u32 length)
		{
			std::memcpy(host, in + done, length);
			return true;
		});
}

bool iopMemSafeCompareBytes(u32 address, const void* data, u32 size)
{
	const u8* const in = static_cast<const u8*>(data);
	// Going through the write table makes a comparison against ROM or the SIF page false, whatever
	// the bytes are. The first unequal piece ends the walk.
	return ForEachPiece(psxMemWLUT, address, size,
		[in](const u8* host, u32 done, u32 length) { return std::memcmp(host, in + done, length) == 0; });
}

std::string iopMemReadString(u32 address, u32 maxLength)
{
	std::string out;
	for (u32 i = 0; i < maxLength; i++)
	{
		// Uses the full accessor, so unlike the safe copies it can reach a device. An unmapped
		// address reads as 0 and ends the string.
		const u8 c = iopMemRead8(address + i);
		if (!c)
			break;
		out.push_back(static_cast<char>(c));
	}
	return out;
}

u8 psxHw4Read8(u32 mem)
{
	return cdvdRead(static_cast<u8>(mem & 0xFF));
}
void psxHw4Write8(u32 mem, u8 value)
{
	cdvdWrite(static_cast<u8>(mem & 0xFF), value);
}
