// The loaded BIOS as the machine holds it: its globals, the copy into the EE's ROM areas at every
// memory reset, and the OSD configuration words built from the NVRAM.
#include "wexlo/emu/IOP/BiosTools.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/EE/Memory.h"

#include <algorithm>
#include <cstring>

BiosDebugInformation CurrentBiosInformation;
std::vector<u8> BiosRom;
u32 BiosVersion;
u32 BiosRegion;
std::string BiosZone;
std::string BiosDescription;
std::string BiosSerial;
std::string BiosPath;
u32 BiosChecksum;
bool NoOSD;

u64 configParams1;
u8 configParams2[4];
bool AllowParams1;
bool AllowParams2;
bool ParamsRead;

namespace
{
	constexpr size_t kRomArea = Ps2MemSize::Rom;
	// The extra IRX image sits where the IOP's boot module list is pointed at (0xBFFC0000).
	constexpr size_t kExtraIrxOffset = 0x3C0000;
	constexpr size_t kExtraIrxMax = 0x40000;

	void CopyExtraIrx(const std::string& path)
	{
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "rb");
		const s64 size = fp ? FileSystem::FSize64(fp.get()) : -1;
		if (size < 0)
		{
			Console.Warning("IRX Warning: %s could not be read", path.c_str());
			return;
		}
		const size_t count = static_cast<size_t>(std::min<s64>(size, kExtraIrxMax));
		if (std::fread(eeMem->ROM + kExtraIrxOffset, 1, count, fp.get()) != count)
			Console.Warning("IRX Warning: %s could not be read", path.c_str());
	}
} // namespace

void CopyBIOSToMemory()
{
	u8* const areas[] = {eeMem->ROM, eeMem->ROM1, eeMem->ROM2};
	for (size_t i = 0; i < std::size(areas); i++)
	{
		if (BiosRom.size() < (i + 1) * kRomArea)
			break;
		std::memcpy(areas[i], BiosRom.data() + i * kRomArea, kRomArea);
	}

	if (EmuConfig.RuntimeIrxPath.size() > 3)
		CopyExtraIrx(EmuConfig.RuntimeIrxPath);

	CurrentBiosInformation.eeThreadListAddr = 0;
}

void ReadOSDConfigParames()
{
	if (ParamsRead)
		return;
	ParamsRead = true;

	u8 p[16];
	cdvdReadLanguageParams(p);

	// Bits 39 and up are not the NVRAM's: they keep what they held.
	constexpr u64 kFromNvram = (u64{1} << 39) - 1;
	const u64 word = static_cast<u64>(p[1] & 0x1F) | (static_cast<u64>(p[0]) << 5) | (static_cast<u64>(p[2] >> 5) << 13) |
		(static_cast<u64>(p[2] & 0x1F) << 16) | (static_cast<u64>(p[4]) << 21) | (static_cast<u64>(p[3] & 7) << 29) |
		(static_cast<u64>(p[6] & 0x7F) << 32);
	configParams1 = (configParams1 & ~kFromNvram) | word;

	const u8 date_format = (p[3] & 0x40) ? 2 : (p[3] & 0x20) ? 1 : 0;
	configParams2[1] = static_cast<u8>((((p[3] >> 3) & 3) << 4) | (date_format << 6));
	configParams2[2] = 2;
	configParams2[3] = p[2] & 0x1F;
}
