// The CDVD sources below the drive: the source selection (the current source type and the
// path recorded for each) and the disc image in the drive with its sectors and disc type, read through
// the disc-image front end (wexlo/emu/CDVD/Images/InputIsoFile.h). The drive itself
// (its lock, open, close, precache, NVRAM, the disc's identity and the tray) is the machine's
// (wexlo/emu/CDVD/CDVD.h).
#pragma once

#include "common/Types.h"

#include <string>
#include <string_view>

class Error;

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

// The source record (wexlo/CDVD/CDVDsys.cpp). The image source is current until a source is chosen.
CDVD_SourceType CDVDsys_GetSourceType();
void CDVDsys_ChangeSource(CDVD_SourceType type);
void CDVDsys_SetFile(CDVD_SourceType type, std::string path);
// The path recorded for the source type; empty when none. Valid until the next change of it.
const std::string& CDVDsys_GetFile(CDVD_SourceType type);
void CDVDsys_ClearFiles();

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

// The disc image in the drive (wexlo/CDVD/CDVDisoReader.cpp). ISOopen closes the image before it and
// makes the one at `path` current; an empty path, a missing file or an image whose sector layout
// cannot be identified fails with the reason.
bool ISOopen(std::string_view path, Error* error);
void ISOclose();
// 0 when the sector was read into `buffer` (the mode's bytes: 2352, 2340, 2328 or 2048), -1 without an
// image, past its end, in another mode or when the read fails.
s32 DoCDVDreadSector(u8* buffer, u32 lsn, CDVD_MODE_TYPE mode);
// The disc type of the image in the drive (a CDVD_TYPE), detected once per opened image.
s32 DoCDVDdetectDiskType();

// Whether `serial` is a disc serial as the drive's cdvdGetDiscInfo gives it: not empty, and only the
// characters a serial holds (letters, digits, '-', '_' and '.'), so that a file name made from it stays
// one name.
inline bool cdvdIsValidSerial(std::string_view serial)
{
	if (serial.empty())
		return false;
	for (const char ch : serial)
	{
		if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || ch == '.'))
			return false;
	}
	return true;
}
// The most bytes a SYSTEM.CNF holds: a few lines of text. A larger one is refused unread.
inline constexpr u32 kMaxSystemCnfSize = 4096;
