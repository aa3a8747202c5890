// The EE's physical memory map: the page handlers of the 512 MiB physical space, registered and
// mapped on every machine reset, the kernel segments of the virtual map, and the binding of hardware
// page 15 to the speed hack.
#include "wexlo/emu/EE/Memory.h"

#include "common/Console.h"
#include "spu2/Host.h"
#include "spu2/Spu2.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/DEV9/DEV9.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/EE/vtlb.h"
#include "wexlo/emu/IOP/IopMem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace
{
	// The IOP's memory in the data block; iopMem points here from the first reset on.
	IopVM_MemoryAllocMess s_iop_memory{nullptr};
	// 0xFFFFFFFF stands for "no handler yet": memBindConditionalHandlers returns on it, and
	// SysMemory::Reset replaces it with a real id.
	vtlbHandler s_hw_page15 = 0xFFFFFFFFu;
	int s_mem_mode = 0;

	// ---- the _ext_mem page family --------------------------------------------------------------

	template <typename T>
	T MissR(u32 mem)
	{
		// The miss fills BadVaddr, Context and EntryHi and moves pc to the exception vector. The
		// second argument tells cpuException whether the access sat in a branch delay slot, in
		// which case EPC is set 4 lower and Cause.BD is raised.
		cpuTlbMissR(mem, eeDelaySlotActive());
		// The miss call returns here like any other call, so the load still needs a value; it gets
		// zero.
		return T{};
	}

	void MissW(u32 mem)
	{
		cpuTlbMissW(mem, eeDelaySlotActive());
	}

	u32 Dev9Addr(u32 mem)
	{
		// Clears bits 31, 29 and 26, so the window mapped at 0x14000000 reaches the device from
		// 0x10000000: 0x14000010 becomes 0x10000010.
		return mem & 0x5BFFFFFF;
	}
	u32 IopAddr(u32 mem)
	{
		// Clears bits 26 to 28, which turns the window at 0x1C000000 into IOP addresses from 0:
		// 0x1C123456 becomes 0x00123456.
		return mem & 0xE3FFFFFF;
	}

	// p picks the device at compile time, so each instantiation holds a single branch. A width
	// that has no branch for its p ends in a TLB miss: family 3 answers 8-bit accesses only,
	// family 8 only 16-bit ones, and families 0 and 2 miss at all widths.
	template <int p>
	u8 _ext_memRead8(u32 mem)
	{
		if constexpr (p == 3)
			return psxHw4Read8(mem);
		else if constexpr (p == 6)
			return gsRead8(mem);
		else if constexpr (p == 7)
		{
			// The value is kept in a local so that logging it does not read the device a second
			// time.
			const u8 value = DEV9read8(Dev9Addr(mem));
			Console.WriteLn(
				"DEV9 read8 %8.8lx: %2.2lx", static_cast<unsigned long>(Dev9Addr(mem)), static_cast<unsigned long>(value));
			return value;
		}
		else if constexpr (p == 9)
			return iopMemRead8(IopAddr(mem));
		else
			return MissR<u8>(mem);
	}

	template <int p>
	u16 _ext_memRead16(u32 mem)
	{
		// Family 4 answers just this width, with a constant 0; its other reads and all its writes
		// miss.
		if constexpr (p == 4)
			return 0;
		else if constexpr (p == 5)
			return ba0R16(mem);
		else if constexpr (p == 6)
			return gsRead16(mem);
		else if constexpr (p == 7)
		{
			const u16 value = DEV9read16(Dev9Addr(mem));
			Console.WriteLn(
				"DEV9 read16 %8.8lx: %4.4lx", static_cast<unsigned long>(Dev9Addr(mem)), static_cast<unsigned long>(value));
			return value;
		}
		else if constexpr (p == 8)
			return SPU2read(mem);
		else if constexpr (p == 9)
			return iopMemRead16(IopAddr(mem));
		else
			return MissR<u16>(mem);
	}

	template <int p>
	u32 _ext_memRead32(u32 mem)
	{
		if constexpr (p == 6)
			return gsRead32(mem);
		else if constexpr (p == 7)
		{
			const u32 value = DEV9read32(Dev9Addr(mem));
			Console.WriteLn(
				"DEV9 read32 %8.8lx: %8.8lx", static_cast<unsigned long>(Dev9Addr(mem)), static_cast<unsigned long>(value));
			return value;
		}
		else if constexpr (p == 9)
			return iopMemRead32(IopAddr(mem));
		else
			return MissR<u32>(mem);
	}

	template <int p>
	u64 _ext_memRead64(u32 mem)
	{
		// Family 7 has no branch here, so a 64-bit DEV9 read misses. Family 9 is put together from
		// two 32-bit reads, the word at mem + 4 becoming bits 32 to 63.
		if constexpr (p == 6)
			return gsRead64(mem);
		else if constexpr (p == 9)
			return iopMemRead32(IopAddr(mem)) | (static_cast<u64>(iopMemRead32(IopAddr(mem + 4))) << 32);
		else
			return MissR<u64>(mem);
	}

	template <int p>
	u128 _ext_memRead128(u32 mem)
	{
		if constexpr (p == 6)
		{
			u128 value;
			// Reads the register memory directly instead of going through gsRead. The mask keeps
			// bit 12 and the low ten bits, and the offset is then aligned to 16: 0x12001C48 gives
			// 0x1048, then 0x1040. The highest offset is 0x13F0, so the copy ends at 0x1400.
			std::memcpy(&value, &g_RealGSMem[(mem & 0x13FF) & ~15u], sizeof(value));
			return value;
		}
		else if constexpr (p == 9)
		{
			u128 value;
			value.lo = iopMemRead32(IopAddr(mem)) | (static_cast<u64>(iopMemRead32(IopAddr(mem + 4))) << 32);
			value.hi = iopMemRead32(IopAddr(mem + 8)) | (static_cast<u64>(iopMemRead32(IopAddr(mem + 12))) << 32);
			return value;
		}
		else
			return MissR<u128>(mem);
	}

	template <int p>
	void _ext_memWrite8(u32 mem, u8 value)
	{
		if constexpr (p == 3)
			psxHw4Write8(mem, value);
		else if constexpr (p == 6)
			gsWrite8(mem, value);
		else if constexpr (p == 7)
		{
			Console.WriteLn(
				"DEV9 write8 %8.8lx: %2.2lx", static_cast<unsigned long>(Dev9Addr(mem)), static_cast<unsigned long>(value));
			DEV9write8(Dev9Addr(mem), value);
		}
		else if constexpr (p == 9)
			iopMemWrite8(IopAddr(mem), value);
		else
			MissW(mem);
	}

	template <int p>
	void _ext_memWrite16(u32 mem, u16 value)
	{
		if constexpr (p == 5)
			ba0W16(mem, value);
		else if constexpr (p == 6)
			gsWrite16(mem, value);
		else if constexpr (p == 7)
		{
			Console.WriteLn(
				"DEV9 write16 %8.8lx: %4.4lx", static_cast<unsigned long>(Dev9Addr(mem)), static_cast<unsigned long>(value));
			DEV9write16(Dev9Addr(mem), value);
		}
		else if constexpr (p == 8)
		{
			SPU2write(mem, value);
		}
		else if constexpr (p == 9)
			iopMemWrite16(IopAddr(mem), value);
		else
			MissW(mem);
	}

	template <int p>
	void _ext_memWrite32(u32 mem, u32 value)
	{
		if constexpr (p == 6)
			gsWrite32(mem, value);
		else if constexpr (p == 7)
		{
			Console.WriteLn(
				"DEV9 write32 %8.8lx: %8.8lx", static_cast<unsigned long>(Dev9Addr(mem)), static_cast<unsigned long>(value));
			DEV9write32(Dev9Addr(mem), value);
		}
		else if constexpr (p == 9)
			iopMemWrite32(IopAddr(mem), value);
		else
			MissW(mem);
	}

	// There is no GS branch in the 64-bit and 128-bit writes: SysMemory::Reset registers the
	// gsWrite64 and gsWrite128 functions for those pages itself. A GS page registered through
	// RegisterExtMem would miss on them.
	template <int p>
	void _ext_memWrite64(u32 mem, u64 value)
	{
		if constexpr (p == 9)
		{
			// The IOP side is written in 32-bit pieces, lowest address first.
			iopMemWrite32(IopAddr(mem), static_cast<u32>(value));
			iopMemWrite32(IopAddr(mem + 4), static_cast<u32>(value >> 32));
		}
		else
			MissW(mem);
	}

	template <int p>
	void _ext_memWrite128(u32 mem, u128 value)
	{
		if constexpr (p == 9)
		{
			iopMemWrite32(IopAddr(mem), static_cast<u32>(value.lo));
			iopMemWrite32(IopAddr(mem + 4), static_cast<u32>(value.lo >> 32));
			iopMemWrite32(IopAddr(mem + 8), static_cast<u32>(value.hi));
			iopMemWrite32(IopAddr(mem + 12), static_cast<u32>(value.hi >> 32));
		}
		else
			MissW(mem);
	}

	// Fills all ten slots, reads then writes, each from 8 to 128 bits; the position of an argument
	// decides which width it serves.
	template <int p>
	vtlbHandler RegisterExtMem()
	{
		return vtlb_RegisterHandler(_ext_memRead8<p>, _ext_memRead16<p>, _ext_memRead32<p>, _ext_memRead64<p>, _ext_memRead128<p>,
			_ext_memWrite8<p>, _ext_memWrite16<p>, _ext_memWrite32<p>, _ext_memWrite64<p>, _ext_memWrite128<p>);
	}

	// ---- the null page -------------------------------------------------------------------------

	template <typename T>
	T nullRead(u32)
	{
		// Unlike the fallback of the _ext_mem family, an access here raises no exception: loads
		// give zero and stores vanish.
		return T{};
	}

	template <typename T>
	void nullWrite(u32, T)
	{
	}

	// ---- VU memories -------------------------------------------------------------------------

	// The offset of an access in a unit's micro memory (VU0's 4 KiB shows four times in its window),
	// aligned down to the width so that the access stays inside the memory.
	template <int vunum, typename T>
	u32 MicroOffset(u32 addr)
	{
		// For VU1, a 128-bit access at 0x1100BFFC masks to 0x3FFC and aligns down to 0x3FF0, the
		// last 16 bytes. For VU0, a 64-bit access at 0x1100100C masks to 0x00C and aligns to
		// 0x008.
		const u32 mask = vunum == 0 ? 0xFFF : 0x3FFF;
		return (addr & mask) & ~static_cast<u32>(sizeof(T) - 1);
	}

	template <int vunum, typename T>
	T vuMicroRead(u32 addr)
	{
		T value;
		std::memcpy(&value, vuRegs[vunum].microMem + MicroOffset<vunum, T>(addr), sizeof(T));
		return value;
	}

	template <int vunum, typename T>
	void vuMicroWrite(u32 addr, T value)
	{
		const u32 offset = MicroOffset<vunum, T>(addr);
		u8* const at = vuRegs[vunum].microMem + offset;
		// Storing bytes that are already there changes no program, so the unit's CPU is not told
		// to clear anything.
		if (std::memcmp(at, &value, sizeof(T)) == 0)
			return;
		// Clear is called while the memory still holds the old bytes. Writes narrower than 128
		// bits pass a size of 8, even for a single byte. The pointer is tested because a unit may
		// have no CPU set.
		if (BaseVUmicroCPU* const cpu = vunum == 0 ? CpuVU0 : CpuVU1)
			cpu->Clear(offset, sizeof(T) == 16 ? 16 : 8);
		std::memcpy(at, &value, sizeof(T));
	}

	template <typename T>
	T vuDataRead1(u32 addr)
	{
		T value;
		std::memcpy(&value, vuRegs[1].dataMem + ((addr & 0x3FFF) & ~static_cast<u32>(sizeof(T) - 1)), sizeof(T));
		return value;
	}

	template <typename T>
	void vuDataWrite1(u32 addr, T value)
	{
		// Data memory holds no micro program, so unlike vuMicroWrite this neither compares nor
		// calls Clear.
		std::memcpy(vuRegs[1].dataMem + ((addr & 0x3FFF) & ~static_cast<u32>(sizeof(T) - 1)), &value, sizeof(T));
	}

	template <int vunum>
	vtlbHandler RegisterVuMicro()
	{
		return vtlb_RegisterHandler(vuMicroRead<vunum, u8>, vuMicroRead<vunum, u16>, vuMicroRead<vunum, u32>,
			vuMicroRead<vunum, u64>, vuMicroRead<vunum, u128>, vuMicroWrite<vunum, u8>, vuMicroWrite<vunum, u16>,
			vuMicroWrite<vunum, u32>, vuMicroWrite<vunum, u64>, vuMicroWrite<vunum, u128>);
	}

	// ---- the hardware pages ------------------------------------------------------------------

	template <u32 page>
	vtlbHandler RegisterHwPage()
	{
		return vtlb_RegisterHandler(hwRead8<page>, hwRead16<page>, hwRead32<page>, hwRead64<page>, hwRead128<page>,
			hwWrite8<page>, hwWrite16<page>, hwWrite32<page>, hwWrite64<page>, hwWrite128<page>);
	}

	// The fold over the comma operator runs left to right, so handlers are registered in ascending
	// page order. Elements of ids beyond the sequence are left untouched.
	template <u32... pages>
	void RegisterHwPages(vtlbHandler (&ids)[16], std::integer_sequence<u32, pages...>)
	{
		((ids[pages] = RegisterHwPage<pages>()), ...);
	}

	// Indexed by handler id minus kFirstHandler and refilled in registration order on each reset.
	vtlbHandler s_ids[MemoryInternal::kHandlerCount];

} // namespace

bool SysMemory::Allocate()
{
	// Reset calls this each time; once the block exists it is kept, and pointers into it stay
	// valid.
	if (MemoryInternal::g_data)
		return true;
	const int fd = memfd_create("wexlo-vm-data", MFD_CLOEXEC);
	if (fd < 0)
	{
		Console.Error("(SysMemory) The VM data block could not be created: %s", std::strerror(errno));
		return false;
	}
	// A new memfd is empty, and touching a mapped page beyond the end of the file raises SIGBUS,
	// so it is sized before use.
	if (ftruncate(fd, static_cast<off_t>(DataSize)) != 0)
	{
		// errno is read before close, which may overwrite it.
		Console.Error("(SysMemory) The VM data block could not be sized: %s", std::strerror(errno));
		close(fd);
		return false;
	}
	// A shared mapping makes stores reach the file itself, so further mappings of the same
	// descriptor see the same bytes; a private one would split off copies on write.
	void* const data = mmap(nullptr, DataSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
	// mmap reports failure with MAP_FAILED, which is not a null pointer.
	if (data == MAP_FAILED)
	{
		Console.Error("(SysMemory) The VM data block could not be mapped: %s", std::strerror(errno));
		close(fd);
		return false;
	}
	// Generated code runs where it is written: the host keeps it writable per mapping, so the block is
	// readable, writable and executable at once (BeginCodeWrite only counts the nesting here).
	void* const code =
		mmap(nullptr, CodeSize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (code == MAP_FAILED)
	{
		Console.Error("(SysMemory) The VM code block could not be reserved: %s", std::strerror(errno));
		// Undoes the data mapping and descriptor, so a failed call leaves nothing behind and a
		// later one can start over.
		munmap(data, DataSize);
		close(fd);
		return false;
	}
	// The globals are set only after both mappings succeeded, because the guard at the top takes a
	// non-null g_data to mean that everything is in place.
	MemoryInternal::g_data_fd = fd;
	MemoryInternal::g_data = static_cast<u8*>(data);
	MemoryInternal::g_code = static_cast<u8*>(code);
	// eeMem and the IOP's Main are views into the data block and own no memory of their own.
	eeMem = reinterpret_cast<EEVM_MemoryAllocMess*>(MemoryInternal::g_data + EEMemoryOffset);
	s_iop_memory.Main = MemoryInternal::g_data + IOPMemoryOffset;
	iopMem = &s_iop_memory;
	return true;
}

void memSetExtraMemMode(bool mode)
{
	// This only changes the sizes; the EE map follows when memMapPhy next reads ExposedRam.
	MemoryInternal::g_extra_mem = mode;
	Ps2MemSize::ExposedRam = mode ? Ps2MemSize::ExtraRam : Ps2MemSize::MainRam;
	Ps2MemSize::ExposedIopRam = mode ? Ps2MemSize::ExtraIopRam : Ps2MemSize::IopRam;
}

// ---- the physical map ---------------------------------------------------------------------------

void memMapPhy()
{
	using namespace MemoryInternal;
	// Takes the handler's id, not its family number: family 7 has id 8 and family 8 has id 9.
	const auto id = [](u32 n) { return s_ids[n - kFirstHandler]; };

	vtlb_MapBlock(eeMem->Main, 0x00000000, Ps2MemSize::ExposedRam);
	// The null handler fills the gap up to the hardware pages. With an ExposedRam of 0x02000000 it
	// covers 0x0E000000 bytes, so probing past the end of RAM reads zero instead of raising a
	// miss.
	vtlb_MapHandler(id(3), Ps2MemSize::ExposedRam, 0x10000000 - Ps2MemSize::ExposedRam);

	vtlb_MapBlock(eeMem->ROM, 0x1FC00000, Ps2MemSize::Rom);
	vtlb_MapBlock(eeMem->ROM1, 0x1E000000, Ps2MemSize::Rom);
	vtlb_MapBlock(eeMem->ROM2, 0x1E400000, Ps2MemSize::Rom);

	vtlb_MapHandler(id(10), 0x1C000000, 0x800000);

	vtlb_MapHandler(id(8), 0x14000000, 0x10000);
	vtlb_MapHandler(id(6), 0x18000000, 0x10000);
	vtlb_MapHandler(id(7), 0x1A000000, 0x10000);
	// Covers the whole 64 KiB GS window with the generic handler; the first two pages are replaced
	// further down, so this has to come first.
	vtlb_MapHandler(id(34), 0x12000000, 0x10000);
	vtlb_MapHandler(id(9), 0x1F000000, 0x10000);
	vtlb_MapHandler(id(5), 0x1F400000, 0x10000);
	// The same layering for the IOP hardware registers: pages 1, 3 and 8 of this window get their
	// own handlers at the end.
	vtlb_MapHandler(id(14), 0x1F800000, 0x10000);
	vtlb_MapHandler(id(9), 0x1F900000, 0x10000);

	// Ids 18 to 33 belong to pages 0 to 15 in order; page 3, for example, is id 21 at 0x10003000.
	for (u32 page = 0; page < 16; page++)
		vtlb_MapHandler(id(18 + page), 0x10000000 + page * 0x1000, 0x1000);

	vtlb_MapHandler(id(35), 0x12000000, 0x1000);
	vtlb_MapHandler(id(36), 0x12001000, 0x1000);

	vtlb_MapHandler(id(15), 0x1F801000, 0x1000);
	vtlb_MapHandler(id(16), 0x1F803000, 0x1000);
	vtlb_MapHandler(id(17), 0x1F808000, 0x1000);
}

void memBindConditionalHandlers()
{
	// Before the first reset there is no handler to rebind, and Reset binds it as soon as the id
	// exists.
	if (s_hw_page15 == 0xFFFFFFFFu)
		return;
	const bool hack = EmuConfig.Speedhacks.IntcStat;
	// Only the 16-bit and 32-bit reads depend on the setting. The id stays the same, so the page
	// need not be mapped again.
	vtlb_ReassignHandler(s_hw_page15, hwRead8<0x0F>, hack ? hwRead16_page_0F_INTC_HACK : hwRead16<0x0F>,
		hack ? hwRead32_page_0F_INTC_HACK : hwRead32<0x0F>, hwRead64<0x0F>, hwRead128<0x0F>, hwWrite8<0x0F>, hwWrite16<0x0F>,
		hwWrite32<0x0F>, hwWrite64<0x0F>, hwWrite128<0x0F>);
}

void SysMemory::Reset()
{
	DevCon.WriteLn(Color_StrongBlue, "Resetting host memory for virtual systems...");
	// Without the block there is nothing to map, so a failed allocation leaves before the tables
	// are touched.
	if (!Allocate())
		return;

	vtlb_Init();

	// The registration order fixes the ids (3 .. 36).
	u32 n = 0;
	s_ids[n++] = vtlb_RegisterHandler(nullRead<u8>, nullRead<u16>, nullRead<u32>, nullRead<u64>, nullRead<u128>, nullWrite<u8>,
		nullWrite<u16>, nullWrite<u32>, nullWrite<u64>, nullWrite<u128>);
	s_ids[n++] = RegisterExtMem<0>();
	// memMapPhy names handlers by number, so adding, dropping or moving a registration here shifts
	// the ids after it and must be matched there.
	s_ids[n++] = RegisterExtMem<3>();
	s_ids[n++] = RegisterExtMem<4>();
	s_ids[n++] = RegisterExtMem<5>();
	s_ids[n++] = RegisterExtMem<7>();
	s_ids[n++] = RegisterExtMem<8>();
	s_ids[n++] = RegisterExtMem<9>();
	s_ids[n++] = RegisterVuMicro<0>();
	s_ids[n++] = RegisterVuMicro<1>();
	s_ids[n++] = vtlb_RegisterHandler(vuDataRead1<u8>, vuDataRead1<u16>, vuDataRead1<u32>, vuDataRead1<u64>, vuDataRead1<u128>,
		vuDataWrite1<u8>, vuDataWrite1<u16>, vuDataWrite1<u32>, vuDataWrite1<u64>, vuDataWrite1<u128>);
	// The IOP register functions stop at 32 bits; the wider slots take family 2, which has no
	// branch and so raises a TLB miss.
	s_ids[n++] = vtlb_RegisterHandler(IopMemory::iopHwRead8_generic, IopMemory::iopHwRead16_generic,
		IopMemory::iopHwRead32_generic, _ext_memRead64<2>, _ext_memRead128<2>, IopMemory::iopHwWrite8_generic,
		IopMemory::iopHwWrite16_generic, IopMemory::iopHwWrite32_generic, _ext_memWrite64<2>, _ext_memWrite128<2>);
	s_ids[n++] = vtlb_RegisterHandler(IopMemory::iopHwRead8_Page1, IopMemory::iopHwRead16_Page1, IopMemory::iopHwRead32_Page1,
		_ext_memRead64<2>, _ext_memRead128<2>, IopMemory::iopHwWrite8_Page1, IopMemory::iopHwWrite16_Page1,
		IopMemory::iopHwWrite32_Page1, _ext_memWrite64<2>, _ext_memWrite128<2>);
	s_ids[n++] = vtlb_RegisterHandler(IopMemory::iopHwRead8_Page3, IopMemory::iopHwRead16_Page3, IopMemory::iopHwRead32_Page3,
		_ext_memRead64<2>, _ext_memRead128<2>, IopMemory::iopHwWrite8_Page3, IopMemory::iopHwWrite16_Page3,
		IopMemory::iopHwWrite32_Page3, _ext_memWrite64<2>, _ext_memWrite128<2>);
	s_ids[n++] = vtlb_RegisterHandler(IopMemory::iopHwRead8_Page8, IopMemory::iopHwRead16_Page8, IopMemory::iopHwRead32_Page8,
		_ext_memRead64<2>, _ext_memRead128<2>, IopMemory::iopHwWrite8_Page8, IopMemory::iopHwWrite16_Page8,
		IopMemory::iopHwWrite32_Page8, _ext_memWrite64<2>, _ext_memWrite128<2>);
	vtlbHandler hw[16];
	// The sequence stops at page 14, so hw[15] stays unset and the loop below must not read it.
	RegisterHwPages(hw, std::make_integer_sequence<u32, 15>{});
	for (u32 page = 0; page < 15; page++)
		s_ids[n++] = hw[page];
	// Page 15 gets an empty handler first, since its functions depend on the configuration. The id
	// must be stored before the binding call, which would otherwise return early or rebind the id
	// of an earlier reset.
	s_hw_page15 = vtlb_NewHandler();
	s_ids[n++] = s_hw_page15;
	memBindConditionalHandlers();
	// The three GS handlers share their reads and their writes up to 32 bits; only the 64-bit and
	// 128-bit writes differ by page.
	s_ids[n++] = vtlb_RegisterHandler(_ext_memRead8<6>, _ext_memRead16<6>, _ext_memRead32<6>, _ext_memRead64<6>,
		_ext_memRead128<6>, _ext_memWrite8<6>, _ext_memWrite16<6>, _ext_memWrite32<6>, gsWrite64_generic, gsWrite128_generic);
	s_ids[n++] = vtlb_RegisterHandler(_ext_memRead8<6>, _ext_memRead16<6>, _ext_memRead32<6>, _ext_memRead64<6>,
		_ext_memRead128<6>, _ext_memWrite8<6>, _ext_memWrite16<6>, _ext_memWrite32<6>, gsWrite64_page_00, gsWrite128_page_00);
	s_ids[n++] = vtlb_RegisterHandler(_ext_memRead8<6>, _ext_memRead16<6>, _ext_memRead32<6>, _ext_memRead64<6>,
		_ext_memRead128<6>, _ext_memWrite8<6>, _ext_memWrite16<6>, _ext_memWrite32<6>, gsWrite64_page_01, gsWrite128_page_01);

	// Needs s_ids completely filled, as it looks up its handlers there.
	memMapPhy();

	// VU memories: VU0's 4 KiB of data memory shows four times in its 16 KiB window.
	vtlb_MapHandler(s_ids[11 - MemoryInternal::kFirstHandler], 0x11000000, 0x4000);
	// The VU1 windows start on multiples of 16 KiB, so masking an address with 0x3FFF gives the
	// offset in the memory directly.
	vtlb_MapHandler(s_ids[12 - MemoryInternal::kFirstHandler], 0x11008000, 0x4000);
	vtlb_MapBlock(vuRegs[0].dataMem, 0x11004000, 0x4000, 0x1000);
	vtlb_MapHandler(s_ids[13 - MemoryInternal::kFirstHandler], 0x1100C000, 0x4000);

	// The kernel segments see the whole physical space; user space is identity-mapped until the TLB
	// takes over, and 0x20000000 .. 0x7FFFFFFF stays unmapped.
	vtlb_VMap(0x80000000, 0, 0x20000000);
	// Both kernel segments reach the same memory: 0x80001000 and 0xA0001000 are physical
	// 0x00001000.
	vtlb_VMap(0xA0000000, 0, 0x20000000);
	s_mem_mode = 0;
	vtlb_VMap(0x00000000, 0, 0x20000000);
	vtlb_VMapUnmap(0x20000000, 0x60000000);

	ba0Reset();

	// The ROM arrays are part of the structure cleared here, so the BIOS is copied in afterwards;
	// the other way round it would be wiped.
	ClearData(EEMemoryOffset, sizeof(EEVM_MemoryAllocMess));
	CopyBIOSToMemory();
	iopMemReset();
	vuMemReset();
}

u32 MemoryInternal::GetHwPage15HandlerForTest()
{
	// Gives 0xFFFFFFFF until a reset has created the handler.
	return s_hw_page15;
}
