// The PlayStation CD-ROM controller the IOP sees in PlayStation mode: four byte registers at
// 0x1F801800..0x1F801803, its command set answered through an 8-byte result FIFO and interrupt codes,
// and the sector stream through register 2 or DMA channel 3, fed from the CDVD drive's current source
// into the sector buffer the drive shares (wexlo/emu/CDVD/CdRom.cpp).
#pragma once

#include "common/Types.h"

inline constexpr u32 CDR_FIFO_SIZE = 8;
// What a sector read leaves in the sector buffer: the raw sector without its sync field.
inline constexpr u32 CDR_SECTOR_BYTES = 2340;
// The bytes of the buffer a failed read clears.
inline constexpr u32 CDR_CLEARED_BYTES = 2352;

// Interrupt codes (register 3).
enum : u8
{
	CDR_IRQ_NONE = 0,
	CDR_IRQ_DATA_READY = 1,
	CDR_IRQ_COMPLETE = 2,
	CDR_IRQ_ACKNOWLEDGE = 3,
	CDR_IRQ_ERROR = 5,
};

// Status byte bits.
enum : u8
{
	CDR_STATUS_ERROR = 0x01,
	CDR_STATUS_MOTOR = 0x02,
	CDR_STATUS_SHELL = 0x10,
	CDR_STATUS_READ = 0x20,
	CDR_STATUS_PLAY = 0x80,
};

// Mode bits (the byte of command 0x0E).
enum : s32
{
	CDR_MODE_AUDIO = 0x01,
	CDR_MODE_AUTO_PAUSE = 0x02,
	CDR_MODE_WHOLE_SECTOR = 0x20,
	CDR_MODE_DOUBLE_SPEED = 0x80,
};

// What the next response event delivers besides a command's own response.
enum : u8
{
	CDR_PENDING_PAUSE_DONE = 0x29,
	CDR_PENDING_INIT_DONE = 0x2A,
	CDR_PENDING_SEEK_DATA_DONE = 0x35,
	CDR_PENDING_SEEK_AUDIO_DONE = 0x36,
	CDR_PENDING_DISC_ID = 0x3A,
	CDR_PENDING_READ_TOC_DONE = 0x3E,
	CDR_PENDING_READ_START = 0xFA,
	CDR_PENDING_NONE = 0xFF,
};

// The controller record, saved whole (with the sector buffer) as the "cdrom" block of a save state;
// zeroed by reset.
struct cdrStruct
{
	u8 dataReady;
	u8 interruptMask;
	u8 control; // bits 0-1 the register index, bit 7 busy
	u8 irqCode;
	u8 statusByte;
	u32 transferPos;    // the read position of register 2 and DMA, an offset into the sector buffer
	u8 lastPosition[3]; // BCD minute, second, frame of the sector last requested
	u8 params[CDR_FIFO_SIZE];
	u8 paramCount;
	u8 paramPos;
	u8 results[CDR_FIFO_SIZE];
	u8 resultCount;
	u8 resultPos;
	u8 resultReady;
	u8 command;
	u8 setlocPending;
	u8 transferReady; // 0 not requested, 1 requested, 0xFF just reset
	s32 readingMode;  // 0 idle, 1 normal read, 2 the other read (also set by play)
	u8 trackRange[2];
	u8 setPosition[4]; // minute, second, frame as plain numbers, and a zero byte
	u8 seekPosition[4];
	s32 playing;
	s32 mode;
	s32 filterFile;
	s32 filterChannel;
	s32 readResult;
	u8 pendingIrq;
	u32 deferredCycles;
};
// The block's layout is the save-state format.
static_assert(sizeof(cdrStruct) == 84);
extern cdrStruct cdr;

// IOP cycles per sector at single speed, and the delay of the next seek or read start.
extern u32 cdReadTime;
extern u32 sectorSeekReadDelay;
// The answers of command 0x19.
extern const u8 Test20[4];
extern const char Test22[8];
extern const char Test23[8];

u8 cdrRead0();
u8 cdrRead1();
u8 cdrRead2();
u8 cdrRead3();
void cdrWrite0(u8 value);
void cdrWrite1(u8 value);
void cdrWrite2(u8 value);
void cdrWrite3(u8 value);

// The IOP's events: 7 delivers command responses, 8 delivers read sectors.
void cdrInterrupt();
void cdrReadInterrupt();

// DMA channel 3 in the controller's modes: the sector from the transfer position into IOP RAM.
void cdrDma3(u32 madr, u32 bcr);

void cdrReset();
// The drive switched to PlayStation speeds (the EE's hardware calls it with the drive's speed).
void setPs1CDVDSpeed(int speed);
