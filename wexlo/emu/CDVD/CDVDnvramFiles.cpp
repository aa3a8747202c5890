// The NVRAM and mechanism-version files beside the BIOS image: loading them at VM start with the
// defaults a console leaves the factory with for what is missing, and writing the NVRAM back at
// shutdown when it changed.
#include "wexlo/emu/CDVD/CDVD.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/Host.h"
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
	// The two bytes the new layout keeps right after the iLink ID.
	constexpr u32 kILinkMarker = 0x1E8;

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

	using Image = u8[kNvramSize];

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

	void WriteRegionDefaults(Image& image)
	{
		std::memcpy(&image[getNvmLayout().regparams], kPStwoRegionDefaults[RegionRow()], 12);
	}

	void WriteLanguageDefaults(Image& image)
	{
		std::memcpy(&image[LanguageParamsOffset()], LanguageDefaults(), 16);
	}

	// A console's NVRAM as it leaves the factory.
	void FillDefaults(Image& image)
	{
		std::memset(image, 0, sizeof(image));
		const NVMLayout& layout = getNvmLayout();
		// The second major version is always of the new layout.
		if (HasRegionParams())
			WriteRegionDefaults(image);
		std::memcpy(&image[layout.ilinkId], kDefaultILinkId, sizeof(kDefaultILinkId));
		if (layout.ilinkId + sizeof(kDefaultILinkId) == kILinkMarker)
		{
			image[kILinkMarker] = 0x00;
			image[kILinkMarker + 1] = 0x18;
		}
		WriteLanguageDefaults(image);
	}

	bool ReadNvramFile(Image& image, Error* error)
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
		if (std::fread(image, 1, sizeof(image), fp.get()) != sizeof(image))
		{
			Error::SetString(error, "The file is shorter than 1024 bytes.");
			return false;
		}
		return true;
	}

	u32 LoadMecha()
	{
		const std::string path = FileBesideBios("mec");
		Error error;
		if (BiosPath.empty())
			Error::SetString(&error, "No BIOS image is loaded.");
		else if (FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "rb", &error))
		{
			u8 bytes[4];
			if (std::fread(bytes, 1, sizeof(bytes), fp.get()) == sizeof(bytes))
				return static_cast<u32>(bytes[0]) | (static_cast<u32>(bytes[1]) << 8) | (static_cast<u32>(bytes[2]) << 16) |
					(static_cast<u32>(bytes[3]) << 24);
			Error::SetString(&error, "The file is shorter than 4 bytes.");
		}

		const u32 version = kDefaultMechaVersion;
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed,
			fmt::format("Failed to open or read MEC file at {}: {}, creating default.", FileName(path), error.GetDescription()));
		// Without a BIOS image there is no folder to keep the file in.
		if (BiosPath.empty())
			return version;
		const u8 bytes[4] = {static_cast<u8>(version), static_cast<u8>(version >> 8), static_cast<u8>(version >> 16),
			static_cast<u8>(version >> 24)};
		FileSystem::ManagedCFilePtr fp(FileSystem::OpenCFile(path.c_str(), "wb"));
		if (!fp || std::fwrite(bytes, 1, sizeof(bytes), fp.get()) != sizeof(bytes))
			Host::ReportErrorAsync("Error", "Failed to write MEC file. Check your BIOS setup/permission settings.");
		return version;
	}
} // namespace

void cdvdLoadNVRAM()
{
	Image image;
	Error error;
	if (!ReadNvramFile(image, &error))
	{
		Log::Write(LOGLEVEL_ERROR, Color_StrongRed,
			fmt::format("Failed to open or read NVRAM at {}: {}", FileName(FileBesideBios("nvm")), error.GetDescription()));
		FillDefaults(image);
	}
	else
	{
		// Only what is missing takes its default: the identifiers and the configuration the user's
		// console wrote stay as the file has them.
		const bool language_missing = AllZero(&image[LanguageParamsOffset()], 16);
		const bool region_missing = HasRegionParams() && AllZero(&image[getNvmLayout().regparams], 12);
		if (language_missing || region_missing)
		{
			Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "Language or Region Parameters missing, filling in defaults");
			if (language_missing)
				WriteLanguageDefaults(image);
			if (region_missing)
				WriteRegionDefaults(image);
		}
	}
	cdvdWriteNVM(image, 0, kNvramSize);

	cdvdSetMechaVersion(LoadMecha());
	DevCon.WriteLn("Mechacon version: 0x%08X", cdvdGetMechaVersion());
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

	Image image;
	cdvdReadNVM(image, 0, kNvramSize);
	Image existing;
	if (std::fread(existing, 1, sizeof(existing), fp.get()) == sizeof(existing) &&
		std::memcmp(existing, image, sizeof(existing)) == 0)
	{
		DevCon.WriteLn("NVRAM has not changed, not writing to disk.");
		return;
	}

	if (FileSystem::FSeek64(fp.get(), 0, SEEK_SET) == 0 && std::fwrite(image, 1, sizeof(image), fp.get()) == sizeof(image) &&
		std::fflush(fp.get()) == 0)
	{
		Console.WriteLn("NVRAM saved to %.*s.", static_cast<int>(FileName(path).size()), FileName(path).data());
	}
	else
	{
		Log::Write(
			LOGLEVEL_ERROR, Color_StrongRed, fmt::format("Failed to save NVRAM to {}: {}", FileName(path), std::strerror(errno)));
	}
}
