// The CDVD drive as the IOP and the VM manager see it: the drive record with its tray, spin and seek
// model and the events it schedules on the IOP (wexlo/emu/CDVD/CDVD.cpp), its register page with the
// N- and S-commands (CDVDregisters.cpp), the NVRAM and console configuration (CDVDnvram.cpp), and the
// identity of the disc in the drive with executables read from it (CDVDdiscInfo.cpp). The disc sources
// are in wexlo/emu/CDVD/CDVDsources.h, the host's optical drives in wexlo/emu/CDVD/IOCtlSrc.h.
#pragma once

#include "wexlo/emu/CDVD/CDVDsources.h"
#include "wexlo/emu/CDVD/IOCtlSrc.h"

#include <string>
#include <string_view>
#include <vector>

class Error;
class ElfObject;
class IsoReader;
class ProgressCallback;
class SaveStateBase;

// The console's real-time clock, plain numbers (not BCD); the year counts from 2000.
struct cdvdRTC
{
	u8 second;
	u8 minute;
	u8 hour;
	u8 pad;
	u8 day;
	u8 month;
	u8 year;
};

// readyFlags values and bits.
enum : u8
{
	CDVD_DRIVE_ERROR = 0x01,
	CDVD_DRIVE_READY = 0x40,
	CDVD_DRIVE_BUSY = 0x80,
	CDVD_READY_IDLE = 0x4C,
	CDVD_READY_BUSY = 0x8C,
	CDVD_READY_ERROR = 0x4D,
	CDVD_READY_TRAY_OPEN = 0x0C,
};

// driveStatus values.
enum : u8
{
	CDVD_STATUS_STOP = 0x00,
	CDVD_STATUS_TRAY_OPEN = 0x01,
	CDVD_STATUS_SPIN = 0x02,
	CDVD_STATUS_READ = 0x06,
	CDVD_STATUS_PAUSE = 0x0A,
	CDVD_STATUS_SEEK = 0x12,
};

// errorCode values.
enum : u8
{
	CDVD_ERROR_ABORTED = 0x01,
	CDVD_ERROR_INVALID_COMMAND = 0x10,
	CDVD_ERROR_TRAY_OPEN = 0x11,
	CDVD_ERROR_NO_DISC = 0x12,
	CDVD_ERROR_NOT_READY = 0x13,
	CDVD_ERROR_CD_NOT_DVD = 0x14,
	CDVD_ERROR_SECTOR_COUNT = 0x21,
	CDVD_ERROR_PARAMETER = 0x22,
	CDVD_ERROR_PAST_END = 0x30,
	CDVD_ERROR_READ_PAST_END = 0x32,
};

// interruptFlags bits.
enum : u8
{
	CDVD_IRQ_COMMAND_COMPLETE = 0x01,
	CDVD_IRQ_MEDIUM_CHANGE = 0x08,
};

// What the pending action event completes.
enum : u8
{
	cdvdAction_None = 0,
	cdvdAction_Seek = 1,
	cdvdAction_Standby = 2,
	cdvdAction_Stop = 3,
	cdvdAction_Error = 4,
};

// Tray states.
enum : s32
{
	CDVD_TRAY_CLOSED = 0,
	CDVD_TRAY_SEEKING = 1,
	CDVD_TRAY_SPINNING_UP = 2,
	CDVD_TRAY_EJECTED = 3,
	CDVD_TRAY_OPEN_REQUESTED = 4,
};

inline constexpr u32 CDVD_PARAM_BUFFER_SIZE = 16;

// The drive record, saved whole as the "cdvd" block of a save state; zeroed by reset.
struct cdvdStruct
{
	u8 commandN;
	u8 readyFlags;
	u8 errorCode;
	u8 interruptFlags;
	u8 driveStatus;
	u8 stickyStatus;
	u8 discType;
	u8 commandS;
	u8 sDataStatus; // 0x40: the S-result buffer is empty
	u8 howTo;

	u8 nParams[CDVD_PARAM_BUFFER_SIZE];
	u8 nParamCount;
	u8 nParamPos;
	u8 sParams[CDVD_PARAM_BUFFER_SIZE];
	u8 sParamCount;
	u8 sParamPos;
	u8 sResult[CDVD_PARAM_BUFFER_SIZE];
	u8 sResultCount;
	u8 sResultPos;

	// The console-configuration cursor: access (0 read, 1 write), area, block count, block index.
	u8 configAccess;
	u8 configArea;
	u8 configBlockCount;
	u8 configBlockIndex;

	double rtcFrames; // video fields since the last RTC second
	cdvdRTC rtc;

	u32 sector;
	s32 sectorCount;
	s32 readStarted;
	s32 reading; // a sector read is outstanding in the source
	s32 waitingDma;
	u32 readMode;  // CDVD_MODE_TYPE of the source reads
	u32 blockSize; // bytes per sector moved to the IOP
	u32 speed;
	s32 retryMax;
	s32 retryCount;
	s32 readError;
	u32 spindleCtrl; // bit 7 CAV (else CLV), bits 0-5 the speed selection

	u8 action;
	u32 seekToSector;
	u32 maxSector;
	u32 readTime;     // IOP cycles per sector
	s32 rotationTime; // IOP cycles per revolution
	u8 spinning;
	s32 trayTimer; // seconds
	s32 trayState;
	u8 sectorsBuffered; // 0 to 16
	u8 abortRequested;
};
extern cdvdStruct cdvd;

// The sector buffer the drive's source reads land in, shared with the PlayStation CD-ROM controller:
// room for the largest block the drive moves (2368 bytes).
inline constexpr u32 CDVD_SECTOR_BUFFER_SIZE = 2368;
extern u8 cdvdSectorBuffer[CDVD_SECTOR_BUFFER_SIZE];

// What the drive asks of the VM manager, which sits above the machine and installs the table at
// start-up. Without it no fast boot runs and the disc has no serial.
struct CdvdVMQueries
{
	bool (*fast_boot_in_progress)();
	bool (*was_fast_booted)();
	std::string (*disc_serial)();
};
// Null goes back to the answers without a VM manager. The table must outlive its use.
void SetCdvdVMQueries(const CdvdVMQueries* queries);
const CdvdVMQueries& GetCdvdVMQueries();

// The drive (wexlo/emu/CDVD/CDVD.cpp).
void cdvdReset();
void cdvdSetIrq(u8 bits);
// Event 1 after `cycles` IOP cycles; 0 runs the action at once.
void CDVD_INT(int cycles);
void CDVDREAD_INT(u32 cycles);
// Event 10, unless it is pending.
void CDVDSECTORREADY_INT(u32 cycles);
// The delay until the first sector of a read is ready (or the seek time of a seek); schedules event 10.
int cdvdStartSeek(u32 newsector, bool isDvd, bool cavToClv);
u32 cdvdRotationTime(bool isDvd);
bool cdvdReadErrorHandler();
// The IOP's event handlers: action done, sector read, sector buffered.
void cdvdActionInterrupt();
void cdvdReadInterrupt();
void cdvdSectorReady();
// DMA of the current sector to IOP memory by channel 3; -1 when the channel is not ready.
int cdvdReadSector();
s32 cdvdCtrlTrayOpen();
s32 cdvdCtrlTrayClose();
void cdvdUpdateTrayState();
// Called at every vertical blank start.
void cdvdVsync();
// IOP DMA channel 3, shared with the CD-ROM controller: control word 0x41000200 is the drive's sector
// DMA, 0x11000000 and 0x11400100 the controller's; every other word only ends the transfer.
void psxDma3(u32 madr, u32 bcr, u32 chcr);
bool cdvdIsDvd(u8 disc_type);
// Logs the OSD's clock settings and sets the RTC from them (wexlo/emu/CDVD/CDVDclock.cpp).
void cdvdSetClockAtReset();
// The name the OSD gives a time-zone location code for the loaded BIOS.
const char* cdvdTimeZoneLocationName(u32 location);

// The register page (wexlo/emu/CDVD/CDVDregisters.cpp), by the address's low byte.
u8 cdvdRead(u8 key);
void cdvdWrite(u8 key, u8 value);

// The NVRAM, kept in files beside the BIOS image (wexlo/emu/CDVD/CDVDnvramFiles.cpp) and reached
// through the image (wexlo/emu/CDVD/CDVDnvram.cpp).
void cdvdLoadNVRAM();
void cdvdSaveNVRAM();
// Bounded copies: what lies outside the 1024-byte image is zero on reading and dropped on writing.
void cdvdReadNVM(u8* dst, int offset, int bytes);
void cdvdWriteNVM(const u8* src, int offset, int bytes);
void cdvdReadLanguageParams(u8* config);
// One 16-byte block through the configuration cursor: 0 when it was handled, 1 when nothing can be done.
s32 cdvdReadConfig(u8* config);
s32 cdvdWriteConfig(const u8* config);
u32 cdvdGetMechaVersion();
void cdvdSetMechaVersion(u32 version);

// Where the NVRAM keeps its fields, which moved with BIOS version 0x146.
struct NVMLayout
{
	u32 config0; // 4 blocks of 16 bytes
	u32 config1; // 2 blocks
	u32 config2; // 7 blocks
	u32 consoleId;
	u32 ilinkId;
	u32 modelNum;
	u32 regparams;
	u32 mac;
};
const NVMLayout& getNvmLayout();

// The identity of the disc in the drive and executables read from it
// (wexlo/emu/CDVD/CDVDdiscInfo.cpp). Every output may be null.
void cdvdGetDiscInfo(
	std::string* out_serial, std::string* out_elf_path, std::string* out_version, u32* out_crc, CDVDDiscType* out_disc_type);
// The CRC of a host executable file; 0 when it cannot be read.
u32 cdvdGetElfCRC(const std::string& path);
// A path on "cdrom:" or "cdrom0:" is read from the disc; a host path from the host; any other device
// fails.
bool cdvdLoadElf(ElfObject* elf, std::string_view elf_path, bool is_psx_elf, Error* error);
bool cdvdLoadDiscElf(ElfObject* elf, IsoReader& reader, std::string_view elf_path, bool is_psx_elf, Error* error);
