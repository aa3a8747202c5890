#include "vtlb.h"

#include <cstring>

vtlb_private::MapData vtlb_private::vtlbdata;

void vtlb_Alloc_Ppmap()
{
	// The EE core and its memory block are not part of this library, so there is no page map to build.
}

namespace
{
	constexpr u32 kPageSize = 1u << vtlb_private::VTLB_PAGE_BITS;

	// The host byte of an EE address, or null when its page is not backed by host memory.
	u8* HostByte(u32 mem)
	{
		const std::intptr_t* vmap = vtlb_private::vtlbdata.vmap;
		if (!vmap)
			return nullptr;
		const std::uintptr_t host = static_cast<std::uintptr_t>(vmap[mem >> vtlb_private::VTLB_PAGE_BITS]) + mem;
		if (host >> (sizeof(std::uintptr_t) * 8 - 1))
			return nullptr;
		return reinterpret_cast<u8*>(host);
	}

	// The host bytes of an access, one per guest byte. An access that runs into the next page finds
	// each byte through its own page: two neighbouring guest pages need not be neighbours on the host.
	template <typename T>
	bool HostBytes(u32 mem, u8* (&bytes)[sizeof(T)])
	{
		if ((mem & (kPageSize - 1)) + sizeof(T) <= kPageSize) {
			u8* const first = HostByte(mem);
			if (!first)
				return false;
			for (size_t i = 0; i < sizeof(T); i++)
				bytes[i] = first + i;
			return true;
		}
		for (size_t i = 0; i < sizeof(T); i++) {
			bytes[i] = HostByte(mem + static_cast<u32>(i));
			if (!bytes[i])
				return false;
		}
		return true;
	}

	template <typename T>
	bool RamWrite(u32 mem, const T& value)
	{
		u8* bytes[sizeof(T)];
		if (!HostBytes<T>(mem, bytes))
			return false;
		u8 raw[sizeof(T)];
		std::memcpy(raw, &value, sizeof(T));
		for (size_t i = 0; i < sizeof(T); i++)
			*bytes[i] = raw[i];
		return true;
	}
} // namespace

template <typename DataType>
DataType vtlb_ramRead(u32 mem, bool* valid)
{
	u8* bytes[sizeof(DataType)];
	const bool ok = HostBytes<DataType>(mem, bytes);
	if (valid)
		*valid = ok;
	if (!ok)
		return 0;
	u8 raw[sizeof(DataType)];
	for (size_t i = 0; i < sizeof(DataType); i++)
		raw[i] = *bytes[i];
	DataType value;
	std::memcpy(&value, raw, sizeof(DataType));
	return value;
}

template u8 vtlb_ramRead<u8>(u32 mem, bool* valid);
template u16 vtlb_ramRead<u16>(u32 mem, bool* valid);
template u32 vtlb_ramRead<u32>(u32 mem, bool* valid);
template u64 vtlb_ramRead<u64>(u32 mem, bool* valid);

bool vtlb_ramWrite(u32 mem, const u8& value) { return RamWrite(mem, value); }
bool vtlb_ramWrite(u32 mem, const u16& value) { return RamWrite(mem, value); }
bool vtlb_ramWrite(u32 mem, const u32& value) { return RamWrite(mem, value); }
bool vtlb_ramWrite(u32 mem, const u64& value) { return RamWrite(mem, value); }

u8 EEMemoryInterface::Read8(u32 address, bool* valid) { return vtlb_ramRead<u8>(address, valid); }
u16 EEMemoryInterface::Read16(u32 address, bool* valid) { return vtlb_ramRead<u16>(address, valid); }
u32 EEMemoryInterface::Read32(u32 address, bool* valid) { return vtlb_ramRead<u32>(address, valid); }
u64 EEMemoryInterface::Read64(u32 address, bool* valid) { return vtlb_ramRead<u64>(address, valid); }

u128 EEMemoryInterface::Read128(u32 address, bool* valid)
{
	bool lo_valid = false, hi_valid = false;
	u128 value{};
	value.lo = vtlb_ramRead<u64>(address, &lo_valid);
	value.hi = vtlb_ramRead<u64>(address + 8, &hi_valid);
	if (valid)
		*valid = lo_valid && hi_valid;
	return (lo_valid && hi_valid) ? value : u128{};
}

bool EEMemoryInterface::ReadBytes(u32 address, void* buffer, u32 size)
{
	u8* out = static_cast<u8*>(buffer);
	for (u32 i = 0; i < size; i++) {
		const u8* byte = HostByte(address + i);
		if (!byte)
			return false;
		out[i] = *byte;
	}
	return true;
}

bool EEMemoryInterface::Write8(u32 address, u8 value) { return vtlb_ramWrite(address, value); }
bool EEMemoryInterface::Write16(u32 address, u16 value) { return vtlb_ramWrite(address, value); }
bool EEMemoryInterface::Write32(u32 address, u32 value) { return vtlb_ramWrite(address, value); }
bool EEMemoryInterface::Write64(u32 address, u64 value) { return vtlb_ramWrite(address, value); }

bool EEMemoryInterface::Write128(u32 address, u128 value)
{
	// Both halves or neither: a write that would stop half-way is refused before it starts.
	bool valid = false;
	Read128(address, &valid);
	return valid && vtlb_ramWrite(address, value.lo) && vtlb_ramWrite(address + 8, value.hi);
}

bool EEMemoryInterface::WriteBytes(u32 address, const void* buffer, u32 size)
{
	for (u32 i = 0; i < size; i++) {
		if (!HostByte(address + i))
			return false;
	}
	const u8* in = static_cast<const u8*>(buffer);
	for (u32 i = 0; i < size; i++)
		*HostByte(address + i) = in[i];
	return true;
}

bool EEMemoryInterface::CompareBytes(u32 address, const void* buffer, u32 size)
{
	const u8* in = static_cast<const u8*>(buffer);
	for (u32 i = 0; i < size; i++) {
		const u8* byte = HostByte(address + i);
		if (!byte || *byte != in[i])
			return false;
	}
	return true;
}
