/*
 * Forwards each fixed-width idempotent write to the template at that width, and builds the
 * byte-range form from a comparison followed by a write.
 */
#include "MemoryInterface.h"

bool MemoryInterface::IdempotentWrite8(u32 address, u8 value)
{
	return IdempotentWrite<u8>(address, value);
}

bool MemoryInterface::IdempotentWrite16(u32 address, u16 value)
{
	return IdempotentWrite<u16>(address, value);
}

bool MemoryInterface::IdempotentWrite32(u32 address, u32 value)
{
	return IdempotentWrite<u32>(address, value);
}

bool MemoryInterface::IdempotentWrite64(u32 address, u64 value)
{
	return IdempotentWrite<u64>(address, value);
}

bool MemoryInterface::IdempotentWriteBytes(u32 address, void* buffer, u32 size)
{
	// A range that already matches counts as success without any write.
	if (CompareBytes(address, buffer, size))
		return true;
	return WriteBytes(address, buffer, size);
}
