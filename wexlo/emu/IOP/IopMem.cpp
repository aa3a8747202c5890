#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/IopDevices.h"

#include "spu2/Host.h"

#include <cstring>

namespace
{
	// The host bytes of an IOP address: RAM (mirrored over the first 8 MiB) or the hardware image at
	// 0x1F800000; null elsewhere. Aligned down to the width, so an access never leaves its block.
	template <typename T>
	u8* IopBytes(u32 mem)
	{
		const u32 addr = (mem & 0x1FFFFFFF) & ~static_cast<u32>(sizeof(T) - 1);
		if (addr < 0x00800000) {
			u8* const ram = Spu2Iop::RamBase();
			return ram ? ram + (addr & (Spu2Iop::RamSize - 1)) : nullptr;
		}
		if ((addr >> 16) == 0x1F80)
			return Spu2Iop::Hw() + (addr & 0xFFFF);
		return nullptr;
	}

	template <typename T>
	T Read(u32 mem)
	{
		T value{};
		if (const u8* bytes = IopBytes<T>(mem))
			std::memcpy(&value, bytes, sizeof(T));
		return value;
	}

	template <typename T>
	void Write(u32 mem, T value)
	{
		if (u8* bytes = IopBytes<T>(mem))
			std::memcpy(bytes, &value, sizeof(T));
	}

	template <typename T>
	T HwRead(u32 mem)
	{
		T value;
		std::memcpy(&value, Spu2Iop::Hw() + ((mem & 0xFFFF) & ~static_cast<u32>(sizeof(T) - 1)), sizeof(T));
		return value;
	}

	template <typename T>
	void HwWrite(u32 mem, T value)
	{
		std::memcpy(Spu2Iop::Hw() + ((mem & 0xFFFF) & ~static_cast<u32>(sizeof(T) - 1)), &value, sizeof(T));
	}
} // namespace

u8 iopMemRead8(u32 mem) { return Read<u8>(mem); }
u16 iopMemRead16(u32 mem) { return Read<u16>(mem); }
u32 iopMemRead32(u32 mem) { return Read<u32>(mem); }
void iopMemWrite8(u32 mem, u8 value) { Write(mem, value); }
void iopMemWrite16(u32 mem, u16 value) { Write(mem, value); }
void iopMemWrite32(u32 mem, u32 value) { Write(mem, value); }

void iopMemReset() {}

u8 psxHw4Read8(u32 mem) { return cdvdRead(static_cast<u8>(mem)); }
void psxHw4Write8(u32 mem, u8 value) { cdvdWrite(static_cast<u8>(mem), value); }

void CopyBIOSToMemory() {}

#define IOP_HW_PAGE(suffix) \
	u8 IopMemory::iopHwRead8_##suffix(u32 mem) { return HwRead<u8>(mem); } \
	u16 IopMemory::iopHwRead16_##suffix(u32 mem) { return HwRead<u16>(mem); } \
	u32 IopMemory::iopHwRead32_##suffix(u32 mem) { return HwRead<u32>(mem); } \
	void IopMemory::iopHwWrite8_##suffix(u32 mem, u8 value) { HwWrite(mem, value); } \
	void IopMemory::iopHwWrite16_##suffix(u32 mem, u16 value) { HwWrite(mem, value); } \
	void IopMemory::iopHwWrite32_##suffix(u32 mem, u32 value) { HwWrite(mem, value); }

IOP_HW_PAGE(generic)
IOP_HW_PAGE(Page1)
IOP_HW_PAGE(Page3)
IOP_HW_PAGE(Page8)

#undef IOP_HW_PAGE
