// The CDVD drive as the VM manager and the game list drive it: its disc sources with their lock,
// open, close and precache (wexlo/emu/CDVD/CDVDsources.h), the host's optical drives
// (wexlo/emu/CDVD/IOCtlSrc.h), the NVRAM, the identity of the disc in the drive, executables read
// from it and the tray's timed action. The NVRAM's load and save succeed and do nothing.
#pragma once

#include "wexlo/emu/CDVD/CDVDsources.h"
#include "wexlo/emu/CDVD/IOCtlSrc.h"

#include <string>
#include <string_view>
#include <vector>

class Error;
class ElfObject;
class ProgressCallback;

// The NVRAM (wexlo/emu/MachineUnits.cpp).
void cdvdLoadNVRAM();
void cdvdSaveNVRAM();

// The identity of the disc in the drive and executables read from it (wexlo/emu/CDVD/CDVD.cpp).
// Every output may be null.
void cdvdGetDiscInfo(std::string* out_serial, std::string* out_elf_path, std::string* out_version, u32* out_crc,
	CDVDDiscType* out_disc_type);
// The CRC of a host executable file; 0 when it cannot be read.
u32 cdvdGetElfCRC(const std::string& path);
// A path on "cdrom:" or "cdrom0:" is read from the disc; a host path ("host:" or none) from the host;
// any other device fails.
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
