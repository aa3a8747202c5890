// Bounded access to guest main RAM through the virtual map.
#include "wexlo/emu/EE/GuestMemory.h"

#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/vtlb.h"

#include <cstdint>

// Resolves guest addresses one byte at a time: the page's vmap entry plus the address gives a host
// pointer, accepted only within the first ExposedRam bytes of eeMem->Main. The word and string
// helpers repeat that lookup for each byte, so a range may cross into a page mapped elsewhere.
// eeDmaReadPtr bypasses the map and decodes the address bits itself.
u8* eeGuestRamPtr(u32 vaddr)
{
	using namespace vtlb_private;
	if (!eeMem || !vtlbdata.vmap)
		return nullptr;
	const std::intptr_t entry = vtlbdata.vmap[vaddr >> VTLB_PAGE_BITS];
	if (IsHandler(entry, vaddr))
		return nullptr;
	u8* const host = reinterpret_cast<u8*>(static_cast<std::uintptr_t>(entry) + vaddr);
	u8* const ram = eeMem->Main;
	if (host < ram || host >= ram + Ps2MemSize::ExposedRam)
		return nullptr;
	return host;
}

bool eeGuestRead8(u32 vaddr, u8& value)
{
	const u8* p = eeGuestRamPtr(vaddr);
	if (!p)
		return false;
	value = *p;
	return true;
}

bool eeGuestRead32(u32 vaddr, u32& value)
{
	u32 v = 0;
	for (u32 i = 0; i < 4; i++)
	{
		const u8* p = eeGuestRamPtr(vaddr + i);
		if (!p)
			return false;
		v |= static_cast<u32>(*p) << (8 * i);
	}
	value = v;
	return true;
}

bool eeGuestWrite8(u32 vaddr, u8 value)
{
	u8* p = eeGuestRamPtr(vaddr);
	if (!p)
		return false;
	*p = value;
	return true;
}

bool eeGuestWrite32(u32 vaddr, u32 value)
{
	// All four pointers are resolved before the first store, which is what keeps a failing write
	// from leaving half a word.
	u8* bytes[4];
	for (u32 i = 0; i < 4; i++)
	{
		bytes[i] = eeGuestRamPtr(vaddr + i);
		if (!bytes[i])
			return false;
	}
	for (u32 i = 0; i < 4; i++)
		*bytes[i] = static_cast<u8>(value >> (8 * i));
	return true;
}

std::string eeGuestReadString(u32 vaddr, size_t max_length)
{
	std::string out;
	for (size_t i = 0; i < max_length; i++)
	{
		const u8* p = eeGuestRamPtr(vaddr + static_cast<u32>(i));
		if (!p || *p == 0)
			break;
		out.push_back(static_cast<char>(*p));
	}
	return out;
}

size_t eeGuestWriteString(u32 vaddr, const std::string& text)
{
	for (size_t i = 0; i <= text.size(); i++)
	{
		u8* p = eeGuestRamPtr(vaddr + static_cast<u32>(i));
		// A result of text.size() or less means the NUL was not written.
		if (!p)
			return i;
		*p = i < text.size() ? static_cast<u8>(text[i]) : 0;
	}
	return text.size() + 1;
}

const u8* eeDmaReadPtr(u32 addr, size_t& available, bool& zero)
{
	zero = false;
	available = 0;
	if (!eeMem)
		return nullptr;
	if (addr & 0x80000000u)
	{
		// The mask aligns to a quadword and wraps at 16 KiB: 0x80004010 gives offset 0x10.
		const u32 off = addr & 0x3FF0;
		available = Ps2MemSize::Scratch - off;
		return eeMem->Scratch + off;
	}
	const u32 a = addr & 0x1FFFFFF0u;
	if (a < Ps2MemSize::ExposedRam)
	{
		available = Ps2MemSize::ExposedRam - a;
		return eeMem->Main + a;
	}
	// Past exposed RAM but below 0x10000000 once the top bits are masked off.
	if (!(addr & 0x10000000u))
	{
		zero = true;
		return nullptr;
	}
	if (a <= 0x10003FFFu)
	{
		const u32 off = addr & 0x3FF0;
		available = Ps2MemSize::Scratch - off;
		return eeMem->Scratch + off;
	}
	return nullptr;
}
