// The disc sources of the CDVD drive: the table of source functions that everything reading the disc
// goes through (a disc image, a host optical drive, or no disc), the source record, and the common
// layer over the current source (open and close, the disc-type detection, precaching, the block dump).
#pragma once

#include "common/Types.h"

#include <string>
#include <string_view>

class Error;
class ProgressCallback;

enum class CDVD_SourceType : unsigned char
{
	Iso = 0,
	Disc = 1,
	NoDisc = 2,
};

enum class CDVDDiscType : u8
{
	Other = 0,
	PS1Disc = 1,
	PS2Disc = 2,
};

// Sector read modes and the bytes each delivers: raw 2352, 2340, 2328 and the 2048 bytes of user data.
enum CDVD_MODE_TYPE : int
{
	CDVD_MODE_2352 = 0,
	CDVD_MODE_2340 = 1,
	CDVD_MODE_2328 = 2,
	CDVD_MODE_2048 = 3,
};

// Disc-type codes as the drive reports them.
enum CDVD_TYPE : s32
{
	CDVD_TYPE_NODISC = 0x00,
	CDVD_TYPE_DETCT = 0x01,
	CDVD_TYPE_DETCTCD = 0x02,
	CDVD_TYPE_DETCTDVDS = 0x03,
	CDVD_TYPE_DETCTDVDD = 0x04,
	CDVD_TYPE_PSCD = 0x10,
	CDVD_TYPE_PSCDDA = 0x11,
	CDVD_TYPE_PS2CD = 0x12,
	CDVD_TYPE_PS2CDDA = 0x13,
	CDVD_TYPE_PS2DVD = 0x14,
	CDVD_TYPE_CDDA = 0xFD,
	CDVD_TYPE_DVDV = 0xFE,
	CDVD_TYPE_ILLEGAL = 0xFF,
};

// Track types.
enum : u8
{
	CDVD_AUDIO_TRACK = 0x01,
	CDVD_MODE1_TRACK = 0x41,
	CDVD_MODE2_TRACK = 0x61,
};

struct cdvdTN
{
	u8 strack;
	u8 etrack;
};

struct cdvdTD
{
	u32 lsn;
	u8 type;
};

// Sub-channel Q: minutes, seconds and frames in BCD.
struct cdvdSubQ
{
	u8 ctrl_adr;
	u8 trackNum;
	u8 trackIndex;
	u8 trackM;
	u8 trackS;
	u8 trackF;
	u8 pad;
	u8 discM;
	u8 discS;
	u8 discF;
};

// Every read and query answers 0 for success and -1 for failure unless said otherwise.
struct CdvdSourceTable
{
	void (*close)();
	bool (*open)(std::string filename, Error* error);
	bool (*precache)(ProgressCallback* progress, Error* error);
	// Starts an asynchronous read of one sector.
	s32 (*readTrack)(u32 lsn, s32 mode);
	// Finishes it into dest; -2 when the sector is not there yet and the caller asks again.
	s32 (*getBuffer)(u8* dest);
	s32 (*readSubQ)(u32 lsn, cdvdSubQ* subq);
	s32 (*getTN)(cdvdTN* buffer);
	// Track 0 is the whole disc: its lsn is the sector count.
	s32 (*getTD)(u8 track, cdvdTD* buffer);
	s32 (*getTOC)(void* toc);
	s32 (*getDiskType)();
	// 0 closed, 1 open.
	s32 (*getTrayStatus)();
	s32 (*ctrlTrayOpen)();
	s32 (*ctrlTrayClose)();
	void (*newDiskCB)(void (*callback)());
	s32 (*readSector)(u8* buffer, u32 lsn, s32 mode);
	s32 (*getDualInfo)(s32* dualType, u32* layer1Start);
};

extern const CdvdSourceTable CDVDapi_Iso;
extern const CdvdSourceTable CDVDapi_Disc;
extern const CdvdSourceTable CDVDapi_NoDisc;
// The current source's table.
extern const CdvdSourceTable* CDVD;

// The size and sector of the last DoCDVDreadTrack.
extern s32 lastReadSize;
extern u32 lastLSN;

// The source record. The image source is current until a source is chosen.
CDVD_SourceType CDVDsys_GetSourceType();
// Closes the block dump and the current source, forgets the disc type, and makes `type` current
// without opening it.
void CDVDsys_ChangeSource(CDVD_SourceType type);
void CDVDsys_SetFile(CDVD_SourceType type, std::string path);
// The path recorded for the source type; empty when none. Valid until the next change of it.
const std::string& CDVDsys_GetFile(CDVD_SourceType type);
void CDVDsys_ClearFiles();

// One virtual machine at a time owns the CDVD system; the lock is tried, never waited for.
bool cdvdLock(Error* error);
void cdvdUnlock();

// Opens the current source with its recorded path, detects the disc type and starts the block dump
// when the settings ask for one; the error may be null.
bool DoCDVDopen(Error* error);
void DoCDVDclose();
bool DoCDVDprecache(ProgressCallback* progress, Error* error);
// The disc type of the disc in the drive (a CDVD_TYPE), detected once and cached.
s32 DoCDVDdetectDiskType();
void DoCDVDresetDiskTypeCache();
// 0 when the sector was read into `buffer` in the mode's size; the read sectors go to the block dump.
s32 DoCDVDreadSector(u8* buffer, u32 lsn, CDVD_MODE_TYPE mode);
s32 DoCDVDreadTrack(u32 lsn, int mode);
s32 DoCDVDgetBuffer(u8* buffer);
s32 DoCDVDreadSubQ(u32 lsn, cdvdSubQ* subq);
s32 DoCDVDgetTN(cdvdTN* buffer);
s32 DoCDVDgetTD(u8 track, cdvdTD* buffer);
s32 DoCDVDgetTOC(void* toc);
s32 DoCDVDgetDualInfo(s32* dualType, u32* layer1Start);
s32 DoCDVDctrlTrayOpen();
s32 DoCDVDctrlTrayClose();
s32 DoCDVDgetTrayStatus();

// The block dump of the sectors read, started by DoCDVDopen when the settings ask for one.
void cdvdStartBlockDump(s32 disc_type);
void cdvdCloseBlockDump();

// The game list's look at an image: makes it the current disc image and opens it, without the
// detection and the block dump of DoCDVDopen.
bool ISOopen(std::string_view path, Error* error);

// The drive's handling of a changed medium, which the source calls (on the emulation thread).
void cdvdNewDiskCB();
// The Disc source notes a medium change on its read thread; the drive runs the callback for it here,
// on the emulation thread, at its next step. True when a change was run.
bool cdvdRunPendingDiscChange();

// Whether `serial` is a disc serial as the drive's cdvdGetDiscInfo gives it: not empty, and only the
// characters a serial holds (letters, digits, '-', '_' and '.'), so that a file name made from it stays
// one name.
inline bool cdvdIsValidSerial(std::string_view serial)
{
	if (serial.empty())
		return false;
	for (const char ch : serial)
	{
		if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' ||
				ch == '.'))
			return false;
	}
	return true;
}
// The most bytes a SYSTEM.CNF holds: a few lines of text. A larger one is refused unread.
inline constexpr u32 kMaxSystemCnfSize = 4096;

// Minutes, seconds and frames of a sector count (75 frames a second), and BCD.
inline void lsn_to_msf(u8* minute, u8* second, u8* frame, u32 lsn)
{
	*frame = static_cast<u8>(lsn % 75);
	lsn /= 75;
	*second = static_cast<u8>(lsn % 60);
	*minute = static_cast<u8>(lsn / 60);
}
inline u8 itob(u32 value)
{
	return static_cast<u8>(((value / 10) % 10) * 16 + value % 10);
}
