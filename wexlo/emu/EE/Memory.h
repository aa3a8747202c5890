// The EE's memories and physical memory map: the VM data block that holds EE, IOP and VU memory, the
// page handlers of the 512 MiB physical space, the ba0 device at 0x1A000000, the extra-memory mode
// and the EE memory as patches reach it.
#pragma once

#include "common/MemoryInterface.h"
#include "common/Types.h"

#include <cstddef>

class Error;

namespace Ps2MemSize
{
	inline constexpr u32 MainRam = 0x2000000;  // 32 MiB
	inline constexpr u32 ExtraRam = 0x8000000; // 128 MiB, the extended memory mode
	inline constexpr u32 Scratch = 0x4000;
	inline constexpr u32 Rom = 0x400000;
	inline constexpr u32 Hardware = 0x10000;
	// The main memory the machine exposes: 32 MiB, or 128 MiB in the extended mode.
	extern u32 ExposedRam;
} // namespace Ps2MemSize

// EE memory at the start of the VM data block.
struct EEVM_MemoryAllocMess
{
	u8 Main[Ps2MemSize::ExtraRam];   // main RAM, room for the extended mode
	u8 Scratch[Ps2MemSize::Scratch]; // mapped only through the TLB
	u8 ROM[Ps2MemSize::Rom];         // BIOS ROM at 0x1FC00000
	u8 ROM1[Ps2MemSize::Rom];        // at 0x1E000000
	u8 ROM2[Ps2MemSize::Rom];        // at 0x1E400000
	u8 ZeroRead[0x100000];           // DMA reads from unsupported addresses; cleared and never written
	u8 ZeroWrite[0x100000];          // DMA writes to unsupported addresses
};
static_assert(sizeof(EEVM_MemoryAllocMess) == 0x8E04000);

// Null until the first machine reset reserves the data block.
extern EEVM_MemoryAllocMess* eeMem;
// The EE's hardware registers.
alignas(16) extern u8 eeHw[Ps2MemSize::Hardware];

// The interrupt controller's status register INTC_STAT (0x1000F000) and two of its interrupts.
inline constexpr u32 INTC_STAT = 0x1000F000;
// Its mask INTC_MASK, and the DMA controller's status DMAC_STAT (the low half status bits, the high
// half their masks).
inline constexpr u32 INTC_MASK = 0x1000F010;
inline constexpr u32 DMAC_STAT = 0x1000E010;
inline constexpr int INTC_GS = 0;
inline constexpr int INTC_VU1 = 7;
// Raises INTC interrupt `n`: its bit of INTC_STAT in eeHw is set, and when INTC_MASK lets it through
// the next event test is brought close.
void hwIntcIrq(int n);
// The GS interrupt.
void gsIrq();

// Clears the tracking of host pages that hold translated code.
void mmap_ResetBlockTracking();
// The extra-memory mode: 32 MiB (false) or 128 MiB (true) of main RAM.
bool memGetExtraMemMode();
void memSetExtraMemMode(bool mode);
// Rebinds hardware page 15 to the "IntcStat" speed hack.
void memBindConditionalHandlers();
// Fills the physical map.
void memMapPhy();
// One 4 KiB page of the virtual map onto a physical page, or unmapped.
void memSetPageAddr(u32 vaddr, u32 paddr);
void memClearPageAddr(u32 vaddr);

// Resets the EE.
void cpuReset();
void vtlb_Shutdown();

// Preloads the TLB entries one game's fix needs.
void GoemonPreloadTlb();

// The ba0 device at 0x1A000000: its reset values, its 16-bit read and write.
void ba0Reset();
u16 ba0R16(u32 address);
void ba0W16(u32 address, u16 value);
// The ba0 device's save-state fields: the registers, the DVE words, the pending and status flags, the
// DVE index and the extra-memory mode, little-endian, 1,025 bytes.
inline constexpr size_t kMemFreezeSize = 1025;
void memSaveFields(u8 (&out)[kMemFreezeSize]);
// Takes the fields of a loaded state: false, with the mismatch message in `error`, and nothing
// changed when the state was made with the other memory size.
bool memLoadFields(const u8 (&in)[kMemFreezeSize], Error* error);

namespace SysMemory
{
	// The VM data block's layout (offsets from its start).
	inline constexpr size_t EEMemoryOffset = 0;
	inline constexpr size_t IOPMemoryOffset = 0x8F00000;
	inline constexpr size_t VUMemoryOffset = 0x11000000;
	inline constexpr size_t PpmapOffset = 0x11900000;
	inline constexpr size_t DataSize = 0x11D00000;
	inline constexpr size_t CodeSize = 0x7000000; // the VIF recompiler's areas end at 0x6FC0000

	// Reserves the data and code blocks the first time; false (logged) when the host refuses.
	bool Allocate();
	// The full reset of EE memory and its mapping; reserves the blocks on the first call.
	void Reset();
	// Zeroes [offset, offset + size) of the data block.
	void ClearData(size_t offset, size_t size);
	// Host pointers into the blocks; null before the first reset.
	u8* GetDataPtr(size_t offset);
	u8* GetCodePtr(size_t offset);
	// The data block's shared-memory file descriptor as a handle, for views of it; null before the
	// first reset.
	void* GetDataFileHandle();
} // namespace SysMemory

// EE memory as patches and remote tools reach it: values exactly like guest accesses (handlers run, a
// miss raises the guest's exception), valid (or true) unless the page was unmapped or no machine was
// reset yet; block reads, writes and comparisons through direct pages only.
class EEMemoryInterface final : public MemoryInterface
{
public:
	u8 Read8(u32 address, bool* valid = nullptr) override;
	u16 Read16(u32 address, bool* valid = nullptr) override;
	u32 Read32(u32 address, bool* valid = nullptr) override;
	u64 Read64(u32 address, bool* valid = nullptr) override;
	u128 Read128(u32 address, bool* valid = nullptr) override;
	bool ReadBytes(u32 address, void* buffer, u32 size) override;

	bool Write8(u32 address, u8 value) override;
	bool Write16(u32 address, u16 value) override;
	bool Write32(u32 address, u32 value) override;
	bool Write64(u32 address, u64 value) override;
	bool Write128(u32 address, u128 value) override;
	bool WriteBytes(u32 address, const void* buffer, u32 size) override;

	bool CompareBytes(u32 address, const void* buffer, u32 size) override;
};

namespace MemoryInternal
{
	// The ba0 device's state, for tests.
	struct Ba0State
	{
		u16 regs[255];
		u16 dve_ram[255];
		u16 dve_ram_index;
		u8 dve_status;
		u8 dve_pending;
	};
	Ba0State& GetBa0ForTest();
	// The handler ids the last reset registered, in the memory map's order (ids 3 .. 36).
	inline constexpr u32 kFirstHandler = 3;
	inline constexpr u32 kHandlerCount = 34;
	u32 GetHwPage15HandlerForTest();
	// The developer warnings about ba0 accesses outside its arrays, since the last reset.
	u32 GetBa0OutsideWarningsForTest();

	// The data block's file and mapping and the code block, from the first reset on.
	extern int g_data_fd;
	extern u8* g_data;
	extern u8* g_code;
	// The extra-memory mode (memSetExtraMemMode sets it).
	extern bool g_extra_mem;
} // namespace MemoryInternal
