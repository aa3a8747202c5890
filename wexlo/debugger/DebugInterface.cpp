/*
 * Maps the debugger's pause controls onto the virtual machine's state, and serves memory reads
 * from an ELF image. Each read asks the ELF for the bytes at a virtual address and copies them
 * out; the typed reads share one template, and writes are refused.
 */
#include "wexlo/debugger/DebugInterface.h"

#include "ccc/elf.h"
#include "wexlo/VMManager.h"

#include <cstring>

bool DebugInterface::isCpuPaused()
{
	return VMManager::GetState() == VMState::Paused;
}

void DebugInterface::pauseCpu()
{
	VMManager::SetPaused(true);
}

void DebugInterface::resumeCpu()
{
	VMManager::SetPaused(false);
}

// An address without bytes in the ELF reads as all bits set, 0xFFFFFFFF for a u32. Stored data can
// look the same, so only `valid`, which may be null, tells the two apart.
template <typename T>
T ElfMemoryReader::Read(u32 address, bool* valid)
{
	T value;
	const std::optional<std::span<const u8>> bytes = m_elf.get_virtual(address, sizeof(T));
	if (bytes)
		std::memcpy(&value, bytes->data(), sizeof(T));
	else
		std::memset(&value, 0xFF, sizeof(T));
	if (valid)
		*valid = bytes.has_value();
	return value;
}

u8 ElfMemoryReader::Read8(u32 address, bool* valid)
{
	return Read<u8>(address, valid);
}
u16 ElfMemoryReader::Read16(u32 address, bool* valid)
{
	return Read<u16>(address, valid);
}
u32 ElfMemoryReader::Read32(u32 address, bool* valid)
{
	return Read<u32>(address, valid);
}
u64 ElfMemoryReader::Read64(u32 address, bool* valid)
{
	return Read<u64>(address, valid);
}
u128 ElfMemoryReader::Read128(u32 address, bool* valid)
{
	return Read<u128>(address, valid);
}

bool ElfMemoryReader::ReadBytes(u32 address, void* buffer, u32 size)
{
	// The lookup comes before any copying, so on failure the buffer is left as it was.
	const std::optional<std::span<const u8>> bytes = m_elf.get_virtual(address, size);
	if (!bytes)
		return false;
	std::memcpy(buffer, bytes->data(), size);
	return true;
}

bool ElfMemoryReader::Write8(u32, u8)
{
	return false;
}
bool ElfMemoryReader::Write16(u32, u16)
{
	return false;
}
bool ElfMemoryReader::Write32(u32, u32)
{
	return false;
}
bool ElfMemoryReader::Write64(u32, u64)
{
	return false;
}
bool ElfMemoryReader::Write128(u32, u128)
{
	return false;
}
bool ElfMemoryReader::WriteBytes(u32, const void*, u32)
{
	return false;
}

bool ElfMemoryReader::CompareBytes(u32 address, const void* buffer, u32 size)
{
	const std::optional<std::span<const u8>> bytes = m_elf.get_virtual(address, size);
	// A range the ELF cannot supply compares as different.
	return bytes && std::memcmp(bytes->data(), buffer, size) == 0;
}
