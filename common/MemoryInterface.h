// The accessor of an emulated processor's address space, and the idempotent writes over it: a write
// that reads first and writes only when the value differs, so that a patch applied every frame leaves
// memory that already holds its value (and any state mapped there) undisturbed.
#pragma once

#include "Types.h"

class MemoryInterface
{
public:
	virtual ~MemoryInterface() = default;

	// `valid` (may be null) receives whether the address could be read. The debugger's views fail softly
	// by one contract its code scans rely on: a failed read sets the flag false and returns all ones at
	// its width. Writes return true on success.
	virtual u8 Read8(u32 address, bool* valid = nullptr) = 0;
	virtual u16 Read16(u32 address, bool* valid = nullptr) = 0;
	virtual u32 Read32(u32 address, bool* valid = nullptr) = 0;
	virtual u64 Read64(u32 address, bool* valid = nullptr) = 0;
	virtual u128 Read128(u32 address, bool* valid = nullptr) = 0;
	virtual bool ReadBytes(u32 address, void* buffer, u32 size) = 0;

	virtual bool Write8(u32 address, u8 value) = 0;
	virtual bool Write16(u32 address, u16 value) = 0;
	virtual bool Write32(u32 address, u32 value) = 0;
	virtual bool Write64(u32 address, u64 value) = 0;
	virtual bool Write128(u32 address, u128 value) = 0;
	virtual bool WriteBytes(u32 address, const void* buffer, u32 size) = 0;

	// True when memory at `address` holds exactly the `size` bytes of `buffer`.
	virtual bool CompareBytes(u32 address, const void* buffer, u32 size) = 0;

	// False without writing when the read is not valid; true without writing when the value is there.
	template <typename T>
	bool IdempotentWrite(u32 address, T value);

	bool IdempotentWrite8(u32 address, u8 value);
	bool IdempotentWrite16(u32 address, u16 value);
	bool IdempotentWrite32(u32 address, u32 value);
	bool IdempotentWrite64(u32 address, u64 value);
	bool IdempotentWriteBytes(u32 address, void* buffer, u32 size);
};

template <typename T>
bool MemoryInterface::IdempotentWrite(u32 address, T value)
{
	static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
	bool valid = false;
	T current;
	if constexpr (sizeof(T) == 1)
		current = static_cast<T>(Read8(address, &valid));
	else if constexpr (sizeof(T) == 2)
		current = static_cast<T>(Read16(address, &valid));
	else if constexpr (sizeof(T) == 4)
		current = static_cast<T>(Read32(address, &valid));
	else
		current = static_cast<T>(Read64(address, &valid));
	if (!valid)
		return false;
	if (current == value)
		return true;
	if constexpr (sizeof(T) == 1)
		return Write8(address, static_cast<u8>(value));
	else if constexpr (sizeof(T) == 2)
		return Write16(address, static_cast<u16>(value));
	else if constexpr (sizeof(T) == 4)
		return Write32(address, static_cast<u32>(value));
	else
		return Write64(address, static_cast<u64>(value));
}
