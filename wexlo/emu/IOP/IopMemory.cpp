#include "wexlo/emu/IOP/IOP.h"

#include "spu2/Host.h"

#include <cstring>

namespace
{
	// The host bytes of `size` bytes at an IOP address, or null when any of them is outside main memory.
	u8* HostBytes(u32 address, u32 size)
	{
		u8* const ram = Spu2Iop::RamBase();
		const u32 offset = address & 0x1FFFFFFF;
		if (!ram || offset >= Spu2Iop::RamSize || size > Spu2Iop::RamSize - offset)
			return nullptr;
		return ram + offset;
	}

	template <typename T>
	T Read(u32 address, bool* valid)
	{
		const u8* bytes = HostBytes(address, sizeof(T));
		if (valid)
			*valid = bytes != nullptr;
		T value{};
		if (bytes)
			std::memcpy(&value, bytes, sizeof(T));
		return value;
	}

	template <typename T>
	bool Write(u32 address, const T& value)
	{
		u8* bytes = HostBytes(address, sizeof(T));
		if (bytes)
			std::memcpy(bytes, &value, sizeof(T));
		return bytes != nullptr;
	}
} // namespace

u8 IOPMemoryInterface::Read8(u32 address, bool* valid) { return Read<u8>(address, valid); }
u16 IOPMemoryInterface::Read16(u32 address, bool* valid) { return Read<u16>(address, valid); }
u32 IOPMemoryInterface::Read32(u32 address, bool* valid) { return Read<u32>(address, valid); }
u64 IOPMemoryInterface::Read64(u32 address, bool* valid) { return Read<u64>(address, valid); }
u128 IOPMemoryInterface::Read128(u32 address, bool* valid) { return Read<u128>(address, valid); }

bool IOPMemoryInterface::ReadBytes(u32 address, void* buffer, u32 size)
{
	const u8* bytes = HostBytes(address, size);
	if (bytes)
		std::memcpy(buffer, bytes, size);
	return bytes != nullptr;
}

bool IOPMemoryInterface::Write8(u32 address, u8 value) { return Write(address, value); }
bool IOPMemoryInterface::Write16(u32 address, u16 value) { return Write(address, value); }
bool IOPMemoryInterface::Write32(u32 address, u32 value) { return Write(address, value); }
bool IOPMemoryInterface::Write64(u32 address, u64 value) { return Write(address, value); }
bool IOPMemoryInterface::Write128(u32 address, u128 value) { return Write(address, value); }

bool IOPMemoryInterface::WriteBytes(u32 address, const void* buffer, u32 size)
{
	u8* bytes = HostBytes(address, size);
	if (bytes)
		std::memcpy(bytes, buffer, size);
	return bytes != nullptr;
}

bool IOPMemoryInterface::CompareBytes(u32 address, const void* buffer, u32 size)
{
	const u8* bytes = HostBytes(address, size);
	return bytes && std::memcmp(bytes, buffer, size) == 0;
}
