// The console's BIOS, which the user supplies as a ROM image: telling an image from other files by the
// ROM's own directory, picking and loading the image with its companion ROMs, copying them into the
// EE's ROM areas at every memory reset, and the two OSD configuration words the EE kernel hands out.
#pragma once

#include "common/Types.h"

#include <cstdio>
#include <string>
#include <vector>

// What the debugger's thread and module views need of the running BIOS: 0 until found.
struct BiosDebugInformation
{
	// The EE kernel's thread list, found by the EE's thread calls (0xFFFFFFFF when the search failed).
	u32 eeThreadListAddr;
	// The IOP kernel's thread list and module list, noted as the IOP registers its libraries.
	u32 iopThreadListAddr;
	u32 iopModListAddr;
};
extern BiosDebugInformation CurrentBiosInformation;

// The ROM images as loaded: 4 MiB of main ROM, then 4 MiB for the second area and 4 MiB for the third
// when their companion images were found.
extern std::vector<u8> BiosRom;
// The loaded image's version (major << 8 | minor), region number, region name, description, the
// serial text of its EXTINFO file, its host path (empty while none is loaded) and the XOR of the
// main ROM's words, which save states are checked against.
extern u32 BiosVersion;
extern u32 BiosRegion;
extern std::string BiosZone;
extern std::string BiosDescription;
extern std::string BiosSerial;
extern std::string BiosPath;
extern u32 BiosChecksum;
// The image is too small to hold the OSD (the menu the console boots into without a disc).
extern bool NoOSD;

// The OSD configuration words the EE kernel's calls hand out; the guest may set them, after which
// they are its own (AllowParams1/2, set and cleared by the EE core).
extern u64 configParams1;
extern u8 configParams2[4];
extern bool AllowParams1;
extern bool AllowParams2;
// Whether the OSD configuration was read from the NVRAM since the last EE reset.
extern bool ParamsRead;

// Reads the ROM directory of an open image. True when it is a BIOS image: the outputs then hold its
// version, description, region, zone and serial; false leaves them as they were.
bool LoadBiosVersion(std::FILE* fp, u32& version, std::string& description, u32& region, std::string& zone, std::string& serial);
// LoadBiosVersion on the named file, its serial dropped; false when it cannot be opened.
bool IsBIOS(const char* filename, u32& version, std::string& description, u32& region, std::string& zone);
// The first image of 4 to 8 MiB in the BIOS folder that is a BIOS, in the listing's order; empty
// when there is none.
std::string FindBiosImage();
// Loads the configured image (or, failing that, the first one found) with its companions into BiosRom
// and fills the BIOS globals. False when no image could be found, opened or read.
bool LoadBIOS();
// Loads the companion image `name` ("rom1", "rom2") beside the loaded BIOS into BiosRom at `offset`.
void LoadExtraRom(const char* name, u32 offset);
// Copies BiosRom into the EE's ROM areas, with the configured extra IRX image at the end of main ROM.
void CopyBIOSToMemory();
// Builds configParams1 and configParams2 from the NVRAM's language block, once between EE resets.
void ReadOSDConfigParames();
