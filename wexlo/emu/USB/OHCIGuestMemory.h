// The host controller's view of IOP RAM: only the exposed part may be touched, and every access is
// checked as a whole range first. Private to the controller's sources.
#pragma once

#include "common/Types.h"
#include "spu2/Host.h"

#include <cstring>

namespace OHCIGuest
{
	// The host bytes of [addr, addr + len), or null when any of it lies outside the exposed RAM (or
	// the IOP has no RAM yet).
	inline u8* Bytes(u32 addr, u32 len)
	{
		u8* const ram = iopMem ? iopMem->Main : nullptr;
		if (!ram || static_cast<u64>(addr) + len > Ps2MemSize::ExposedIopRam)
			return nullptr;
		return ram + addr;
	}

	inline bool InRange(u32 addr, u32 len)
	{
		return Bytes(addr, len) != nullptr;
	}

	// Reads `count` little-endian words; false when out of range.
	inline bool ReadWords(u32 addr, u32* words, u32 count)
	{
		const u8* const bytes = Bytes(addr, count * 4);
		if (!bytes)
			return false;
		std::memcpy(words, bytes, count * 4);
		return true;
	}

	inline bool WriteWords(u32 addr, const u32* words, u32 count)
	{
		u8* const bytes = Bytes(addr, count * 4);
		if (!bytes)
			return false;
		std::memcpy(bytes, words, count * 4);
		return true;
	}

	// For addresses already checked (the HCCA); out of range reads 0 and writes nothing.
	inline u32 Read32(u32 addr)
	{
		u32 value = 0;
		ReadWords(addr, &value, 1);
		return value;
	}

	inline void Write32(u32 addr, u32 value)
	{
		WriteWords(addr, &value, 1);
	}

	inline void Write16(u32 addr, u16 value)
	{
		if (u8* const bytes = Bytes(addr, 2))
			std::memcpy(bytes, &value, 2);
	}
} // namespace OHCIGuest
