// The CDVD layer as the VM manager drives it: the source selection (the current source type and the
// path recorded for each), the drive's lock, open, close and precache, the identity of the open disc,
// executables read from it, the NVRAM and the tray's timed action. The drive and its image readers
// are not part of this library yet: the source record is kept, every drive operation succeeds and
// does nothing, and the open disc has an empty identity.
#pragma once

#include "common/Types.h"

#include <string>
#include <string_view>

class Error;
class ElfObject;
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

// The source record (wexlo/CDVD/CDVDsys.cpp). The image source is current until a source is chosen.
CDVD_SourceType CDVDsys_GetSourceType();
void CDVDsys_ChangeSource(CDVD_SourceType type);
void CDVDsys_SetFile(CDVD_SourceType type, std::string path);
// The path recorded for the source type; empty when none. Valid until the next change of it.
const std::string& CDVDsys_GetFile(CDVD_SourceType type);
void CDVDsys_ClearFiles();

// The drive (wexlo/MachineUnits.cpp).
bool cdvdLock(Error* error);
void cdvdUnlock();
// Opens the current source; the error may be null.
bool DoCDVDopen(Error* error);
void DoCDVDclose();
// Reads the whole image into memory.
bool DoCDVDprecache(ProgressCallback* progress, Error* error);
void cdvdLoadNVRAM();
void cdvdSaveNVRAM();
void cdvdGetDiscInfo(std::string* out_serial, std::string* out_elf_path, std::string* out_version, u32* out_crc,
	CDVDDiscType* out_disc_type);
// The CRC of an executable file; 0 when it cannot be read.
u32 cdvdGetElfCRC(const std::string& path);
bool cdvdLoadElf(ElfObject* elf, std::string_view elf_path, bool is_psx_elf, Error* error);

// The tray's timed action: the drive counts the countdown down once per emulated second and then
// runs the action.
enum : u8
{
	cdvdAction_None = 0,
	cdvdAction_Close = 3,
	cdvdAction_Tray = 4,
};
struct cdvdTrayTimer
{
	u32 cdvdActionSeconds = 0;
	u8 cdvdActionType = cdvdAction_None;
};
struct cdvdStruct
{
	cdvdTrayTimer Tray;
};
extern cdvdStruct cdvd;

namespace IsoReader
{
	// "cdrom0:\GAME.ELF;1" becomes "cdrom0:\GAME.ELF": the ISO 9660 version suffix (";" and digits
	// at the end) goes.
	inline std::string RemoveVersionIdentifierFromPath(std::string_view path)
	{
		const std::string_view::size_type pos = path.rfind(';');
		if (pos == std::string_view::npos || pos + 1 == path.size())
			return std::string(path);
		for (std::string_view::size_type i = pos + 1; i < path.size(); i++)
		{
			if (path[i] < '0' || path[i] > '9')
				return std::string(path);
		}
		return std::string(path.substr(0, pos));
	}
} // namespace IsoReader
