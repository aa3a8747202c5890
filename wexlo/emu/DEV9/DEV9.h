// The network and hard-disk adapter in the expansion bay as the IOP sees it: one register window with
// the SPEED interface chip (interrupt causes, the DMA FIFO of channel 8, transfer modes, the serial
// EEPROM), the hard disk's ATA registers, the Ethernet controller's registers and the NAND FLASH.
#pragma once

#include "common/Types.h"

#include <memory>
#include <string>

struct WexloConfig;
class ATA;

// The adapter's state. Process-wide (`dev9`); DEV9init clears it.
struct dev9Struct
{
	std::unique_ptr<ATA> ata;
	// Indexed by the low 16 bits of a register address: the Ethernet controller's registers and
	// every register without a handler of its own.
	u8 registerFile[0x10000];

	u8 eepromState;   // 0 to 9
	u8 eepromCommand; // 2 read, 1 write
	u8 eepromAddress; // word index
	u8 eepromBit;     // bit inside the current word; 0xFF while the dummy bit is pending
	u16* eepromWords; // 32 words: the mapped "eeprom.dat" or the built-in image

	u32 rxBdIndex;
	u8 rxFifo[16 * 1024];
	u16 rxFifoWritePtr;
	u32 txBdIndex;
	u8 txFifo[16 * 1024];
	u16 txFifoReadPtr;
	u8 bdSwap;
	u16 phyRegisters[32];

	u16 intrStat;
	u16 intrMask;
	u16 dmaCtrl; // bit 0: channel 8 goes to the Ethernet controller (1) or the FIFO (0)
	u16 xfrCtrl; // bit 0: IOP to device; bit 7: DMA enable
	u16 ifCtrl;  // bit 1: device to IOP; bit 2: ATA DMA enable
	u16 pioMode;
	u16 mdmaMode;
	u16 udmaMode;

	// Bytes through the FIFO since its last reset; they only grow (modulo 2^32), so that their
	// difference is the level and each modulo 8192 is a position.
	s32 fifoBytesRead;
	s32 fifoBytesWritten;
	u8 fifo[8 * 1024];

	// The pending channel-8 transfer; null when none.
	u32* dma8Memory;
	s32 dma8Position;
	s32 dma8Size;
};

extern dev9Struct dev9;

// SPD_R_INTR_STAT causes.
namespace Dev9Intr
{
	inline constexpr u16 Ata = 0x0001;
	inline constexpr u16 FifoData = 0x0002;
	inline constexpr u16 SmapTxNotReady = 0x0004;
	inline constexpr u16 SmapTxEnd = 0x0010;
	inline constexpr u16 SmapRxEnd = 0x0020;
	inline constexpr u16 FifoEmpty = 0x4000;
	inline constexpr u16 FifoFull = 0x8000;
} // namespace Dev9Intr

// The SPEED registers.
namespace Dev9Reg
{
	inline constexpr u32 Rev = 0x10000000;
	inline constexpr u32 Rev1 = 0x10000002;
	inline constexpr u32 Rev3 = 0x10000004;
	inline constexpr u32 R0e = 0x1000000E;
	inline constexpr u32 Status = 0x10000020;
	inline constexpr u32 DmaCtrl = 0x10000024;
	inline constexpr u32 IntrStat = 0x10000028;
	inline constexpr u32 IntrMask = 0x1000002A;
	inline constexpr u32 PioDir = 0x1000002C;
	inline constexpr u32 PioData = 0x1000002E;
	inline constexpr u32 XfrCtrl = 0x10000032;
	inline constexpr u32 DbufStat = 0x10000038;
	inline constexpr u32 IfCtrl = 0x10000064;
	inline constexpr u32 PioMode = 0x10000070;
	inline constexpr u32 MdmaMode = 0x10000072;
	inline constexpr u32 UdmaMode = 0x10000074;

	// The blocks of the window.
	inline constexpr u32 AtaBase = 0x10000040; // 32 bytes
	inline constexpr u32 SmapStart = 0x10000100;
	inline constexpr u32 FlashBase = 0x10004800; // 32 bytes
	// A constant the IOP's expansion-bay probe reads.
	inline constexpr u32 Probe = 0x1F80146E;
} // namespace Dev9Reg

inline constexpr u32 DEV9_FIFO_SIZE = 8 * 1024;

// Life cycle, driven by the VM manager. Each returning function answers 0.
int DEV9init();
void DEV9shutdown();
int DEV9open();
void DEV9close();
// Follows changed adapter settings while open.
void DEV9CheckChanges(const WexloConfig& old);
// The hard-disk image: the HddFile setting, joined to the settings folder when relative.
std::string GetHDDPath();

u8 DEV9read8(u32 addr);
u16 DEV9read16(u32 addr);
u32 DEV9read32(u32 addr);
void DEV9write8(u32 addr, u8 value);
void DEV9write16(u32 addr, u16 value);
void DEV9write32(u32 addr, u32 value);

// IOP DMA channel 8, device to memory and memory to device. `size` is twice the byte count, as the
// channel passes it; a transfer the FIFO cannot complete at once stays pending.
void DEV9readDMA8Mem(u32* mem, int size);
void DEV9writeDMA8Mem(u32* mem, int size);

// The periodic service from the IOP scheduler.
void DEV9async(u32 cycles);
// True when an interrupt cause is also enabled in the mask.
bool DEV9irqHandler();
// Adds `cause` to SPD_R_INTR_STAT and asks the IOP for the interrupt after max(cycles, 1) cycles.
void _DEV9irq(int cause, int cycles);

// The SPEED block; `width` (8, 16, 32) only appears in messages.
u16 SpeedRead(u32 addr, int width);
void SpeedWrite(u32 addr, u16 value, int width);

// The FIFO pump between channel 8 and the hard disk, and the FIFO's interrupt causes.
void DEV9runFIFO();
void FIFOIntr();

// The NAND FLASH behind 0x10004800 to 0x1000481F; `width` in bytes (1, 2, 4).
void FLASHinit();
u32 FLASHread32(u32 addr, int width);
void FLASHwrite32(u32 addr, u32 value, int width);
// Writes the ECC of a 528-byte page's 512 data bytes into its 16 spare bytes.
void calculateECC(u8* page);

// The Ethernet controller's side of the window and of channel 8 (smap.h has the rest).
u8 smap_read8(u32 addr);
u16 smap_read16(u32 addr);
u32 smap_read32(u32 addr);
void smap_write8(u32 addr, u8 value);
void smap_write16(u32 addr, u16 value);
void smap_write32(u32 addr, u32 value);
void smap_readDMA8Mem(u32* mem, int bytes);
void smap_writeDMA8Mem(u32* mem, int bytes);
void smap_async(u32 cycles);

// The host network behind the Ethernet controller (net.h): an adapter that cannot start switches
// EthEnable off.
void InitNet();
void TermNet();
void ReconfigureLiveNet(const WexloConfig& old);
