// The VM data block, the extra-memory mode, the ba0 device at 0x1A000000 with its save-state fields,
// and the EE memory as patches reach it. The physical map and its page handlers are MemoryMap.cpp's.
#include "wexlo/emu/EE/Memory.h"

#include "common/Console.h"
#include "common/Error.h"
#include "spu2/Host.h"
#include "wexlo/emu/EE/vtlb.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

u32 Ps2MemSize::ExposedRam = Ps2MemSize::MainRam;
EEVM_MemoryAllocMess* eeMem = nullptr;
int MemoryInternal::g_data_fd = -1;
u8* MemoryInternal::g_data = nullptr;
u8* MemoryInternal::g_code = nullptr;
bool MemoryInternal::g_extra_mem = false;

namespace
{
	// ---- the ba0 device ------------------------------------------------------------------------

	MemoryInternal::Ba0State s_ba0;
	u32 s_ba0_outside = 0;

	void Ba0Outside(const char* what, u32 index)
	{
		// Once per reset: a guest that keeps doing it would flood the log.
		if (s_ba0_outside++ == 0)
			DevCon.Warning("ba0: %s index %u is outside the device's 255 entries; reads give 0, writes are dropped", what, index);
	}

	u16 DveRead(u32 index)
	{
		if (index < std::size(s_ba0.dve_ram))
			return s_ba0.dve_ram[index];
		Ba0Outside("DVE memory", index);
		return 0;
	}

	void DveWrite(u32 index, u16 value)
	{
		if (index < std::size(s_ba0.dve_ram))
			s_ba0.dve_ram[index] = value;
		else
			Ba0Outside("DVE memory", index);
	}

} // namespace

// ---- the data block ----------------------------------------------------------------------------

u8* SysMemory::GetDataPtr(size_t offset)
{
	return MemoryInternal::g_data ? MemoryInternal::g_data + offset : nullptr;
}

u8* SysMemory::GetCodePtr(size_t offset)
{
	return MemoryInternal::g_code ? MemoryInternal::g_code + offset : nullptr;
}

void* SysMemory::GetDataFileHandle()
{
	return MemoryInternal::g_data_fd >= 0 ? reinterpret_cast<void*>(static_cast<std::intptr_t>(MemoryInternal::g_data_fd))
										  : nullptr;
}

// The blocks' bytes are zero: a hole punched into the shared file, which costs no resident page,
// or, where the host does not allow it, a plain clear.
void SysMemory::ClearData(size_t offset, size_t size)
{
	if (MemoryInternal::g_data_fd >= 0 &&
		fallocate(MemoryInternal::g_data_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
			static_cast<off_t>(size)) == 0)
		return;
	std::memset(MemoryInternal::g_data + offset, 0, size);
}

bool memGetExtraMemMode()
{
	return MemoryInternal::g_extra_mem;
}

// ---- the ba0 device ---------------------------------------------------------------------------

void ba0Reset()
{
	s_ba0 = {};
	s_ba0.regs[10] = 1;
	s_ba0.dve_ram[126] = 0x1C;
	s_ba0_outside = 0;
}

u16 ba0R16(u32 mem)
{
	if (mem == 0x1A000006)
	{
		const u16 c = s_ba0.regs[6];
		const u16 result = static_cast<u16>((c & 2) | s_ba0.dve_status);
		if (c <= 2 && (s_ba0.dve_pending & 1))
			s_ba0.regs[6] = static_cast<u16>(c + 1);
		else
			s_ba0.dve_pending = 0;
		return result;
	}
	return s_ba0.regs[mem & 0x1F];
}

void ba0W16(u32 address, u16 value)
{
	const u32 i = address & 0xFF;
	if (i == 6)
	{
		s_ba0.regs[6] &= static_cast<u16>(~3u);
		return;
	}
	if (i >= std::size(s_ba0.regs))
	{
		Ba0Outside("register", i);
		return;
	}
	s_ba0.regs[i] = value;

	if (i == 10)
	{
		s_ba0.dve_status = value == 0 ? 1 : 0;
		DevCon.Warning("DVE powered %s", value == 0 ? "off" : "on");
		return;
	}
	if (i != 0)
		return;

	const u16 letter = s_ba0.regs[2];
	if (letter == 0x4F || letter == 0x41)
	{
		DevCon.Warning("Error running DVE command, Control Reg value set to %x", value);
		s_ba0.dve_status = 1;
		return;
	}
	if (!(s_ba0.regs[0] & 0x80))
		return;
	const u32 count = s_ba0.regs[0] & 0xF;
	if (letter == 0x42)
	{
		for (u32 r = 16; r < 16 + count; r++)
			s_ba0.regs[r] = DveRead(s_ba0.dve_ram_index);
	}
	else if (letter == 0x43)
	{
		s_ba0.dve_ram_index = s_ba0.regs[16];
		if (count >= 2)
			DveWrite(s_ba0.dve_ram_index, s_ba0.regs[16 + count]);
	}
	else
	{
		return;
	}
	s_ba0.dve_status = 0;
	s_ba0.dve_pending = 1;
}

void memSaveFields(u8 (&out)[kMemFreezeSize])
{
	u8* at = out;
	for (u16 r : s_ba0.regs)
	{
		*at++ = static_cast<u8>(r);
		*at++ = static_cast<u8>(r >> 8);
	}
	for (u16 w : s_ba0.dve_ram)
	{
		*at++ = static_cast<u8>(w);
		*at++ = static_cast<u8>(w >> 8);
	}
	*at++ = s_ba0.dve_pending;
	*at++ = s_ba0.dve_status;
	*at++ = static_cast<u8>(s_ba0.dve_ram_index);
	*at++ = static_cast<u8>(s_ba0.dve_ram_index >> 8);
	*at++ = MemoryInternal::g_extra_mem ? 1 : 0;
}

bool memLoadFields(const u8 (&in)[kMemFreezeSize], Error* error)
{
	const bool extra = in[kMemFreezeSize - 1] != 0;
	if (extra != MemoryInternal::g_extra_mem)
	{
		const auto name = [](bool mode) { return mode ? "128MB" : "32MB"; };
		Error::SetStringFmt(error, "Memory size mismatch, save state requires {}, but VM currently has {}.", name(extra),
			name(MemoryInternal::g_extra_mem));
		return false;
	}
	const u8* at = in;
	for (u16& r : s_ba0.regs)
	{
		r = static_cast<u16>(at[0] | (at[1] << 8));
		at += 2;
	}
	for (u16& w : s_ba0.dve_ram)
	{
		w = static_cast<u16>(at[0] | (at[1] << 8));
		at += 2;
	}
	s_ba0.dve_pending = *at++;
	s_ba0.dve_status = *at++;
	s_ba0.dve_ram_index = static_cast<u16>(at[0] | (at[1] << 8));
	return true;
}

MemoryInternal::Ba0State& MemoryInternal::GetBa0ForTest()
{
	return s_ba0;
}

u32 MemoryInternal::GetBa0OutsideWarningsForTest()
{
	return s_ba0_outside;
}

// ---- EE memory as patches reach it ----------------------------------------------------------

namespace
{
	// An access through the map, as the guest makes it: handlers run and a miss raises the guest's
	// exception. It counts as done unless no map exists yet or the page is unmapped (the miss): a
	// patch that walks memory by count stops there rather than running on through nothing.
	// False for a page of handler 0, the unmapped virtual page.
	bool Mapped(const std::intptr_t* vmap, u32 address)
	{
		const std::intptr_t entry = vmap[address >> vtlb_private::VTLB_PAGE_BITS];
		return !vtlb_private::IsHandler(entry, address) || static_cast<u8>(entry) != 0;
	}

	// A value that runs into the next page is taken a byte at a time, each through its own page: the
	// guest never makes such an access, a patch may, and the two pages need not be neighbours.
	template <typename T>
	bool Crosses(u32 address)
	{
		return (address & vtlb_private::VTLB_PAGE_MASK) + sizeof(T) > vtlb_private::VTLB_PAGE_SIZE;
	}

	template <typename T>
	T Read(u32 address, bool* valid)
	{
		const std::intptr_t* const vmap = vtlb_private::vtlbdata.vmap;
		if (!vmap)
		{
			if (valid)
				*valid = false;
			return T{};
		}
		T value;
		bool mapped = Mapped(vmap, address);
		if (Crosses<T>(address))
		{
			u8 bytes[sizeof(T)];
			for (u32 i = 0; i < sizeof(T); i++)
			{
				mapped = mapped && Mapped(vmap, address + i);
				bytes[i] = vtlb_memRead<u8>(address + i);
			}
			std::memcpy(&value, bytes, sizeof(T));
		}
		else if constexpr (sizeof(T) == 16)
		{
			value = vtlb_memRead128(address);
		}
		else
		{
			value = vtlb_memRead<T>(address);
		}
		if (valid)
			*valid = mapped;
		return value;
	}

	template <typename T>
	bool Write(u32 address, T value)
	{
		const std::intptr_t* const vmap = vtlb_private::vtlbdata.vmap;
		if (!vmap)
			return false;
		bool mapped = Mapped(vmap, address);
		if (Crosses<T>(address))
		{
			u8 bytes[sizeof(T)];
			std::memcpy(bytes, &value, sizeof(T));
			for (u32 i = 0; i < sizeof(T); i++)
			{
				mapped = mapped && Mapped(vmap, address + i);
				vtlb_memWrite<u8>(address + i, bytes[i]);
			}
		}
		else if constexpr (sizeof(T) == 16)
		{
			vtlb_memWrite128(address, value);
		}
		else
		{
			vtlb_memWrite<T>(address, value);
		}
		return mapped;
	}
} // namespace

u8 EEMemoryInterface::Read8(u32 address, bool* valid)
{
	return Read<u8>(address, valid);
}
u16 EEMemoryInterface::Read16(u32 address, bool* valid)
{
	return Read<u16>(address, valid);
}
u32 EEMemoryInterface::Read32(u32 address, bool* valid)
{
	return Read<u32>(address, valid);
}
u64 EEMemoryInterface::Read64(u32 address, bool* valid)
{
	return Read<u64>(address, valid);
}
u128 EEMemoryInterface::Read128(u32 address, bool* valid)
{
	return Read<u128>(address, valid);
}

bool EEMemoryInterface::ReadBytes(u32 address, void* buffer, u32 size)
{
	return vtlb_memSafeReadBytes(address, buffer, size);
}

bool EEMemoryInterface::Write8(u32 address, u8 value)
{
	return Write(address, value);
}
bool EEMemoryInterface::Write16(u32 address, u16 value)
{
	return Write(address, value);
}
bool EEMemoryInterface::Write32(u32 address, u32 value)
{
	return Write(address, value);
}
bool EEMemoryInterface::Write64(u32 address, u64 value)
{
	return Write(address, value);
}
bool EEMemoryInterface::Write128(u32 address, u128 value)
{
	return Write(address, value);
}

bool EEMemoryInterface::WriteBytes(u32 address, const void* buffer, u32 size)
{
	return vtlb_memSafeWriteBytes(address, buffer, size);
}

bool EEMemoryInterface::CompareBytes(u32 address, const void* buffer, u32 size)
{
	return vtlb_memSafeCmpBytes(address, buffer, size) == 0;
}
