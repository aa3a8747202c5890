// IOP memory as the debugger and the patch engine reach it: values through the IOP's own accessors,
// blocks through its page tables only.
#include "wexlo/emu/IOP/IOP.h"

#include "wexlo/emu/IOP/IopMem.h"

namespace
{
	// Forwards each call to the IOP memory map. Values of 8, 16 and 32 bits use the ordinary
	// accessors, so they can reach a device; blocks use the safe copies, which cannot. The 64- and
	// 128-bit calls are refused: reads return zero and clear the flag, writes return false.
	// Callers may pass null for `valid`.
	template <typename T>
	T Invalid(bool* valid)
	{
		if (valid)
			*valid = false;
		return T{};
	}

	void Valid(bool* valid)
	{
		if (valid)
			*valid = true;
	}
} // namespace

u8 IOPMemoryInterface::Read8(u32 address, bool* valid)
{
	// Set whatever the address: an unmapped page reads as 0 and still counts as valid.
	Valid(valid);
	return iopMemRead8(address);
}

u16 IOPMemoryInterface::Read16(u32 address, bool* valid)
{
	Valid(valid);
	return iopMemRead16(address);
}

u32 IOPMemoryInterface::Read32(u32 address, bool* valid)
{
	Valid(valid);
	return iopMemRead32(address);
}

u64 IOPMemoryInterface::Read64(u32, bool* valid)
{
	return Invalid<u64>(valid);
}
u128 IOPMemoryInterface::Read128(u32, bool* valid)
{
	return Invalid<u128>(valid);
}

bool IOPMemoryInterface::ReadBytes(u32 address, void* buffer, u32 size)
{
	return iopMemSafeReadBytes(address, buffer, size);
}

bool IOPMemoryInterface::Write8(u32 address, u8 value)
{
	// Success is reported even when the map drops the store, as it does for ROM.
	iopMemWrite8(address, value);
	return true;
}

bool IOPMemoryInterface::Write16(u32 address, u16 value)
{
	iopMemWrite16(address, value);
	return true;
}

bool IOPMemoryInterface::Write32(u32 address, u32 value)
{
	iopMemWrite32(address, value);
	return true;
}

bool IOPMemoryInterface::Write64(u32, u64)
{
	return false;
}
bool IOPMemoryInterface::Write128(u32, u128)
{
	return false;
}

bool IOPMemoryInterface::WriteBytes(u32 address, const void* buffer, u32 size)
{
	return iopMemSafeWriteBytes(address, buffer, size);
}

bool IOPMemoryInterface::CompareBytes(u32 address, const void* buffer, u32 size)
{
	return iopMemSafeCompareBytes(address, buffer, size);
}
