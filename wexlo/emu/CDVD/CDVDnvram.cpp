// The console's NVRAM and mechanism-controller version, kept in two files beside the BIOS image,
// with the defaults a console leaves the factory with and the configuration blocks the OSD reads.
#include "wexlo/emu/CDVD/CDVD.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/Host.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/IOP/BiosTools.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace
{
	constexpr int kNvramSize = 1024;
	constexpr u32 kDefaultMechaVersion = 0x00020603;
	constexpr u8 kDefaultILinkId[8] = {0x00, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF, 0xB9, 0x86};

	constexpr NVMLayout kOldLayout = {0x280, 0x300, 0x200, 0x1C8, 0x1C0, 0x1A0, 0x180, 0x198};
	constexpr NVMLayout kNewLayout = {0x270, 0x2B0, 0x200, 0x1F0, 0x1E0, 0x1B0, 0x180, 0x198};

	// Seven characters and five zero bytes per BIOS region.
	constexpr u8 kPStwoRegionDefaults[13][12] = {
		{'J', 'J', 'j', 'p', 'n', 'J', 'J'},
		{'A', 'A', 'e', 'n', 'g', 'A', 'U'},
		{'E', 'E', 'e', 'n', 'g', 'E', 'E'},
		{'E', 'E', 'e', 'n', 'g', 'E', 'O'},
		{'H', 'H', 'e', 'n', 'g', 'J', 'A'},
		{'E', 'R', 'e', 'n', 'g', 'E', 'R'},
		{'C', 'C', 's', 'c', 'h', 'J', 'C'},
		{'A', 'A', 's', 'p', 'a', 'A', 'M'},
		{},
		{},
		{},
		{'H', 'K', 'k', 'o', 'r', 'J', 'A'},
		{'H', 'H', 't', 'c', 'h', 'J', 'A'},
	};

	constexpr u8 kBiosLangDefaults[11][16] = {
		{0x20, 0x20, 0x00, 0x00, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30},
		{0x30, 0x21, 0x00, 0x00, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41},
		{0x30, 0x21, 0x00, 0x00, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41},
		{0x30, 0x21, 0x00, 0x00, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41},
		{0x30, 0x21, 0x00, 0x00, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41},
		{0x30, 0x21, 0x00, 0x00, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41},
		{0x30, 0x2B, 0x00, 0x00, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4B},
		{0x30, 0x21, 0x00, 0x00, 0x00, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41},
		{},
		{},
		{},
	};
	// The Asian region's row, for the two regions the language table has no row of its own for.
	constexpr u32 kAsianRegion = 4;

	// The blocks each configuration area holds.
	constexpr u32 kConfigAreaBlocks[3] = {4, 2, 7};

	u8 s_nvram[kNvramSize];
	u32 s_mecha_version = kDefaultMechaVersion;

	// A region beyond both tables is taken as the first region.
	u32 RegionRow()
	{
		return BiosRegion < std::size(kPStwoRegionDefaults) ? BiosRegion : 0;
	}

	const u8* LanguageDefaults()
	{
		const u32 region = RegionRow();
		return kBiosLangDefaults[region < std::size(kBiosLangDefaults) ? region : kAsianRegion];
	}

	// The second major version keeps its region parameters in the NVRAM, but for version 0x20A.
	bool HasRegionParams()
	{
		return BiosVersion >= 0x200 && BiosVersion <= 0x2FF && BiosVersion != 0x20A;
	}

	u32 LanguageParamsOffset()
	{
		return getNvmLayout().config1 + 0x10;
	}

	bool AllZero(const u8* bytes, size_t size)
	{
		return std::all_of(bytes, bytes + size, [](u8 b) { return b == 0; });
	}

	// The BIOS image's path with another extension. A name without one gets the extension added, so
	// that the files never take the BIOS image's own name.
	std::string FileBesideBios(std::string_view extension)
	{
		const std::string_view name = Path::GetFileName(BiosPath);
		if (name.find('.') == std::string_view::npos)
			return fmt::format("{}.{}", BiosPath, extension);
		return Path::ReplaceExtension(BiosPath, extension);
	}

	std::string_view FileName(const std::string& path)
	{
		return Path::GetFileName(path);
	}

	void WriteRegionDefaults()
	{
		std::memcpy(&s_nvram[getNvmLayout().regparams], kPStwoRegionDefaults[RegionRow()], 12);
	}

	void WriteLanguageDefaults()
	{
		std::memcpy(&s_nvram[LanguageParamsOffset()], LanguageDefaults(), 16);
	}

	// A console's NVRAM as it leaves the factory.
	void FillDefaults()
	{
		std::memset(s_nvram, 0, sizeof(s_nvram));
		const NVMLayout& layout = getNvmLayout();
		if (HasRegionParams())
		{
			WriteRegionDefaults();
			std::memcpy(&s_nvram[kNewLayout.ilinkId], kDefaultILinkId, sizeof(kDefaultILinkId));
			s_nvram[0x1E8] = 0x00;
			s_nvram[0x1E9] = 0x18;
		}
		else
		{
			std::memcpy(&s_nvram[layout.ilinkId], kDefaultILinkId, sizeof(kDefaultILinkId));
			if (&layout == &kNewLayout)
			{
				s_nvram[0x1E8] = 0x00;
				s_nvram[0x1E9] = 0x18;
			}
		}
		WriteLanguageDefaults();
	}

	bool ReadNvramFile(Error* error)
	{
		if (BiosPath.empty())
		{
			Error::SetString(error, "No BIOS image is loaded.");
			return false;
		}
		const std::string path = FileBesideBios("nvm");
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "rb", error);
		if (!fp)
			return false;
		if (std::fread(s_nvram, 1, sizeof(s_nvram), fp.get()) != sizeof(s_nvram))
		{
			Error::SetString(error, "The file is shorter than 1024 bytes.");
			return false;
		}
		return true;
	}

	void LoadMecha()
	{
		const std::string path = FileBesideBios("mec");
		Error error;
		if (BiosPath.empty())
			Error::SetString(&error, "No BIOS image is loaded.");
		else if (FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "rb", &error))
		{
			u8 bytes[4];
			if (std::fread(bytes, 1, sizeof(bytes), fp.get()) == sizeof(bytes))
			{
				s_mecha_version = static_cast<u32>(bytes[0]) | (static_cast<u32>(bytes[1]) << 8) |
								  (static_cast<u32>(bytes[2]) << 16) | (static_cast<u32>(bytes[3]) << 24);
				return;
			}
			Error::SetString(&error, "The file is shorter than 4 bytes.");
		}

		s_mecha_version = kDefaultMechaVersion;
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed,
			fmt::format("Failed to open or read MEC file at {}: {}, creating default.", FileName(path), error.GetDescription()));
		// Without a BIOS image there is no folder to keep the file in.
		if (BiosPath.empty())
			return;
		const u8 bytes[4] = {static_cast<u8>(s_mecha_version), static_cast<u8>(s_mecha_version >> 8),
			static_cast<u8>(s_mecha_version >> 16), static_cast<u8>(s_mecha_version >> 24)};
		FileSystem::ManagedCFilePtr fp(FileSystem::OpenCFile(path.c_str(), "wb"));
		if (!fp || std::fwrite(bytes, 1, sizeof(bytes), fp.get()) != sizeof(bytes))
			Host::ReportErrorAsync("Error", "Failed to write MEC file. Check your BIOS setup/permission settings.");
	}

	// The base of a configuration area and the blocks it holds (0 for no limit of its own).
	u32 ConfigAreaBase(u32 area, u32* limit)
	{
		const NVMLayout& layout = getNvmLayout();
		switch (area)
		{
			case 0:
				*limit = kConfigAreaBlocks[0];
				return layout.config0;
			case 1:
				*limit = kConfigAreaBlocks[1];
				return layout.config1;
			case 2:
				*limit = kConfigAreaBlocks[2];
				return layout.config2;
			default:
				*limit = 0;
				return layout.config1;
		}
	}
} // namespace

const NVMLayout& getNvmLayout()
{
	return BiosVersion < 0x146 ? kOldLayout : kNewLayout;
}

u32 cdvdGetMechaVersion()
{
	return s_mecha_version;
}

void cdvdLoadNVRAM()
{
	Error error;
	if (!ReadNvramFile(&error))
	{
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed,
			fmt::format("Failed to open or read NVRAM at {}: {}", FileName(FileBesideBios("nvm")), error.GetDescription()));
		FillDefaults();
	}
	else
	{
		// Only what is missing takes its default: the identifiers and the configuration the user's
		// console wrote stay as the file has them.
		const bool language_missing = AllZero(&s_nvram[LanguageParamsOffset()], 16);
		const bool region_missing = HasRegionParams() && AllZero(&s_nvram[getNvmLayout().regparams], 12);
		if (language_missing || region_missing)
		{
			Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "Language or Region Parameters missing, filling in defaults");
			if (language_missing)
				WriteLanguageDefaults();
			if (region_missing)
				WriteRegionDefaults();
		}
	}

	LoadMecha();
	DevCon.WriteLn("Mechacon version: 0x%08X", s_mecha_version);
}

void cdvdSaveNVRAM()
{
	const std::string path = FileBesideBios("nvm");
	Error error;
	if (BiosPath.empty())
	{
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed,
			fmt::format("Failed to open NVRAM at {} for updating: {}", FileName(path), "No BIOS image is loaded."));
		return;
	}
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "r+b", &error);
	if (!fp)
		fp = FileSystem::ManagedCFilePtr(FileSystem::OpenCFile(path.c_str(), "w+b", &error));
	if (!fp)
	{
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed,
			fmt::format("Failed to open NVRAM at {} for updating: {}", FileName(path), error.GetDescription()));
		return;
	}

	u8 existing[kNvramSize];
	if (std::fread(existing, 1, sizeof(existing), fp.get()) == sizeof(existing) && std::memcmp(existing, s_nvram, sizeof(existing)) == 0)
	{
		DevCon.WriteLn("NVRAM has not changed, not writing to disk.");
		return;
	}

	if (FileSystem::FSeek64(fp.get(), 0, SEEK_SET) == 0 && std::fwrite(s_nvram, 1, sizeof(s_nvram), fp.get()) == sizeof(s_nvram) &&
		std::fflush(fp.get()) == 0)
	{
		Console.WriteLn("NVRAM saved to %.*s.", static_cast<int>(FileName(path).size()), FileName(path).data());
	}
	else
	{
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed,
			fmt::format("Failed to save NVRAM to {}: {}", FileName(path), std::strerror(errno)));
	}
}

void cdvdReadNVM(u8* dst, int offset, int bytes)
{
	if (offset < 0 || bytes < 0 || offset + bytes > kNvramSize)
	{
		Log::Write(LOGLEVEL_WARNING, Color_StrongOrange,
			fmt::format("CDVD: Out of bounds NVRAM read: offset={}, bytes={}", offset, bytes));
		const int inside = offset < 0 || offset >= kNvramSize ? 0 : std::max(0, std::min(bytes, kNvramSize - offset));
		if (inside > 0)
			std::memcpy(dst, &s_nvram[offset], static_cast<size_t>(inside));
		if (bytes > inside)
			std::memset(dst + inside, 0, static_cast<size_t>(bytes - inside));
		return;
	}
	std::memcpy(dst, &s_nvram[offset], static_cast<size_t>(bytes));
}

void cdvdWriteNVM(const u8* src, int offset, int bytes)
{
	if (offset < 0 || bytes < 0 || offset + bytes > kNvramSize)
	{
		Log::Write(LOGLEVEL_WARNING, Color_StrongOrange,
			fmt::format("CDVD: Out of bounds NVRAM write: offset={}, bytes={}", offset, bytes));
		const int inside = offset < 0 || offset >= kNvramSize ? 0 : std::max(0, std::min(bytes, kNvramSize - offset));
		if (inside > 0)
			std::memcpy(&s_nvram[offset], src, static_cast<size_t>(inside));
		return;
	}
	std::memcpy(&s_nvram[offset], src, static_cast<size_t>(bytes));
}

void cdvdReadLanguageParams(u8* config)
{
	cdvdReadNVM(config, static_cast<int>(LanguageParamsOffset()) - 1, 16);
}

s32 cdvdReadConfig(u8* config)
{
	if (cdvd.configAccess != 0)
	{
		std::memset(config, 0, 16);
		config[0] = 0x80;
		return 1;
	}
	if (cdvd.configBlockIndex >= cdvd.configBlockCount)
		return 1;

	u32 limit;
	const u32 base = ConfigAreaBase(cdvd.configArea, &limit);
	if (limit != 0 && cdvd.configBlockIndex >= limit)
	{
		std::memset(config, 0, 16);
		return 0;
	}

	const u32 block = cdvd.configBlockIndex++;
	cdvdReadNVM(config, static_cast<int>(base + block * 16), 16);
	// The OSD's "boot straight into the disc" bit, for a BIOS without an OSD or a fast boot.
	if (cdvd.configArea != 0 && cdvd.configArea != 2 && block == 1 &&
		(NoOSD || GetCdvdVMQueries().was_fast_booted()))
		config[2] |= 0x80;
	return 0;
}

s32 cdvdWriteConfig(const u8* config)
{
	if (cdvd.configAccess != 1)
		return 1;
	if (cdvd.configBlockIndex >= cdvd.configBlockCount)
		return 1;

	u32 limit;
	const u32 base = ConfigAreaBase(cdvd.configArea, &limit);
	if (limit != 0 && cdvd.configBlockIndex >= limit)
		return 0;

	const u32 block = cdvd.configBlockIndex++;
	cdvdWriteNVM(config, static_cast<int>(base + block * 16), 16);
	return 0;
}
